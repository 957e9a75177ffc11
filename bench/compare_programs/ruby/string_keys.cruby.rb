# 200,000 string keys written, then read back.
h = {}
200_000.times { |i| h["key#{i}"] = i }
sum = 0
200_000.times { |i| sum += h["key#{i}"] }
puts sum
