#!/usr/bin/env python3
"""Memory soak: runs the same work at three sizes (N, 2N and 4N rounds), each in a process of its
own, and fits a line through the peak resident memory against the round count. Its slope is what a
round keeps: work a game repeats every frame (tables, closures, coroutines, pcall errors, pattern
caches, the Lua and Ruby bridges, the engine's image, raycast, font, audio, AI, service and window
modules) must keep nothing, so the slope must stay under a fraction of a kilobyte a round. Growth
that is documented behaviour has its own case with its expected slope, and only growth beyond that
fails. A fixed allowance between two sizes would hide a slow leak of a kilobyte a round below a
few thousand rounds; the slope does not depend on how many rounds are run.

    run_soak.py --build build/release [--rounds 2000] [--only NAME,...] [--ignore-expected]

--ignore-expected judges every case against a slope of 0, so a case with known growth must report
GROWS: a check that the soak sees growth of that size at the chosen round count.

Each case is a program with ROUNDS in its text; tools come from the build directory. Peak memory
comes from GNU time (/usr/bin/time), which the tool needs.
"""
import argparse
import os
import subprocess
import sys
import tempfile

# Round counts run for each case, as multiples of --rounds: three points give a slope that one
# noisy run cannot make by itself.
ROUND_MULTIPLES = (1, 2, 4)
# Slope (KB a round) above the expected one that still passes. Cases that keep nothing measure
# within 0.05 KB a round of 0 at the default N (allocator slack and one-off caches move the peak by
# a few hundred KB); one leaked table a round measures 0.9.
SLOPE_ALLOWANCE_KB_PER_ROUND = 0.25

SCRIPT = [
    ("script-tables-strings", "sorrelscript", "ss", """
for i = 1, ROUNDS
  local t = {name: 'n' + toString(i), list: [i, i + 1, 'x' + toString(i)]}
  local s = string['rep']('ab', 50) + toString(i)
  local u = string['upper'](s)
  local parts = []
  for w in string['gmatch'](s, '%a+')
    push(parts, w)
  end
end
print('done')
"""),
    # Tables are reference counted and a table that holds itself is never freed (documented): each
    # round leaves its table behind, a map of three keys with an array of three values.
    ("script-table-self-cycles", "sorrelscript", "ss", """
for i = 1, ROUNDS
  local t = {name: 'n' + toString(i), list: [i, i + 1, 'x' + toString(i)]}
  t['self'] = t
end
print('done')
"""),
    ("script-closures-pcall", "sorrelscript", "ss", """
function maker(k)
  local function inner(v)
    return v + 1
  end
  return inner
end
for i = 1, ROUNDS
  local f = maker(i)
  local ok, e = pcall(error, 'failed ' + toString(i))
  ok, e = pcall(f, 'text')
  local x = f(1)
end
print('done')
"""),
    ("script-patterns", "sorrelscript", "ss", """
for i = 1, ROUNDS
  local p = '(%d+)x' + toString(i % 5000)
  local a = string['find']('12x' + toString(i % 5000), p)
  local r = 're:a(b+)' + toString(i % 5000)
  local b = string['gsub']('abbb' + toString(i % 5000), r, 'z')
  local c = string['match']('xyz' + toString(i), '/Y' + toString(i) + '/i')
end
print('done')
"""),
    ("script-coroutines", "sorrelscript", "ss", """
n = 0
decay function worker(k)
  n += k
  n -= k
end
decay function failing(k)
  local ok, e = pcall(error, 'worker ' + toString(k))
end
for i = 1, ROUNDS
  worker(i)
  failing(i)
end
print('done')
"""),
    ("script-load", "sorrelscript", "ss", """
for i = 1, ROUNDS
  local f = load('return ' + toString(i) + ' + 1')
  local v = f()
  local ok, e = pcall(load, 'x = = ' + toString(i))
end
print('done')
"""),
    ("bridge-lua-ruby", "bridge_script", "ss", """
for i = 1, ROUNDS
  local a = Lua['runScript']('local t = {} for j = 1, 20 do t[j] = tostring(j) end return #t')
  local ok, e = pcall(Lua['runScript'], 'error("x' + toString(i) + '")')
  local b = Ruby['runScript']('a = [1, 2, 3]\\nreturn len(a)')
  ok, e = pcall(Ruby['runScript'], 'raise "y' + toString(i) + '"')
  Lua['setVar']('v', [i, 'x'])
  local c = Lua['getVar']('v')
  local code = Lua['compileBytecode']('return ' + toString(i % 100))
  local d = Lua['runBytecode'](code)
end
print('done')
"""),
]

