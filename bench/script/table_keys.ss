t = {}
for i = 1, 1000000
  t['k' + i] = i
end
sum = 0
for i = 1, 1000000
  sum += t['k' + i] % 3
end
print(sum)
