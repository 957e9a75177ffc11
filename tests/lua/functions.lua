local function add(x, y) return x + y end
print(add(1, 2, 3)) -- expect: 3
local function second(x, y) return y end
print(second(1)) -- expect: nil
local function three() return 1, 2, 3 end
local function pack(a, b, c, d) return a, b, c, d end
print(pack(three())) -- expect: 1	2	3	nil
print(pack(three(), 10)) -- expect: 1	10	nil	nil
print(pack(three(), three())) -- expect: 1	1	2	3
local function none() end
local function bare() return end
print(none(), bare()) -- expect: nil
print((none())) -- expect:
local function tail() return three() end
print(tail()) -- expect: 1	2	3

-- Methods pass the receiver first.
local obj = {name = "box"}
function obj:describe(suffix) return self.name .. suffix end
function obj.static(v) return v end
print(obj:describe("!"), obj.describe(obj, "?"), obj.static(4)) -- expect: box!	box?	4
local nested = {inner = {}}
function nested.inner.f() return "deep" end
print(nested.inner.f()) -- expect: deep

-- Function names in display texts.
local function named() end
print(tostring(named), tostring(obj.static), tostring(function() end)) -- expect: function: named	function: <function>	function: <anonymous>
print(named) -- expect: [function named]

-- Recursion and mutual recursion.
local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end
print(fact(20)) -- expect: 2432902008176640000
function isEven(n) if n == 0 then return true end return isOdd(n - 1) end
function isOdd(n) if n == 0 then return false end return isEven(n - 1) end
print(isEven(10), isOdd(7)) -- expect: true	true

-- Closures share their captured variables.
local function counter()
  local c = 0
  return function() c = c + 1 return c end
end
local c1, c2 = counter(), counter()
c1()
print(c1(), c2()) -- expect: 2	1

-- Calls of non-functions.
print(pcall(function() local f f() end)) -- expect: false	attempt to call a nil value
print(pcall(function() local f = {} f() end)) -- expect: false	attempt to call a table value
print(pcall(function() local s = "x" s:nosuch() end)) -- expect: false	string indexing only supports library methods

-- Runaway recursion is an ordinary error.
local function forever(n) return forever(n + 1) + 1 end
local ok, message = pcall(forever, 1)
print(ok, message) -- expect: false	stack overflow (call nesting too deep)
print("still running") -- expect: still running
