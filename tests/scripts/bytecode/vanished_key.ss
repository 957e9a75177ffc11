@@ The bytecode executor: an entry the body removed reads as nil and is not put back.
t = {a = 1, b = 2, c = 3}
for k, v in pairs(t)
  erase(t, 'b')
  print(k, v) @@ expect: a 1
end
@@ expect: b not
@@ expect: c 3
print(contains(t, 'b')) @@ expect: false
