-- Multiple assignment from one call: a function of two results, find, match, pcall and select.
local function two(x)
  return x, x + 1
end
local total = 0
for i = 1, 300000 do
  local a, b = two(i)
  local s, e = string.find('key=value', '=', 1, true)
  local w, d = string.match('key-42', '(%a+)%-(%d+)')
  local ok, v = pcall(two, i)
  local x, y = select(2, i, b, a)
  total = (total + a + b + s + e + v + x + y + #w + #d) % 1000003
end
print(total)
