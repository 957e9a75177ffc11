@@ string['find'] walked over a 1 MB text, 3 times.
parts = []
for i = 1, 80000
  parts[i] = 'key' + toString(i % 1000) + '=' + toString(i * 7 % 10007)
end
text = table['concat'](parts, '; ')
total = 0
for round = 1, 3
  pos = 1
  while true
    s, e = string['find'](text, 'key(%d+)=', pos)
    if s
      total = (total + s + e - s - 3) % 1000003
      pos = e + 1
    else
      break
    end
  end
end
print(#text, total)
