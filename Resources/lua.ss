@@ The bundled start script: opens the window, shows a few frames of text, reacts to keys and to
@@ close requests, and ends after a few seconds. Space changes the text; Q or closing ends it.
Metal['spawnWindow'](SORREL_SCREEN_X, SORREL_SCREEN_Y, SORREL_GAME_NAME)
Metal['clearBuffer'](16, 24, 48)
Dedavozu['key']('space', 'Space', 88, 82)
Dedavozu['key']('q', 'Quit', 12, 82)
font = Font['loadFont']('', 36)
title = Font['renderText']('SorrelDawn', font, 255, 230, 160, 255)
held = Font['renderText']('Space held', font, 140, 220, 255, 255)
seconds = 5000
frame = 0
running = true
while running
  Sorrel['getClock']()
  Metal['updateInput']()
  if SORREL_KEY_SPACE
    Metal['renderImage'](held)
  else
    Metal['renderImage'](title)
  end
  Metal['forceUpdate']()
  frame = frame + 1
  if Metal['checkClose']() or SORREL_KEY_Q or Sorrel['getGlobalTime']() > seconds
    running = false
  end
  @@ About 30 frames a second: sleep what is left of the frame's 33 ms.
  Sorrel['sleep'](33 - Sorrel['getClock']())
end
Metal['killWindow']()
Velvo['killImage'](title)
Velvo['killImage'](held)
Font['killFont'](font)
