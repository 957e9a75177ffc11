-- Comparisons with a NaN: every ordering and == are false, ~= is true, with the NaN on either
-- side or both, against integers and floats, read from locals, fields, calls and arithmetic; the
-- same in plain expressions, in comparisons stored as values and in the conditions of ifs and
-- whiles run in loops, where they are compiled.
local nan = tonumber("nan")
local t = {nan = nan, one = 1, half = 0.5}
local function id(v) return v end

-- Plain expressions.
print(nan < 1, nan <= 1, nan > 1, nan >= 1, nan == 1, nan ~= 1) -- expect: false	false	false	false	false	true
print(1 < nan, 1 <= nan, 1 > nan, 1 >= nan, 1 == nan, 1 ~= nan) -- expect: false	false	false	false	false	true
print(nan < 0.5, nan <= 0.5, nan > 0.5, nan >= 0.5, nan == 0.5, nan ~= 0.5) -- expect: false	false	false	false	false	true
print(0.5 < nan, 0.5 <= nan, 0.5 > nan, 0.5 >= nan, 0.5 == nan, 0.5 ~= nan) -- expect: false	false	false	false	false	true
print(nan < nan, nan <= nan, nan > nan, nan >= nan, nan == nan, nan ~= nan) -- expect: false	false	false	false	false	true
print(id(nan) < 1, id(nan) <= 1, id(nan) > 1, id(nan) >= 1, id(nan) == 1, id(nan) ~= 1) -- expect: false	false	false	false	false	true

-- Fields and arithmetic around the NaN: the compiled number road.
print(t.nan < t.one, t.nan <= t.one, t.nan > t.one, t.nan >= t.one, t.nan == t.one, t.nan ~= t.one) -- expect: false	false	false	false	false	true
print(t.one < t.nan, t.one <= t.nan, t.one > t.nan, t.one >= t.nan, t.one == t.nan, t.one ~= t.nan) -- expect: false	false	false	false	false	true
print(nan + 0 < 1, nan * 1 <= 1, nan - 0 > 1, nan + 0 >= 1, nan * 1 == 1, nan - 0 ~= 1) -- expect: false	false	false	false	false	true
print(t.half < nan * 1, t.half <= nan * 1, t.half > nan * 1, t.half >= nan * 1) -- expect: false	false	false	false
print(t.nan <= t.nan, t.nan >= t.nan + 0, t.nan == t.nan, t.nan ~= t.nan * 1) -- expect: false	false	false	true

-- Compiled if conditions in a loop: how often each comparison held in 40 runs.
local function counts() return {0, 0, 0, 0, 0, 0} end
local c = counts()
for i = 1, 40 do
  if nan < i then c[1] = c[1] + 1 end
  if nan <= i then c[2] = c[2] + 1 end
  if nan > i then c[3] = c[3] + 1 end
  if nan >= i then c[4] = c[4] + 1 end
  if nan == i then c[5] = c[5] + 1 end
  if nan ~= i then c[6] = c[6] + 1 end
end
print(table.concat(c, " ")) -- expect: 0 0 0 0 0 40
c = counts()
for i = 1, 40 do
  local f = i * 0.5
  if f < nan then c[1] = c[1] + 1 end
  if f <= nan then c[2] = c[2] + 1 end
  if f > nan then c[3] = c[3] + 1 end
  if f >= nan then c[4] = c[4] + 1 end
  if f == nan then c[5] = c[5] + 1 end
  if f ~= nan then c[6] = c[6] + 1 end
end
print(table.concat(c, " ")) -- expect: 0 0 0 0 0 40
c = counts()
for i = 1, 40 do
  if t.nan < i * 1 then c[1] = c[1] + 1 end
  if t.nan <= i * 1 then c[2] = c[2] + 1 end
  if i + 0.5 > t.nan then c[3] = c[3] + 1 end
  if i + 0.5 >= t.nan then c[4] = c[4] + 1 end
  if t.nan + i == t.nan then c[5] = c[5] + 1 end
  if t.nan + i ~= t.nan then c[6] = c[6] + 1 end
