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
