@@ Reading and writing elements; arrays grow and turn into tables.
a = [10, 20, 30]
print(a[0], a[4], a[1.5], a[2.0]) @@ expect: not not not 20
s = 'hello'
print(s[1], s[0], s[6]) @@ expect: h not not
c = 'x'
h = 'hi'
print(s[5], c[1], c[2], h[2], h[3]) @@ expect: o x not i not
print(s['upper']()) @@ expect: HELLO
s[1] = 'J'
print(s) @@ expect: Jello
t = {}
t[1] = 'int key'
print(t['1']) @@ expect: int key
t[1.0] = 'float key'
print(t['1.000000'], t[1]) @@ expect: float key int key
t[true] = 'bool key'
print(t['true']) @@ expect: bool key
b = [1, 2]
c = b
b[5] = 9
print(c) @@ expect: [1, 2, not, not, 9]
b[1.5] = 7
print(typeOf(b), len(c)) @@ expect: table 5
print(b[1.5], b['5']) @@ expect: 7 9
print(#'four', #[1, 2, 3]) @@ expect: 4 3
s[2] = 'xy' @@ expect error: SorrelScript error: String element assignment requires a single-character string
