t = {}
for i = 1, 100000
  t['k' + i] = i
end
sum = 0
for round = 1, 10
  for k, v in pairs(t)
    sum += v % 3
  end
end
print(sum)
