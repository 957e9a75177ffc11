local t = {10, 20, 30, x = "a", ["y z"] = true, [5] = 50}
print(t[1], t[3], t.x, t["y z"], t[5], #t) -- expect: 10	30	a	true	50	3
print(t[1.0], t[2.0 + 0.0]) -- expect: 10	20
print(pcall(function() return t[1.5] end)) -- expect: false	table index must be a number, string, or boolean
print(pcall(function() return {[1.5] = 1} end)) -- expect: false	table keys must be numbers, strings, or booleans
local k = {[2.0] = 7}
print(k[2]) -- expect: 7
local function three() return 1, 2, 3 end
local a = {three()}
local b = {three(), 9}
print(#a, a[1], a[2], #b, b[1], b[2]) -- expect: 1	1	nil	2	1	9
local h = {}
h[true] = "yes"
h[false] = "no"
print(h[true], h[false], h[1 == 1]) -- expect: yes	no	yes

-- Length is the border from index 1.
local s = {1, 2, 3, 4}
s[3] = nil
print(#s) -- expect: 2
local big = {}
big[65] = 1
big[66] = 2
print(#big) -- expect: 0
big[1] = 1
print(#big) -- expect: 1

-- A new table at the address of a freed one never sees its cached field.
for i = 1, 3 do
  local p = {x = i}
  print(p.x) -- expect: 1
end -- expect: 2
-- expect: 3
local q = {x = 1}
print(q.x) -- expect: 1
q.x = 5
print(q.x) -- expect: 5
q["x"] = 6
print(q.x, q["x"]) -- expect: 6	6
for i = 1, 3 do
  local r = {}
  r[1] = i * 10
  print(r[1]) -- expect: 10
end -- expect: 20
-- expect: 30

-- pairs visits the array part in order, then the hash part in insertion order.
local order = {10, 20, nil, 40, x = 1}
for key, value in pairs(order) do print(key, value) end -- expect: 1	10
-- expect: 2	20
-- expect: 4	40
-- expect: x	1
for i, v in ipairs(order) do print(i, v) end -- expect: 1	10
-- expect: 2	20
local grow = {1, 2, 3}
local visits = 0
for i, v in ipairs(grow) do grow[#grow + 1] = v visits = visits + 1 end
print(visits, #grow) -- expect: 3	6
local hole = {1, 2, 3}
for i, v in ipairs(hole) do hole[3] = nil print(i, v) end -- expect: 1	1
-- expect: 2	2
-- expect: 3	nil

-- Erasing the key just visited and adding keys during pairs is safe.
local churn = {}
for i = 1, 40 do churn["k" .. i] = i end
local seen = 0
for key, value in pairs(churn) do
  churn[key] = nil
  churn["new" .. value] = value
  seen = seen + 1
end
print(seen >= 40) -- expect: true
local updated = {a = 1, b = 2, c = 3}
for key, value in pairs(updated) do updated[key] = value * 10 end
print(updated.a, updated.b, updated.c) -- expect: 10	20	30

print(pcall(function() local n = nil return n.x end)) -- expect: false	attempt to index a nil value
print(pcall(function() local n = 5 return n[1] end)) -- expect: false	attempt to index a number value
print(pcall(function() local s = "abc" s.x = 1 end)) -- expect: false	attempt to assign into a string value
print(pcall(function() local n = nil n[1] = 1 end)) -- expect: false	attempt to assign into a nil value
print(pcall(function() local t = {} t[nil] = 1 end)) -- expect: false	table index must be a number, string, or boolean
print(pcall(function() return ("abc").len end)) -- expect: false	string indexing only supports library methods
print(("abc"):sub(2, 3)) -- expect: bc

-- A long chain of tables is released without deep recursion.
local list = nil
for i = 1, 200000 do list = {next = list} end
list = nil
print("released") -- expect: released

-- One field store site over tables that change, lose the field or are not tables at all.
local store = {}
local objects = {{v = 1}, {w = 2}, {v = 3}}
for round = 1, 3 do
  for _, o in ipairs(objects) do
    store = o
    store.v = round
  end
end
print(objects[1].v, objects[2].v, objects[2].w, objects[3].v) -- expect: 3	3	2	3
store.v = nil
print(store.v, objects[3].v) -- expect: nil	nil
store.v = 4
print(objects[3].v) -- expect: 4
store = 5
print(pcall(function() store.v = 1 end)) -- expect: false	attempt to assign into a number value
