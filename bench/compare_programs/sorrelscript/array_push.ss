@@ 10^6 elements pushed onto an array, then read back by index.
a = []
for i = 1, 1000000
  push(a, i)
end
sum = 0
for i = 1, 1000000
  sum += a[i] % 3
end
print(sum)
