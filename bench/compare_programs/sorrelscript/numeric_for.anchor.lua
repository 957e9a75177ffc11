-- A numeric for loop of 10^7 steps, summing.
local sum = 0
for i = 1, 10000000 do sum = sum + i % 7 end
print(sum)
