# The string functions and their few recognised patterns.
puts(string_upper("straße"), string_upper("abc1!"))   # expect: STRAßE ABC1!
puts(string_sub("hello", 2, -2), string_sub("hello", -3))  # expect: ell llo
puts(string_sub("hello", 0), "[" + string_sub("hello", 9) + "]")  # expect: hello []
puts("[" + string_sub("", 1) + "]", string_sub("hello", 2.9, 3))  # expect: [] el
puts(string_find("abc123def45", "%d+"))               # expect: [4, 6]
puts(string_find("a.b", "%."), string_find("a.b", "."))  # expect: nil [2, 2]
puts(string_find("abc", ""), string_find("abc", "x"))  # expect: [1, 0] nil
puts(string_gmatch("abc123def45", "%d+"))             # expect: [123, 45]
puts(string_gmatch("abab", "ab"), string_gmatch("x", "y"), string_gmatch("aaa", ""))  # expect: [ab, ab] [] []
puts(string_gsub("abc123def45", "%d", "#"))           # expect: abc###def##
puts(string_gsub("abc123def45", "%d+", "#"))          # expect: abc#def#
puts(string_gsub("aaa", "aa", "b"), string_gsub("abc", "", "-"))  # expect: ba abc
puts(string_gsub("a%1b", "%1", "%0"))                 # expect: a%0b
puts(string_match("x-1 see item-42", "(%a+)%-(%d+)"))  # expect: [x, 1]
puts(string_match("item-x", "(%a+)%-(%d+)"), string_match("ab-cd-12", "(%a+)%-(%d+)"))  # expect: nil [cd, 12]
puts(string_match("v 12 34", "%d+"), string_match("abc", "b"), string_match("abc", "%a+"))  # expect: 12 b nil
puts(string_byte("ABC"), string_byte("ABC", 1, -1), string_byte("ABC", 3, 2))  # expect: [65] [65, 66, 67] []
puts(string_byte(""), string_byte("é", 1, 2))         # expect: [] [195, 169]
puts(string_format("%d%%", 7.9), string_format("%f", 0.1))  # expect: 7% 0.1
puts(string_format("%s=%i %f %f", [1], true, 3.14159265, to_number("1e20")))  # expect: [1]=1 3.14159 1e+20
puts(string_format("plain", 1, 2))                    # expect: plain
puts(pcall(string_format, "%s"))                      # expect: [false, missing argument for format string]
puts(pcall(string_format, "50%"))                     # expect: [false, unterminated format token]
puts(pcall(string_format, "%5d", 1))                  # expect: [false, unsupported format token %5]
puts(pcall(string_format, "%d", "x"))                 # expect: [false, value is not numeric]
puts(utf8_len("héllo"), len("héllo"))                 # expect: 5 6
puts(pcall(string_sub, 1, 2))                         # expect: [false, string_sub expects a string argument]
puts(pcall(string_sub, "a", "b"))                     # expect: [false, string_sub expects a numeric argument]
puts(pcall(string_gsub, "a", "b"))                    # expect: [false, string_gsub expects exactly 3 arguments]
puts(pcall(string_byte))                              # expect: [false, string_byte expects between 1 and 3 arguments]
# Building text in a function: every operand kind, the text itself included.
def build()
  s = "a"
  t = "-"
  n = 2
  s = s + t
  s = s + s
  s = s + 1
  s = s + n
  s = s + [n]
  s = s + nil
  return s
end
puts(build())                                         # expect: a-a-12[2]nil
def grow(count) s = ""
  i = 0
  while i < count do
    s = s + "x"
    i = i + 1
  end
  return len(s) end
puts(grow(100000))                                    # expect: 100000
def last_append() s = "p"
  s = s + "q" end
puts(last_append())                                   # expect: pq
def append_undefined() s = "p"
  s = s + nowhere
  return s end
puts(pcall(append_undefined)[0])                      # expect: false
# Texts are values: appending through one name leaves every other copy as it was.
def append_shared() s = "ab"
  t = s
  a = [s]
  s = s + "c"
  u = s + "d"
  s = s + t
  return [s, t, a, u] end
puts(append_shared())                                 # expect: [abcab, ab, [ab], abcd]
puts(last_append(), last_append())                    # expect: pq pq
def append_to_param(p) p = p + "!"
  return p end
g = "k"
puts(append_to_param(g), g)                           # expect: k! k
h = g
g = g + "z"
puts(g, h)                                            # expect: kz k
m = map_new()
table_set(m, "v", h)
h = h + "y"
puts(m["v"], h)                                       # expect: k ky
