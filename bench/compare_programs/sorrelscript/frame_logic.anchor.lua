-- Frame logic: 2,000 entities, each a table with position and velocity, moved with bounds checks
-- for 300 frames.
local entities = {}
for i = 1, 2000 do
  entities[#entities + 1] = {x = i * 37 % 640, y = i * 91 % 480, vx = i % 7 - 3, vy = i % 5 - 2}
end
local function update(e)
  e.x = e.x + e.vx
  e.y = e.y + e.vy
  if e.x < 0 or e.x > 640 then e.vx = -e.vx end
  if e.y < 0 or e.y > 480 then e.vy = -e.vy end
end
for frame = 1, 300 do
  for i = 1, 2000 do
    update(entities[i])
  end
end
local sx, sy = 0, 0
for i = 1, 2000 do
  sx = sx + entities[i].x
  sy = sy + entities[i].y
end
print(sx .. " " .. sy)
