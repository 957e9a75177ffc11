-- string.gmatch with two captures over a 1 MB text, 3 times.
local parts = {}
for i = 1, 80000 do
  parts[i] = "key" .. tostring(i % 1000) .. "=" .. tostring(i * 7 % 10007)
end
local text = table.concat(parts, "; ")
local total = 0
for round = 1, 3 do
  for k, v in string.gmatch(text, "(%a+%d*)=(%d+)") do
    total = (total + #k + #v) % 1000003
  end
end
print(#text, total)
