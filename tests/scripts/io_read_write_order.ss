@@ Reads and writes in every order on one handle opened both ways ("w+", "a+", "r+"): a write after
@@ a read that reached the end is not lost, and a read after a write reads on from where the file
@@ position stands. Expected values are what lua5.4's io library gives for the same sequences.
dir = io['popen']('mktemp -d /tmp/sorrel-rw-XXXXXX')['read']()
path = dir + '/f.txt'
function shown(v)
  if v == nil
    return 'nil'
  end
  if type(v) == 'string'
    return "'" + string['gsub'](v, '\n', '|') + "'"
  end
  return tostring(v)
end
function contents()
  local h = io['open'](path, 'rb')
  local text = h['read']('*a')
  h['close']()
  return shown(text)
end
@@ Each step is 'r' (a line), 'a' (everything left) or a text to write; the result lists what every
@@ step gave, then the file's contents after close.
function run(mode, initial, steps)
  if initial != nil
    local w = io['open'](path, 'wb')
    w['write'](initial)
    w['close']()
  end
  local f = io['open'](path, mode)
  local out = ''
  for i = 1, #steps
    local s = steps[i]
    if s == 'r'
      out = out + ' r=' + shown(f['read']())
    elseif s == 'a'
      out = out + ' a=' + shown(f['read']('*a'))
    else
      out = out + ' w=' + shown(f['write'](s))
    end
  end
  f['close']()
  return mode + out + ' file=' + contents()
end
print(run('w+', nil, ['r', 'x\n'])) @@ expect: w+ r=nil w=true file='x|'
print(run('a+', 'a\n', ['r', 'r', 'b\n'])) @@ expect: a+ r='a' r=nil w=true file='a|b|'
print(run('w+', nil, ['ab\ncd\n', 'r'])) @@ expect: w+ w=true r=nil file='ab|cd|'
print(run('w+', nil, ['ab\n', 'a', 'z\n'])) @@ expect: w+ w=true a='' w=true file='ab|z|'
print(run('r+', 'one\ntwo\n', ['r', 'X', 'r'])) @@ expect: r+ r='one' w=true r='wo' file='one|Xwo|'
print(run('r+', 'one\ntwo\n', ['a', 'X\n', 'r'])) @@ expect: r+ a='one|two|' w=true r=nil file='one|two|X|'
print(run('a+', 'a\nb\n', ['r', 'c\n', 'r', 'a'])) @@ expect: a+ r='a' w=true r=nil a='' file='a|b|c|'
print(run('a+', 'a\n', ['b\n', 'r', 'a'])) @@ expect: a+ w=true r=nil a='' file='a|b|'
print(run('r+', 'abc', ['X', 'a'])) @@ expect: r+ w=true a='bc' file='Xbc'
print(run('w+', nil, ['r', '1\n', 'r', '2\n', 'a'])) @@ expect: w+ r=nil w=true r=nil w=true a='' file='1|2|'
print(run('a+', '', ['a', 'p', 'a', 'q'])) @@ expect: a+ a='' w=true a='' w=true file='pq'
print(run('r+', 'one\ntwo\nthree\n', ['r', 'r', 'Z', 'a'])) @@ expect: r+ r='one' r='two' w=true a='hree|' file='one|two|Zhree|'
print(run('a+', 'one\ntwo\n', ['r', 'Z', 'r'])) @@ expect: a+ r='one' w=true r=nil file='one|two|Z'
print(run('r+', 'ab', ['a', 'a', 'r', 'c', 'r', 'd'])) @@ expect: r+ a='ab' a='' r=nil w=true r=nil w=true file='abcd'
@@ A read that reached the end sees what another handle appended since.
w = io['open'](path, 'w')
w['write']('first\n')
r = io['open'](path)
print(r['read'](), r['read']()) @@ expect: first not
a = io['open'](path, 'a')
print(a['write']('second\n')) @@ expect: true
print(r['read'](), r['read']()) @@ expect: second not
a['write']('third')
print(r['read']('*a'), r['read']('*a') == '') @@ expect: third true
a['close']()
r['close']()
w['close']()
io['popen']('rm -r ' + dir)['close']()
