-- 10^5 closures made, each called ten times.
local function makeCounter(start)
  local n = start
  return function() n = n + 1 return n end
end
local sum = 0
for i = 1, 100000 do
  local next = makeCounter(i)
  for _ = 1, 10 do sum = sum + next() end
end
print(sum)
