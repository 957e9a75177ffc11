@@ The bundled start script: a small first-person scene drawn by the raycaster.
@@ Arrow keys (or the on-screen buttons) walk and turn; with nothing pressed the camera turns slowly.
@@ Q or closing the window ends it, and so does leaving it alone for a few seconds.

@@ The raycaster runs on the CPU every frame, one ray per pixel; the window scales the frame to
@@ fit its picture area.
frameW = 896
frameH = 504
tile = 16
idleLimit = 6000
frameMs = 16

@@ Textures are drawn here from solid rectangles, so the game ships no art.
function solid(r, g, b, a)
  return Velvo['createImage'](16, 16, r, g, b, a)
end

function paint(target, x, y, w, h, r, g, b)
  local patch = Velvo['createImage'](w, h, r, g, b, 255)
  Velvo['blitImage'](target, patch, x, y, false, 1, 0)
  Velvo['killImage'](patch)
end

function bricks()
  local t = solid(90, 40, 30, 255)
  for row = 0, 3
    local shift = (row % 2) * 4
    for col = -1, 1
      paint(t, col * 8 + shift, row * 4, 7, 3, 170, 80, 55)
    end
  end
  return t
end

function checker(r1, g1, b1, r2, g2, b2)
  local t = solid(r1, g1, b1, 255)
  for cy = 0, 1
    for cx = 0, 1
      if (cx + cy) % 2 == 1
        paint(t, cx * 8, cy * 8, 8, 8, r2, g2, b2)
      end
    end
  end
  return t
end

wall = bricks()
floor = checker(70, 70, 80, 110, 110, 120)
roof = checker(40, 60, 40, 60, 85, 55)
@@ Alpha below 255 keeps the glass see-through; the mirror's reflection map makes it bounce rays.
glass = solid(120, 200, 255, 110)
mirror = solid(200, 200, 215, 255)
shine = solid(255, 255, 255, 255)
Velvo['insertReflection'](mirror, shine)
Velvo['killImage'](shine)
banner = checker(230, 190, 40, 200, 60, 40)
textures = [nil, wall, floor, roof, glass, mirror, banner]
WALL = 1
FLOOR = 2
ROOF = 3
GLASS = 4
MIRROR = 5
BANNER = 6

@@ Grids are indexed [x][y]; 0 is an open cell. A roof covers the middle, the rim is open sky.
layout = [
  [1, 1, 1, 1, 1, 1, 1, 1],
  [1, 0, 0, 0, 0, 0, 0, 1],
  [1, 0, 0, 4, 0, 0, 0, 1],
  [1, 0, 0, 0, 0, 1, 0, 1],
  [1, 0, 0, 0, 0, 0, 0, 1],
  [1, 0, 5, 0, 0, 0, 0, 1],
  [1, 0, 0, 0, 0, 0, 0, 1],
  [1, 1, 1, 1, 1, 1, 1, 1],
]
walls = []
floors = []
roofs = []
offsets = []
for x = 1, 8
  local wallRow = []
  local floorRow = []
  local roofRow = []
  local offsetRow = []
  for y = 1, 8
    local cell = layout[x][y]
    if cell == 1
      cell = WALL
    elseif cell == 4
      cell = GLASS
    elseif cell == 5
      cell = MIRROR
    end
    table['insert'](wallRow, cell)
    table['insert'](floorRow, FLOOR)
    if x > 2 and x < 7 and y > 2 and y < 7
      table['insert'](roofRow, ROOF)
    else
      table['insert'](roofRow, 0)
    end
    table['insert'](offsetRow, 0)
  end
  table['insert'](walls, wallRow)
  table['insert'](floors, floorRow)
  table['insert'](roofs, roofRow)
  table['insert'](offsets, offsetRow)
end

@@ Free quads: corners are [x, y, height]. A banner hangs in the room, a ramp leans on a wall.
quads = [
  {tl = [56, 88, 14], tr = [72, 88, 14], br = [72, 88, 6], bl = [56, 88, 6], texture = BANNER},
  {tl = [100, 20, 8], tr = [100, 36, 8], br = [84, 36, 0], bl = [84, 20, 0], texture = GLASS},
]

Velvo['setSize'](tile)
@@ setMap names the lower plane "roofs": the floor texture goes there, the roof texture above.
Velvo['setMap'](walls, floors, roofs, offsets, offsets, textures, quads)
Velvo['clearLights']()
Velvo['spawnLight'](56, 40, 12, 255, 200, 140, 64)
Velvo['spawnLight'](88, 88, 10, 120, 160, 255, 56)
Velvo['spawnLight'](100, 40, 12, 255, 120, 200, 48)
Velvo['setLightLevel'](0.35, 1)
Velvo['fog'](60, 70, 95)
Velvo['setRenderDistance'](220)
Velvo['setReflection'](0.6)
Velvo['setAccuracy'](1)
Velvo['setPlayerPosition'](24, 24)
Velvo['setPlayerRotation'](0.2)

Metal['spawnWindow'](frameW, frameH, SORREL_GAME_NAME)
@@ The window shows the picture in the top four fifths of its height and the middle four fifths
@@ of its width; the buttons (a tenth of the height square, centred at the given percentages) sit
@@ in the strip below it. Labels are one character: the label size follows the window, and a
@@ longer word would not fit inside its box.
Dedavozu['key']('left', '<', 66, 90)
Dedavozu['key']('up', '^', 74, 90)
Dedavozu['key']('down', 'v', 82, 90)
Dedavozu['key']('right', '>', 90, 90)
Dedavozu['key']('q', 'Q', 10, 90)
font = Font['loadFont']('', 17)
frame = Velvo['createImage'](frameW, frameH, 0, 0, 0, 255)

@@ Walls stop the camera: a step is taken only when it ends in an open cell.
function walk(distance)
  local x, y = Velvo['dontMovePlayer'](distance, true)
  local cx = math['floor'](x / tile) + 1
  local cy = math['floor'](y / tile) + 1
  if layout[cx][cy] == 0
    Velvo['movePlayer'](distance, true)
  end
end

angle = 0.2
workMs = 0
lastInput = Sorrel['getGlobalTime']()
running = true
while running
  Sorrel['getClock']()
  Metal['updateInput']()
  pressed = SORREL_KEY_UP or SORREL_KEY_DOWN or SORREL_KEY_LEFT or SORREL_KEY_RIGHT
  if pressed
    lastInput = Sorrel['getGlobalTime']()
  end
  if SORREL_KEY_UP
    walk(1.5)
  elseif SORREL_KEY_DOWN
    walk(-1.5)
  end
  if SORREL_KEY_LEFT
    angle = angle - 0.06
  elseif SORREL_KEY_RIGHT
    angle = angle + 0.06
  elseif not pressed
    angle = angle + 0.01
  end
  Velvo['setPlayerRotation'](angle)

  Velvo['raycast'](frame)
  text = Font['renderText']('frame ' + workMs + ' ms', font, 255, 255, 255, 255)
  Velvo['blitImage'](frame, text, 4, 2, true, 1, 0)
  Velvo['killImage'](text)
  Metal['renderImage'](frame)
  Metal['forceUpdate']()

  idle = Sorrel['getGlobalTime']() - lastInput
  if Metal['checkClose']() or SORREL_KEY_Q or idle > idleLimit
    running = false
  end
  @@ About 60 frames a second: sleep what is left of the frame.
  workMs = Sorrel['getClock']()
  Sorrel['sleep'](frameMs - workMs)
end
Metal['killWindow']()
Velvo['killImage'](frame)
for i = 2, 7
  Velvo['killImage'](textures[i])
end
Font['killFont'](font)
