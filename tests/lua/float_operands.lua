-- Float arithmetic and comparisons on locals, literals and table fields, and fields read through
-- tables built alike (one field cache visiting many tables).

-- Arithmetic on floats; results that land on a whole number are integers again.
local a, b = 1.5, 0.25
print(a + b, a - b, a * b, a / b) -- expect: 1.75	1.25	0.375	6
print(a + a, a * 2, 2 * a, 0.5 + 0.5, 1 - 0.75) -- expect: 3	3	3	1	0.25
print(7 / 2, 6 / 3, -a * 2, a - a) -- expect: 3.5	2	-3	0
print(0.1 + 0.2, 1 / 3) -- expect: 0.3	0.333333

-- A whole number within one step of double precision counts as whole, from both sides.
local near = 1 + 0.0000000000000002220446049250313
print(near == 1, near) -- expect: true	1

-- Orderings and equality mixing integers and floats.
local i, f = 2, 2.5
print(i < f, i <= f, i > f, i >= f, f < i, f > i) -- expect: true	true	false	false	false	true
print(f == 2.5, f ~= 2.5, i == 2.0, 3.0 == 3, f == i) -- expect: true	false	true	true	false
if f < 3 then print("less") else print("not less") end -- expect: less
if f > 3 then print("greater") elseif f == 2.5 then print("equal") end -- expect: equal

-- Errors keep their messages on the inline roads.
print(pcall(function() return f / 0 end)) -- expect: false	division by zero
print(pcall(function() return f + "x" end)) -- expect: false	operator '+' expects numbers
print(pcall(function() return f < "x" end)) -- expect: false	ordered comparisons require matching numbers or strings

-- Overflowing integer operands continue in floats; the ordering then compares doubles, and the
-- largest integer is 2^63 as a double.
local big = 9223372036854775807
print(big + 1 > big, big * 2 > big, big + 1 == 2 * 4611686018427387904.0) -- expect: false	true	true

-- Fields as operands: in place, for reads and stores, for many tables built alike.
local bodies = {}
for k = 1, 4 do bodies[k] = {x = k * 0.5, y = k * 0.25, mass = k} end
local sum = 0
for step = 1, 3 do
  for k = 1, #bodies do
    local body = bodies[k]
    body.x = body.x + body.y * 2
    sum = sum + body.x * body.mass
  end
end
print(sum) -- expect: 135
print(bodies[1].x, bodies[4].x) -- expect: 2	8

-- Tables with the same fields in another order, a field erased, a field missing and a
-- non-table object: each read still finds its own field.
local shapes = {
  {x = 1.5, y = 2.5}, {y = 10.5, x = 20.5}, {x = 3.5, y = 4.5}, {z = 1, y = 5.5}, {x = 6.5},
}
shapes[3].x = nil
local function describe(s) return tostring(s.x) .. "/" .. tostring(s.y) end
for round = 1, 2 do
  local parts = {}
  for k = 1, #shapes do parts[k] = describe(shapes[k]) end
  print(table.concat(parts, " ")) -- expect: 1.5/2.5 20.5/10.5 nil/4.5 nil/5.5 6.5/nil
end
-- expect: 1.5/2.5 20.5/10.5 nil/4.5 nil/5.5 6.5/nil
local total = 0
for k = 1, #shapes do
  local s = shapes[k]
  if s.x then total = total + s.x * 2 end
end
print(total) -- expect: 57
print(pcall(function() local s = 5 return s.x + 1 end)) -- expect: false	attempt to index a number value
print(pcall(function() local s = {} return s.x + 1 end)) -- expect: false	operator '+' expects numbers

-- Several locals at once: every value is taken before any is stored.
local p, q = 1, 2
p, q = q, p
print(p, q) -- expect: 2	1
local r, s, t = q + 0.5, p * 1.5, q
print(r, s, t) -- expect: 1.5	3	1
local function two() return 10, 20 end
local u, v = two(), two()
print(u, v) -- expect: 10	10
local w, x = 5
print(w, x) -- expect: 5	nil
