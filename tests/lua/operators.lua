-- Arithmetic keeps integers while exact; division always gives a float.
print(7 / 2) -- expect: 3.5
print(6 / 2, 6 / 2 == 3) -- expect: 3	true
print(5.5 % 2) -- expect: 1.5
print(-7 % 3, 7 % -3) -- expect: -1	1
print(1.5 + 1.5, 2.0 * 3, 0.5 + 0.25) -- expect: 3	6	0.75
print(9223372036854775807 + 1) -- expect: 9.22337e+18
print(-9223372036854775807 - 1) -- expect: -9223372036854775808
print(100000000.0, 0.1, 1234567.5) -- expect: 1e+08	0.1	1.23457e+06
print(0.1 + 0.2 == 0.3, 1 == 1.0, 1 == 1.0000000000000002) -- expect: false	true	true
print(1 < 2.5, "10" < "9", "a" < "ab", 2 <= 2, 3 >= 4) -- expect: true	true	true	true	false
print(1 == "1", {} == {}, 1 ~= 2) -- expect: false	false	true
print(nil or 5, false and undefinedFunction(), not 0, not nil) -- expect: 5	false	false	true
print(#"abc", #{1, 2, nil, 4}, #{}) -- expect: 3	2	0
print("a" .. tostring(nil), 1 .. 2, 1.5 .. "") -- expect: anil	12	1.5
print(1 .. 2 .. 3, "x" .. true) -- expect: 123	xtrue
print(2 - 3 - 4, 2 * 3 + 4 * 5, 2 + 3 * 4 - 1) -- expect: -5	26	13
print(-2 * -3, - -4, -(2 + 3)) -- expect: 6	4	-5
print(0x10, 0xff, 0xFFFFFFFFFFFFFFFF) -- expect: 16	255	-1
print(1 < 2 == true) -- expect: true

-- Operator failures, caught.
print(pcall(function() return 1 / 0 end)) -- expect: false	division by zero
print(pcall(function() return 5 % 0 end)) -- expect: false	modulo by zero
print(pcall(function() return "10" + 1 end)) -- expect: false	operator '+' expects numbers
print(pcall(function() return 1 - {} end)) -- expect: false	operator '-' expects numbers
print(pcall(function() return nil * 2 end)) -- expect: false	operator '*' expects numbers
print(pcall(function() return 1 / "2" end)) -- expect: false	operator '/' expects numbers
print(pcall(function() return 1 % true end)) -- expect: false	operator '%' expects numbers
print(pcall(function() return -"5" end)) -- expect: false	unary '-' expects a number
print(pcall(function() return #nil end)) -- expect: false	length operator expects a string or table
print(pcall(function() return 1 < "2" end)) -- expect: false	ordered comparisons require matching numbers or strings
print(pcall(function() return {} < {} end)) -- expect: false	ordered comparisons require matching numbers or strings
