@@ The Ruby module: runs code in the one Ruby-dialect interpreter and moves values both ways.
print(Ruby['runScript']('1 + 2'), Ruby['runScript']('1 + 2', not)) @@ expect: 3 3
print(Ruby['runScript']('10 / 4'), Ruby['runScript']('"a" + "b"')) @@ expect: 2.500000 ab
print(Ruby['runScript']('[1, [2, 3], nil]')) @@ expect: [1, [2, 3], not]
print(Ruby['runScript']('4611686018427387904')) @@ expect: 4611686018427387904.000000
Ruby['setVar']('seq', {1: 'a', 2: 'b'})
print(Ruby['runScript']('len(seq)'), Ruby['runScript']('seq[1]')) @@ expect: 2 b
Ruby['setVar']('odd', {1: 'a', '01': 'b'})
print(Ruby['runScript']('len(odd)'), Ruby['runScript']('odd["01"]')) @@ expect: 2 b
Ruby['setVar']('empty')
print(Ruby['getVar']('empty'), Ruby['getVar']('never_set')) @@ expect: not not
code = Ruby['compileBytecode']('6 * 7')
print(Ruby['runBytecode'](code)) @@ expect: 42
ok, err = pcall(Ruby['runScript'], 'x =')
print(err) @@ expect: Ruby.runScript: <string>:1:4: expected expression
ok, err = pcall(Ruby['runScript'])
print(err) @@ expect: Ruby.runScript: missing argument 1
ok, err = pcall(Ruby['runScript'], 'error("bare")')
print(err) @@ expect: Ruby.runScript: bare
ok, err = pcall(Ruby['getVar'], 5)
print(err) @@ expect: Ruby.getVar: name must be a string
@@ Bytecode goes to regular files only: a FIFO without a reader or a device fails at once, kept.
dir = io['popen']('mktemp -d /tmp/sorrel-ruby-bc-XXXXXX')['read']()
io['popen']('mkfifo ' + dir + '/fifo')['close']()
ok, err = pcall(Ruby['writeBytecode'], '1', dir + '/fifo')
print(ok, err == 'Ruby.writeBytecode: unable to write bytecode output file: ' + dir + '/fifo') @@ expect: false true
print(io['popen']('test -p ' + dir + '/fifo && echo fifo')['read']()) @@ expect: fifo
ok, err = pcall(Ruby['writeBytecode'], '1', '/dev/null')
print(ok, err) @@ expect: false Ruby.writeBytecode: unable to write bytecode output file: /dev/null
io['popen']('rm -r ' + dir)['close']()
