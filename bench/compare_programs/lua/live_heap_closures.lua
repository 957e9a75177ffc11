-- 200,000 tables and closures kept reachable from a global while 10^6 short-lived closures are
-- made and called: the collector's work should follow the garbage, not the live heap.
keep = {}
for i = 1, 100000 do
  local entry = {id = i, name = "e" .. i % 100}
  keep[2 * i - 1] = entry
  keep[2 * i] = function() return entry.id end
end
local sum = 0
for i = 1, 1000000 do
  local scale = i % 7
  local f = function(x) return x * scale end
  sum = sum + f(3)
  if i % 1000 == 0 then
    local t = {} t.self = t  -- a ring left behind now and then
  end
end
print(sum, #keep, keep[2 * 777]())
