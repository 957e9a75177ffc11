# String concatenation in a loop: 10^6 short strings built, and one string grown 20,000 times.
total = 0
(1..1_000_000).each do |i|
  s = "item" + i.to_s + ";"
  total += s.length
end
grown = ""
20_000.times { grown += "x" }
puts "#{total} #{grown.length}"
