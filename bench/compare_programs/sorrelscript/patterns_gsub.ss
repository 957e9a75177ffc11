@@ gsub over a 1 MB text: a class run, a literal with digits and a shortest repetition.
parts = []
for i = 1, 80000
  parts[i] = 'key' + toString(i % 1000) + '=' + toString(i * 7 % 10007)
end
text = table['concat'](parts, '; ')
a = gsub(text, 'key%d+', 'k')
b = gsub(text, '=%d+;', '=;')
c = gsub(text, '%a.-=', '?')
print(#text, #a, #b, #c)
