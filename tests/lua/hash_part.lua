-- Keys of the hash part: strided integers that share their low bits, erasures inside probe runs,
-- and re-insertion after erasure.
local strided = {}
for k = 1, 3000 do strided[k * 1024] = k end
local found = 0
for k = 1, 3000 do
  if strided[k * 1024] == k then found = found + 1 end
end
print(found, strided[1024 * 3001], strided[512]) -- expect: 3000	nil	nil

for k = 1, 3000, 2 do strided[k * 1024] = nil end
local kept, sum = 0, 0
for _, v in pairs(strided) do
  kept = kept + 1
  sum = sum + v
end
print(kept, sum) -- expect: 1500	2251500
local gone = 0
for k = 1, 3000, 2 do
  if strided[k * 1024] == nil then gone = gone + 1 end
end
print(gone, strided[2048], strided[3000 * 1024]) -- expect: 1500	2	3000

for k = 1, 3000, 2 do strided[k * 1024] = -k end
local total = 0
for k = 1, 3000 do total = total + strided[k * 1024] end
print(total) -- expect: 1500

local names = {}
for i = 1, 5000 do names["n" .. i] = i end
for i = 1, 5000 do
  if i % 3 ~= 0 then names["n" .. i] = nil end
end
local count, weight = 0, 0
for _, v in pairs(names) do
  count = count + 1
  weight = weight + v
end
print(count, weight, names.n3, names.n4) -- expect: 1666	4165833	3	nil

for i = 3, 4998, 3 do names["n" .. i] = nil end
local left = 0
for _ in pairs(names) do left = left + 1 end
print(left) -- expect: 0
names.again = 1
names[true] = 2
names[-7] = 3
print(names.again, names[true], names[-7], names.n3) -- expect: 1	2	3	nil

-- A key stored during a traversal may take the place of a key erased in it; a field read that
-- found the erased key there before must not find the new one.
local reuse = {a = 1, x = 0}
local function geta() return reuse.a end
print(geta()) -- expect: 1
for k in pairs(reuse) do
  if k == "x" then
    reuse.a = nil
    reuse.b = 2
  end
end
print(geta(), reuse.b) -- expect: nil	2
local several = {p = 1, q = 2, r = 3, s = 4}
local function pq() return several.p, several.q end
print(pq()) -- expect: 1	2
for k in pairs(several) do
  if k == "s" then
    several.p = nil
    several.q = nil
    several.u = "u"
    several.v = "v"
  end
end
print(pq()) -- expect: nil	nil
print(several.u, several.v, several.r) -- expect: u	v	3
