# 200,000 string keys written, then read back.
m = map_new()
i = 0
while i < 200000 do
  table_set(m, "key" + to_s(i), i)
  i = i + 1
end
sum = 0
i = 0
while i < 200000 do
  sum = sum + m["key" + to_s(i)]
  i = i + 1
end
puts(sum)