LUA = [
    ("lua-closures-cycles", "sorrellua", "lua", """
for i = 1, ROUNDS do
  local t = {}
  local u = {t = t}
  t.u = u
  t.f = function() return t, u end
  u.g = function() return t.f end
  local s = string.rep("ab", 40) .. i
  for w in string.gmatch(s, "%a+") do local x = w .. "!" end
  local ok, e = pcall(error, "failed " .. i)
  local p = string.gsub(s, "(a)(b)", "%2%1")
  local q = string.find(s, "b" .. (i % 3000))
end
print("done")
"""),
    ("lua-patterns-format", "sorrellua", "lua", """
for i = 1, ROUNDS do
  local pattern = "(%d+)-" .. (i % 5000)
  local a = string.match("12-" .. (i % 5000), pattern)
  local b = string.format("%d %s %d", i, "x", i)
  local c = table.concat({a, b}, ",")
  local ok, e = pcall(string.rep)
end
print("done")
"""),
]

RUBY = [
    ("ruby-maps-strings", "sorrelbrix", "rb", """
def build(i)
  h = map_new()
  table_set(h, "k" + i, i)
  s = ""
  j = 0
  while j < 10 do
    s = s + j
    j = j + 1
  end
  return [i, s, h]
end
i = 0
while i < ROUNDS do
  v = build(i)
  r = pcall(load, "x = = " + i, "chunk")
  i = i + 1
end
puts("done")
"""),
]


