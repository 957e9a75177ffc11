@@ Files and pipes through the io table, on a fresh temporary folder.
dir = io['popen']('mktemp -d /tmp/sorrel-io-XXXXXX')['read']()
print(string['sub'](dir, 1, 15)) @@ expect: /tmp/sorrel-io-
print(io['open'](dir + '/missing.txt')) @@ expect: not
print(io['open'](dir + '/missing.txt', 'r+')) @@ expect: not
print(io['open'](dir), io['open'](dir, 'w')) @@ expect: not not
@@ A handle that reads is for regular files: no blocking on a FIFO without a writer, no endless device.
io['popen']('mkfifo ' + dir + '/fifo')['close']()
print(io['open'](dir + '/fifo'), io['open'](dir + '/fifo', 'r+'), io['open']('/dev/zero'), io['open']('/dev/zero', 'a+')) @@ expect: not not not not
@@ Writing alone is for regular files too: no blocking on a FIFO without a reader, no device.
print(io['open'](dir + '/fifo', 'w'), io['open'](dir + '/fifo', 'ab'), io['open']('/dev/null', 'w'), io['open']('/dev/full', 'a')) @@ expect: not not not not
@@ write joins display texts without separators; a write-only file reads nothing.
f = io['open'](dir + '/a.txt', 'w')
print(type(f), type(f['read']), type(f['write']), type(f['close'])) @@ expect: table function function function
print(f['write'](1, 2.5, 'x')) @@ expect: true
print(f['write'](f, not, true, [1, 2])) @@ expect: true
print(f['read']()) @@ expect: not
print(f['close']()) @@ expect: true
r = io['open'](dir + '/a.txt')
print(r['read']('*a')) @@ expect: 12.500000xnottrue[1, 2]
print(r['read']('*a') == '', r['read']()) @@ expect: true not
ok, msg = pcall(r['write'], 'y')
print(ok, msg) @@ expect: false file['write'] requires a writable file handle
ok, msg = pcall(r['write'])
print(msg) @@ expect: file['write'] requires a valid file handle and at least one value
r['close']()
@@ Closing twice is harmless; afterwards reads give nil and writes fail.
print(r['close'](), r['close'](r)) @@ expect: true true
print(r['read'](), r['read']('*a')) @@ expect: not not
ok, msg = pcall(f['write'], 'late')
print(msg) @@ expect: file['write'] requires a writable file handle
@@ Lines: a carriage return stays, an empty line is an empty string, the last line needs no newline.
w = io['open'](dir + '/lines.txt', 'wb')
w['write']('one\ntwo\r\n\nthree')
w['close']()
h = io['open'](dir + '/lines.txt', 'rb')
lens = []
line = h['read']()
while line
  push(lens, #line)
  if #lens == 2
    second = line
  end
  line = h['read']()
end
print(lens, string['byte'](second, 4)) @@ expect: [3, 4, 0, 5] 13
h['close']()
h = io['open'](dir + '/lines.txt')
print(h['read'](), #h['read'](), string['byte'](h['read']('*l') + '|', 1), h['read'](h, 5)) @@ expect: one 4 124 three
print(h['read'](), h['read']('*a') == '') @@ expect: not true
h['close']()
h = io['open'](dir + '/lines.txt', 5)
print(h['read']('*n'), #h['read'](7)) @@ expect: one 4
h['close']()
@@ Modes.
a = io['open'](dir + '/m.txt', 'a')
a['write']('ab')
a['close']()
a = io['open'](dir + '/m.txt', 'ab')
a['write']('cd')
a['close']()
print(io['open'](dir + '/m.txt')['read']('*a')) @@ expect: abcd
p = io['open'](dir + '/m.txt', 'r+')
p['write']('XY')
p['close']()
print(io['open'](dir + '/m.txt')['read']('*a')) @@ expect: XYcd
p = io['open'](dir + '/m.txt', 'a+')
print(p['read']('*a')) @@ expect: XYcd
p['write']('e')
p['close']()
print(io['open'](dir + '/m.txt')['read']('*a')) @@ expect: XYcde
p = io['open'](dir + '/m.txt', 'w+')
print(p['read']('*a') == '') @@ expect: true
p['write']('new')
p['close']()
print(io['open'](dir + '/m.txt', 'rb')['read']('*a')) @@ expect: new
p = io['open'](dir + '/m.txt', 'w')
p['close']()
print(io['open'](dir + '/m.txt')['read']('*a') == '') @@ expect: true
ok, msg = pcall(io['open'], 5)
print(msg) @@ expect: io['open'](path[, mode]) requires a path string
ok, msg = pcall(io['popen'])
print(msg) @@ expect: io['popen'](path[, mode]) requires a path string
@@ Pipes: whole output with its newline, one line per read, NUL bytes kept by a whole read.
print(io['popen']('echo hi')['read']('*a') == 'hi\n', io['popen']('echo hi')['read']()) @@ expect: true hi
c = io['popen']("printf 'x\\ny'")
print(c['read'](), c['read'](), c['read']()) @@ expect: x y not
print(c['close'](), c['close'](), c['read'](), c['read']('*a')) @@ expect: true true not not
z = io['popen']("printf 'a\\000b'")['read']('*a')
print(#z, string['byte'](z, 1), string['byte'](z, 2), string['byte'](z, 3)) @@ expect: 3 97 0 98
@@ A line longer than the read buffer comes back in pieces.
long = io['popen']("printf '%05000d' 0")
print(#long['read'](), #long['read'](), long['read']()) @@ expect: 4095 905 not
@@ A command that fails still gives a pipe; it just has no output.
bad = io['popen']('exit 3')
print(type(bad), bad['read']('*a') == '', bad['read']()) @@ expect: table true not
print(bad['close']()) @@ expect: true
print(io['popen']('sorrel-no-such-command-here 2>/dev/null')['read']('*a') == '') @@ expect: true
print(io['popen']('echo hi', 'x')) @@ expect: not
ok, msg = pcall(io['popen']('echo hi')['write'], 'x')
print(msg) @@ expect: file['write'] requires a writable file handle
io['popen']('rm -r ' + dir)['close']()
print(io['open'](dir + '/m.txt')) @@ expect: not
