-- A function body that starts with guards "if c then return x end", in every kind of value.
local up = 7
local function pick(x)
  if x == nil then return "none" end
  if x == false then return up end
  if x > 100 then return x * 2 end
  if x > 50 then return {x} end
  if x < 0 then return end
  return "plain"
end
print(pick(nil), pick(false), pick(101), pick(60)[1], pick(-1), pick(3)) -- expect: none	7	202	60	nil	plain
print(pcall(pick, "text")) -- expect: false	ordered comparisons require matching numbers or strings
local function first(a, b)
  if a then return a end
  return b
end
print(first(0, 1), first(false, 2), first(nil, nil)) -- expect: 0	2	nil
-- A guard that reads a global, and one in a closure reading its function's upvalue.
total = 5
local function over(x) if x > total then return total end return x end
print(over(9), over(4)) -- expect: 5	4
local function make(limit)
  return function(x)
    if x > limit then return limit end
    return x
  end
end
local clamp = make(10)
print(clamp(12), clamp(8)) -- expect: 10	8
