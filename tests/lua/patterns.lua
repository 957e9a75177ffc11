-- Classes, sets and escapes of the pattern translation.
print(string.match("x = 42;", "%d+")) -- expect: 42
print(string.match("aaa", "a-b"), string.match("aaab", "a-b")) -- expect: nil	aaab
print(string.match("<a><b>", "<(.-)>")) -- expect: a
print(string.match("my_var9 x", "[%a_]+")) -- expect: my_var
print(string.match("12ab", "[^%d]+")) -- expect: ab
print(string.match("  x y", "[%S]+"), string.match(" yx z", "[x%S]+")) -- expect: x	yx
print(string.match("ab12!", "[%A]+")) -- expect: 12!
print(string.match("a]b", "[%]]"), string.match("m-z", "[a%-z]+")) -- expect: ]	-z
print(string.match("m", "[a-z]")) -- expect: m
print(string.find("x[abc", "[abc", 1)) -- expect: 2	5
print(string.find("50%", "50%"), string.find("x{2}", "x{2}")) -- expect: 1	1	4
print(string.match("a.b", "a%.b"), string.match("axb", "a%.b")) -- expect: a.b	nil
print(string.match("100%", "%d+%%")) -- expect: 100%
print(string.match("tab\there", "%s") == "\t", string.match("w_1", "%w+")) -- expect: true	w_1
print(string.match("LuA", "%l"), string.match("x%u", "%u")) -- expect: nil	u
print(string.match("a+b", "a+b"), string.match("a+b", "a%+b")) -- expect: nil	a+b
print(string.match("a|b", "a|b"), string.match("(x)", "%((%a)%)")) -- expect: a|b	x
-- Sets holding a bracket compile.
print(string.match("a[:]", "[[:]+"), string.match("x[.y", "[%[.]+")) -- expect: [:	[.
print(string.find("abc", "^b", 2)) -- expect: 2	2
print(string.find("abc", "b$")) -- expect: nil
print(string.find("hello", "%d*", 6)) -- expect: 6	5
print(string.find("a\nb", "a.b")) -- expect: nil
-- Patterns the regular-expression compiler refuses fail as errors.
local badStar = pcall(string.find, "x", "*a")
local badParen = pcall(string.match, "x", "(a")
print(badStar, badParen) -- expect: false	false
-- A 1 MB subject does not exhaust the native stack.
local chunk = string.rep("ab", 524288)
print(#chunk) -- expect: 1048576
print(string.find(chunk, "b$")) -- expect: 1048576	1048576
print(#string.match(chunk, "[ab]+")) -- expect: 1048576
local replaced, count = string.gsub(chunk, "a", "")
print(#replaced, count) -- expect: 524288	524288
-- Patterns beyond the engine's bounds are errors pcall catches, never a stack overflow.
print(pcall(string.find, "a", string.rep("a", 200000))) -- expect: false	pattern is too complex: at most 4096 bytes once translated and 200 nested captures
print(pcall(string.match, "a", string.rep("(", 300) .. "a" .. string.rep(")", 300))) -- expect: false	pattern is too complex: at most 4096 bytes once translated and 200 nested captures
print(pcall(string.gsub, "a", string.rep("a", 200000), "b")) -- expect: false	pattern is too complex: at most 4096 bytes once translated and 200 nested captures
print(string.find("xaay", "a+")) -- expect: 2	3
