@@ pairs and ipairs loops over arrays and tables.
t = {b = 2, a = 1, c = 3}
out = ''
for k, v in pairs(t)
  out = out + k + '=' + v + ' '
end
print(out) @@ expect: a=1 b=2 c=3 
for p in pairs({x = 1})
  print(p) @@ expect: [x, 1]
end
for i, v in pairs([10, 20])
  print(i, v) @@ expect: 1 10
end
@@ expect: 2 20
for i, v in ipairs({1: 'one', 2: 'two', 4: 'four'})
  print(i, v) @@ expect: 1 one
end
@@ expect: 2 two
@@ Called as functions, pairs and ipairs give arrays of pairs that the general rule unpacks.
pairsArray = pairs([7])
for k, v in pairsArray
  print(k, v) @@ expect: 1 7
end
@@ Keys with 10 sort before 2 (byte order), and come back as ints.
for k, v in pairs({10: 'a', 2: 'b', 1: 'c'})
  print(k + 1, v) @@ expect: 2 c
end
@@ expect: 11 a
@@ expect: 3 b
