@@ Tables iterate in ascending byte order of their key text; numeric key text comes back as a number.
t = {}
t[2] = 'b'
t[10] = 'c'
t[1] = 'a'
for k, v in pairs(t)
  print(k + 1, v)
end
@@ expect: 2 a
@@ expect: 11 c
@@ expect: 3 b
u = {b: 1, a: 2, B: 3}
for k, v in pairs(u)
  print(k, v)
end
@@ expect: B 3
@@ expect: a 2
@@ expect: b 1
w = {}
w['007'] = 'x'
w[1.5] = 'y'
for k, v in pairs(w)
  print(k + 1, v)
end
@@ expect: 8 x
@@ expect: 2.500000 y
gaps = {}
gaps[1] = 1
gaps[2] = 1
gaps[4] = 1
print(len(gaps), #gaps) @@ expect: 2 2
grow = {}
for i = 1, 100
  grow[#grow + 1] = i
end
print(#grow, grow[100]) @@ expect: 100 100
