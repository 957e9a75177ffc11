@@ Core global functions: print, conversions, type names, errors, pcall and select.
print() @@ expect: 
print(1, 'a', true) @@ expect: 1 a true
print(1.5) @@ expect: 1.500000
r = print('x') @@ expect: x
print(r) @@ expect: 0
print(toString(12), tostring(nil), toString([1, 'a'])) @@ expect: 12 not [1, a]
print(toString == tostring, toString == toString) @@ expect: false true
print(toNumber('12'), toNumber('-7'), toNumber('1.5'), toNumber('1e3')) @@ expect: 12 -7 1.500000 1000.000000
print(toNumber(' 12'), toNumber('0x10'), toNumber('abc'), toNumber('')) @@ expect: 12.000000 16.000000 not not
print(tonumber('ff', 16), tonumber('z', 36), tonumber('12', 1), tonumber('12', 37)) @@ expect: 255 35 not not
print(toNumber(true), toNumber({}), toNumber(3.5, 2)) @@ expect: 1 not 3.500000
print(typeOf(nil), typeOf(1), type(1.5), type('s'), type(true), type([]), type({}), type(print)) @@ expect: not number number string boolean table table function
@@ assert and error inside pcall.
ok, msg = pcall(error, 'x')
print(ok, msg) @@ expect: false x
ok, msg = pcall(assert, false)
print(ok, msg) @@ expect: false assertion failed!
ok, msg = pcall(assert, nil, 42)
print(ok, msg) @@ expect: false 42
a, b = assert(true, 'x')
print(a, b) @@ expect: true x
print(assert(0)) @@ expect: 0
function boom()
  error('boom')
  print('not reached')
end
ok, msg = pcall(boom)
print(ok, msg) @@ expect: false boom
function two()
  return 1, 2
end
ok, x, y = pcall(two)
print(ok, x, y) @@ expect: true 1 2
function inner()
  error('inner')
end
function outer()
  return pcall(inner)
end
ok, iok, imsg = pcall(outer)
print(ok, iok, imsg) @@ expect: true false inner
ok, msg = pcall(pcall)
print(ok, msg) @@ expect: false pcall requires a callable value
ok, msg = pcall(5)
print(ok) @@ expect: false
@@ A soft error followed by a failure in the same protected call is cleared with it.
function staleThenFail()
  v = assert(false, 'm')['x']
end
ok, msg = pcall(staleThenFail)
print(ok) @@ expect: false
function seven()
  return 7
end
print(seven()) @@ expect: 7
ok, v = pcall(seven)
print(ok, v) @@ expect: true 7
@@ select.
a, b = select(2, 'a', 'b', 'c')
print(a, b) @@ expect: b c
print(select(3, 'a', 'b', 'c'), select(4, 'a', 'b', 'c')) @@ expect: c not
a, b = select(2, [10, 20, 30])
print(a, b) @@ expect: 20 30
ok, msg = pcall(select, 0, 'a')
print(msg) @@ expect: select index must be >= 1
ok, msg = pcall(select, '#', 1)
print(msg) @@ expect: select(index, values...) requires an integer index
@@ Random numbers, clocks and the collector.
d = random(6)
print(d >= 1 and d <= 6, random(3, 3)) @@ expect: true 3
u = random()
print(u >= 0 and u <= 1) @@ expect: true
ok, msg = pcall(random, 5, 2)
print(msg) @@ expect: random function requires min <= max
ok, msg = pcall(random, 2.5)
print(msg) @@ expect: random function with one argument requires an integer
ok, msg = pcall(random, 0)
print(msg) @@ expect: random function requires a positive maximum value
print(getTimeMs() >= 0, collectGarbage(), collectgarbage()) @@ expect: true not not
ok, msg = pcall(getTimeMs, 1)
print(msg) @@ expect: getTimeMs function takes no arguments
print(kill()) @@ expect: not
ok, msg = pcall(kill, 1)
print(msg) @@ expect: kill() takes no arguments
print(SORREL_VERSION, SORREL_NAME, SORREL_RELEASE) @@ expect: 0.400000 SorrelScript Beta
print(math['randomseed'] == math['randomSeed'], math['random'] == random) @@ expect: true false
print(package['path'] == '', package['cpath'] == '') @@ expect: true true
assert(false, 'stopped here') @@ expect error: SorrelScript error: stopped here
