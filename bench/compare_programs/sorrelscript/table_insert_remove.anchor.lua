-- 10^5 values inserted into a table with table.insert, then popped with table.remove.
local t = {}
for i = 1, 100000 do table.insert(t, i) end
local sum = 0
for i = 1, 100000 do sum = sum + table.remove(t) % 7 end
print(#t, sum)
