def checked(x)
  if x < 0 then error("negative") end
  return x * 2
end
def run()
  i = 0
  ok = 0
  while i < 1000000 do
    r = pcall(checked, i)
    if r[0] then ok = ok + 1 end
    i = i + 1
  end
  return ok
end
puts(run())
