# A while loop of 10^7 steps summing i % 7 on top-level variables (globals in the dialect).
i = 0
total = 0
while i < 10000000 do
  total = total + i % 7
  i = i + 1
end
puts(total)
