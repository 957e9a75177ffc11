# Calls into the string library: slice, index, format and upcase, 2 * 10^5 rounds.
text = "the quick brown fox jumps over the lazy dog"
count = 0
(1..200_000).each do |i|
  word = text[4, 5]
  at = text.index("fox") + 1
  line = format("%d:%s", i, word)
  loud = word.upcase
  count += at + line.length + loud.length
end
puts count
