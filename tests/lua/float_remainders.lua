-- The remainder with a float operand, on every road an operator takes: plain reads, literals,
-- compiled arithmetic trees stored into locals and fields, conditions and call arguments. The
-- remainder truncates (its sign is the dividend's); a whole result is an integer again.

-- Plain reads and literals, signs and kinds mixed.
local a, b = 7.5, 2
print(a % b, 7 % 2.5, 7.5 % 2.5, 5.5 % 0.5) -- expect: 1.5	2	0	0
print(-5.5 % 2, 5.5 % -2, -5.5 % -2, -7 % 2.5) -- expect: -1.5	1.5	-1.5	-2
print(0.1 % 0.03, 1000000000000000.5 % 1, 2.5 % 123456789012.5) -- expect: 0.01	0.5	2.5
local inf = 1000000000000.5
for k = 1, 8 do inf = inf * inf end
print(5 % inf, -5 % inf, 0.0 % 3) -- expect: 5	-5	0
local nan = inf % 2
print(nan ~= nan, (0 / 0.5) % 1) -- expect: true	0

-- The divisor checks keep the general messages on every road.
local zero, tiny = 0.0, 0.00000000000000001
print(pcall(function() return a % zero end)) -- expect: false	modulo by zero
print(pcall(function() return (a + 1) % zero end)) -- expect: false	modulo by zero
print(pcall(function() return (a + 1) * 2 % tiny end)) -- expect: false	modulo by zero
print(pcall(function() return 3 % 0 end)) -- expect: false	modulo by zero
print(pcall(function() return (a * 2) % "x" end)) -- expect: false	operator '%' expects numbers

-- Integers stay exact; by -1 the remainder is 0, the smallest integer included.
local m, least = -1, -9223372036854775807 - 1
print(7 % m, least % m, least % 2, (least + 0) % (m * 1)) -- expect: 0	0	0	0
print(9007199254740993 % 2, (9007199254740993 + 0) % 2.0) -- expect: 1	0

-- A loop whose tree keeps a float remainder at its root and inside: every run on the number road.
local x, acc = 0.5, 0.0
for i = 1, 2000 do
  x = (x * 1.37 + i * 0.25) % 97.5
  acc = acc + (3 + (x % 2)) * 7 - x / 3
end
print(x, math.floor(acc)) -- expect: 65.5477	23650

-- A dividend that turns negative keeps its sign in the compiled tree and in a condition.
local down, below = 0.5, 0
for i = 1, 30 do
  down = (down - i * 1.5) % 7.25
  if (down * 2) % 3 < -1 then below = below + 1 end
end
print(down, below) -- expect: -1	19

-- The same shapes stored into a field, a list of locals, a condition and an argument.
local t = {v = 0.5, w = 2.5}
local hits, p, q = 0, 0, 0
for i = 1, 40 do
  t.v = (t.v * 3 + t.w) % 7.25
  p, q = (t.v + i) % 4, (i * 0.5) % 3
  if (t.v * 2) % 3 < 1 then hits = hits + 1 end
end
print(t.v, p, q, hits, math.floor((t.v * 8) % 5)) -- expect: 5	1	2	12	0

-- Operands that change kind between integer and float keep each kind's result.
local d = 4
local mixed = {}
for i = 1, 24 do
  if i == 9 then d = 2.5 end
  if i == 17 then d = 3 end
  mixed[#mixed + 1] = (i * 2 + 1) % d
end
print(table.concat(mixed, " ")) -- expect: 3 1 3 1 3 1 3 1 1.5 1 0.5 0 2 1.5 1 0.5 2 1 0 2 1 0 2 1
