@@ A loop over the matches of gmatch: a text of 200,000 numbers walked 5 times.
parts = []
for i = 1, 200000
  parts[i] = toString(i % 1000)
end
text = table['concat'](parts, ' ')
total = 0
for round = 1, 5
  for i, w in ipairs(string['gmatch'](text, '%d+'))
    total = (total + #w + i) % 1000003
  end
end
print(total)
