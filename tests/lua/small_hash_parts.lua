-- Small hash parts: a handful of keys of every kind, growing across eight and nine entries and
-- shrinking again, erasing, re-storing, and traversing in insertion order throughout.
local function keysOf(t)
  local out = {}
  for k, v in pairs(t) do out[#out + 1] = tostring(k) .. "=" .. tostring(v) end
  return table.concat(out, " ")
end

local t = {}
t.a = 1 t[true] = 2 t[-3] = 3 t[-9] = 4 t.b = 5
print(keysOf(t)) -- expect: a=1 true=2 -3=3 -9=4 b=5
print(t.a, t[true], t[-3], t[-9], t.b, t.c, t[false], t[-4]) -- expect: 1	2	3	4	5	nil	nil	nil
t[-3] = nil
t.a = 10
print(keysOf(t), t[-3]) -- expect: a=10 true=2 -9=4 b=5	nil
t.c = 6 t.d = 7 t.e = 8
print(keysOf(t)) -- expect: a=10 true=2 -9=4 b=5 c=6 d=7 e=8
-- The ninth entry (one of them dead) indexes the part; every key is found through it.
t.f = 9 t.g = 10
print(keysOf(t)) -- expect: a=10 true=2 -9=4 b=5 c=6 d=7 e=8 f=9 g=10
print(t.a, t[true], t[-9], t.b, t.c, t.d, t.e, t.f, t.g, t[-3], t.h) -- expect: 10	2	4	5	6	7	8	9	10	nil	nil
t.b = nil t.f = nil
print(keysOf(t), t.b, t.f, t.g) -- expect: a=10 true=2 -9=4 c=6 d=7 e=8 g=10	nil	nil	10
t.b = 11
print(keysOf(t), t.b) -- expect: a=10 true=2 -9=4 c=6 d=7 e=8 g=10 b=11	11

-- Keys that look alike: same length texts, integers against their text, booleans.
local alike = {ab = 1, ba = 2, ["1"] = 3, [-7] = 4}
alike[1] = 5
alike[false] = 6
print(alike.ab, alike.ba, alike["1"], alike[1], alike[false], alike[true], alike.aa) -- expect: 1	2	3	5	6	nil	nil
alike.ab = nil
print(alike.ab, alike.ba, alike["1"]) -- expect: nil	2	3
alike.ab = 8
alike.ba = nil
print(alike.ab, alike.ba, alike[-7], alike["1"]) -- expect: 8	nil	4	3

-- Emptied and filled again, many times, erasing behind a traversal and overwriting in it.
local ring = {}
local total = 0
for round = 1, 50 do
  for i = 1, round % 12 do ring["k" .. i] = i * round end
  for k, v in pairs(ring) do
    if v % 2 == 0 then ring[k] = nil else ring[k] = v + 1 end
  end
  for k, v in pairs(ring) do
    total = total + v
    ring[k] = nil
  end
  if round % 10 == 0 then print(round, total, keysOf(ring) == "") end
end
-- expect: 10	410	true
-- expect: 20	1352	true
-- expect: 30	3116	true
-- expect: 40	5908	true
-- expect: 50	9850	true
