# String concatenation in a loop: 10^6 short strings built, and one string grown 20,000 times.
total = 0
i = 1
while i <= 1000000 do
  s = "item" + to_s(i) + ";"
  total = total + len(s)
  i = i + 1
end
grown = ""
i = 0
while i < 20000 do
  grown = grown + "x"
  i = i + 1
end
puts(total, len(grown))
