-- One string built by 10^5 appends.
local s = ""
for i = 1, 100000 do s = s .. "x" end
print(#s)
