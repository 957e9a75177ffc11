@@ table.insert and table.remove on tables used as sequences: the length stays right through long
@@ runs of them, mixed with indexed writes and with keys past a gap.
t = {}
for i = 1, 3000
  table['insert'](t, i * 2)
end
print(#t, t[1], t[3000], t[3001]) @@ expect: 3000 2 6000 not
sum = 0
for i = 1, 1000
  sum += table['remove'](t)
end
@@ 6000 + 5998 + ... + 4002: 1000 terms averaging 5001.
print(#t, sum, t[2000], t[2001]) @@ expect: 2000 5001000 4000 not
t[#t + 1] = 'w'
table['insert'](t, 1, 'front')
print(#t, t[1], t[2], t[2002]) @@ expect: 2002 front 2 w
print(table['remove'](t, 1), #t, t[1]) @@ expect: front 2001 2
@@ Inserting at the end closes a gap: the keys after it join the sequence.
g = {}
g['1'] = 'a'
g['3'] = 'c'
g['4'] = 'd'
print(#g) @@ expect: 1
print(table['insert'](g, 'b'), #g, g[4]) @@ expect: 2 4 d
print(table['remove'](g), #g, table['remove'](g), #g) @@ expect: d 3 c 2
print(table['insert'](g, 'x'), #g, g[3]) @@ expect: 3 3 x
@@ Emptied completely and filled again.
e = {}
table['insert'](e, 1)
table['insert'](e, 2)
print(table['remove'](e), table['remove'](e), table['remove'](e), #e) @@ expect: 2 1 not 0
table['insert'](e, 'again')
print(#e, e[1]) @@ expect: 1 again
@@ A position past the end appends; at 0 or below inserts at the front.
p = {}
table['insert'](p, 'a')
table['insert'](p, 99, 'z')
table['insert'](p, -5, 'first')
print(#p, p[1], p[2], p[3]) @@ expect: 3 first a z
@@ A small table walked before an insert: the next walk sees the inserted key.
w = {}
w[1] = 'a'
w[2] = 'b'
seen = ''
for k, v in pairs(w)
  seen = seen + v
end
table['insert'](w, 'c')
for k, v in pairs(w)
  seen = seen + v
end
print(seen, #w) @@ expect: ababc 3
@@ And the walk after a remove no longer sees the removed key.
table['remove'](w, 1)
seen = ''
for k, v in pairs(w)
  seen = seen + k + v
end
print(seen, #w) @@ expect: 1b2c 2
