@@ A first game: arrow keys move the square, Q ends the game.
W = 320
H = 180
SIZE = 16
Metal['spawnWindow'](W, H, 'First game')
frame = Velvo['createImage'](W, H, 20, 30, 60, 255)
player = Velvo['createImage'](SIZE, SIZE, 240, 200, 40, 255)
@@ An empty font path picks the default font; the label is an image like any other.
font = Font['loadFont']('', 14)
label = Font['renderText']('Arrow keys move, Q quits', font, 255, 255, 255, 255)

x = (W - SIZE) \ 2
y = (H - SIZE) \ 2
speed = 3
lastInput = Sorrel['getGlobalTime']()
running = true
while running
  Sorrel['getClock']()
  @@ Input globals are refreshed here; new key events arrive with forceUpdate below.
  Metal['updateInput']()
  if SORREL_KEY_LEFT
    x -= speed
  end
  if SORREL_KEY_RIGHT
    x += speed
  end
  if SORREL_KEY_UP
    y -= speed
  end
  if SORREL_KEY_DOWN
    y += speed
  end
  if SORREL_KEY_LEFT or SORREL_KEY_RIGHT or SORREL_KEY_UP or SORREL_KEY_DOWN
    lastInput = Sorrel['getGlobalTime']()
  end
  x = math['max'](0, math['min'](W - SIZE, x))
  y = math['max'](0, math['min'](H - SIZE, y))

  @@ Draw: fill the frame, put the square and the label on it, show it.
  Velvo['modifyImage'](frame, SORREL_COLOUR_FILL, 20, 30, 60, 255)
  Velvo['blitImage'](frame, player, x, y, false, 1, 0)
  Velvo['blitImage'](frame, label, 4, 4, true, 1, 0)
  Metal['renderImage'](frame)
  Metal['forceUpdate']()

  idle = Sorrel['getGlobalTime']() - lastInput
  if SORREL_KEY_Q or Metal['checkClose']() or idle > 4000
    running = false
  end
  @@ About 60 frames a second: sleep what is left of 16 ms.
  Sorrel['sleep'](16 - Sorrel['getClock']())
end
Metal['killWindow']()
Velvo['killImage'](label)
Velvo['killImage'](player)
Velvo['killImage'](frame)
Font['killFont'](font)
print('bye') @@ expect: bye
