-- Multiple assignments compute every value, in source order, before storing any: a value that
-- reads a target sees the target as it was before the statement, whichever road runs the list.
-- Loops run past the first few iterations so the later runs take the compiled roads.

-- Two locals swapped with arithmetic on one side.
local a, b = 1, 2
a, b = b, a * 1 + 0
print(a, b) -- expect: 2	1
for _ = 1, 41 do a, b = b, a * 1 + 0 end
print(a, b) -- expect: 1	2
local fa, fb = 1.5, -2
for _ = 1, 20 do fa, fb = fb * 1.0, fa + 0 * 1 end
print(fa, fb) -- expect: 1.5	-2

-- The first target read by the second value, and both read by both.
local p, q = 1, 0
for _ = 1, 20 do p, q = p + 1 * 1, p * 10 end
print(p, q) -- expect: 21	200
local x, y = 3, 4
for _ = 1, 20 do x, y = x * 1 - y, x + y * 1 end
print(x, y) -- expect: -3072	-4096

-- Fibonacci: the new second value is the sum of both old ones.
local f1, f2 = 0, 1
for _ = 1, 30 do f1, f2 = f2, f1 + f2 * 1 end
print(f1, f2) -- expect: 832040	1346269

-- Three targets rotated, then a rotation where the last value reads all three.
local r1, r2, r3 = 1, 2, 3
r1, r2, r3 = r2 * 1 + 0, r3 + 0 * 1, r1 - 0 * 0
print(r1, r2, r3) -- expect: 2	3	1
for _ = 1, 40 do r1, r2, r3 = r2 * 1 + 0, r3 + 0 * 1, r1 - 0 * 0 end
print(r1, r2, r3) -- expect: 3	1	2
local s1, s2, s3 = 1, 10, 100
for _ = 1, 17 do s1, s2, s3 = s2 - s1 * 1, s3 - s2 * 1, s1 + s2 + s3 * 1 end
print(s1, s2, s3) -- expect: 14364	62373	136128

-- Targets that are locals of an enclosing function.
local u, v = 5, 7
local function turn()
  for _ = 1, 21 do u, v = v + 0 * 1, u * 1 - 0 end
end
turn()
print(u, v) -- expect: 7	5

-- Values read from fields beside arithmetic on the targets.
local box = {w = 10, h = 20}
local m, n = 1, 2
for _ = 1, 20 do m, n = box.w + n * 1, m * 1 + box.h end
print(m, n) -- expect: 301	302

-- Field targets: both values are read before either field is written.
local t = {x = 1, y = 2}
t.x, t.y = t.y, t.x * 1 + 0
print(t.x, t.y) -- expect: 2	1
for _ = 1, 41 do t.x, t.y = t.y * 1, t.x + 0 end
print(t.x, t.y) -- expect: 1	2
local arr = {1, 2, 3}
for _ = 1, 40 do arr[1], arr[2], arr[3] = arr[3] + 0, arr[1] * 1, arr[2] - 0 end
print(arr[1], arr[2], arr[3]) -- expect: 3	1	2

-- A local and a field in one list.
local c, holder = 0, {c = 100}
for i = 1, 20 do c, holder.c = holder.c + i * 1, c * 1 end
print(c, holder.c) -- expect: 110	200