# Engine modules a game calls every frame, run by the SorrelDawn program itself under Qt's offscreen
# platform. FONT and TYPE1 stand for fonts Debian installs (fonts-dejavu-core, fonts-urw-base35).
ENGINE = [
    ("engine-velvo-images", "engine", "ss", """
for i = 1, ROUNDS
  local a = Velvo['createImage'](16 + i % 7, 9 + i % 5, i, 2 * i, 3 * i, 255)
  local b = Velvo['createImage'](8, 8, 255, 0, 0, 128)
  Velvo['blitImage'](a, b, i % 5, 1, true, 1.5, i % 360)
  Velvo['modifyImage'](a, i % 8, 10, 20, 30, 40)
  Velvo['mirrorImage'](a, i % 2 == 0)
  Velvo['bilinear'](b, 1.5)
  Velvo['trimImage'](a, 6, 4)
  Velvo['dither'](a, 3, i % 2 == 0)
  Velvo['insertReflection'](a, b)
  local c = Velvo['createImage'](12, 12, 0, 0, 0, 255)
  Velvo['skew'](b, c, 0, 0, 11, 1, 1, 11, 10, 10)
  local w, h = Velvo['imageSize'](a)
  local ok = Velvo['checkImage'](c)
  Velvo['killImage'](a)
  Velvo['killImage'](b)
  Velvo['killImage'](c)
  Velvo['killImage'](c)
end
print('done')
"""),
    ("engine-velvo-files", "engine", "ss", """
for i = 1, ROUNDS
  local a = Velvo['createImage'](20, 10 + i % 4, i, 0, 0, 255)
  Velvo['saveImage']('soak.png', a)
  Velvo['saveVelvoImage'](a, 'soak.vmg')
  local p, h, w = Velvo['loadPNG']('soak.png')
  local v, vw, vh = Velvo['loadVelvoImage']('soak.vmg')
  local ok, e = pcall(Velvo['loadPNG'], 'missing' + toString(i) + '.png')
  local m = Velvo['loadVelvoImage']('.')
  Velvo['killImage'](a)
  Velvo['killImage'](p)
  Velvo['killImage'](v)
end
print('done')
"""),
    ("engine-velvo-raycast", "engine", "ss", """
wall = Velvo['createImage'](8, 8, 150, 80, 60, 255)
glass = Velvo['createImage'](8, 8, 120, 200, 255, 110)
textures = [nil, wall, glass]
walls = []
planes = []
offsets = []
for x = 1, 6
  local w = []
  local p = []
  local o = []
  for y = 1, 6
    if x == 1 or y == 1 or x == 6 or y == 6
      table['insert'](w, 1)
    else
      table['insert'](w, 0)
    end
    table['insert'](p, 1)
    table['insert'](o, 0)
  end
  table['insert'](walls, w)
  table['insert'](planes, p)
  table['insert'](offsets, o)
end
Velvo['setSize'](16)
Velvo['threads'](2)
Velvo['setPlayerPosition'](40, 40)
frame = Velvo['createImage'](48, 27, 0, 0, 0, 255)
for i = 1, ROUNDS
  if i % 50 == 1
    local h = 4 + i % 7
    local pane = {tl = [30, 30, h], tr = [50, 30, h], br = [50, 30, 0], bl = [30, 30, 0]}
    pane['texture'] = 2
    local quads = [pane]
    Velvo['setMap'](walls, planes, planes, offsets, offsets, textures, quads)
  end
  if i % 3 == 0
    Velvo['clearLights']()
    Velvo['spawnLight'](20 + i % 40, 40, 10, 255, 220, 180, 48)
  end
  Velvo['setPlayerRotation'](i * 0.01)
  Velvo['raycast'](frame)
end
Velvo['killImage'](frame)
print('done')
"""),
    ("engine-kiln", "engine", "ss", """
quad = {tl: [0, 0, 0], tr: [10, 0, 0], br: [10, 10, 0], bl: [0, 10, 0]}
for i = 1, ROUNDS
  local v = Kiln['visible'](0, i % 10, 0, 5, i % 360, 60)
  local h = Kiln['height'](quad, 5, 5)
  local x, y, z = Kiln['centre']([quad, quad])
  local ok, e = pcall(Kiln['contains'], [quad], 1, 1, 1)
end
print('done')
"""),
    ("engine-font-text", "engine", "ss", """
font = Font['loadFont']('FONT', 12)
for i = 1, ROUNDS
  Font['resizeFont'](font, 8 + i % 40)
  local image = Font['renderText']('round ' + toString(i) + string['char'](192 + i % 300), font, 255, 255, 255, 255)
  Velvo['killImage'](image)
end
Font['killFont'](font)
print('done')
"""),
    ("engine-font-open-free", "engine", "ss", """
for i = 1, ROUNDS
  local font = Font['loadFont']('FONT', 10 + i % 20)
  local t1 = Font['loadFont']('TYPE1', 10 + i % 20)
  local image = Font['renderText']('Ab' + toString(i), font, 0, 0, 0, 255)
  local other = Font['renderText']('Cd' + toString(i), t1, 0, 0, 0, 255)
  Velvo['killImage'](image)
  Velvo['killImage'](other)
  Font['killFont'](font)
  Font['killFont'](t1)
  @@ A missing file still gives a font (the fallback family), which lives until it is killed.
  local none = Font['loadFont']('missing' + toString(i) + '.ttf', 12)
  Font['killFont'](none)
end
print('done')
"""),
    ("engine-audio", "engine", "ss", """
for i = 1, ROUNDS
  local t = Audio['form'](200 + i % 400, 30, 'sine', 'both')
  local u = Audio['form'](300, 20, 'square', 'left')
  Audio['add'](t, u, 5)
  Audio['trim'](t, 2, 25)
  Audio['pitch'](u, 1.5)
  Audio['speed'](u, 0.75)
  Audio['save'](t, 'soak.wav')
  local o, ok = Audio['open']('soak.wav')
  local f = Audio['findFrequency'](t, 200 + i % 400)
  Audio['free'](t)
  Audio['free'](u)
  Audio['free'](o)
  local m, missing = Audio['open']('missing' + toString(i) + '.wav')
end
print('done')
"""),
    ("engine-ai", "engine", "ss", """
for i = 1, ROUNDS
  local text, model = AI['generate']('ab', 'train.txt', false, false, nil, false, nil, 20, nil, 1 + i % 3)
  local again = AI['generate']('b' + toString(i), nil, false, true, model, false, nil, 20)
  local more = AI['generateText'](nil, model, 15, nil, 1)
  AI['saveModel'](model, 'soak.model')
  local back = AI['loadModel']('soak.model')
  if i % 20 == 0
    local job = AI['generateAsync'](nil, 'train.txt', false, false, nil, false, nil, 10)
    local done = false
    while not done
      done = AI['checkJob'](job)
    end
  end
  local d, s, t, m, e = AI['checkJob'](100000 + i)
end
print('done')
"""),
    ("engine-sorrel-services", "engine", "ss", """
for i = 1, ROUNDS
  local g = Sorrel['getGlobalTime']()
  local c = Sorrel['getClock']()
  Sorrel['setVar']('soakValue' + toString(i % 50), i, 0)
  local v = Sorrel['getVar']('soakValue' + toString(i % 50))
  Sorrel['runScript']('soakScratch = ' + toString(i) + ' + 1')
  local ok, e = pcall(Sorrel['runScript'], 'x = = ' + toString(i))
  Sorrel['clearButtons']()
  Sorrel['pushButton'](0, 10, 0, 10, i)
  local b = Sorrel['checkButton'](5, 5)
  local sum = Sorrel['checksum']('text ' + toString(i))
  local ok2, e2 = pcall(Sorrel['readFile'], 'missing' + toString(i))
end
print('done')
"""),
    ("engine-window-buttons", "engine", "ss", """
for i = 1, ROUNDS
  Dedavozu['key']('a', 'A' + toString(i), i % 100, 50)
  Dedavozu['key']('SORREL_KEY_Enter', 'OK', 50, 90)
end
Metal['spawnWindow'](320, 200, 'soak')
frame = Velvo['createImage'](320, 200, 10, 20, 30, 255)
for i = 1, ROUNDS
  Metal['setTitle']('soak ' + toString(i))
  Metal['clearBuffer'](i, 0, 0)
  Metal['renderImage'](frame)
  Metal['updateInput']()
  Metal['forceUpdate']()
  Dedavozu['key']('b', 'B', i % 100, 10)
  Metal['setTouchBarButton'](1, 'label ' + toString(i))
  if i % 10 == 0
    local shot = Metal['getWindow']()
    Velvo['killImage'](shot)
  end
  local closing = Metal['checkClose']()
end
Metal['killWindow']()
print('done')
"""),
]

