-- Statements run by routines of their own after the first run: locals and fields given
-- arithmetic, local lists, copies, ifs and call statements, each run many times so the later runs
-- take the routine, and each with operands that change kind between runs.

-- Field arithmetic over tables built alike, stored back; whole float results become integers.
local items = {}
for i = 1, 4 do items[i] = {x = i * 0.5, v = 0.25, n = i} end
for round = 1, 3 do
  for i = 1, #items do
    local e = items[i]
    local x = e.x + e.v * 2
    e.x = x
    e.n = e.n * 2 + 1
  end
end
print(items[1].x, items[2].x, items[3].x, items[4].x) -- expect: 2	2.5	3	3.5
print(items[1].n, items[4].n) -- expect: 15	39

-- A store to a field the table lacks adds it; a nil store removes it.
local counts = {}
for i = 1, 3 do
  local t = {a = i}
  t.b = t.a * 1.5
  t.a = nil
  counts[i] = t
end
print(counts[1].b, counts[2].b, counts[3].b, counts[3].a) -- expect: 1.5	3	4.5	nil

-- An operand that stops being a number mid-loop: the statement takes the general rules.
local t = {a = 1.5}
local sum = 0
for i = 1, 20 do
  if i == 19 then t.a = "x" end
  local ok = pcall(function() sum = sum + t.a * 2 end)
  if not ok then print("failed at", i) break end -- expect: failed at	19
end
print(sum) -- expect: 54
print(pcall(function() local s = 0 for _ = 1, 20 do s = s + t.a * 2 end end)) -- expect: false	operator '*' expects numbers

-- Integers that overflow continue in floats; integers stay integers while exact.
local big = 9223372036854775000
local grown
for _ = 1, 20 do grown = big + 1000 * 2 end
-- big is 808 below 2^63, so as a double it is 2^63 - 1024; adding 2000 rounds to 2^63.
print(grown > big, grown == 9223372036854775808.0) -- expect: true	true
local k = 0
for i = 1, 20 do k = k + i * 3 - 1 end
print(k) -- expect: 610

-- Comparisons as values, from locals, fields and literals.
local p = {lo = 1.5, hi = 2}
local flags = {}
for i = 1, 3 do
  local inside = p.lo <= i * 1.0 and i < p.hi + 0.5
  flags[i] = inside
end
print(flags[1], flags[2], flags[3]) -- expect: false	true	false

-- Division by zero and float remainders leave the number road with the general results.
local z = 0.0
print(pcall(function() local r for _ = 1, 20 do r = 1.5 / z end return r end)) -- expect: false	division by zero
local m
for _ = 1, 20 do m = 5.5 % 2 end
print(m) -- expect: 1.5

-- Local lists mixing arithmetic, copies, fields and a call.
local function three() return 3, 4 end
local q = {w = 0.5}
local a1, b1, c1, d1
for i = 1, 20 do a1, b1, c1, d1 = i * q.w, q.w, i, three() end
print(a1, b1, c1, d1) -- expect: 10	0.5	20	3
local s1, s2 = 1, 2
for _ = 1, 3 do s1, s2 = s2, s1 end
print(s1, s2) -- expect: 2	1

-- Locals of an enclosing function and globals, read and written by the routines.
gscale = 0.5
gtable = {f = 4}
local function outer()
  local acc = 0
  local function add(v)
    acc = acc + v * gscale + gtable.f
    gtable.f = gtable.f + 1
  end
  for i = 1, 4 do add(i) end
  return acc
end
print(outer(), gtable.f) -- expect: 27	8

-- A field store into something that is not a table keeps its message.
local n = 5
print(pcall(function() for _ = 1, 20 do n.x = 1 + n end end)) -- expect: false	attempt to assign into a number value
print(pcall(function() local r = nil for _ = 1, 20 do r.y = 2.5 * n end end)) -- expect: false	attempt to assign into a nil value

-- Ifs with elseif chains, breaks and returns from inside loops.
local function classify(v)
  if v < 0 then return "negative" elseif v == 0 then return "zero" elseif v < 1.5 then return "small" end
  return "large"
end
local seen = {}
for _, v in ipairs({-1, 0, 1, 2.5, -0.5}) do seen[#seen + 1] = classify(v) end
print(table.concat(seen, " ")) -- expect: negative zero small large negative
local found
for i = 1, 100 do
  if i * 1.5 > 10 then found = i break end
end
print(found) -- expect: 7

-- A call statement whose results are dropped, run many times.
local log = {}
local function note(v) log[#log + 1] = v return v, v end
for i = 1, 5 do note(i * 2) end
print(#log, log[5]) -- expect: 5	10
