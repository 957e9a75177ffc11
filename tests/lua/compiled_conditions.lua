-- Ifs whose conditions are compiled comparisons and locals given compiled arithmetic, each run
-- many times in loops, with operands that change kind, cross between integers and floats, and
-- conditions that stop being numbers.

-- Comparisons of integers, floats and both, through the same nodes.
local below, equal, above = 0, 0, 0
local values = {1, 2.0, 2, 2.5, -1, 3, 2.0000000000000004, 1000000.5, -0.0, 0}
for round = 1, 3 do
  for i = 1, #values do
    local v = values[i]
    if v < 2 then below = below + 1 elseif v == 2 then equal = equal + 1 else above = above + 1 end
  end
end
print(below, equal, above) -- expect: 12	6	12

-- An integer and a float equal within one epsilon are equal; two floats only when identical.
local near = 0
for i = 1, 20 do
  local f = 3 + i * 0.0
  if f == 3 then near = near + 1 end
  if 0.1 + 0.2 == 0.3 then near = near + 100 end
end
print(near) -- expect: 20

-- A condition over a field and arithmetic on both sides.
local box = {w = 4, h = 2.5}
local wide = 0
for i = 1, 10 do
  if box.w * i > box.h * 10 + 1 then wide = wide + 1 end
end
print(wide) -- expect: 4

-- A condition whose operands stop being numbers: strings compare as strings, a nil fails with the
-- general message, and a condition that keeps missing keeps its results.
local words = {"pear", "apple", "fig"}
local firsts = 0
for round = 1, 20 do
  for i = 1, #words do
    local w = words[i]
    if w < "b" then firsts = firsts + 1 end
  end
end
print(firsts) -- expect: 20
local mixedKinds = {1, "x", 2.5, "y"}
local numbers, strings = 0, 0
for round = 1, 30 do
  for i = 1, #mixedKinds do
    local m = mixedKinds[i]
    if m == 1 then numbers = numbers + 1 elseif m == "y" then strings = strings + 1 end
  end
end
print(numbers, strings) -- expect: 30	30
print(pcall(function()
  local t = {5, 6, nil, 8}
  local n = 0
  for i = 1, 4 do if t[i] > 5 then n = n + 1 end end
  return n
end)) -- expect: false	ordered comparisons require matching numbers or strings

-- A condition with a call is evaluated once per test; a break-only if leaves only its loop.
local calls = 0
local function tick() calls = calls + 1 return calls end
local stopped
for i = 1, 100 do
  if tick() >= 7 then break end
  stopped = i
end
print(calls, stopped) -- expect: 7	6
local outer = 0
for i = 1, 3 do
  for j = 1, 10 do
    if j > i then break end
    outer = outer + 1
  end
end
print(outer) -- expect: 6

-- Local arithmetic stored over a slot that held a table or a string, and back.
local slot = {}
for i = 1, 6 do
  if i % 2 == 0 then slot = "s" .. i else slot = i * 1.5 end
  slot = i * 0.5 + 1
end
print(slot) -- expect: 4
local acc = "start"
for i = 1, 5 do
  acc = i / 2
end
print(acc) -- expect: 2.5

-- Integer arithmetic in a compiled tree that overflows turns to floats, as the general rules do.
local big = 9223372036854775807
local r
for i = 1, 3 do r = (big - 1 + i) * 1 end
print(r) -- expect: 9.22337e+18

-- Arithmetic over a field that turns into a string: the general rules fail with their message.
local holder = {v = 1.5}
print(pcall(function()
  local s = 0
  for i = 1, 20 do
    if i == 15 then holder.v = "text" end
    local d = holder.v * 2 + i
    s = s + d
  end
  return s
end)) -- expect: false	operator '*' expects numbers

-- Numeric for loops: float and integer bounds, negative steps, a zero step, and the loop variable
-- assigned in the body (the next iteration takes the loop's own count).
local seq = {}
for i = 1, 2, 0.5 do seq[#seq + 1] = i end
print(table.concat(seq, " ")) -- expect: 1 1.5 2
seq = {}
for i = 10, 1, -3 do seq[#seq + 1] = i end
print(table.concat(seq, " ")) -- expect: 10 7 4 1
seq = {}
for i = 1.5, -1, -1 do seq[#seq + 1] = i end
print(table.concat(seq, " ")) -- expect: 1.5 0.5 -0.5
seq = {}
for i = 1, 5 do
  local before = i
  i = i * 10
  seq[#seq + 1] = before .. ":" .. i
end
print(table.concat(seq, " ")) -- expect: 1:10 2:20 3:30 4:40 5:50
local runs = 0
for i = 5, 1 do runs = runs + 1 end
for i = 1, 0.5 do runs = runs + 1 end
print(runs) -- expect: 0
print(pcall(function() for i = 1, 10, 0 do end end)) -- expect: false	numeric for step cannot be zero
print(pcall(function() for i = 1, "x" do end end)) -- expect: false	numeric for loop expects numeric bounds
local last
for i = 9223372036854775806, 9223372036854775807 do last = i end
print(last) -- expect: 9223372036854775807
