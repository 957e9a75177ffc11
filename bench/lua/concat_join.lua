local parts = {}
for i = 1, 100000 do parts[#parts + 1] = "item" .. i end
local joined = table.concat(parts, ",")
print(#joined)
