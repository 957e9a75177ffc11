@@ Building a string by appending to the variable that holds it.
s = ''
for i = 1, 3000
  s = s + 'ab'
end
print(#s, s['sub'](1, 5), s['sub'](5999, 6000)) @@ expect: 6000 ababa ab
@@ A copy taken before the append keeps its text.
s = 'base'
t = s
s = s + '-more'
print(t, s) @@ expect: base base-more
parts = []
s = 'x'
for i = 1, 3
  push(parts, s)
  s = s + i
end
print(parts[1], parts[2], parts[3], s) @@ expect: x x1 x12 x123
@@ Numbers, booleans and nil become their display text.
s = 'n'
s = s + 1
s = s + -2
s = s + 1.5
s = s + true
s = s + nil
print(s) @@ expect: n1-21.500000truenot
@@ The operand binds tighter than the append; lower operators keep their order.
s = 'p'
s = s + 2 * 3
s = s + 2 ^ 2
print(s) @@ expect: p64
s = 'q'
s = s + 1 + 2
print(s) @@ expect: q12
s = 'r'
s = s + 1 == 'r1'
print(s) @@ expect: true
@@ The string itself, indexed values and prefixes.
s = 'ab'
s = s + s
print(s) @@ expect: abab
words = ['one', 'two']
s = 'w:'
s = s + words[2]
s = s + words[1][2]
print(s) @@ expect: w:twon
s = 'tail'
s = 'head-' + s
print(s) @@ expect: head-tail
@@ A call in the operand runs after the variable was read.
function change()
  s = 'changed'
  return '!'
end
s = 'orig'
s = s + change()
print(s) @@ expect: orig!
@@ Locals, and a local declared from a global of the same name.
function build(n)
  local out = ''
  for i = 1, n
    out = out + i
  end
  return out
end
print(build(5)) @@ expect: 12345
g = 'glob'
function shadow()
  local g = g + '!'
  g = g + '?'
  return g
end
print(shadow(), g) @@ expect: glob!? glob
@@ A number on the left adds or concatenates as before.
n = 5
n = n + 'x'
print(n) @@ expect: 5x
m = 5
m = m + 2
print(m) @@ expect: 7
@@ Compound appends.
c = 'c'
c += 1
c += 'd'
print(c) @@ expect: c1d
@@ Compound appends: s += text, also to locals, natives and with a call or the string itself.
s = ''
for i = 1, 2000
  s += 'ab'
end
print(#s, string['sub'](s, 1, 3), string['sub'](s, 3999)) @@ expect: 4000 aba ab
s = 'base'
keep = s
s += '-more'
s += 7
s += s
print(keep, s) @@ expect: base base-more7base-more7
function appendLocal(n)
  local out = '<'
  native mid = '('
  for i = 1, n
    out += i
    mid += i
  end
  out += '>'
  return out, mid
end
a, b = appendLocal(4)
print(a, b) @@ expect: <1234> (1234
function change2()
  s = 'changed'
  return '!'
end
s = 'orig'
@@ The compound form computes the operand first, then appends to what the name holds then.
s += change2()
print(s) @@ expect: changed!
@@ An operand that fails leaves the variable as it was.
s = 'kept'
function divides()
  s = s + 1 / 0
end
ok, err = pcall(divides)
print(ok, s) @@ expect: false kept
s = s - 1 @@ expect error: SorrelScript error: Unsupported operation '-' between types
