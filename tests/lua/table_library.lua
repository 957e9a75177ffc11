local function show(t)
  local parts = {}
  for i, v in ipairs(t) do parts[#parts + 1] = tostring(v) end
  return "{" .. table.concat(parts, ",") .. "}"
end
print(table.remove({}), table.remove({}, "x")) -- expect: nil	nil
local t = {1, 2, 3}
print(table.remove(t), show(t), #t) -- expect: 3	{1,2}	2
t = {1, 2, 3}
print(table.remove(t, 1), show(t)) -- expect: 1	{2,3}
t = {1, 2, 3}
print(table.remove(t, 0), show(t)) -- expect: 1	{2,3}
t = {1, 2, 3}
print(table.remove(t, 5), show(t)) -- expect: nil	{1,2,3}
local mixed = {1, 2, 3, name = "x"}
print(table.remove(mixed, 2), show(mixed), mixed.name, #mixed) -- expect: 2	{1,3}	x	2
print(table.concat({1, "a", true}, ", "), table.concat({}) == "", table.concat({1, 2}, nil)) -- expect: 1, a, true	true	1nil2
print(table.concat({1.5, 2}, 3)) -- expect: 1.532

local s = {3, 1, 2}
print(table.sort(s) == s, show(s)) -- expect: true	{1,2,3}
local m = {10, "9", 2}
table.sort(m)
print(show(m)) -- expect: {2,10,9}
local d = {1, 5, 3, 4}
table.sort(d, function(a, b) return a > b end)
print(show(d)) -- expect: {5,4,3,1}
local keyed = {5, 4, 3, extra = "kept"}
table.sort(keyed)
print(show(keyed), keyed.extra) -- expect: {3,4,5}	kept
print(pcall(table.sort, {2, 1}, nil)) -- expect: false	table.sort comparator must be a function
print(pcall(table.sort, {2, 1}, 5)) -- expect: false	table.sort comparator must be a function
print(pcall(table.sort)) -- expect: false	table.sort expects between 1 and 2 arguments
print(pcall(table.remove, 5)) -- expect: false	table.remove expects a table

-- A comparator that fails or misbehaves never damages the table.
local victim = {9.5, 10, "9", 3, 1}
print(pcall(table.sort, victim, function(a, b) error("stop") end)) -- expect: false	stop
print(show(victim)) -- expect: {9.5,10,9,3,1}
local grower = {3, 2, 1}
table.sort(grower, function(a, b) grower[#grower + 1] = 0 return a < b end)
print(grower[1], grower[2], grower[3]) -- expect: 1	2	3
local liar = {}
for i = 1, 50 do liar[i] = i % 7 end
table.sort(liar, function(a, b) return true end)
print(#liar) -- expect: 50
local inconsistent = {9.5, 10, "9", 8, "10", 9}
table.sort(inconsistent)
print(#inconsistent) -- expect: 6
for i = 1, 2 do
  table.sort({2, 1}, function(a, b) break end)
  print("not reached")
end
print("loop ended by break in comparator") -- expect: loop ended by break in comparator
