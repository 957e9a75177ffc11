# Blocks and closures: a block handed to an iterator and called 10^6 times, then 10^5 counters
# (lambdas over a captured variable) made and each called ten times.
def each_step(n)
  acc = 0
  i = 0
  while i < n
    acc = yield(acc, i)
    i += 1
  end
  acc
end
total = each_step(1_000_000) { |acc, i| acc + i % 7 }

def make_counter(start)
  n = start
  -> { n += 1 }
end
sum = 0
(1..100_000).each do |i|
  nxt = make_counter(i)
  10.times { sum += nxt.call }
end
puts total, sum
