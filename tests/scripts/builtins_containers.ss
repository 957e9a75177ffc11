@@ Iteration and container builtins.
t = {b = 1, a = 2}
t['10'] = 3
t['9'] = 4
for k, v in pairs(t)
  print(k, v, typeOf(k))
end
@@ expect: 10 3 number
@@ expect: 9 4 number
@@ expect: a 2 string
@@ expect: b 1 string
print(pairs({}), pairs([]), pairs([5, 6])) @@ expect: [] [] [[1, 5], [2, 6]]
s = {}
s[1] = 'x'
s[2] = 'y'
s[4] = 'z'
print(ipairs(s)) @@ expect: [[1, x], [2, y]]
ok, msg = pcall(pairs, nil)
print(msg) @@ expect: pairs(container) expects an array or table
ok, msg = pcall(ipairs, 1, 2)
print(msg) @@ expect: ipairs(container) requires exactly 1 argument
@@ next walks like pairs and ends with nil.
k, v = next(t)
print(k, v) @@ expect: 10 3
k, v = next(t, 'a')
print(k, v) @@ expect: b 1
print(next(t, 'b'), next(t, 'zz'), next({})) @@ expect: not not not
a = ['p', 'q']
i, v = next(a)
print(i, v) @@ expect: 1 p
i, v = next(a, 1)
print(i, v) @@ expect: 2 q
print(next(a, 2), next(a, -5), next(a, 1.5)) @@ expect: not not not
ok, msg = pcall(next, t, [])
print(msg) @@ expect: Table key must be string, number, or bool
ok, msg = pcall(next)
print(msg) @@ expect: next(container[, key]) requires 1 or 2 arguments
@@ array, len, push, reserve, get, set.
a = array()
b = a
print(len(a), push(a, 5), push(b, 'x'), a) @@ expect: 0 1 2 [5, x]
print(len('h\xc3\xa9llo') >= 6, len(s), utf8['len']('abc')) @@ expect: true 2 3
ok, msg = pcall(array, 1)
print(msg) @@ expect: array() takes no arguments
ok, msg = pcall(len, nil)
print(msg) @@ expect: len(x) expects an array, table, or string
ok, msg = pcall(len)
print(msg) @@ expect: len(x) requires exactly 1 argument
ok, msg = pcall(push, {}, 1)
print(msg) @@ expect: push(array, value): first argument must be an array
print(reserve(a, 10) >= 10) @@ expect: true
ok, msg = pcall(reserve, a, 2.0)
print(msg) @@ expect: reserve(array, capacity) expects (array, int)
ok, msg = pcall(reserve, a, -1)
print(msg) @@ expect: reserve(array, capacity): capacity must be >= 0
print(get(t, 'missing', 5), get(t, 'missing'), get(a, 0, 'd'), get(a, 1)) @@ expect: 5 not d 5
ok, msg = pcall(get, t)
print(msg) @@ expect: get(container, keyOrIndex[, defaultValue]) requires 2 or 3 arguments
w = 'abc'
w2 = set(w, 2, 'x')
print(w, w2) @@ expect: abc axc
print(set(t, 'k', 5), t['k']) @@ expect: 5 5
print(set(a, 3, 'n'), a) @@ expect: n [5, x, n]
ok, msg = pcall(set, a, 'key', 1)
print(msg, a) @@ expect: set(array, index, value): index must be an int >= 1 [5, x, n]
ok, msg = pcall(set, 1, 1, 1)
print(msg) @@ expect: set(container, keyOrIndex, value): container must be an array, table, or string
@@ pop, clear, erase, contains, keys, values.
c = [1, 2, 3]
print(pop(c), c) @@ expect: 3 [1, 2]
ok, msg = pcall(pop, [])
print(msg) @@ expect: pop(array): array is empty
print(erase(c, 0), erase(c, 3), erase(c, 1), c) @@ expect: false false true [2]
ok, msg = pcall(erase, c, 1.0)
print(msg) @@ expect: erase(array, index): index must be an int
print(erase(t, 'absent'), erase(t, 'k')) @@ expect: false true
print(contains([1, 2], 2.0), contains([1, 2], '2'), contains(t, 'a'), contains(t, 2)) @@ expect: true false true false
ok, msg = pcall(contains, t, nil)
print(msg) @@ expect: Table key must be string, number, or bool
print(keys(t), keys({})) @@ expect: [10, 9, a, b] []
ok, msg = pcall(keys, [])
print(msg) @@ expect: keys(table) requires exactly 1 table argument
v = values(c)
push(v, 7)
print(c) @@ expect: [2, 7]
d = c
print(clear(c), d, clear(t), keys(t)) @@ expect: 0 [] 0 []
clear('s') @@ expect error: SorrelScript error: clear(container): container must be an array or table
