-- Field reads and stores on many tables through one syntax node, while the tables' keys (and so
-- their layouts) agree, differ, change and are compacted; each loop runs the same nodes many times.

-- Tables built by one constructor, read and written by the same nodes.
local function make(i) return {x = i, y = i * 2, name = "e" .. i} end
local list = {}
for i = 1, 50 do list[i] = make(i) end
local sum = 0
for _, e in ipairs(list) do e.x = e.x + e.y sum = sum + e.x end
print(sum, list[50].x, list[50].name) -- expect: 3825	150	e50

-- The same node meets tables of other layouts: other order, fewer keys, more keys, no hash part.
local mixed = {
  {x = 1, y = 2}, {y = 20, x = 10}, {x = 100}, {z = 5, x = 1000, y = 3}, {}, {y = 7},
  {x = 2, y = 4}, {[1] = 9, x = 3}, {x = 4, y = 8, extra = true},
}
local reads = {}
for round = 1, 3 do
  for i, t in ipairs(mixed) do reads[i] = tostring(t.x) .. "/" .. tostring(t.y) end
end
print(table.concat(reads, " ")) -- expect: 1/2 10/20 100/nil 1000/3 nil/nil nil/7 2/4 3/nil 4/8
for round = 1, 3 do
  for _, t in ipairs(mixed) do if t.x then t.x = t.x + 1 end end
end
print(mixed[1].x, mixed[2].x, mixed[3].x, mixed[4].x, mixed[5].x, mixed[8].x) -- expect: 4	13	103	1003	nil	6

-- A field erased from some tables of a shared layout reads nil there and stays in the others;
-- stored again, it goes to the end (pairs order is insertion order).
local shapes = {}
for i = 1, 6 do shapes[i] = {a = i, b = i * 10, c = i * 100} end
for i = 1, 6, 2 do shapes[i].b = nil end
local seen = {}
for i = 1, 6 do seen[i] = tostring(shapes[i].b) end
print(table.concat(seen, " ")) -- expect: nil 20 nil 40 nil 60
shapes[1].b = 11
local order = {}
for k, v in pairs(shapes[1]) do order[#order + 1] = k .. "=" .. v end
print(table.concat(order, " ")) -- expect: a=1 c=100 b=11
order = {}
for k, v in pairs(shapes[2]) do order[#order + 1] = k .. "=" .. v end
print(table.concat(order, " ")) -- expect: a=2 b=20 c=200
for round = 1, 3 do
  for i = 1, 6 do seen[i] = tostring(shapes[i].b) .. ":" .. shapes[i].c end
end
print(table.concat(seen, " ")) -- expect: 11:100 20:200 nil:300 40:400 nil:500 60:600

-- Two tables given the same keys in the same order by stores (not a constructor) agree; a third
-- given them in another order is read right by the same node.
local p, q, r = {}, {}, {}
p.u = 1 p.v = 2
q.u = 3 q.v = 4
r.v = 6 r.u = 5
local got = {}
for round = 1, 2 do
  for i, t in ipairs({p, q, r, p}) do got[i] = t.u * 10 + t.v end
end
print(table.concat(got, " ")) -- expect: 12 34 56 12

-- Every key erased: the table is empty again and takes other keys.
local w = {k1 = 1, k2 = 2}
w.k1 = nil w.k2 = nil
local left = 0
for _ in pairs(w) do left = left + 1 end
print(left) -- expect: 0
w.k2 = "two" w.k3 = "three"
local wo = {}
for k, v in pairs(w) do wo[#wo + 1] = k .. "=" .. v end
print(table.concat(wo, " "), w.k1, w.k2) -- expect: k2=two k3=three	nil	two

-- Many erasures, then an insertion that compacts the entries: reads through the same nodes stay
-- right, and the order of the survivors is kept.
local big = {}
for i = 1, 40 do big["f" .. i] = i end
for i = 1, 40 do if i % 4 ~= 0 then big["f" .. i] = nil end end
local function probe(t) return tostring(t.f4) .. "," .. tostring(t.f8) .. "," .. tostring(t.f3) end
print(probe(big)) -- expect: 4,8,nil
big.fresh = "new"
print(probe(big), big.fresh) -- expect: 4,8,nil	new
local keys = {}
for k in pairs(big) do keys[#keys + 1] = k end
print(#keys, keys[1], keys[2], keys[10], keys[11]) -- expect: 11	f4	f8	f40	fresh

-- Keys erased and added while pairs walks the table (positions of erased keys are taken again).
local walk = {a = 1, b = 2, c = 3, d = 4}
local visited = 0
for k in pairs(walk) do
  visited = visited + 1
  walk[k] = nil
  if visited <= 2 then walk["n" .. visited] = visited end
end
print(walk.a, walk.b, walk.c, walk.d) -- expect: nil	nil	nil	nil
local rest = {}
for k, v in pairs(walk) do rest[#rest + 1] = k .. "=" .. v end
table.sort(rest)
print(#rest <= 2, walk.n1 == nil or walk.n1 == 1) -- expect: true	true
for round = 1, 3 do walk.a = round end
print(walk.a) -- expect: 3

-- Integer keys and string keys that look alike stay apart, in the array part and the hash part.
local keyed = {[1] = "int", ["1"] = "str", [1000] = "far", ["1000"] = "farstr"}
for round = 1, 3 do keyed.x = round end
print(keyed[1], keyed["1"], keyed[1000], keyed["1000"], keyed.x) -- expect: int	str	far	farstr	3
local ko = {}
for k, v in pairs(keyed) do ko[#ko + 1] = type(k) .. ":" .. tostring(k) end
print(table.concat(ko, " ")) -- expect: number:1 string:1 number:1000 string:1000 string:x

-- Tables with many fields (past the shared layouts' reach) still read and write right.
local wide = {}
for t = 1, 3 do
  local row = {}
  for i = 1, 60 do row["c" .. i] = i * t end
  wide[t] = row
end
local acc = 0
for round = 1, 2 do
  for t = 1, 3 do acc = acc + wide[t].c1 + wide[t].c33 + wide[t].c60 end
end
print(acc) -- expect: 1128

-- A missing field of a table built alike is nil, and indexing it fails on its own line.
local entities = {}
for i = 1, 5 do entities[i] = {pos = {x = i}} end
entities[5] = {vel = 1}
print(pcall(function()
  local s = 0
  for i = 1, 5 do s = s + entities[i].pos.x end
  return s
end)) -- expect: false	attempt to index a nil value
