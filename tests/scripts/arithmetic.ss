@@ Arithmetic: 32-bit int wrap-around, float32 rounding, concatenation. Expected values were
@@ computed with Python's struct float32 rounding and modular 32-bit arithmetic.
print(2147483647 + 1) @@ expect: -2147483648
print(65536 * 65536) @@ expect: 0
print(1 + 2.5) @@ expect: 3.500000
print(true + true) @@ expect: 2
print(16777216.0 + 1) @@ expect: 16777216.000000
print(0.1 + 0.2) @@ expect: 0.300000
print(7 / 2) @@ expect: 3.500000
print(7.9 \ 2) @@ expect: 3
print(-7 \ 2) @@ expect: -3
print(-7 % 3) @@ expect: -1
print(7 % -3) @@ expect: 1
print(5.5 % 2) @@ expect: 1.500000
print(2 ^ 10) @@ expect: 1024
print(2 ^ 31) @@ expect: 2147483648.000000
print(3 ^ 20) @@ expect: 3486784512.000000
print(-2 ^ 2) @@ expect: -4
print('n=' + 3) @@ expect: n=3
print(3 + 'x') @@ expect: 3x
print('s' + 1.5) @@ expect: s1.500000
print('x' + not) @@ expect: xnot
n = 5
n += 2
print(n) @@ expect: 7
n \= 2
print(n) @@ expect: 3
print(1 == 1.0, true == 1, '1' == 1) @@ expect: true true false
print('a' < 'b', 'b' <= 'a') @@ expect: true false
print([1] == [1]) @@ expect: false
print(1 / 0) @@ expect error: SorrelScript error: Division by zero
