@@ 10^5 values inserted into a table with table.insert, then popped with table.remove.
t = {}
for i = 1, 100000
  table['insert'](t, i)
end
sum = 0
for i = 1, 100000
  sum += table['remove'](t) % 7
end
print(#t, sum)
