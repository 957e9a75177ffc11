@@ Peak memory of a 10^6-element array of integers.
a = []
for i = 1, 1000000
  a[i] = i
end
print(#a)
