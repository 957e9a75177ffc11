@@ Dynamic scoping: a function sees the variables of the code that called it.
function show()
  return x
end
function caller()
  local x = 'caller local'
  return show()
end
x = 'global'
print(caller()) @@ expect: caller local
print(show()) @@ expect: global
function setGlobal()
  g = 5
end
g = 1
setGlobal()
print(g) @@ expect: 5
function shadow(g)
  g = 9
  return g
end
print(shadow(3), g) @@ expect: 9 5
if true
  local inner = 1
  print(inner) @@ expect: 1
end
print(x) @@ expect: global
error('stopped here') @@ expect error: SorrelScript error: stopped here
