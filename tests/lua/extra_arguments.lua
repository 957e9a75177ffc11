-- Arguments beyond the callee's parameters are dropped only after being evaluated, in order, with
-- their effects and their errors, whichever road the call takes. Loops run long enough for the
-- calls to take their quick roads.

local n = 0
local function bump() n = n + 1 return n end
local function f(a) return a end
local function none() return 0 end

-- Call statements: the extra argument's effect happens once per call.
for i = 1, 3 do f(i, bump() + 0) end
print(n) -- expect: 3
n = 0
for i = 1, 40 do f(i, bump() + 0) end
print(n) -- expect: 40
n = 0
for i = 1, 20 do none(bump() * 1, bump() - 0) end
print(n) -- expect: 40

-- Calls whose value is used: the kept argument is right, the dropped ones still ran.
n = 0
local sum = 0
for i = 1, 20 do sum = sum + f(i, bump() * 2, bump()) end
print(sum, n) -- expect: 210	40
n = 0
local zeros = 0
for i = 1, 20 do zeros = zeros + none(i, bump() + i) end
print(zeros, n) -- expect: 0	20

-- Left to right, extra arguments included.
local order = ""
local function note(v) order = order .. v return v end
for _ = 1, 20 do f(note("a"), note("b"), note("c") .. "") end
print(#order, order:sub(1, 6)) -- expect: 60	abcabc
local two = function(x, y) return x .. y end
order = ""
local joined = ""
for _ = 1, 20 do joined = joined .. two(note("p"), note("q"), note("r") .. "") .. "," end
print(order:sub(1, 6), #order, joined:sub(1, 6)) -- expect: pqrpqr	60	pq,pq,

-- Methods: the receiver fills the first parameter, extra arguments are still evaluated.
local obj = {hits = 0}
function obj:ping() self.hits = self.hits + 1 return self.hits end
function obj.plain(self) return self end
n = 0
for _ = 1, 20 do obj:ping(bump() + 0, bump()) end
print(obj.hits, n) -- expect: 20	40
n = 0
for _ = 1, 20 do obj.plain(obj, bump() * 1) end
print(n) -- expect: 20

-- Natives take every argument.
n = 0
for _ = 1, 20 do assert(true, bump() + 0) end
print(n) -- expect: 20

-- An extra argument that fails fails the call, before the callee runs.
local ran = 0
local function body(a) ran = ran + 1 return a end
local missing = nil
print(pcall(function() for i = 1, 20 do body(i, missing + 1) end end)) -- expect: false	operator '+' expects numbers
print(pcall(function() for i = 1, 20 do body(i, i * 1, missing()) end end)) -- expect: false	attempt to call a nil value
print(pcall(function() for i = 1, 20 do none(i, {} < i) end end)) -- expect: false	ordered comparisons require matching numbers or strings
print(pcall(function() for i = 1, 20 do obj:ping(missing.x) end end)) -- expect: false	attempt to index a nil value
print(ran) -- expect: 0
local partial = 0
print(pcall(function()
  for i = 1, 40 do
    partial = i
    body(i, i < 30 and i or missing + 1)
  end
end)) -- expect: false	operator '+' expects numbers
print(partial, ran) -- expect: 30	29
