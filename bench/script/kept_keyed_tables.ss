kept = []
for i = 1, 200000
  t = {}
  t['id'] = i
  t['hp'] = i % 100
  n = #t
  push(kept, t)
end
print(#kept)
