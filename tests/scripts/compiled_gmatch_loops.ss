@@ Loops over gmatch's matches whose bodies compile: the key and the match read as slots each turn,
@@ break and return, errors with their line, coroutine turns after every statement. Expected
@@ values are worked out by hand from the matches.
function near(f)
  local ok, e = pcall(f)
  return e
end
total = 0
for i, w in ipairs(string['gmatch']('a bb ccc', '%a+'))
  total = total + #w * 10 + i
end
print(total) @@ expect: 66
@@ A name made by the first turn; the loop's names change meaning between turns.
for i, w in ipairs(string['gmatch']('7 88 999', '%d+'))
  made = #w + i
  made *= 2
end
print(made) @@ expect: 12
n = 0
for i, w in ipairs(string['gmatch']('1 2 3 4', '%d'))
  n += i
  if i == 2
    break
  end
  n *= 10
end
print(n) @@ expect: 12
function firstLong(text)
  count = 0
  for i, w in ipairs(string['gmatch'](text, '%a+'))
    count += 1
    if #w > 2
      return w, count
    end
  end
  return 'none', count
end
fw, fc = firstLong('ab cd efg hi')
print(fw, fc) @@ expect: efg 3
function lengthOfKey()
  r = 0
  for i, w in ipairs(string['gmatch']('x y', '%a'))
    r += #i
  end
end
e = near(lengthOfKey)
print(string['match'](e, 'len%(x%) expects'), string['match'](e, ':(%d+),')) @@ expect: len(x) expects 43
decay function three(tag)
  print(tag, 1)
  print(tag, 2)
  print(tag, 3)
end
g = 0
three('g') @@ expect: g 1
for i, w in ipairs(string['gmatch']('p q', '%a'))
  g += #w + i @@ expect: g 2
end @@ expect: g 3
print(g) @@ expect: 5
