-- string.gsub over a 1 MB text: a class run, a literal with digits and a shortest repetition.
local parts = {}
for i = 1, 80000 do
  parts[i] = "key" .. tostring(i % 1000) .. "=" .. tostring(i * 7 % 10007)
end
local text = table.concat(parts, "; ")
local a, na = string.gsub(text, "key%d+", "k")
local b, nb = string.gsub(text, "=%d+;", "=;")
local c, nc = string.gsub(text, "%a.-=", "?")
print(#text, #a, na, #b, nb, #c, nc)
