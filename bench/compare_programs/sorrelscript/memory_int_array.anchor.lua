-- Peak memory of a 10^6-element array of integers.
local t = {}
for i = 1, 1000000 do t[i] = i end
print(#t)
