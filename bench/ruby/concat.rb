def run()
  s = ""
  i = 0
  while i < 100000 do
    s = s + "x"
    i = i + 1
  end
  return len(s)
end
puts(run())
