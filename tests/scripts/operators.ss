@@ Operators and precedence on the tree-walking executor.
print(1 + 2 * 3) @@ expect: 7
print(2 ^ 3 ^ 2) @@ expect: 512
print(-2 ^ 2) @@ expect: -4
print(10 - 4 - 3) @@ expect: 3
print(2 * (3 + 4)) @@ expect: 14
print(7 / 2) @@ expect: 3.500000
print(7 \ 2, -7 \ 2) @@ expect: 3 -3
print(-7 % 3) @@ expect: -1
print(2 ^ -1) @@ expect: 0.500000
print(1 < 2 == true) @@ expect: true
print(1 == 1.0, true == 1, '1' == 1) @@ expect: true true false
print(3 ~= 4, 3 != 3) @@ expect: true false
print(2 <= 2, 3 >= 4, 'a' < 'b') @@ expect: true false true
print(u or 5) @@ expect: 5
print(0 or 5) @@ expect: 0
print(nil_value and 1) @@ expect: not
print(1 and 2) @@ expect: 2
print(false || 3, 4 && false) @@ expect: 3 false
print(not u) @@ expect: true
print(not 0) @@ expect: false
print(not 1 == false) @@ expect: true
print(!true, !u) @@ expect: false true
x = not
print(x) @@ expect: not
print(#'abc', #[1, 2, 3, 4]) @@ expect: 3 4
print(-true, -false) @@ expect: -1 0
print(+'a') @@ expect: a
print(-1.5) @@ expect: -1.500000
print('n=' + 3, 3 + 'x') @@ expect: n=3 3x
print(2147483647 + 1) @@ expect: -2147483648
@@ Negating the most negative int wraps to itself.
m = -2147483647 - 1
print(-m) @@ expect: -2147483648
print(m \ -1, m % -1) @@ expect: -2147483648 0
@@ The right operand of a decided "and"/"or" is never evaluated (no call, no error).
calls = 0
function bump()
  calls = calls + 1
  return true
end
r = false and bump()
print(r, calls) @@ expect: false 0
r = true or bump()
print(r, calls) @@ expect: true 0
r = false or bump()
print(r, calls) @@ expect: true 1
r = false and undefined_fn(1, [2, {a = 3}], (4))
print(r) @@ expect: false
@@ Operands and arguments run left to right.
order = ''
function note(s)
  order = order + s
  return 1
end
r = note('a') + note('b') * note('c')
print(order) @@ expect: abc
