@@ Frame logic: 2,000 entities, each a table with position and velocity, moved with bounds checks
@@ for 300 frames.
entities = []
for i = 1, 2000
  push(entities, {'x': i * 37 % 640, 'y': i * 91 % 480, 'vx': i % 7 - 3, 'vy': i % 5 - 2})
end
function update(e)
  e['x'] += e['vx']
  e['y'] += e['vy']
  if e['x'] < 0 or e['x'] > 640
    e['vx'] = -e['vx']
  end
  if e['y'] < 0 or e['y'] > 480
    e['vy'] = -e['vy']
  end
end
for frame = 1, 300
  for i = 1, 2000
    update(entities[i])
  end
end
sx = 0
sy = 0
for i = 1, 2000
  sx += entities[i]['x']
  sy += entities[i]['y']
end
print(sx, sy)
