-- gmatch: the items a loop takes, with the subject and the iterator outliving their names.
local text = "k1=10; key22=7; x=; zz=3"
local got = {}
for k, v in string.gmatch(text, "(%a+%d*)=(%d*)") do got[#got + 1] = k .. ":" .. v end
print(table.concat(got, " ")) -- expect: k1:10 key22:7 x: zz:3
local it = string.gmatch(text, "%a+%d*=%d+")
text = nil
local whole = {}
for m in it do whole[#whole + 1] = m end
print(#whole, whole[1], whole[3]) -- expect: 3	k1=10	zz=3
for m in it do print("again", m) end
print("drained") -- expect: drained
local n = 0
for word in string.gmatch("a bb ccc dddd", "%a+") do
  n = n + #word
  if #word == 3 then break end
end
print(n) -- expect: 6
for a, b, c in string.gmatch("ab", "(a)(x?)(b)") do print("[" .. a .. "]", "[" .. b .. "]", "[" .. c .. "]") end -- expect: [a]	[]	[b]
-- Each step finds one match from where the last ended: the items before a search that gives up
-- are taken, and the iterator can be stepped again after the failure.
local hard = string.gmatch("xxy" .. string.rep("x", 40) .. "zy", "(x+x+)+y")
local taken = {}
print(pcall(function() for m in hard do taken[#taken + 1] = m end end)) -- expect: false	string.gmatch: pattern match gave up: more than 50000000 backtracking steps or 256 MB of backtracking state
local again = pcall(function() for m in hard do end end)
print(#taken, taken[1], again) -- expect: 1	xx	false
-- Two iterations stepped in turn keep their own places.
local words, digits = string.gmatch("ab 12 cd 34", "%a+"), string.gmatch("ab 12 cd 34", "%d+")
local mixed = {}
for _ = 1, 3 do
  for w in words do mixed[#mixed + 1] = w break end
  for d in digits do mixed[#mixed + 1] = d break end
end
print(table.concat(mixed, ",")) -- expect: ab,12,cd,34
-- An iteration keeps its pattern while hundreds of other patterns pass through the pattern cache.
local kept = string.gmatch("a1b22c333", "%a(%d+)")
local first
for d in kept do first = d break end
for i = 1, 600 do string.find("x", "x" .. i .. "?") end
local rest = {}
for d in kept do rest[#rest + 1] = d end
print(first, table.concat(rest, ",")) -- expect: 1	22,333
-- Empty matches over a long subject: one per step, not one list made up front.
local count = 0
for _ in string.gmatch(string.rep("ab", 100000), "x*") do count = count + 1 end
print(count) -- expect: 200001
