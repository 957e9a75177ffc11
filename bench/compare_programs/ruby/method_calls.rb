# Calls through an object: a map holding its functions and fields, 10^6 calls that update a field.
def counter_add(self_map, n)
  table_set(self_map, "total", self_map["total"] + n * self_map["step"])
end
def counter_get(self_map) return self_map["total"] end
counter = map_new()
table_set(counter, "total", 0)
table_set(counter, "step", 3)
table_set(counter, "add", counter_add)
table_set(counter, "get", counter_get)
i = 1
while i <= 1000000 do
  counter["add"](counter, i % 10)
  i = i + 1
end
puts(counter["get"](counter))
