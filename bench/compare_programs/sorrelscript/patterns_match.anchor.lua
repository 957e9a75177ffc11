-- string.match with captures from 300,000 starting points of a 1 MB text.
local parts = {}
for i = 1, 80000 do
  parts[i] = "key" .. tostring(i % 1000) .. "=" .. tostring(i * 7 % 10007)
end
local text = table.concat(parts, "; ")
local total = 0
for i = 1, 300000 do
  local k, v = string.match(text, "(%a+%d*)=(%d+)", i * 3 % #text + 1)
  if k then total = (total + #k + #v) % 1000003 end
end
print(#text .. " " .. total)