CASES = SCRIPT + LUA + RUBY + ENGINE

# Growth that is documented behaviour, in KB a round: what one round leaves behind, as measured on
# a release build (the table, its three keys, the array and the strings).
EXPECTED_KB_PER_ROUND = {
    "script-table-self-cycles": 0.9,
}

TIME = "/usr/bin/time"

TOOL_PATHS = {
    "sorrelscript": "tools/sorrelscript/sorrelscript",
    "sorrellua": "tools/sorrellua/sorrellua",
    "sorrelbrix": "tools/sorrelbrix/sorrelbrix",
    "bridge_script": "tests/bridge/bridge_script",
    "engine": "bin/SorrelDawn",
}

# What the engine's AI cases learn from, in their working folder.
TRAINING_TEXT = "the cat sat on the mat; the rat ate the hat\n" * 4

# Stand-ins the engine cases name, filled with fonts the machine has.
FONT_FILES = {
    "FONT": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "TYPE1": "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1",
}


def engine_layout(tool, directory):
    """The program finds its start script at <argument zero's directory>/../Resources/lua.ss: a link
    named like the program in a game folder stands in for an installed copy."""
    game = os.path.join(directory, "game")
    os.makedirs(os.path.join(game, "bin"), exist_ok=True)
    os.makedirs(os.path.join(game, "Resources"), exist_ok=True)
    link = os.path.join(game, "bin", "SorrelDawn")
    if not os.path.lexists(link):
        os.symlink(os.path.abspath(tool), link)
    return link, os.path.join(game, "Resources", "lua.ss")


