print(string.sub("hello", 2, 4), ("hello"):sub(-3), string.sub("hello", 0)) -- expect: ell	llo	hello
print(string.sub("hello", 4, 2) == "", string.sub("", 1) == "", string.sub("hello", 2.9)) -- expect: true	true	ello
print(string.sub("hello", -100, 100), string.sub("hello", 2, -2)) -- expect: hello	ell
print(string.find("hello", "l")) -- expect: 3	3
print(string.find("a.b", ".", 1, true)) -- expect: 2	2
print(string.find("hello", "xyz"), string.find("hello", "l", 10)) -- expect: nil	nil
print(string.find("hello", "", 6)) -- expect: 6	5
print(string.find("hello", "h", -1)) -- expect: 1	1
print(string.find("key=val", "(%w+)=(%w+)")) -- expect: 1	7	key	val
print(string.match("key=val", "(%w+)=(%w+)")) -- expect: key	val
print(string.match("abc123", "%d+"), string.match("abc", "%d")) -- expect: 123	nil
print(string.match("hello", "l+", 4)) -- expect: l
for word in string.gmatch("one two", "%a+") do print(word) end -- expect: one
-- expect: two
for k, v in string.gmatch("a=1, b=2", "(%w+)=(%w+)") do print(k, v) end -- expect: a	1
-- expect: b	2
print(string.gsub("hello world", "o", "0")) -- expect: hell0 w0rld	2
print(string.gsub("abc", "", "-")) -- expect: -a-b-c-	4
print(string.gsub("aaa", "^a", "b")) -- expect: bbb	3
print(string.gsub("x", "x", 5)) -- expect: 5	1
print(string.gsub("a", "a", "%1")) -- expect: %1	1
print(string.gsub("hello", "l+", "L")) -- expect: heLo	1
print(string.format("%d items at %s", 3.7, "home")) -- expect: 3 items at home
print(string.format("%f", 1 / 3), string.format("%f", 2), string.format("100%%")) -- expect: 0.333333	2	100%
print(string.format("%i|%s|%s", -2.9, nil, {1} ~= nil)) -- expect: -2|nil|true
print(pcall(string.format, "%d")) -- expect: false	missing format argument
print(pcall(string.format, "%x", 1)) -- expect: false	unsupported format token %x
print(pcall(string.format, "%5d", 1)) -- expect: false	unsupported format token %5
print(pcall(string.format, "%")) -- expect: false	unterminated format token
print(pcall(string.format, "%d", "5")) -- expect: false	integer format expects a number
print(pcall(string.format, "%f", "5")) -- expect: false	float format expects a number
-- Conversions of non-finite and huge floats saturate; NaN gives 0.
local inf = 9007199254740992.0
for i = 1, 12 do inf = inf * inf end
local nan = inf - inf
print(string.format("%d %d %d", nan, inf, -inf)) -- expect: 0 9223372036854775807 -9223372036854775808
print(string.format("%d", 92233720368547758070.5)) -- expect: 9223372036854775807
print(string.sub("hello", nan, inf), string.rep("ab", nan) == "") -- expect: hello	true
print(string.rep("ab", 3), string.rep("ab", 0) == "", string.rep("ab", -1) == "") -- expect: ababab	true	true
print(string.rep("", 9223372036854775807) == "") -- expect: true
print(pcall(string.rep, "abc", 9223372036854775807)) -- expect: false	string.rep result would be too large
print(pcall(string.rep, "abc", inf)) -- expect: false	string.rep result would be too large
local le = "abcd"
print(string.unpack("<I4", le)) -- expect: 1684234849	5
print(string.unpack(">I4", le)) -- expect: 1633837924	5
print(string.unpack("I4 >I4", "0\0\0\0abcd")) -- expect: 48	1633837924	9
print(string.unpack("I4", "abcdefgh", 5)) -- expect: 1751606885	9
print(pcall(string.unpack, "I4", "abc")) -- expect: false	string.unpack ran past the end of the buffer
print(pcall(string.unpack, "I2", le)) -- expect: false	SorrelLua only supports string.unpack I4 fields
print(pcall(string.unpack, "B", le)) -- expect: false	unsupported string.unpack format
print(pcall(string.sub, "x")) -- expect: false	string.sub expects between 2 and 3 arguments
print(pcall(string.sub, 5, 1)) -- expect: false	string.sub expects a string argument
print(pcall(string.sub, "x", "1")) -- expect: false	string.sub expects a numeric argument
print(pcall(string.gsub, "x", "x")) -- expect: false	string.gsub expects 3 arguments
print(("%d"):format(7), ("ab"):rep(2)) -- expect: 7	abab
