-- 200,000 keyed tables built by key stores and kept alive, then read back.
local kept = {}
for i = 1, 200000 do
  local t = {}
  t.id = i
  t.name = "n" .. i
  t.hp = i % 100
  kept[#kept + 1] = t
end
local sum = 0
for i = 1, 200000 do sum = sum + kept[i].hp end
print(#kept .. " " .. sum)
