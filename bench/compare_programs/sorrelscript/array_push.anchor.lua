-- 10^6 elements pushed onto an array, then read back by index.
local a = {}
for i = 1, 1000000 do a[#a + 1] = i end
local sum = 0
for i = 1, 1000000 do sum = sum + a[i] % 3 end
print(sum)
