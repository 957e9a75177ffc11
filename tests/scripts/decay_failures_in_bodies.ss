@@ A coroutine's failure surfaces at the next statement boundary of the main script, wherever the
@@ statement that gave the turn ran: inside an if or loop body of a called function, on every
@@ road that runs such a body. A statement that stops its block (a failed assert under pcall, a
@@ return, a break) leaves the failure to the end of the call, so pcall reports the coroutine's
@@ failure rather than the statement's own.
function pair(p)
end
function f0(...)
  for a, b in ipairs(string['gmatch']('k=v,a=b', '(%w+)=(%w+)'))
    assert('' == v)
  end
end
decay function f5(a)
  a, b = pair({k: w, n: -0.5})
  for x = 3, 2
    for b = true, 2.9, -1
    end
    for i = 0, 0
    end
  end
  x = not(-print)
end
f5(not (cnt))
ok, e = pcall(f0)
print('r', ok, string['sub'](e, 1, 54)) @@ expect: r false SorrelScript error: Unary '-' requires a numeric value
decay function fails()
  y = 1
  x = not(-print)
end
function inIf()
  if true
    assert(false)
  end
end
function inNumericFor()
  for i = 1, 2
    assert(false)
  end
end
function inIpairs()
  for i, v in ipairs([1, 2])
    assert(false)
  end
end
function inPairs()
  for k, v in pairs({a: 1})
    assert(false)
  end
end
function inGmatch()
  for w in ipairs(string['gmatch']('a b', '%a'))
    assert(false)
  end
end
function inWhile()
  while true
    assert(false)
  end
end
function inRepeat()
  repeat
    error('own')
  until true
end
function inNested()
  for i = 1, 2
    while true
      if i > 0
        assert(false, 'nested')
      end
    end
  end
end
function inElse()
  n = 0
  if n > 0
    print('not here')
  else
    error('else')
  end
end
names = ['if', 'for', 'ipairs', 'pairs', 'gmatch', 'while', 'repeat', 'nested', 'else']
bodies = [inIf, inNumericFor, inIpairs, inPairs, inGmatch, inWhile, inRepeat, inNested, inElse]
for i = 1, #bodies
  fails()
  ok, e = pcall(bodies[i])
  print(names[i], ok, string['sub'](e, 1, 40))
end
@@ expect: if false SorrelScript error: Unary '-' requires a
@@ expect: for false SorrelScript error: Unary '-' requires a
@@ expect: ipairs false SorrelScript error: Unary '-' requires a
@@ expect: pairs false SorrelScript error: Unary '-' requires a
@@ expect: gmatch false SorrelScript error: Unary '-' requires a
@@ expect: while false SorrelScript error: Unary '-' requires a
@@ expect: repeat false SorrelScript error: Unary '-' requires a
@@ expect: nested false SorrelScript error: Unary '-' requires a
@@ expect: else false SorrelScript error: Unary '-' requires a
@@ A statement that ends normally lets the failure surface before the block goes on: the loop's
@@ next test does not run, nor the next iteration.
function whileTest()
  while print('test') == nil
    q = 1
  end
end
function repeatTest()
  repeat
    q = 1
  until print('until') ~= nil
end
function forBody()
  for i = 1, 3
    print('iteration', i)
    q = 1
  end
end
function ipairsBody()
  for i, v in ipairs(['x', 'y'])
    q = v
    print('after', v)
  end
end
fails()
ok, e = pcall(whileTest) @@ expect: test
print(ok, string['sub'](e, 1, 40)) @@ expect: false SorrelScript error: Unary '-' requires a
fails()
ok, e = pcall(repeatTest)
print(ok, string['sub'](e, 1, 40)) @@ expect: false SorrelScript error: Unary '-' requires a
fails()
ok, e = pcall(forBody) @@ expect: iteration 1
print(ok, string['sub'](e, 1, 40)) @@ expect: false SorrelScript error: Unary '-' requires a
fails()
ok, e = pcall(ipairsBody)
print(ok, string['sub'](e, 1, 40)) @@ expect: false SorrelScript error: Unary '-' requires a
