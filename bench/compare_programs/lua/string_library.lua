-- Calls into the string library: sub, find (plain), format and rep, 2 * 10^5 rounds.
local text = "the quick brown fox jumps over the lazy dog"
local count = 0
for i = 1, 200000 do
  local word = string.sub(text, 5, 9)
  local at = string.find(text, "fox", 1, true)
  local line = string.format("%d:%s", i, word)
  local pad = string.rep("-", i % 8)
  count = count + at + #line + #pad
end
print(count)
