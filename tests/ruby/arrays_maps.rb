# Arrays and maps: literals, indexing, the table functions, keys and display.
a = [10, 20, 30]
puts(a[0], a[2], a[3], a[1.9], a[true])   # expect: 10 30 nil 20 20
puts(len(a), len([]), len("héllo"))       # expect: 3 0 6
puts("hey"[1], "hey"[3])                  # expect: e nil
puts([[1, 2], [3]][0][1])                 # expect: 2
b = a
table_set(b, 0, 11)
puts(a)                                   # expect: [11, 20, 30]
puts(table_set(a, 5, "x"), a)             # expect: x [11, 20, 30, nil, nil, x]
# Maps: keys are texts, so 1, 1.0 and "1" reach one entry.
m = map_new()
table_set(m, 1, "one")
puts(m[1.0], m["1"], m[1])                # expect: one one one
table_set(m, 2.5, "f")
table_set(m, true, "t")
table_set(m, nil, "n")
puts(keys(m))                             # expect: [1, 2.5, nil, true]
puts(m["2.5"], m["true"], m["nil"], m["zz"], len(m))  # expect: f t n nil 4
puts(keys([5, 6]))                        # expect: [0, 1]
puts(map_new(), [])                       # expect: {} []
k = map_new()
table_set(k, "b", 2)
puts(k)                                   # expect: {b: 2}
# Insert and remove work on 0-based positions.
t = [1, 2, 3]
table_insert(t, 0, "first")
table_insert(t, len(t), "last")
table_insert(t, "end")
puts(t)                                   # expect: [first, 1, 2, 3, last, end]
puts(table_remove(t), table_remove(t, 0), t)  # expect: end first [1, 2, 3, last]
puts(table_remove([], 9))                 # expect: nil
puts(pcall(table_insert, t, len(t) + 1, 0))   # expect: [false, table_insert index is out of range]
puts(pcall(table_remove, t, 4))           # expect: [false, table_remove index is out of range]
puts(pcall(table_insert, 5, 1))           # expect: [false, table_insert expects an array]
# Sorting: numbers as numbers, anything else by its text.
s = [3, 1.5, 2]
table_sort(s)
puts(s)                                   # expect: [1.5, 2, 3]
w = ["pear", "apple", "fig"]
table_sort(w)
puts(table_concat(w, ", "), table_concat([1, nil, true]))  # expect: apple, fig, pear 1niltrue
mixed = [10, "9", 2, "a"]
table_sort(mixed)
puts(len(mixed))                          # expect: 4
puts(pcall(table_sort, "x"), pcall(table_concat, [1], 2))  # expect: [false, table_sort expects an array] [false, table_concat expects a string argument]
# A container that holds itself displays with [...] and compares without end.
loop = [1]
table_set(loop, 1, loop)
puts(loop)                                # expect: [1, [...]]
table_set(loop, 1, 0)
# Errors of indexing are located.
puts(pcall(load("[1][-1]", "ix"))[1])     # expect: ix:1: array index must be non-negative
puts(pcall(load("x = 5\nx[1]", "ix"))[1]) # expect: ix:2: indexing expects an array, map, or string
puts(pcall(load("5['a']", "ix"))[1])      # expect: ix:1: array index must be numeric
puts(pcall(table_set, [], -1, 0), pcall(table_set, [], "a", 0))  # expect: [false, table_set array index must be non-negative] [false, table_set array index must be numeric]
puts(pcall(table_set, 1, 2, 3), pcall(table_set, [], 1))  # expect: [false, table_set expects an array or map] [false, table_set expects exactly 3 arguments]
puts(pcall(table_set, map_new(), [], 1))  # expect: [false, unsupported map key type]
puts(pcall(table_set, [], 100000000, 1))  # expect: [false, table_set array index is too large]
puts(pcall(keys, 1), pcall(len, 5))       # expect: [false, keys expects an array or map] [false, len expects a string, array, or map]
# A very deep chain of arrays is built, shown and released without exhausting the stack.
deep = []
i = 0
while i < 100000 do
  deep = [deep]
  i = i + 1
end
puts(len(to_s(deep)) > 100)               # expect: true
