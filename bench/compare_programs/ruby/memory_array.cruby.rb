# Peak memory of a 10^6-element array of integers.
a = []
1_000_000.times { |i| a << i }
puts a.length
