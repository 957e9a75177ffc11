local p = {x = 0}
for i = 1, 1000000 do p.x = p.x + 1 end
print(p.x)
