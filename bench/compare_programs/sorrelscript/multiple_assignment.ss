@@ Multiple assignment from one call: a function of two results, find, match, pcall and select.
function two(x)
  return x, x + 1
end
total = 0
for i = 1, 300000
  a, b = two(i)
  s, e = string['find']('key=value', '=', 1, true)
  w, d = string['match']('key-42', '(%a+)%-(%d+)')
  ok, v = pcall(two, i)
  x, y = select(2, i, b, a)
  total = (total + a + b + s + e + v + x + y + #w + #d) % 1000003
end
print(total)
