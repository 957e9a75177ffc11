@@ A numeric for loop of 10^7 steps, summing.
sum = 0
for i = 1, 10000000
  sum += i % 7
end
print(sum)
