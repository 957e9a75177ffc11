@@ 200,000 keyed tables built by key stores and kept alive, then read back.
kept = []
for i = 1, 200000
  t = {}
  t['id'] = i
  t['name'] = 'n' + i
  t['hp'] = i % 100
  push(kept, t)
end
sum = 0
for i = 1, 200000
  sum += kept[i]['hp']
end
print(#kept, sum)
