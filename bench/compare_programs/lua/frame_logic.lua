-- Frame logic as a game writes it: 2,000 entity tables with float fields, each updated by a
-- local step function once per frame for 300 frames.
local entities = {}
for i = 1, 2000 do
  entities[i] = {
    x = (i % 97) * 1.5, y = (i % 89) * 0.75,
    vx = ((i % 13) - 6) * 0.25, vy = ((i % 7) - 3) * 0.5,
    health = 100.0, alive = true,
  }
end

local function step(e, dt)
  local x = e.x + e.vx * dt
  local y = e.y + e.vy * dt
  if x < 0 then x = -x e.vx = -e.vx elseif x > 160 then x = 320 - x e.vx = -e.vx end
  if y < 0 then y = -y e.vy = -e.vy elseif y > 90 then y = 180 - y e.vy = -e.vy end
  e.vy = e.vy + 9.5 * dt
  e.x = x
  e.y = y
  e.health = e.health - 0.01
  if e.health < 0 then e.alive = false end
end

local dt = 1 / 60
for frame = 1, 300 do
  for i = 1, #entities do
    step(entities[i], dt)
  end
end

local sx, sy, alive = 0, 0, 0
for i = 1, #entities do
  local e = entities[i]
  sx = sx + e.x
  sy = sy + e.y
  if e.alive then alive = alive + 1 end
end
print(math.floor(sx * 1000), math.floor(sy * 1000), alive)
