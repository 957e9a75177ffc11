for i = 1, 3 do io.write(i, " ") end print() -- expect: 1 2 3 
for i = 1, 0 do print("never") end
for i = 3, 1, -1 do io.write(i, " ") end print() -- expect: 3 2 1 
for i = 1, 2, 0.5 do io.write(i, " ") end print() -- expect: 1 1.5 2 
for i = 1, 2.5 do io.write(i, " ") end print() -- expect: 1 2 
for i = 9223372036854775806, 9223372036854775807 do print(i) end -- expect: 9223372036854775806
-- expect: 9223372036854775807
for i = -9223372036854775807, -9223372036854775807 - 1, -1 do print(i) end -- expect: -9223372036854775807
-- expect: -9223372036854775808
print(pcall(function() for i = 1, 2, 0 do end end)) -- expect: false	numeric for step cannot be zero
print(pcall(function() for i = 1, "3" do end end)) -- expect: false	numeric for loop expects numeric bounds
print(pcall(function() for k, v in 5 do end end)) -- expect: false	generic for loop expects an iterator
for k, v in pairs({7}), 1 do print(k, v) end -- expect: 1	7

-- The loop variable is a copy; changing it does not change the count.
local count = 0
for i = 1, 3 do i = i * 10 count = count + 1 end
print(count) -- expect: 3

-- Block locals start as nil in every iteration.
local n = 0
while n < 3 do
  local x
  io.write(tostring(x), " ")
  x = n
  n = n + 1
end
print() -- expect: nil nil nil 

-- if / elseif / else.
local function classify(v)
  if v < 0 then return "negative" elseif v == 0 then return "zero" else return "positive" end
end
print(classify(-1), classify(0), classify(5)) -- expect: negative	zero	positive

-- break ends the innermost loop, also from inside a called function.
for i = 1, 10 do
  if i == 3 then break end
  io.write(i, " ")
end
print() -- expect: 1 2 
local function stop() break end
for i = 1, 5 do
  io.write(i, " ")
  stop()
  io.write("not reached")
end
print() -- expect: 1 
local outer = 0
for i = 1, 3 do
  for j = 1, 3 do
    if j == 2 then break end
    outer = outer + 1
  end
end
print(outer) -- expect: 3

-- Each iteration's closures capture that iteration's variables.
local fns = {}
for i = 1, 3 do fns[i] = function() return i end end
print(fns[1](), fns[2](), fns[3]()) -- expect: 1	2	3
local ws = {}
local w = 0
while w < 3 do
  w = w + 1
  local captured = w * 100
  ws[w] = function() return captured end
end
print(ws[1](), ws[2](), ws[3]()) -- expect: 100	200	300
for _, word in pairs({"a", "b"}) do fns[word] = function() return word end end
print(fns.a(), fns.b()) -- expect: a	b

-- Multiple assignment evaluates all values first.
local a, b = 1, 2
a, b = b, a
print(a, b) -- expect: 2	1
local i, t = 1, {}
i, t[i] = 2, 1
print(t[1], t[2]) -- expect: nil	1
local p, q = 1
print(p, q) -- expect: 1	nil
local function two() return 1, 2 end
local m = two()
local m1, m2 = two()
local m3, m4 = two(), 5
print(m, m1, m2, m3, m4) -- expect: 1	1	2	1	5
g = 1
g = nil
print(g) -- expect: nil

-- Return inside loops ends the function.
local function find(list, wanted)
  for index, value in ipairs(list) do
    if value == wanted then return index end
  end
  return nil
end
print(find({5, 6, 7}, 7), find({5}, 1)) -- expect: 3	nil

-- A long chain of closures, each capturing the one before, is released without deep recursion.
local chain = nil
for i = 1, 200000 do
  local previous = chain
  chain = function() return previous end
end
chain = nil
print("chain released") -- expect: chain released

-- break from nested blocks ends exactly its own loop, in every kind of loop; blocks that hold a
-- closure (records of their own) pass it on alike.
local log = {}
local k = 0
while true do
  k = k + 1
  if k > 2 then
    if k == 4 then break end
  end
  log[#log + 1] = k
end
for x = 0.5, 3, 0.5 do
  if x == 2 then
    local keep = function() return x end
    if keep() == 2 then break end
  end
  log[#log + 1] = x
end
for key, value in ipairs({7, 8, 9}) do
  if value == 9 then break end
  log[#log + 1] = value
end
for a = 1, 3 do
  for b = 1, 3 do
    if b == 2 then break end
    log[#log + 1] = a * 10 + b
  end
end
print(table.concat(log, " ")) -- expect: 1 2 3 0.5 1 1.5 7 8 11 21 31
-- A function whose own loop breaks returns normally; one whose break stands outside its loops
-- ends the caller's loop, also from a nested block.
local function firstOver(limit)
  local found
  for v = 1, 100 do
    if v * v > limit then found = v break end
  end
  return found
end
local function stopAfter(n) if n >= 2 then if true then break end end end
local seen = {}
for v = 1, 5 do
  seen[#seen + 1] = firstOver(v * 10)
  stopAfter(v)
end
print(table.concat(seen, " ")) -- expect: 4 5
