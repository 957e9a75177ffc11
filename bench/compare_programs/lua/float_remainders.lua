-- A loop of 10^6 steps over float arithmetic with float remainders, in a local and inside a tree.
local x, acc = 0.5, 0.0
for i = 1, 1000000 do
  x = (x * 1.37 + i * 0.25) % 97.5
  acc = acc + (3 + (x % 2)) * 7 - x / 3
end
print(math.floor(acc))
