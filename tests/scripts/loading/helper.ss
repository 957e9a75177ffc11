base = runFile('value.ss')
function helper(x)
  return x + base
end
