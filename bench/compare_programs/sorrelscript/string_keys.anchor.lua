-- 200,000 string keys written, then read back.
local t = {}
for i = 1, 200000 do t["key" .. i] = i end
local sum = 0
for i = 1, 200000 do sum = sum + t["key" .. i] % 3 end
print(sum)
