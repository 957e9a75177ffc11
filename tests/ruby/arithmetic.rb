# Numbers: integer wrap-around, float division, remainders, display text and comparisons.
puts(1 + 2 * 3)                     # expect: 7
puts((1 + 2) * 3)                   # expect: 9
puts(7 / 2)                         # expect: 3.5
puts(6 / 3)                         # expect: 2
puts(-7 % 3, 7 % -3, 7.5 % 2)       # expect: -1 1 1.5
puts(9223372036854775807 + 1)       # expect: -9223372036854775808
big = 9223372036854775807
puts(-big - 1 - 1)                  # expect: 9223372036854775807
puts(big * 2)                       # expect: -2
puts((-big - 1) % -1)               # expect: 0
puts(-(-big - 1))                   # expect: -9223372036854775808
puts(true + 1, -true, 5 - false)    # expect: 2 -1 5
puts(0.1 + 0.2)                     # expect: 0.3
puts(1234567.0, 100000000.0, 3.0)   # expect: 1.23457e+06 1e+08 3
puts(1.0 / 3)                       # expect: 0.333333
puts(2.5 * 2)                       # expect: 5
puts("a" + 1, 1 + "a", nil + "x")   # expect: a1 1a nilx
puts("n=" + [1, 2])                 # expect: n=[1, 2]
puts([1] + [2, 3])                  # expect: [1, 2, 3]
# Equality: mixed numbers within DBL_EPSILON, same-type floats exactly.
puts(1 == 1.0, 1 == true, 0 == false, nil == false)  # expect: true true true false
puts(1.0 == 1.0000000000000002, 1 == 1.0000000000000002)  # expect: false true
puts(0.1 + 0.2 == 0.3, "1" == 1, [1, [2]] == [1, [2]])  # expect: false false true
puts(1 != 2, "a" != "a")            # expect: true false
# Ordered comparison: numbers as doubles, strings bytewise.
puts(1 < 2, 2 <= 2, 3 > 4, 4 >= 4)  # expect: true true false true
puts("abc" < "abd", "ab" < "abc", "b" > "abc")  # expect: true true true
puts(true > false, 1.5 < 2)         # expect: true true
puts(9007199254740993 == 9007199254740992)  # expect: false
puts(9007199254740993 <= 9007199254740992)  # expect: true
puts(-2 - -3)                       # expect: 1