def run_case(tool, text, suffix, rounds, directory):
    text = text.replace("ROUNDS", str(rounds))
    command = [tool]
    path = os.path.join(directory, "soak." + suffix)
    env = dict(os.environ)
    if tool.endswith("SorrelDawn"):
        command[0], path = engine_layout(tool, directory)
        with open(os.path.join(directory, "train.txt"), "w", encoding="utf-8") as f:
            f.write(TRAINING_TEXT)
        env["QT_QPA_PLATFORM"] = "offscreen"
        for name, font in FONT_FILES.items():
            text = text.replace("'" + name + "'", "'" + font + "'")
    else:
        command.append(path)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    # GNU time reports the tool's own peak: a child forked from this Python process would start
    # its peak at the interpreter's size and hide anything below it.
    report = os.path.join(directory, "peak")
    proc = subprocess.run([TIME, "-f", "%M", "-o", report] + command, capture_output=True,
                          cwd=directory, env=env)
    with open(report, encoding="utf-8") as f:
        kb = int(f.read().split()[-1])
    return (proc.returncode, proc.stdout.decode(errors="replace"),
            proc.stderr.decode(errors="replace"), kb)


def slope(points):
    """Least-squares slope of peak KB against rounds."""
    n = len(points)
    mean_x = sum(x for x, _ in points) / n
    mean_y = sum(y for _, y in points) / n
    spread = sum((x - mean_x) ** 2 for x, _ in points)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / spread


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rounds", type=int, default=2000)
    parser.add_argument("--only", default="")
    parser.add_argument("--ignore-expected", action="store_true")
    args = parser.parse_args()
    only = set(filter(None, args.only.split(",")))
    failures = 0
    for name, tool_name, suffix, text in CASES:
        if only and name not in only:
            continue
        # Absolute: each case runs in a temporary working folder.
        tool = os.path.abspath(os.path.join(args.build, TOOL_PATHS[tool_name]))
        if not os.path.exists(tool):
            print(f"{name}: skipped, {tool} not built")
            continue
        points = []
        with tempfile.TemporaryDirectory() as directory:
            for multiple in ROUND_MULTIPLES:
                rounds = multiple * args.rounds
                code, out, err, kb = run_case(tool, text, suffix, rounds, directory)
                if code != 0 or "done" not in out:
                    print(f"{name}: failed at {rounds} rounds (exit {code}): {err.strip()[:300]}")
                    failures += 1
                    break
                points.append((rounds, kb))
        if len(points) != len(ROUND_MULTIPLES):
            continue
        expected = 0.0 if args.ignore_expected else EXPECTED_KB_PER_ROUND.get(name, 0.0)
        per_round = slope(points)
        if per_round > expected + SLOPE_ALLOWANCE_KB_PER_ROUND:
            verdict = "GROWS"
        else:
            verdict = "grows as documented" if expected else "levels off"
        if verdict == "GROWS":
            failures += 1
        peaks = ", ".join(f"{kb} KB at {rounds}" for rounds, kb in points)
        known = f" (expected {expected:.2f})" if expected else ""
        print(f"{name}: peak {peaks} rounds; {per_round:.3f} KB a round{known}: {verdict}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
