@@ One string built by 10^5 appends.
s = ''
for i = 1, 100000
  s = s + 'x'
end
print(#s)
