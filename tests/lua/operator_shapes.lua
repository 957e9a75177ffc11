-- Operators whose operands are variables, literals, or operators on two of them.
local big = 9223372036854775807
local one, seven, zero = 1, 7, 0
local i = 20
print(big + one * 1, one + big * 2, big + one - one) -- expect: 9.22337e+18	1.84467e+19	9.22337e+18
print(i % seven + 1, 1 + i % seven, i % seven < 7, i - 1 >= i % seven) -- expect: 7	7	true	true
print(i % seven == 6, seven * 2 ~= 14, -7 % 3 + 0) -- expect: true	false	-1
local h = 0.5
print(i * h + 1, i / 4 + 1, i * h + h) -- expect: 11	6	10.5
print(pcall(function() return i % zero + 1 end)) -- expect: false	modulo by zero
print(pcall(function() local s = "a" return i + s .. "b" end)) -- expect: false	operator '+' expects numbers
print(pcall(function() return one + nil * 2 end)) -- expect: false	operator '*' expects numbers

-- A stored element's table is the one its object named before the key was computed.
local t = {}
local k = 1
t[k + 1] = "two"
t[k * 3] = "three"
print(t[2], t[3]) -- expect: two	three
local u = {}
local old = u
local function swapKey()
  u = {}
  return 1
end
u[swapKey()] = "x"
print(u[1], old[1]) -- expect: nil	x

-- Operators on two call results: the left call runs first; each gives its first value (nil for
-- none); anything but two integers takes the general rules.
local order = {}
local function mark(name, v) order[#order + 1] = name return v end
print(mark("a", 2) + mark("b", 3), table.concat(order, ",")) -- expect: 5	a,b
local function two() return 2, 9 end
local function none() end
local function half() return 0.5 end
local function word() return "ab" end
print(two() * two(), two() - half(), two() / two()) -- expect: 4	1.5	1
print(two() < half(), two() >= two(), two() == two(), two() ~= half()) -- expect: false	true	true	true
print(word() .. word(), word() .. two(), word() == word(), word() < word()) -- expect: abab	ab2	true	false
print(big + 0 == mark("m", big) + mark("n", 0)) -- expect: true
local function maxi() return big end
local function onei() return 1 end
print(maxi() + onei(), maxi() * maxi() > 0) -- expect: 9.22337e+18	true
print(pcall(function() return none() + two() end)) -- expect: false	operator '+' expects numbers
print(pcall(function() return word() + two() end)) -- expect: false	operator '+' expects numbers
print(pcall(function() return two() % (two() - two()) end)) -- expect: false	modulo by zero
print(pcall(function() return none() < two() end)) -- expect: false	ordered comparisons require matching numbers or strings
-- A read beside a call: the left read is taken before the call runs, the right one after.
local x = 1
local function bump() x = x + 10 return 5 end
print(x + bump(), x) -- expect: 6	11
print(bump() + x, x) -- expect: 26	21
g = 2
local function bumpGlobal() g = g * 3 return 1 end
print(g - bumpGlobal(), bumpGlobal() - g, g) -- expect: 1	-17	18
print(x .. word(), word() .. 7, half() < x, "7" == two()) -- expect: 21ab	ab7	true	false
print(pcall(function() return x + none() end)) -- expect: false	operator '+' expects numbers
print(pcall(function() return none() < x end)) -- expect: false	ordered comparisons require matching numbers or strings
