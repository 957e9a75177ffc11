# Peak memory of a 10^6-element array of integers.
a = []
i = 0
while i < 1000000 do
  table_insert(a, i)
  i = i + 1
end
puts(len(a))
