@@ Which match the pattern functions pick: priority order, shortest and longest repetition.
print(string['match']('a123', '(.-)%d%d'), string['match']('abcd', '.-..'), string['match']('a   b', '(.-)%s%s')) @@ expect: a ab a
print(gsub('ab12cd345', '%a.-%d%d', '#')) @@ expect: ##5
print(string['match']('<<a>>', '<(.*)>'), string['match']('<<a>>', '<(.-)>')) @@ expect: <a> <a
a, b = string['find']('xaaay', 'a-y')
print(a, b) @@ expect: 2 5
print(string['gmatch']('a1b22', '%a.-%d')) @@ expect: [a1, b2]
a, b, c = string['match']('abcd', 're:(a|ab)(c|bcd)(d*)')
print(a, b, c == '') @@ expect: a bcd true
print(string['match']('aaa', 're:a+?'), string['match']('aaa', 're:a{2,}?'), string['match']('xaaa', '/A{2}/i')) @@ expect: a aa aa
@@ A '-' with nothing before it to repeat stands for itself.
y, m, d = string['match']('2024-01-05', '(%d+)-(%d+)-(%d+)')
print(y, m, d) @@ expect: 2024 01 05
print(string['match']('x-5', '-%d'), string['match']('a-b', '(-b)'), string['match']('a--', 'a--')) @@ expect: -5 -b a-
print(string['match']('ab-', '^-'), gsub('a-b', '%a*-', '+')) @@ expect: not +b
@@ Captures that took no part: nil among several, the empty string alone; back-references.
a, b = string['match']('b', 're:(a)|(b)')
print(a, b) @@ expect: not b
print(string['match']('b', 're:(a)|b') == '', string['match']('xyzyz', 're:(yz)\\1')) @@ expect: true yz
@@ A back-reference to a group that took no part matches nothing, as the standard library has it.
print(string['find']('ab', 're:(x)?\\1b')) @@ expect: not
print(gsub('abc', 're:(b)|(c)', '[\\2\\1]'), gsub('abc', 're:(b)|(c)', '<\\+>')) @@ expect: a[b][c] a<b><c>
@@ Empty matches, and the step after them.
print(gsub('abc', 're:x*', '-'), gsub('abc', '%w*', '-'), gsub('', 'x*', '-')) @@ expect: -a-b-c- -- -
print(string['gmatch']('ab', 're:a|'), string['gmatch']('a,,b', '[^,]*')) @@ expect: [a, , ] [a, , , b, ]
print(gsub('ab', 're:\\b', '|'), gsub('a b', 're:\\B', '|')) @@ expect: |ab| a b
@@ A repetition of a repetition repeats the repeated item, as the standard library reads it.
print(string['match']('aaa', 're:a**'), string['match']('aaaaa', 're:a{2}*'), string['match']('xxxxx', 're:x{2}?+')) @@ expect: aaa aaaa xxxx
print(string['match']('aab', 're:a+*b'), string['match']('ababc', 're:(?:ab){1,2}?*c')) @@ expect: aab ababc
@@ Groups nest as deep as the limit allows, and no deeper.
deep = string['rep']('(', 200) + 'a' + string['rep'](')', 200)
a, b = string['find']('xa', 're:' + deep)
print(a, b) @@ expect: 2 2
ok = pcall(string['find'], 'xa', 're:(' + deep + ')')
print(ok) @@ expect: false
@@ A megabyte of subject runs in bounded stack.
big = string['rep']('a', 1048576)
print(string['len'](string['match'](big + 'x', '(.-)x'))) @@ expect: 1048576
a, b = string['find'](string['rep']('ab', 524288) + 'c', 're:(a|b)*c')
print(a, b) @@ expect: 1 1048577
a, b = string['find'](big + '=b', '.*.*=.*')
print(a, b) @@ expect: 1 1048578
print(string['len'](gsub(big + '=', '.*.*=.*', 'x')), string['len'](gsub(big, 'a-', '.'))) @@ expect: 1 2097153
@@ Work below the limit runs to its end: about 24 million backtracking steps here.
a, b = string['find'](string['rep']('x', 7000) + 'zy', 're:x*x*x*y')
print(a, b) @@ expect: 7002 7002
@@ Work past the limit is an error, never a hang.
ok, msg = pcall(string['find'], string['rep']('x', 40) + 'zy', 're:(x+x+)+y')
print(ok, msg) @@ expect: false string['find']: pattern match gave up: more than 50000000 backtracking steps or 256 MB of backtracking state
ok, msg = pcall(string['match'], string['rep']('x', 40) + 'zy', 're:(x+x+)+y')
print(ok, msg) @@ expect: false string['match']: pattern match gave up: more than 50000000 backtracking steps or 256 MB of backtracking state
ok, msg = pcall(string['gmatch'], 'xxy' + string['rep']('x', 40) + 'zy', 're:(x+x+)+y')
print(ok, msg) @@ expect: false string['gmatch']: pattern match gave up: more than 50000000 backtracking steps or 256 MB of backtracking state
ok, msg = pcall(gsub, 'xxy' + string['rep']('x', 40) + 'zy', 're:(x+x+)+y', '')
print(ok, msg) @@ expect: false gsub: pattern match gave up: more than 50000000 backtracking steps or 256 MB of backtracking state
