-- The same program as live_heap_closures.lua, measured by peak memory: 200,000 live tables and
-- closures kept from a global while 10^6 short-lived closures are made.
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
