@@ pairs and ipairs with more than one argument are ordinary calls in a for header: every
@@ argument is evaluated once, then the builtin itself refuses.
n = 0
function extra()
  n += 1
  return n
end
t = {a: 1}
function pairsExtra()
  for k, v in pairs(t, extra())
  end
end
function ipairsExtra()
  for i, v in ipairs([1, 2], extra())
  end
end
ok, e = pcall(pairsExtra)
print(ok, string['sub'](e, 1, 64), n) @@ expect: false SorrelScript error: pairs(container) requires exactly 1 argument 1
ok, e = pcall(ipairsExtra)
print(ok, string['sub'](e, 1, 65), n) @@ expect: false SorrelScript error: ipairs(container) requires exactly 1 argument 2
@@ One argument still walks the container.
for k, v in pairs(t)
  print(k, v) @@ expect: a 1
end
