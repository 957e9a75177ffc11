# Conversions, version constants and the math functions.
puts(_VERSION, SORRELBRIX_VERSION)                    # expect: SorrelBrix 0.1 0.1
puts(to_number("0x1A", 16), to_number("ff", 16), to_number("101", 2))  # expect: 26 255 5
puts(to_number(" 42"), to_number("42 "), to_number(""), to_number("12abc"))  # expect: 42 nil nil nil
puts(to_number("1e3"), to_number("2.50"), to_number("-7"), to_number("+7"))  # expect: 1000 2.5 -7 7
puts(to_number(7.0), to_number(true), to_number(2.5), to_number(nil))  # expect: 7 1 2.5 nil
puts(to_number("1e999"), to_number("99999999999999999999"))  # expect: nil nil
puts(to_number([1]), to_number("z", 36), to_number("-zz", 36))  # expect: nil 35 -1295
puts(pcall(to_number, "1", 37))                       # expect: [false, to_number base must be between 2 and 36]
puts(pcall(to_number, "1", 4294967306))               # expect: [false, to_number base must be between 2 and 36]
puts(pcall(to_number, "1", "x"))                      # expect: [false, to_number expects a numeric argument]
puts(pcall(to_number))                                # expect: [false, to_number expects between 1 and 2 arguments]
puts(to_s(1.5) + to_s(nil), len(to_s([1, "a"])))      # expect: 1.5nil 6
puts(math_floor(2.7), math_floor(-0.5), math_ceil(1.2), math_ceil(to_number("1e300")))  # expect: 2 -1 2 1e+300
puts(math_abs(-3), math_abs(-2.5), math_min(2.5, 1.0), math_max(1, 3, 2))  # expect: 3 2.5 1 3
puts(math_min(3), math_max(true, 0.5))                # expect: 3 1
puts(math_sqrt(16), math_sqrt(-1), math_log(0))       # expect: 4 nan -inf
puts(math_sin(0), math_cos(0), math_rad(180))         # expect: 0 1 3.14159
puts(pcall(math_min), pcall(math_abs, "x"))           # expect: [false, math_min expects at least 1 arguments] [false, math_abs expects a numeric argument]
puts(pcall(time_ms, 1), time_ms() >= 0)               # expect: [false, time_ms expects exactly 0 arguments] true
puts(collect_garbage())                               # expect: nil
print("a", 1, nil)
print("\n")                                           # expect: a1nil
puts()                                                # expect:
puts("q\"uote", 'it\'s')                       # expect: q"uote it's
