@@ if / elseif / else.
function classify(n)
  if n < 0
    return 'negative'
  elseif n == 0
    return 'zero'
  elseif n < 10
    return 'small'
  else
    return 'large'
  end
end
print(classify(-1), classify(0), classify(5), classify(50)) @@ expect: negative zero small large
@@ Once a branch ran, later conditions are not evaluated.
a = true
if a
  print('a') @@ expect: a
elseif undefined_function()
  print('never')
end
@@ Only nil and false are false.
if 0
  print('0 is true') @@ expect: 0 is true
end
if ''
  print('empty string is true') @@ expect: empty string is true
end
if not
  print('never')
else
  print('nil is false') @@ expect: nil is false
end
@@ An if without a taken branch and without else does nothing.
if false
  print('never')
elseif false
  print('never')
end
print('after') @@ expect: after
@@ Nested ifs.
seen = ''
for i = 1, 4
  if i % 2 == 0
    if i == 4
      seen = seen + 'four'
    else
      seen = seen + 'two,'
    end
  end
end
print(seen) @@ expect: two,four
@@ An if passes the last body result up as the block's result.
function viaIf(x)
  if x
    x * 2
  end
end
print(viaIf(21)) @@ expect: 42
