-- Locals of blocks without closures: shadowing, fresh values per iteration, slots freed by ended blocks.
local x = "outer"
if x then
  local x = "branch"
  if x then local x = "inner" print(x) end
  print(x)
end
-- expect: inner
-- expect: branch
print(x) -- expect: outer
for i = 1, 3 do
  local v
  if i == 1 then v = 5 end
  local w = i
  print(i, v, w)
end
-- expect: 1	5	1
-- expect: 2	nil	2
-- expect: 3	nil	3
if true then local a = {1} end
local b
print(b) -- expect: nil
local n = 0
while n < 3 do
  n = n + 1
  local square = n * n
  if square > 3 then local note = "big" .. square print(note) else local note print(note) end
end
-- expect: nil
-- expect: big4
-- expect: big9
for k, v in ipairs({"p", "q"}) do local pair = k .. v print(pair) end
-- expect: 1p
-- expect: 2q
-- A loop that makes closures keeps one record per iteration; blocks inside it still share it.
local fs = {}
for i = 1, 3 do
  local j = i * 10
  if j > 0 then local k = j + 1 j = k end
  fs[i] = function() return i, j end
end
print(fs[1](), fs[3]()) -- expect: 1	3	31
-- A closure made after a block reads the local that took the block's slot.
local g
if true then local a = "block" end
local later = "after"
g = function() return later end
print(g()) -- expect: after
local function make()
  local total = 0
  for i = 1, 3 do local sq = i * i total = total + sq end
  local seen = total
  return function() seen = seen + 1 return seen, total end
end
local counter = make()
print(counter()) -- expect: 15	14
print(counter()) -- expect: 16	14
-- Recursion: each call's blocks have their own slots.
local function sum(depth)
  local s = 0
  for i = 1, depth do
    local d = i
    if i == depth and depth > 1 then local inner = sum(depth - 1) d = d + inner end
    s = s + d
  end
  return s
end
print(sum(1), sum(4), sum(6)) -- expect: 1	20	56
-- Leaving blocks early: break, return and errors.
local function find(t, wanted)
  for i = 1, #t do
    local item = t[i]
    if item == wanted then local at = i return at end
  end
  return nil
end
print(find({4, 5, 6}, 6), find({4}, 9)) -- expect: 3	nil
local outerLocal = "kept"
for i = 1, 10 do
  local stop = i
  for j = 1, 10 do local inner = j if inner == 2 then break end end
  if stop == 2 then break end
end
print(outerLocal) -- expect: kept
local ok, message = pcall(function()
  for i = 1, 3 do local broken = i if i == 2 then error("at " .. broken, 0) end end
end)
print(ok, message) -- expect: false	at 2
-- Many locals in nested blocks of one function.
local function wide(a)
  local b, c, d = a + 1, a + 2, a + 3
  if a > 0 then
    local e, f, g2 = b + c, c + d, d + b
    for i = 1, 2 do
      local h, m, o = e + i, f + i, g2 + i
      if i == 2 then local p, q = h + m, m + o print(a, b, c, d, e, f, g2, h, m, o, p, q) end
    end
  end
  local r = b + c + d
  return r
end
print(wide(1))
-- expect: 1	2	3	4	5	7	6	7	9	8	16	17
-- expect: 9
