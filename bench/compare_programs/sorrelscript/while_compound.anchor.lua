-- A while loop with compound updates, 3 * 10^6 steps.
local i = 0
local acc = 0
while i < 3000000 do
  i = i + 1
  acc = acc + i % 5
  acc = acc - 1
end
print(acc)
