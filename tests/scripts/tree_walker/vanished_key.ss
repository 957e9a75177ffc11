@@ The tree walker: a key removed by the body fails the loop with the missing key.
victim = {a = 1, b = 2}
for k, v in pairs(victim)
  erase(victim, 'b')
end
@@ expect error: SorrelScript error: Table key not found: b
