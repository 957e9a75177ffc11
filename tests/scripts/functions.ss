@@ Functions: parameters, varargs, results.
function two(a, b)
  return a, b
end
x, y = two(1)
print(x, y) @@ expect: 1 not
x, y = two(1, 2, 3)
print(x, y) @@ expect: 1 2
@@ Varargs hold the extra arguments.
function count(...)
  local n = 0
  for v in [...]
    n += 1
  end
  return n
end
print(count(), count(1, 2, 3)) @@ expect: 1 1
function rest(first, ...)
  return [...]
end
print(rest(1, 2, 3)) @@ expect: [[multivalue]]
function pick(i, ...)
  local all = ...
  return all
end
print(pick(1, 'a', 'b')) @@ expect: [multivalue]
print(...) @@ expect: not
@@ A function without "..." sees its variadic caller's extras.
function inner()
  return ...
end
function variadic(...)
  return inner()
end
v1, v2 = variadic(5, 6)
print(v1, v2) @@ expect: 5 6
@@ Multi-values: a single target takes the first value of a call, also in parentheses; other
@@ expressions keep the multi-value whole.
function pair()
  return 1, 2
end
one = pair()
print(one) @@ expect: 1
paren = (pair())
print(paren, +pair()) @@ expect: 1 [multivalue]
kept = [pair()][1]
print(kept) @@ expect: [multivalue]
print((pair())) @@ expect: [multivalue]
function empty(...)
  return ...
end
nothing = empty()
print(nothing) @@ expect: not
@@ A multi-value argument travels as one argument.
function args(a, b)
  return b
end
print(args(pair())) @@ expect: not
@@ A body without return yields its last expression statement; an assignment last yields nil.
function lastExpr(x)
  x + 1
end
print(lastExpr(4)) @@ expect: 5
function lastAssign()
  local q = 1
end
print(lastAssign()) @@ expect: not
@@ Return inside nested loops leaves the function.
function find(limit)
  for i = 1, 10
    while true
      if i == limit
        return i * 100
      end
      break
    end
  end
  return -1
end
print(find(3), find(20)) @@ expect: 300 -1
@@ Recursion.
function fact(n)
  if n <= 1
    return 1
  end
  return n * fact(n - 1)
end
print(fact(10)) @@ expect: 3628800
@@ Functions stored in containers, called through indexing.
lib = {}
function lib['greet'](name)
  return 'hi ' + name
end
print(lib['greet']('bob')) @@ expect: hi bob
function deep[1][2]()
  return 'deep'
end
print(deep['1'][2]()) @@ expect: deep
@@ Callee before arguments: the callee is looked up before the arguments run.
function first()
  return 'first'
end
function swap()
  first = function_two
  return 1
end
print(first(swap())) @@ expect: first
@@ A function that reassigns its own name keeps running its lines.
function selfReplace()
  selfReplace = 0
  local after = 'still running'
  return after
end
print(selfReplace(), selfReplace) @@ expect: still running 0
