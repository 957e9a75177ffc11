@@ One string built by 2 * 10^5 compound appends (s += 'x').
s = ''
for i = 1, 200000
  s += 'x'
end
print(#s)
