@@ string['match'] with captures from 300,000 starting points of a 1 MB text.
parts = []
for i = 1, 80000
  parts[i] = 'key' + toString(i % 1000) + '=' + toString(i * 7 % 10007)
end
text = table['concat'](parts, '; ')
total = 0
for i = 1, 300000
  k, v = string['match'](text, '(%a+%d*)=(%d+)', i * 3 % #text + 1)
  if k
    total = (total + #k + #v) % 1000003
  end
end
print(#text, total)
