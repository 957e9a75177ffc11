# Calls into the string library: sub, find, format and upper, 2 * 10^5 rounds.
text = "the quick brown fox jumps over the lazy dog"
count = 0
i = 1
while i <= 200000 do
  word = string_sub(text, 5, 9)
  at = string_find(text, "fox")[0]
  line = string_format("%d:%s", i, word)
  loud = string_upper(word)
  count = count + at + len(line) + len(loud)
  i = i + 1
end
puts(count)
