@@ Display text of every kind of value, as print shows it.
print(1) @@ expect: 1
print(-7) @@ expect: -7
print(0.1) @@ expect: 0.100000
print(2500000000.0) @@ expect: 2500000000.000000
print(1.5, true, false) @@ expect: 1.500000 true false
print(not) @@ expect: not
print('a', "b") @@ expect: a b
print('tab\there') @@ expect: tab	here
print([1, 'a', [2, 3]]) @@ expect: [1, a, [2, 3]]
print([]) @@ expect: []
print({}) @@ expect: {}
print({x: 1}) @@ expect: {x: 1}
print(print) @@ expect: [function]
a = [0]
a[1] = a
print(a) @@ expect: [[...]]
a[1] = 0
x = 1; y = 2 @@ two statements on one line
print(x, y) @@ expect: 1 2
function f(p, q)
  return p + q
end
print(f(1,
  2)) @@ expect: 3