end
print(table.concat(c, " ")) -- expect: 0 0 0 0 0 40
c = counts()
for _ = 1, 40 do
  if nan < nan then c[1] = c[1] + 1 end
  if nan <= nan then c[2] = c[2] + 1 end
  if nan > nan then c[3] = c[3] + 1 end
  if nan >= nan then c[4] = c[4] + 1 end
  if nan == nan then c[5] = c[5] + 1 end
  if nan ~= nan then c[6] = c[6] + 1 end
end
print(table.concat(c, " ")) -- expect: 0 0 0 0 0 40

-- An if-elseif chain where only the else is left.
local taken = ""
for i = 1, 40 do
  if nan <= i then taken = taken .. "a"
  elseif nan >= i * 1 then taken = taken .. "b"
  elseif i * 1 <= nan then taken = taken .. "c"
  else taken = taken .. "e" end
end
print(#taken, taken:sub(1, 5)) -- expect: 40	eeeee

-- Comparisons stored as values in a loop.
c = counts()
for i = 1, 40 do
  local lt, le, gt = nan < i * 1, nan <= i * 1, nan > i * 0.5
  local ge, eq, ne = i * 1 >= nan, i * 0.5 == t.nan, t.nan ~= i * 1
  if lt then c[1] = c[1] + 1 end
  if le then c[2] = c[2] + 1 end
  if gt then c[3] = c[3] + 1 end
  if ge then c[4] = c[4] + 1 end
  if eq then c[5] = c[5] + 1 end
  if ne then c[6] = c[6] + 1 end
end
print(table.concat(c, " ")) -- expect: 0 0 0 0 0 40

-- While conditions: a loop over a NaN bound never starts, a break on a NaN test never comes.
local entered = 0
while t.nan <= t.one * 40 do entered = entered + 1 if entered > 40 then break end end
while nan <= 40 do entered = entered + 1 if entered > 40 then break end end
while 0 >= t.nan * 1 do entered = entered + 1 if entered > 40 then break end end
print(entered) -- expect: 0
local k, steps = 0, 0
while k < 40 do
  k = k + 1
  if nan <= k then break end
  if k * 1 >= nan then break end
  steps = steps + 1
end
print(k, steps) -- expect: 40	40
local left = 40
while not (t.nan >= left * 1) and left > 0 do left = left - 1 end
print(left) -- expect: 0

-- Ordinary numbers through the same nodes: integers exactly, mixes as doubles, and an integer
-- and a float equal within one epsilon.
c = counts()
for i = 1, 40 do
  local f = i * 0.5
  if f < 10 then c[1] = c[1] + 1 end
  if f <= 10 then c[2] = c[2] + 1 end
  if i > 19.5 then c[3] = c[3] + 1 end
  if i >= 20.0 then c[4] = c[4] + 1 end
  if f == 10 then c[5] = c[5] + 1 end
  if i ~= 20.0 then c[6] = c[6] + 1 end
end
print(table.concat(c, " ")) -- expect: 19 20 21 21 1 39
-- (A whole float result of arithmetic is an integer again, so the float side is read as it is.)
local big, bigger, bigFloat = 9007199254740992, 9007199254740993, 9007199254740992.0
local same = 0
for _ = 1, 40 do
  if bigger <= big then same = same + 1 end
  if bigger <= bigFloat then same = same + 100 end
  if t.one * bigger <= bigFloat then same = same + 10000 end
  if bigger * 1 > big + 0 then same = same + 1000000 end
end
print(same) -- expect: 40404000
print(bigger <= big, bigger <= 9007199254740992.0, bigger > big) -- expect: false	true	true
print(1 == 1.0000000000000002, 3 == 3.0000000000000004, 1.0 == 1.0000000000000002) -- expect: true	false	false
