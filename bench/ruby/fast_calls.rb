def scale(x) return x * 2 + 1 end
def run()
  i = 0
  total = 0
  while i < 1000000 do
    total = total + scale(i)
    i = i + 1
  end
  return total
end
puts(run())
