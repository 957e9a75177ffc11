-- One string built by 2 * 10^5 appends; Lua's idiomatic form collects the pieces and joins them once.
local parts = {}
for i = 1, 200000 do parts[#parts + 1] = "x" end
local s = table.concat(parts)
print(#s)
