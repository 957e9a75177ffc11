-- string.find walked over a 1 MB text, 3 times.
local parts = {}
for i = 1, 80000 do
  parts[i] = "key" .. tostring(i % 1000) .. "=" .. tostring(i * 7 % 10007)
end
local text = table.concat(parts, "; ")
local total = 0
for round = 1, 3 do
  local pos = 1
  while true do
    local s, e = string.find(text, "key(%d+)=", pos)
    if not s then break end
    total = (total + s + e - s - 3) % 1000003
    pos = e + 1
  end
end
print(#text .. " " .. total)
