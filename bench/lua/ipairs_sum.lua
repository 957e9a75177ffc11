local t = {}
for i = 1, 1000000 do t[i] = i end
local sum = 0
for _, v in ipairs(t) do sum = sum + v end
print(sum)
