-- A field given arithmetic is stored through the slot it was found in last time; every read of
-- the field afterwards sees the new value, whichever node reads it and however that node caches
-- what it read. Loops run long enough for every road to be taken.

-- Read back through a constant index, a field and a variable key, each right after the store.
local t = {x = 0, y = 1}
local s = ""
for i = 1, 3 do t.x = t.y + i * 1 s = s .. t["x"] .. " " end
print(s) -- expect: 2 3 4 
local viaField, viaIndex, viaKey = 0, 0, 0
local key = "x"
for i = 1, 40 do
  t.x = t.y * 2 + i * 1
  viaField = viaField + t.x
  viaIndex = viaIndex + t["x"]
  viaKey = viaKey + t[key]
end
print(t.x, viaField, viaIndex, viaKey) -- expect: 42	900	900	900

-- Floats over integers and back, read by a function that caches its own reads.
local p = {v = 1}
local function readV() return p.v end
local seen = {}
for i = 1, 20 do
  p.v = p.v * 0.5 + i * 1
  seen[#seen + 1] = readV()
end
print(seen[1], seen[2], seen[3], seen[20]) -- expect: 1.5	2.75	4.375	38
print(p["v"] == seen[20], p.v == readV()) -- expect: true	true

-- One statement storing into two tables in turn, and a condition reading the field it wrote.
local boxes = {{n = 0}, {n = 100}}
local over = 0
for i = 1, 40 do
  local b = boxes[i % 2 + 1]
  b.n = b.n + i * 1
  if b["n"] > 300 then over = over + 1 end
end
print(boxes[1].n, boxes[2].n, boxes[1]["n"], boxes[2]["n"], over) -- expect: 420	500	420	500	10

-- A global table, its field read back by a later statement and a walk.
g = {count = 0, label = "c"}
for i = 1, 20 do g.count = g.count * 1 + i end
print(g["count"], g.count) -- expect: 210	210
local walked = 0
for k, v in pairs(g) do if k == "count" then walked = v end end
print(walked) -- expect: 210

-- A store keeps the length of the array part.
local arr = {1, 2, 3, len = 0}
for i = 1, 20 do arr.len = #arr * 1 + i end
print(arr.len, #arr, arr["len"]) -- expect: 23	3	23
