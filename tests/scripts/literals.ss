@@ Literals: numbers, strings, arrays and tables.
print(12, 1.5, 3000000000) @@ expect: 12 1.500000 3000000000.000000
print("dq", 'sq') @@ expect: dq sq
print(true, false) @@ expect: true false
e = {}
print(#e, e) @@ expect: 0 {}
a = []
print(#a, a) @@ expect: 0 []
print({1, 2}) @@ expect: [1, 2]
print({1, 2,}, [1, 2,]) @@ expect: [1, 2] [1, 2]
t = {a = 1, b: 2}
print(t['a'], t['b']) @@ expect: 1 2
t = {1, a = 2, 3}
print(t['1'], t['a'], t['2'], t[2]) @@ expect: 1 2 3 3
t = {[1 + 1] = 'x'}
print(t['2'], t[2]) @@ expect: x x
t = {1.5: 0}
print(t['1.5']) @@ expect: 0
t = {'quoted key': 7, true: 'yes'}
print(t['quoted key'], t['true']) @@ expect: 7 yes
nested = [[1, 2], {k = [3]}]
print(nested[1][2], nested[2]['k'][1]) @@ expect: 2 3
print([10, 20, 30][2]) @@ expect: 20
print(nested[5], nested[0]) @@ expect: not not
