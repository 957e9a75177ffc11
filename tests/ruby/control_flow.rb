# Branches, loops, statement separators and the non-short-circuit logical operators.
x = 5
if x > 3 then puts("big") end        # expect: big
if x > 10
  puts("huge")
elsif x > 4
  puts("medium")                     # expect: medium
else
  puts("small")
end
if x < 0 do puts("neg") else puts("not neg") end  # expect: not neg
if nil
  puts("nil is truthy")
elsif 0
  puts("zero is truthy")             # expect: zero is truthy
end
if "" then puts("empty string is truthy") end  # expect: empty string is truthy
i = 0; total = 0
while i < 10 do
  i = i + 1
  if i % 2 == 0 then total = total + i end
end
puts(total)                          # expect: 30
a = 1 b = 2
puts(a + b)                          # expect: 3
# and/or always give booleans and evaluate both sides.
puts(1 and 2, nil or 0, false || nil, 1 && nil)  # expect: true true false false
def touch(v)
  table_insert(log, v)
  return v
end
log = []
r = touch(false) and touch(true)
puts(r, log)                         # expect: false [false, true]
puts(not 1 == 2)                     # expect: false
puts(!nil, not false, !0)            # expect: true true false
# No short circuit: the right side runs even when the left decides.
r = pcall(load("n = nil\nok = n == nil or n > 0", "cf"))
puts(r)  # expect: [false, cf:2: ordered comparisons require matching numeric or string values]
# A loop or a definition pops nothing; the chunk's value is the last popped one.
puts(load("1 + 1\nwhile false do end\ndef g() end")())  # expect: 2
puts(load("x = 4")(), load("")())    # expect: 4 nil
puts(load("return 7\nputs(1)")())   # expect: 7
