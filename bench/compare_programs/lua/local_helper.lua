-- A helper function declared local inside the function that calls it, 10^6 calls.
local function process(x)
  local function helper(y) return y * 2 end
  return helper(x) + 1
end
local sum = 0
for i = 1, 1000000 do sum = sum + process(i) end
print(sum)
