-- Integer keys that sit in the hash part while the array part grows past them: the length is
-- always a border, and a traversal that stores back under existing keys visits each key once.
local function count(t)
  local n, sum = 0, 0
  for k, v in pairs(t) do
    n = n + 1
    sum = sum + k
  end
  return n, sum
end

-- Filled downwards: the two keys above 64 go to the hash part first.
local down = {}
for i = 66, 1, -1 do down[i] = i end
local visits, keys = 0, 0
for k, v in pairs(down) do
  down[k] = v * 2
  visits = visits + 1
  keys = keys + k
end
print(visits, keys, #down, down[65], down[66]) -- expect: 66	2211	66	130	132

-- Re-storing under every key of a larger mixed table, twice over.
local mixed = {}
for i = 200, 1, -3 do mixed[i] = i end
for i = 1, 200, 3 do mixed[i] = i end
local before_n, before_sum = count(mixed)
local rounds = {}
for round = 1, 2 do
  local seen = 0
  for k, v in pairs(mixed) do
    mixed[k] = v + 1
    seen = seen + 1
  end
  rounds[round] = seen
end
local after_n, after_sum = count(mixed)
print(before_n, rounds[1], rounds[2], after_n, after_sum == before_sum) -- expect: 134	134	134	134	true

-- Erasing the key just visited, and storing nil under keys already passed.
local erase = {}
for i = 70, 1, -1 do erase[i] = i end
local erased = 0
for k in pairs(erase) do
  erase[k] = nil
  erased = erased + 1
end
print(erased, count(erase), #erase) -- expect: 70	0	0

-- Key 70 stored first sits in the hash part; 1..100 around it fill the array part.
local gap = {}
gap[70] = 70
for i = 1, 100 do
  if i ~= 70 then gap[i] = i end
end
print(#gap, gap[70], gap[71]) -- expect: 100	70	71
local walked = 0
for i, v in ipairs(gap) do walked = walked + 1 end
print(walked) -- expect: 100
gap[70] = "seventy"
print(#gap, gap[70]) -- expect: 100	seventy
print(#table.concat(gap, ",")) -- expect: 296
print(table.remove(gap), #gap) -- expect: 100	99
local function isBorder(t)
  local n = #t
  return (n == 0 or t[n] ~= nil) and t[n + 1] == nil
end
gap[70] = nil
print(isBorder(gap), gap[69], gap[71]) -- expect: true	69	71
gap[70] = 70
print(#gap) -- expect: 99

-- Sorting and concatenating a sequence whose middle key is in the hash part.
local s = {}
s[66] = 1
for i = 1, 65 do s[i] = 67 - i end
for i = 67, 80 do s[i] = i end
print(#s) -- expect: 80
table.sort(s)
print(s[1], s[40], s[66], s[80]) -- expect: 1	40	66	80
print(#table.concat(s, " ")) -- expect: 230

-- A border even when the hash part holds the key right after the array part ends.
local edge = {}
edge[72] = "h"
for i = 1, 71 do edge[i] = i end
print(#edge, edge[72]) -- expect: 72	h
edge[73] = "x"
print(#edge) -- expect: 73

-- An append after a border the hash part decided: key 100 waits in the hash part, so after 99 is
-- stored the border runs through it.
local late = {}
late[100] = 100
for i = 1, 98 do late[i] = i end
local border = #late
late[#late + 1] = 99
print(border, #late, isBorder(late)) -- expect: 98	100	true
late[#late + 1] = 101
print(#late, late[101]) -- expect: 101	101
