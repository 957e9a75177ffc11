-- A loop over the matches of gmatch: a text of 200,000 numbers walked 5 times.
local parts = {}
for i = 1, 200000 do
  parts[i] = tostring(i % 1000)
end
local text = table.concat(parts, ' ')
local total = 0
for round = 1, 5 do
  local i = 0
  for w in string.gmatch(text, '%d+') do
    i = i + 1
    total = (total + #w + i) % 1000003
  end
end
print(total)
