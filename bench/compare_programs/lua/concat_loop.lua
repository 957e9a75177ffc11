-- String concatenation in a loop: 10^6 short strings built, and one string grown 20,000 times.
local total = 0
for i = 1, 1000000 do
  local s = "item" .. i .. ";"
  total = total + #s
end
local grown = ""
for i = 1, 20000 do grown = grown .. "x" end
print(total, #grown)
