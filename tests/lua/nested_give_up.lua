-- Compiled roads that give up on a node (its operands keep holding floats, strings or a divisor the
-- number rules leave to the general path) while an enclosing operator, statement or condition still
-- uses that node: every loop runs past the give-up count, and the enclosing road must take the
-- general path with it.

-- An inner remainder over a float inside an outer product, stored into a local.
local a = 2.5
local g = 0
for i = 1, 20 do
  g = (3 + (a % 2)) * 7
end
print(g) -- expect: 24.5

-- The loop counter and a float in a fresh local, at top level and in a function.
local y = 4.5
local last = 0
for i = 1, 40 do
  local d = (i + (y % 2)) * 3
  last = last + d
end
print(last) -- expect: 2520
local function shifted(count, by)
  local total = 0
  for i = 1, count do
    local d = (1 - (i % by)) * 2
    total = total + d
  end
  return total
end
print(shifted(40, y), shifted(40, 4)) -- expect: -84	-40

-- The same inner operator in a condition.
local c = 0
for i = 1, 40 do
  if (i % 3) + (y % 2) > 1 then c = c + 1 end
end
print(c) -- expect: 27
c = 0
for i = 1, 40 do
  if (i % 3) + (i % 2) > 1 then c = c + 1 end
end
print(c) -- expect: 20

-- Three levels, the innermost missing; then the same node once the values are integers again.
local f = 0.5
local deep = 0
for i = 1, 60 do
  if i == 31 then f = 1 end
  deep = deep + ((i - (f % 3)) * 2 - 1) % 5
end
print(deep) -- expect: 120

-- A value that changes kind mid-loop, in a local, a table field and a condition.
local t = {v = 1, w = 2}
local changing = 1
local hits = 0
for i = 1, 50 do
  if i == 10 then changing = 1.5 end
  if i == 30 then changing = 3 end
  t.v = (t.w + (changing % 2)) * (i % 4)
  if (t.v + (changing * 2)) % 3 < 1 then hits = hits + 1 end
end
print(t.v, hits) -- expect: 6	31

-- An inner operator over strings: it misses, the outer fails with the general message.
local s = "x"
local ok, e
for i = 1, 20 do
  ok, e = pcall(function() return (1 + (s % 2)) * 3 end)
end
print(ok, e) -- expect: false	operator '%' expects numbers

-- Overflow inside a nested operand moves the whole expression to floats, every time.
local big = 9223372036854775807
local r = 0
for i = 1, 20 do
  r = (1 + (big + i)) * 1
end
print(r) -- expect: 9.22337e+18

-- A remainder by -1 of integers is left to the general rules: a divisor that turns -1 mid-loop
-- makes the roads of the trees holding it give up, and they keep the general results when it
-- turns a float, at the root and inside trees stored into a local, a field, a list of locals and
-- a condition.
local by = 3
local held = {v = 0}
local sum, count, l1, l2 = 0, 0, 0, 0
for i = 1, 60 do
  if i == 11 then by = -1 end
  if i == 41 then by = 2.5 end
  sum = sum + (i * 3 + 1) % by
  held.v = (held.v + i) % by + 1
  l1, l2 = (i * 2) % by + 1, (i + 0.5) % by * 2
  if (i * 5) % by + 1 > 1 then count = count + 1 end
end
print(sum, held.v, l1, l2, count) -- expect: 30	1	1	1	7

-- Comparisons over fields whose values turn strings, then nil, then numbers again.
local pair = {a = 1, b = 2}
local less, same = 0, 0
for i = 1, 80 do
  if i == 11 then pair.a, pair.b = "pear", "plum" end
  if i == 31 then pair.a = nil end
  if i == 51 then pair.a, pair.b = 2.5, 2.5 end
  if pair.a == pair.b then same = same + 1 end
  if pair.a ~= nil and pair.a <= pair.b then less = less + 1 end
end
print(less, same) -- expect: 60	30
