# Blocks and closures: a block handed to an iterator and called 10^6 times, then 10^5 counters
# (a function with its captured cell) made and each called ten times. The dialect has no
# capture, so a closure is its function and its cell travelling together.
def each_step(n, block)
  acc = 0
  i = 0
  while i < n do
    acc = block(acc, i)
    i = i + 1
  end
  return acc
end
def add_mod(acc, i) return acc + i % 7 end
total = each_step(1000000, add_mod)

def bump(cell) return table_set(cell, 0, cell[0] + 1) end
def make_counter(start) return [bump, [start]] end
sum = 0
i = 1
while i <= 100000 do
  nxt = make_counter(i)
  k = 0
  while k < 10 do
    sum = sum + nxt[0](nxt[1])
    k = k + 1
  end
  i = i + 1
end
puts(total, sum)
