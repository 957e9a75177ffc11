def run()
  i = 0
  total = 0
  while i < 5000000 do
    total = total + i
    i = i + 1
  end
  return total
end
puts(run())
