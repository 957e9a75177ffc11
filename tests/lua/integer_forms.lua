-- Integer operators on literals, locals, upvalues and named fields, and the general path they
-- leave to when an operand is not an integer or the result leaves the integers.
local o = {n = 9223372036854775807, v = 3, f = 1.5, s = "x"}
local function bump(t) return t.n + 1 end
print(bump(o), o.v * 2 + o.v, o.f * 2, o.v % 2 == 1) -- expect: 9.22337e+18	9	3	true
local function twice(t) return t.v * 2 end
print(twice({v = 4}), twice({v = 2.25}), twice({v = -3})) -- expect: 8	4.5	-6
print(pcall(function() return o.missing + 1 end)) -- expect: false	operator '+' expects numbers
print(pcall(function() return o.s * 2 end)) -- expect: false	operator '*' expects numbers
print(pcall(function() local number = 5 return number.x + 1 end)) -- expect: false	attempt to index a number value
print(pcall(function() local t = {v = 1} return t.v < o.s end)) -- expect: false	ordered comparisons require matching numbers or strings

-- One node read from different tables in turn, and from a table whose field changes kind.
local sum = 0
for _, item in ipairs({{v = 1}, {w = 9, v = 2}, {v = 3.5}, {v = 4}}) do sum = sum + item.v * 2 end
print(sum) -- expect: 21
local box = {v = 1}
for i = 1, 4 do
  if i == 3 then box.v = 0.5 end
  box.v = box.v + i
end
print(box.v) -- expect: 7.5

-- Upvalues one and two functions out, in stores and conditions.
local function counter()
  local n = 0
  return function(step)
    n = n + step
    return function() return n * 10 + step end
  end
end
local add = counter()
add(2)
print(add(3)(), add(-5)()) -- expect: 53	-5
local limit = 3
local function below(x) if x < limit then return true end return false end
print(below(2), below(3), below(2.5)) -- expect: true	false	true

-- Deep trees and overflow inside a nested operand.
local a, b = 2, 3
print(((((a + 1) * b - 1) % 5 + a) * (b - a)) + 1, a + b * (a - b) * (a + b)) -- expect: 6	-13
local huge = 4611686018427387904
print(huge * b + 1 > huge, huge * a - huge * a, huge + huge - 1) -- expect: true	0	9.22337e+18
