@@ 200,000 string keys written, then read back.
t = {}
for i = 1, 200000
  t['key' + i] = i
end
sum = 0
for i = 1, 200000
  sum += t['key' + i] % 3
end
print(sum)
