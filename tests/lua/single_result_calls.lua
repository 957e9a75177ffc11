-- Calls whose first result is all that is used: operands, arguments, statements and returns.
local n = 0
local function bump() n = n + 1 return n end
local function one(a) return a end
print(one(bump(), bump(), bump()) + 0, n) -- expect: 1	3

local function add3(a, b, c) return a + b + c end
local function two() return 10, 20 end
print(add3(1, two()) + 0) -- expect: 31
print(pcall(function() return add3(two(), 1) + 0 end)) -- expect: false	operator '+' expects numbers

local obj = {base = 5}
function obj:plus(x, y) return self.base + (x or 0) + (y or 0) end
print(obj:plus() + 0, obj:plus(1) + 0, obj:plus(1, 2, bump()) + 0, n) -- expect: 5	6	8	4

-- The callee is taken before the arguments run, even when they rebind its name.
local f = function(a) return "first " .. a end
local function swap()
  f = function(a) return "second " .. a end
  return "x"
end
local r = f(swap()) .. ""
print(r, f("y") .. "") -- expect: first x	second y

local function multi() return 1, 2, 3 end
local function pass() return multi() end
local function none() end
print(pass() + 10, none() == nil) -- expect: 11	true
local function find(t, v)
  for i = 1, #t do
    if t[i] == v then return i end
  end
  return nil
end
print(find({5, 6, 7}, 6) * 2, find({5}, 9) == nil) -- expect: 4	true

local function maker(x)
  local function get() return x end
  return get
end
print(maker(5)() + 0, maker(6)() + 0) -- expect: 5	6

-- Runaway recursion through an operand is still an ordinary error.
local function deep(k) return 1 + deep(k + 1) end
print(pcall(deep, 1)) -- expect: false	stack overflow (call nesting too deep)
print(pcall(function() return 1 + error("boom") end)) -- expect: false	boom

-- A loop whose only local is its variable: the variable is fresh each iteration.
local seen = ""
for i = 1, 3 do
  seen = seen .. i
  i = i * 10
  seen = seen .. ":" .. i .. " "
end
print(seen) -- expect: 1:10 2:20 3:30 
local function firstAbove(limit)
  for i = 1, 100 do
    if i * i > limit then return i end
  end
end
print(firstAbove(50) + 0) -- expect: 8

-- One method call site over tables whose methods change, move or disappear between calls.
local function speak(self) return self.name end
local a = {name = "a", speak = speak}
local b = {speak = function() return "b" end, name = "b"}
local out = {}
for round = 1, 6 do
  local t = round % 2 == 1 and a or b
  if round == 3 then a.speak = function() return "a2" end end
  if round == 5 then a.extra = 1 a.more = 2 a.speak = nil a.speak = speak end
  out[#out + 1] = t:speak()
end
print(table.concat(out, " ")) -- expect: a b a2 b a b
a.speak = nil
print(pcall(function() return a:speak() end)) -- expect: false	attempt to call a nil value
a.speak = function(self, x) self.name = x return "renamed" end
print(a:speak("z"), a.name) -- expect: renamed	z
