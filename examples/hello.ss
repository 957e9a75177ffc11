@@ A first SorrelScript program.
name = 'SorrelDawn'
print('Hello from ' + name)
total = 0
for i = 1, 10
  total = total + i
end
print('1 + 2 + ... + 10 = ' + total)
