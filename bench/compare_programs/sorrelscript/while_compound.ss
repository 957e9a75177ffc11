@@ A while loop with compound updates, 3 * 10^6 steps.
i = 0
acc = 0
while i < 3000000
  i += 1
  acc += i % 5
  acc -= 1
end
print(acc)
