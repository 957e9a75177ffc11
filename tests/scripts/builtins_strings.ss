@@ The string table: byte functions, format and patterns.
print(string['len']('abc'), string['upper']('abc1'), string['lower']('AbC')) @@ expect: 3 ABC1 abc
ok, msg = pcall(string['len'], 5)
print(msg) @@ expect: string['len'](s) requires exactly 1 string argument
print(string['sub']('hello', 2, 4), string['sub']('hello', -3), string['sub']('hello', 2, 0)) @@ expect: ell llo ello
print(string['sub']('hello', 4, 2) == '', string['sub']('hello', 9) == '', string['sub']('hello', 0)) @@ expect: true true hello
ok, msg = pcall(string['sub'], 'hello', '2')
print(msg) @@ expect: Expected a numeric value
ok, msg = pcall(string['sub'], 'hello')
print(msg) @@ expect: string['sub'](s, i[, j]) requires a string and 1-2 numeric indices
print(string['byte']('ABC'), string['byte']('ABC', -1), string['byte']('', 1), string['byte']('ABC', 3, 1)) @@ expect: 65 67 not not
a, b, c = string['byte']('ABC', 1, 3)
print(a, b, c) @@ expect: 65 66 67
print(string['char'](72, 105), string['char'](256 + 65), string['char']() == '') @@ expect: Hi A true
print(string['rep']('ab', 3, '-'), string['rep']('a', 3, 1), string['rep']('ab', 0) == '') @@ expect: ab-ab-ab a1a1a true
ok, msg = pcall(string['rep'], 'ab')
print(msg) @@ expect: string['rep'](s, n[, sep]) requires a string, count, and optional separator
@@ An empty piece with an empty separator is "" at once, however large the count.
print(string['rep']('', 2147483647, '') == '', string['rep']('', 2147483647) == '') @@ expect: true true
print(string['rep']('', 3, ',')) @@ expect: ,,
s = 'abc'
print(s['upper'](), s['sub'](2)) @@ expect: ABC bc
@@ format.
print(string['format']('%5.2f|%-4d|%x', 3.14159, 7, 255)) @@ expect:  3.14|7   |ff
print(string['format']('%d%% of %s', 50, 'it'), string['format']('%ld', 5), string['format']('%Lf', 1.5)) @@ expect: 50% of it 5 1.500000
print(string['format']('%ls|%5s|%-5s|%.2s', 'abc', 'x', 'y', 'long')) @@ expect: abc|    x|y    |lo
print(string['format']('%s %s %s', nil, true, 1.5), string['format']('%X %o %c', -1, 8, 65)) @@ expect: not true 1.500000 FFFFFFFF 10 A
print(string['format']('%e|%g|%G', 12345.678, 100000, 0.0000125)) @@ expect: 1.234568e+04|100000|1.25E-05
print(string['format']('%q', 'a"b')) @@ expect: "a\"b"
ok, msg = pcall(string['format'], '%d')
print(msg) @@ expect: string['format']: missing argument for format specifier %d
ok, msg = pcall(string['format'], '%y', 1)
print(msg) @@ expect: string['format']: unsupported specifier %y
ok, msg = pcall(string['format'], '100%')
print(msg) @@ expect: string['format']: incomplete format specifier
ok, msg = pcall(string['format'], '%d', '5')
print(msg) @@ expect: Expected a numeric value
ok, msg = pcall(string['format'], 1)
print(msg) @@ expect: string['format'](format, ...) requires a format string
@@ find, match, gmatch.
a, b = string['find']('a.b', '.', 1, true)
print(a, b) @@ expect: 2 2
a, b = string['find']('a.b', '.')
print(a, b) @@ expect: 1 1
a, b = string['find']('abc', 'b', -5)
print(a, b) @@ expect: 2 2
a, b = string['find']('abc', '', 4)
print(a, b, string['find']('abc', 'x', 5)) @@ expect: 4 3 not
a, b = string['find']('ab12cd345', '%d+', 5)
print(a, b) @@ expect: 7 9
k, n = string['match']('key-42', '(%a+)%-(%d+)')
print(k, n) @@ expect: key 42
print(string['match']('abc', 'b'), string['match']('abc', '(x)?b') == '', string['match']('  hi  ', '^%s*(.-)%s*$')) @@ expect: b true hi
print(string['gmatch']('a1b22c333', '%d+'), string['gmatch']('k=1, j=2', '(%w+)=(%w+)')) @@ expect: [1, 22, 333] [[k, 1], [j, 2]]
for word in string['gmatch']('one two three', '%a+')
  print(word)
