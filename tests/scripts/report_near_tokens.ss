@@ A failing operation is reported near the last token the evaluator took: every primary and
@@ bracket, the "," between arguments and the prefix operators, never a binary operator and never
@@ "not". Operands that take no token of their own (a standalone "not" is nil) leave the report at
@@ the token taken before them, whichever road runs the line.
function near(f)
  local ok, e = pcall(f)
  return string['match'](e, "near token '[^']*'")
end
g = 2.5
function operandsAfterNumber()
  a = 2147483647 + not % not / 2.5
end
print(near(operandsAfterNumber)) @@ expect: near token '2147483647'
function onlyArgument()
  print(not % not)
end
print(near(onlyArgument)) @@ expect: near token '('
function secondArgument()
  print(1, not + not)
end
print(near(secondArgument)) @@ expect: near token ','
function protectedArgument()
  local x, y = pcall(error, not + not)
end
print(near(protectedArgument)) @@ expect: near token ','
function selectArgument()
  x, y = select(1, not + not)
end
print(near(selectArgument)) @@ expect: near token ','
function parenthesised()
  x = (not \ not)
end
print(near(parenthesised)) @@ expect: near token '('
function negatedParentheses()
  x = -(not % not)
end
print(near(negatedParentheses)) @@ expect: near token '('
function afterAnd()
  x = 1 and not % not
end
print(near(afterAnd)) @@ expect: near token '1'
function afterCall()
  x = toString(math['floor'](g) && not - not)
end
print(near(afterCall)) @@ expect: near token ')'
function nestedCall()
  print(string['find'](toString(not + not), 'a', 1, true), -7 + 0)
end
print(near(nestedCall)) @@ expect: near token '('
function forLimit()
  for i = 1, not % not
  end
end
print(near(forLimit)) @@ expect: near token ','
function forStep()
  for i = 1, 2, not - not
  end
end
print(near(forStep)) @@ expect: near token ','
function assignedAfterList()
  x, y = 1, not % not
end
print(near(assignedAfterList)) @@ expect: near token '1'
function compound()
  x = 1
  x += toString(not - not)
end
print(near(compound)) @@ expect: near token '('
@@ A statement whose operands take no token at all is reported at its first token.
function bare()
  x = not % not
end
print(near(bare)) @@ expect: near token 'x'
