kept = {}
for i = 1, 200000 do
  t = {}
  t['id'] = i
  t['hp'] = i % 100
  n = #t
  kept[#kept + 1] = t
end
print(#kept)
