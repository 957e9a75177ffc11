-- Method calls on a table object: 10^6 calls of a method that updates a field.
local counter = {total = 0, step = 3}
function counter:add(n) self.total = self.total + n * self.step end
function counter:get() return self.total end
for i = 1, 1000000 do counter:add(i % 10) end
print(counter:get())
