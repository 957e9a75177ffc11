@@ string['gmatch'] with two captures over a 1 MB text, 3 times.
parts = []
for i = 1, 80000
  parts[i] = 'key' + toString(i % 1000) + '=' + toString(i * 7 % 10007)
end
text = table['concat'](parts, '; ')
total = 0
for round = 1, 3
  for i, pair in ipairs(string['gmatch'](text, '(%a+%d*)=(%d+)'))
    total = (total + #pair[1] + #pair[2]) % 1000003
  end
end
print(#text, total)
