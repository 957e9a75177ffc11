print(_VERSION) -- expect: SorrelLua 0.2
print(1, "a", nil) -- expect: 1	a	nil
print() -- expect: 
print({1, 2}, {a = 1}) -- expect: [1, 2]	{a: 1}
print(string.sub, print) -- expect: [function sub]	[function print]
print(string.find(tostring({1, 2}), "table: ", 1, true)) -- expect: 1	7
print(tostring(string.sub), tostring(1.5), tostring(nil), tostring(true)) -- expect: function: sub	1.5	nil	true
print(tonumber("0x1A"), tonumber("ff", 16), tonumber("1.5"), tonumber("2.0")) -- expect: 26	255	1.5	2
print(tonumber("1e3"), tonumber(" 12"), tonumber("12 "), tonumber("")) -- expect: 1000	12	nil	0
print(tonumber("1.5", 16), tonumber(true), tonumber(7, "x"), tonumber("z", 36)) -- expect: nil	nil	7	35
print(type(1.5), type(1), type("s"), type(nil), type({}), type(print)) -- expect: number	number	string	nil	table	function
print(type(pairs({})), type(io.stdout), type(true)) -- expect: iterator	userdata	boolean
print(assert(1, "m")) -- expect: 1	m
print(pcall(assert, false)) -- expect: false	assertion failed!
print(pcall(assert, nil, 42)) -- expect: false	42
print(pcall(assert, false, nil)) -- expect: false	nil
print(pcall(assert)) -- expect: false	assert expects at least 1 arguments
print(pcall(error)) -- expect: false	error
print(pcall(error, "x", 2)) -- expect: false	x
local ok, tableMessage = pcall(error, {})
print(ok, string.find(tableMessage, "table: ", 1, true)) -- expect: false	1	7
print(pcall(error, "boom")) -- expect: false	boom
print(pcall(function() return 1, 2 end)) -- expect: true	1	2
print(pcall(nil)) -- expect: false	attempt to call a nil value
print(pcall(pcall, error, "inner")) -- expect: true	false	inner
print(pcall(function() pcall(error, "a") error("b") end)) -- expect: false	b
print(pcall(pairs, 5)) -- expect: false	pairs expects a table
print(pcall(ipairs)) -- expect: false	ipairs expects 1 argument
print(pcall(tostring)) -- expect: false	tostring expects 1 argument
print(pcall(tonumber, 1, 2, 3)) -- expect: false	tonumber expects between 1 and 2 arguments
print(pcall(type)) -- expect: false	type expects 1 argument
print(pcall(print, io.stdout)) -- expect: false	value cannot be bridged out of SorrelLua
-- Iterators print in a function's display form, alone, as pcall results and inside tables.
print(pcall(string.gmatch, "ab", ".")) -- expect: true	[function iterator]
print(pairs({}), ipairs({})) -- expect: [function iterator]	[function iterator]
print({string.gmatch("a", "a")}, {k = pairs({})}) -- expect: [[function iterator]]	{k: [function iterator]}
print(pcall(print, {io.stdout})) -- expect: false	value cannot be bridged out of SorrelLua
local selfish = {}
selfish.me = selfish
local okSelf = pcall(print, selfish)
print(okSelf) -- expect: false
-- pcall does not catch os.exit or break; this run ends normally with status 0.
for i = 1, 3 do pcall(function() break end) print("not reached") end
print("after") -- expect: after
pcall(os.exit, 0)
print("not printed")
