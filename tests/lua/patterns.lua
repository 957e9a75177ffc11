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
-- Each names the function that was given the pattern.
print(pcall(string.find, "a", string.rep("a", 200000))) -- expect: false	string.find: pattern is too complex: at most 4096 bytes once translated, 200 nested groups and counts up to 1000
print(pcall(string.match, "a", string.rep("(", 300) .. "a" .. string.rep(")", 300))) -- expect: false	string.match: pattern is too complex: at most 4096 bytes once translated, 200 nested groups and counts up to 1000
print(pcall(string.gsub, "a", string.rep("a", 200000), "b")) -- expect: false	string.gsub: pattern is too complex: at most 4096 bytes once translated, 200 nested groups and counts up to 1000
print(pcall(string.gmatch, "a", string.rep("a", 200000))) -- expect: false	string.gmatch: pattern is too complex: at most 4096 bytes once translated, 200 nested groups and counts up to 1000
local _, malformed = pcall(string.match, "x", "(a")
print(string.sub(malformed, 1, 13)) -- expect: string.match:
print(string.find("xaay", "a+")) -- expect: 2	3
-- Shortest repetition keeps to the leftmost, shortest choice.
print(string.match("a123", "(.-)%d%d"), string.match("abcd", ".-..")) -- expect: a	ab
print(string.match("a   b", "(.-)%s%s"), string.match("<<a>>", "<(.-)>")) -- expect: a	<a
print(string.gsub("ab12cd345", "%a.-%d%d", "#")) -- expect: ##5	2
print(string.find("xaaay", "a-y")) -- expect: 2	5
-- A '-' with nothing before it to repeat stands for itself.
print(string.match("2024-01-05", "(%d+)-(%d+)-(%d+)")) -- expect: 2024	01	05
print(string.match("x-5", "-%d"), string.match("a-b", "(-b)"), string.match("a--", "a--")) -- expect: -5	-b	a-
print(string.match("ab-", "^-"), string.gsub("a-b", "%a*-", "+")) -- expect: nil	+b	1
-- Captures that took no part give the empty string; after an empty match the search moves on.
local _, _, none = string.find("b", "(a*)b")
print(none == "") -- expect: true
print(string.gsub("abc", "x*", "-")) -- expect: -a-b-c-	4
for w in string.gmatch("a,,b", "[^,]*") do io.write("[", w, "]") end print() -- expect: [a][][][b][]
-- A megabyte of subject runs in bounded stack.
local big = string.rep("a", 1048576)
print(#string.match(big .. "x", "(.-)x")) -- expect: 1048576
print(string.find(string.rep("ab", 524288) .. "c", "[ab]*c")) -- expect: 1	1048577
print(string.find(big .. "=b", ".*.*=.*")) -- expect: 1	1048578
print(#(string.gsub(big .. "=", ".*.*=.*", "x"))) -- expect: 1
-- Work past the limit is an error, never a hang.
print(pcall(string.find, string.rep("x", 40) .. "zy", "(x+x+)+y")) -- expect: false	string.find: pattern match gave up: more than 50000000 backtracking steps or 256 MB of backtracking state
print(pcall(string.match, string.rep("x", 40) .. "zy", "(x+x+)+y")) -- expect: false	string.match: pattern match gave up: more than 50000000 backtracking steps or 256 MB of backtracking state
print(pcall(string.gsub, "xxy" .. string.rep("x", 40) .. "zy", "(x+x+)+y", "")) -- expect: false	string.gsub: pattern match gave up: more than 50000000 backtracking steps or 256 MB of backtracking state
