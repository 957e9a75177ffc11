# Values and expressions nested far deeper than a native stack would follow one frame per level.
def chain(levels, last)
  out = last
  i = 0
  while i < levels do
    out = [i, out]
    i = i + 1
  end
  return out
end
a = chain(250, nil)
b = chain(250, nil)
puts(a == b, a != b)                         # expect: true false
puts(a == chain(250, 0), a == chain(249, nil))  # expect: false false
puts(chain(3000, 1) == chain(3000, 1.0))     # expect: true
m = map_new()
n = map_new()
table_set(m, "inner", a)
table_set(n, "inner", b)
puts(m == n)                                 # expect: true
# Printing shows every level; only a container inside itself shows as [...].
deep = chain(250, "end")
text = "" + deep
puts(len(text))                              # expect: 1643
puts(string_sub(text, 1, 11), string_sub(text, -257, -246))  # expect: [249, [248, [0, end]]]]]
loop = [1]
table_set(loop, 1, [loop, deep])
puts(string_sub("" + loop, 1, 17))           # expect: [1, [[...], [249,
table_set(loop, 1, 0)
# The guarded-error shape is recognised however deep its returned expression is.
src = "def deep_guard(x)\nif x < 0 then error('negative') end\nreturn x"
i = 0
while i < 100 do
  src = src + " + 1"
  i = i + 1
end
load(src + "\nend", "dg")()
puts(deep_guard(5), pcall(deep_guard, 1))    # expect: 105 [true, 101]
puts(pcall(deep_guard, -1))                  # expect: [false, negative]
puts(pcall(deep_guard))                      # expect: [false, function 'deep_guard' expected 1 arguments but received 0]
def quiet(msg) return 0 end
real_error = error
error = quiet
puts(deep_guard(-1), pcall(deep_guard, -1))  # expect: 99 [false, negative]
error = real_error
