@@ End-to-end start script: one call into each module, then a fixed camera path rendered into the
@@ window, captured and saved. The driver checks the printed lines and compares the capture.

@@ Audio: a tone written to a file the driver measures.
tone = Audio['form'](440, 250, 'sine', 'both')
print('audio saved ' + Audio['save'](tone, 'tone.wav'))
Audio['free'](tone)

@@ AI: a background job trained on the driver's text, where every character has one successor.
job = AI['generateAsync'](nil, 'train.txt', false, false, nil, false, nil, 12)
done = false
while not done
  done, success, text = AI['checkJob'](job)
  if not done
    Sorrel['sleep'](5)
  end
end
print('ai ' + success + ' ' + text)

print('lua ' + Lua['runScript']('local t = {} for i = 1, 4 do t[#t + 1] = i * i end return table.concat(t, ",")'))
print('ruby ' + Ruby['runScript']('def fib(n)\n  if n < 2 then return n end\n  return fib(n - 1) + fib(n - 2)\nend\nreturn fib(15)'))

@@ The world: a 6 x 6 room, bricks around, a glass and a mirror block, a floor and a roof.
function solid(r, g, b, a)
  return Velvo['createImage'](16, 16, r, g, b, a)
end
function paint(target, x, y, w, h, r, g, b)
  local patch = Velvo['createImage'](w, h, r, g, b, 255)
  Velvo['blitImage'](target, patch, x, y, false, 1, 0)
  Velvo['killImage'](patch)
end
wall = solid(90, 40, 30, 255)
paint(wall, 0, 0, 7, 7, 170, 80, 55)
paint(wall, 8, 8, 7, 7, 170, 80, 55)
floor = solid(70, 70, 80, 255)
paint(floor, 0, 0, 8, 8, 120, 120, 130)
roof = solid(40, 60, 40, 255)
glass = solid(120, 200, 255, 110)
mirror = solid(200, 200, 215, 255)
shine = solid(255, 255, 255, 255)
Velvo['insertReflection'](mirror, shine)
banner = solid(230, 190, 40, 255)
paint(banner, 4, 4, 8, 8, 200, 60, 40)
textures = [nil, wall, floor, roof, glass, mirror, banner]
layout = [
  [1, 1, 1, 1, 1, 1],
  [1, 0, 0, 0, 0, 1],
  [1, 0, 4, 0, 0, 1],
  [1, 0, 0, 0, 5, 1],
  [1, 0, 0, 0, 0, 1],
  [1, 1, 1, 1, 1, 1],
]
floors = []
roofs = []
offsets = []
for x = 1, 6
  table['insert'](floors, [2, 2, 2, 2, 2, 2])
  table['insert'](roofs, [0, 3, 3, 3, 3, 0])
  table['insert'](offsets, [0, 0, 0, 0, 0, 0])
end
quads = [
  {tl = [40, 56, 13], tr = [56, 56, 13], br = [56, 56, 5], bl = [40, 56, 5], texture = 6},
]
Velvo['setSize'](16)
Velvo['setMap'](layout, floors, roofs, offsets, offsets, textures, quads)
Velvo['spawnLight'](24, 24, 12, 255, 200, 140, 48)
Velvo['spawnLight'](72, 72, 10, 120, 160, 255, 48)
Velvo['setLightLevel'](0.25, 1)
Velvo['fog'](60, 70, 95)
Velvo['setRenderDistance'](100)
Velvo['setReflection'](0.6)
Velvo['setAccuracy'](1)

@@ The capture goes through the real window: render along a fixed path, then read it back.
Metal['spawnWindow'](160, 90, 'SorrelDawn end to end')
frame = Velvo['createImage'](160, 90, 0, 0, 0, 255)
font = Font['loadFont']('', 12)
label = Font['renderText']('SorrelDawn', font, 255, 255, 255, 255)
w, h = Velvo['imageSize'](label)
print('font ' + (w > 0 and h > 0))
frames = 8
for i = 1, frames
  Velvo['setPlayerPosition'](18 + i, 20)
  Velvo['setPlayerRotation'](0.6 + i * 0.02)
  Velvo['raycast'](frame)
  Metal['renderImage'](frame)
  Metal['forceUpdate']()
end
shot = Metal['getWindow']()
cw, ch = Velvo['imageSize'](shot)
print('capture ' + (cw > 0 and ch > 0))
Velvo['saveImage']('capture.png', shot)
Metal['killWindow']()
print('frames ' + frames)
