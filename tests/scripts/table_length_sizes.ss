@@ #t and walks on tables growing and shrinking through every size, small and large, with keys
@@ erased, inserted and removed; many tables made and dropped while others are walked.
t = {}
for i = 1, 12
  t[i] = i
end
print(#t) @@ expect: 12
erase(t, 5)
print(#t) @@ expect: 4
for i = 9, 12
  erase(t, i)
end
print(#t) @@ expect: 4
t[5] = 5
print(#t) @@ expect: 8
t[9] = 9
print(#t) @@ expect: 9
t[10] = 'x'
t['a'] = 1
print(#t) @@ expect: 10
for i = 1, 10
  erase(t, i)
end
print(#t, t['a']) @@ expect: 0 1
t[1] = 'one'
print(#t) @@ expect: 1
@@ Measured small, then grown past a handful of keys by inserts, then emptied by removes.
s = {}
for i = 1, 20
  before = #s
  table['insert'](s, i)
  if #s != before + 1
    print('insert lost the length at', i)
  end
end
print(#s, s[20]) @@ expect: 20 20
total = 0
while #s > 0
  total += table['remove'](s)
end
print(total, #s) @@ expect: 210 0
@@ A gap closed while small joins the run past it.
g = {}
g[1] = 1
g[3] = 3
for i = 4, 11
  g[i] = i
end
print(#g) @@ expect: 1
g[2] = 2
print(#g) @@ expect: 11
@@ Walks and lengths of kept tables stay right while many short-lived tables come and go.
kept = []
for i = 1, 300
  k = {}
  for j = 1, i % 13
    k[j] = j
  end
  k['tag'] = i
  push(kept, k)
end
bad = 0
for round = 1, 20
  for i = 1, 300
    tmp = {}
    for j = 1, (i + round) % 11
      tmp[j] = round
    end
    if #tmp != (i + round) % 11
      bad += 1
    end
    n = 0
    for key, v in pairs(tmp)
      n += 1
    end
    if n != (i + round) % 11
      bad += 1
    end
  end
  for i = 1, 300
    k = kept[i]
    n = 0
    for key, v in pairs(k)
      n += 1
    end
    if #k != i % 13 or n != i % 13 + 1 or k['tag'] != i
      bad += 1
    end
  end
end
print(bad) @@ expect: 0
@@ Keys order as byte strings at every size, whether or not the table was measured first.
for size in [3, 8, 9, 12]
  o = {}
  for j = size, 1, -1
    o[j] = j
  end
  if size > 8
    m = #o
  end
  line = ''
  for key, v in pairs(o)
    line = line + key + ' '
  end
  print(size, #o, line)
end
@@ expect: 3 3 1 2 3 
@@ expect: 8 8 1 2 3 4 5 6 7 8 
@@ expect: 9 9 1 2 3 4 5 6 7 8 9 
@@ expect: 12 12 1 10 11 12 2 3 4 5 6 7 8 9 
