-- Calls: arity, callees that change between calls, recursion, errors inside callees, closures
-- over loop locals, methods that change, function values that close over nothing.

-- Fewer arguments leave parameters nil; more are evaluated and dropped.
local seen = 0
local function note(v) seen = seen + 1 return v end
local function pair(a, b) return tostring(a) .. "," .. tostring(b) end
print(pair(1), pair(1, 2, note(3)), seen) -- expect: 1,nil	1,2	1
local function three() return 7, 8, 9 end
print(pair(three()), pair(0, three()), pair(three(), 0)) -- expect: 7,8	0,7	7,0
local box = {k = "box"}
function box:show(a, b) return self.k .. ":" .. tostring(a) .. ":" .. tostring(b) end
print(box:show(), box:show(1, 2, note(3)), box:show(three()), seen) -- expect: box:nil:nil	box:1:2	box:7:8	2

-- A callee rebound in the middle of a loop is the new function from the next call on.
local function first(x) return x + 1 end
local f = first
local out = {}
for i = 1, 5 do
  out[#out + 1] = f(i)
  if i == 2 then f = function(x) return x * 100 end end
  if i == 4 then f = first end
end
print(table.concat(out, " ")) -- expect: 2 3 300 400 6
function shout(x) return "a" .. x end
local words = {}
for i = 1, 4 do
  words[i] = shout(i)
  if i == 2 then function shout(x) return "b" .. x end end
end
print(table.concat(words, " ")) -- expect: a1 a2 b3 b4
-- Rebound to a value that is no function, the next call fails.
local g = first
print(pcall(function()
  for i = 1, 10 do
    if i == 6 then g = 42 end
    g(i)
  end
end)) -- expect: false	attempt to call a number value

-- Recursion, direct and mutual, and recursion too deep for the stack as a catchable error.
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
print(fib(20)) -- expect: 6765
local isEven, isOdd
function isEven(n) if n == 0 then return true end return isOdd(n - 1) end
function isOdd(n) if n == 0 then return false end return isEven(n - 1) end
print(isEven(200), isOdd(201), isOdd(10)) -- expect: true	true	false
local function depth(n) if n == 0 then return 0 end return 1 + depth(n - 1) end
print(depth(300)) -- expect: 300
local function forever(n) return forever(n + 1) + 1 end
local ok, message = pcall(forever, 1)
print(ok, message) -- expect: false	stack overflow (call nesting too deep)
print(fib(10)) -- expect: 55

-- An error inside the callee reaches pcall by every road to it (the texts with their lines are
-- checked in vm_tests.cpp).
local function bad(t) return t.x + 1 end
print(pcall(function() return bad({}) end)) -- expect: false	operator '+' expects numbers
print(pcall(function() local v = bad({x = "s"}) return v end)) -- expect: false	operator '+' expects numbers
local holder = {bad = bad}
function holder:worse(n) return n + self.missing.x end
print(pcall(function() return holder.bad({x = true}) end)) -- expect: false	operator '+' expects numbers
print(pcall(function() return holder:worse(1) end)) -- expect: false	attempt to index a nil value
local function wrap(n)
  local function inner() return n() end
  return inner()
end
print(pcall(wrap, 5)) -- expect: false	attempt to call a number value

-- Closures over loop locals: each iteration's own variable.
local fs = {}
for i = 1, 3 do fs[i] = function() return i end end
print(fs[1](), fs[2](), fs[3]()) -- expect: 1	2	3
local counters = {}
for i = 1, 3 do
  local n = i * 10
  counters[i] = function() n = n + 1 return n end
end
print(counters[1](), counters[1](), counters[2](), counters[3](), counters[1]()) -- expect: 11	12	21	31	13
local k = 0
local ws = {}
while k < 3 do
  k = k + 1
  local mine = k
  ws[k] = function() return mine + k end
end
print(ws[1](), ws[2](), ws[3]()) -- expect: 4	5	6

-- A method whose function changes, is removed, or moves as its table grows.
local obj = {v = 2}
function obj:get() return self.v end
local got = {}
for i = 1, 6 do
  got[i] = obj:get()
  if i == 2 then function obj:get() return self.v * 10 end end
  if i == 4 then
    for j = 1, 20 do obj["f" .. j] = j end
    obj.v = 3
  end
end
print(table.concat(got, " ")) -- expect: 2 2 20 20 30 30
obj.get = nil
print(pcall(function() return obj:get() end)) -- expect: false	attempt to call a nil value
local other = {v = 5, get = function(self) return -self.v end}
local both = {}
for i = 1, 4 do
  local target = other
  if i % 2 == 1 then target = {v = i, get = function(self) return self.v end} end
  both[i] = target:get()
end
print(table.concat(both, " ")) -- expect: 1 -5 3 -5

-- Functions that close over nothing: a new value each time, kept by whatever holds them.
local made = {}
for i = 1, 3 do made[i] = function(x) return x * 2 end end
print(made[1] == made[2], made[1] == made[1], made[3](21)) -- expect: false	true	42
local function factory() return function(a, b) return a + b end end
local adder = factory()
factory = nil
print(adder(2, 3)) -- expect: 5
local function named() end
local t = {}
function t.field() end
print(tostring(named), tostring(t.field), tostring(function() end)) -- expect: function: named	function: <function>	function: <anonymous>
local ring = {}
ring.self = ring
ring.f = function() return "ring" end
print(ring.self.f()) -- expect: ring
ring = nil

-- Bodies of every shape, called for one result.
local function nothing() end
local function empty() return end
local function several() return 1, 2 end
local function guarded(n) if n > 0 then return "pos" end return "other" end
local function tail(n) return guarded(n) end
local function loops(n) for i = 1, n do if i == 3 then return i end end return -1 end
print(nothing(), empty(), several() + 0, guarded(1), guarded(0), tail(5), loops(9), loops(2)) -- expect: nil	nil	1	pos	other	pos	3	-1

-- Table constructors: a repeated name keeps the last value; each evaluation makes a new table.
local function make(i) return {a = i, b = i * 2, a = i + 100, "p", ["b"] = -i} end
local m1, m2 = make(1), make(2)
print(m1.a, m1.b, m1[1], m2.a, m2.b, m1 == m2) -- expect: 101	-1	p	102	-2	false