end
@@ expect: one
@@ expect: two
@@ expect: three
ok, msg = pcall(string['find'], 'x')
print(msg) @@ expect: string['find'](s, pattern[, init[, plain]]) requires a string and a pattern
ok, msg = pcall(string['match'], 1, 'x')
print(msg) @@ expect: string['match'](s, pattern[, init]) requires a string and a pattern
ok, msg = pcall(string['gmatch'], 'x')
print(msg) @@ expect: string['gmatch'](s, pattern) requires a string and a pattern
@@ gsub with templates, tables and regular expressions.
print(gsub('hello world', 'o', '0'), string['gsub']('a.b', '.', 'x'), gsub('a.b', '%.', 'x')) @@ expect: hell0 w0rld xxx axb
print(gsub('abc', 'b', '[\\&]'), gsub('a1b2', '%d+', '<\\&>')) @@ expect: a[b]c a<1>b<2>
t = {x = 5}
print(gsub('x=1', '%a', t), gsub('AbC', 're:[a-z]', '-'), gsub('AbC', '/[a-z]/i', '-')) @@ expect: 5=1 A-C ---
print(gsub('abc', '%w', '%1'), gsub('a,b,,c', '[^,]+', 'w')) @@ expect: %1%1%1 w,w,,w
ok, msg = pcall(gsub, 'y', '%a', t)
print(msg) @@ expect: gsub replacement table missing key: y
ok, msg = pcall(gsub, 'ab', '/a/g', '')
print(msg) @@ expect: gsub: unsupported regex flag 'g' (supported: i, m)
ok, msg = pcall(gsub, 1, 'a', 'b')
print(msg) @@ expect: gsub(string, pattern, replacement): first argument must be a string
ok, msg = pcall(string['gsub'], 'a', 'a')
print(msg) @@ expect: gsub(string, pattern, replacement) requires exactly 3 arguments
@@ Results and patterns beyond the engine's bounds are script errors, never a crash or gigabytes.
ok, msg = pcall(string['rep'], 'ab', 2000000000)
print(ok, msg) @@ expect: false string['rep'](s, n[, sep]): result would be too large
ok, msg = pcall(string['format'], '%2000000000s', 'a')
print(ok, msg) @@ expect: false string['format']: result would be too large
ok, msg = pcall(string['format'], '%.99999999999999999999f', 1)
print(ok, msg) @@ expect: false string['format']: result would be too large
ok, msg = pcall(string['format'], '%99999999d', 1)
print(ok, msg) @@ expect: false string['format']: result would be too large
ok, msg = pcall(string['format'], '%.1048577f', 1)
print(ok, msg) @@ expect: false string['format']: result would be too large
print(#string['format']('%1048576d', 7), #string['format']('%-3s|', 'a')) @@ expect: 1048576 4
long = string['rep']('a', 200000)
@@ A pattern that cannot compile is the error of the function that was given it.
ok, msg = pcall(string['find'], 'a', long)
print(ok, msg) @@ expect: false string['find']: pattern is too complex: at most 4096 bytes once translated, 200 nested groups and counts up to 1000
ok, msg = pcall(string['match'], 'a', long)
print(ok, msg) @@ expect: false string['match']: pattern is too complex: at most 4096 bytes once translated, 200 nested groups and counts up to 1000
ok, msg = pcall(string['gsub'], 'a', long, 'b')
print(ok, msg) @@ expect: false gsub: pattern is too complex: at most 4096 bytes once translated, 200 nested groups and counts up to 1000
ok, msg = pcall(gsub, 'a', long, 'b')
print(ok, msg) @@ expect: false gsub: pattern is too complex: at most 4096 bytes once translated, 200 nested groups and counts up to 1000
ok, msg = pcall(string['gmatch'], 'a', long)
print(ok, msg) @@ expect: false string['gmatch']: pattern is too complex: at most 4096 bytes once translated, 200 nested groups and counts up to 1000
ok, msg = pcall(string['gmatch'], 'ab', '/a/g')
print(ok, msg) @@ expect: false string['gmatch']: unsupported regex flag 'g' (supported: i, m)
ok, msg = pcall(string['find'], 'ab', '/a/x')
print(ok, msg) @@ expect: false string['find']: unsupported regex flag 'x' (supported: i, m)
ok, msg = pcall(string['match'], 'ab', 're:(')
print(ok, string['sub'](msg, 1, 42)) @@ expect: false string['match']: invalid regex pattern '('
@@ A pattern that compiled once and failed later in another function still names that function.
ok, msg = pcall(string['gsub'], 'a', long, 'b')
ok, msg = pcall(string['find'], 'a', long)
print(msg) @@ expect: string['find']: pattern is too complex: at most 4096 bytes once translated, 200 nested groups and counts up to 1000
ok, msg = pcall(string['find'], 'a', 're:a{99999999999999999999}')
print(ok) @@ expect: false
ok, msg = pcall(string['gsub'], 'a', string['rep']('(', 300) + 'a' + string['rep'](')', 300), 'b')
print(ok) @@ expect: false
replaced, count = string['gsub']('aaa', 're:a{2}', 'b')
print(string['rep']('ab', 3, ','), replaced) @@ expect: ab,ab,ab ba
gsub('a', 'a') @@ expect error: SorrelScript error: gsub(string, pattern, replacement) requires exactly 3 arguments
