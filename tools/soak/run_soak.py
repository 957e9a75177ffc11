#!/usr/bin/env python3
"""Memory soak: runs the same work N and 4N times in one process and fails when the peak resident
memory of the longer run is more than a little above the shorter one's. Work a game repeats every
frame (tables, closures, coroutines, pcall errors, pattern caches, the Lua and Ruby bridges) must
level off: anything that keeps a record per round grows with the round count.

    run_soak.py --build build/release [--rounds 2000] [--only NAME,...]

Each case is a program with ROUNDS in its text; tools come from the build directory. Peak memory
comes from GNU time (/usr/bin/time), which the tool needs.
"""
import argparse
import os
import subprocess
import sys
import tempfile

# Allowed peak growth from N to 4N rounds: allocator slack and one-off caches filling up, far
# below what a record kept per round makes (thousands of rounds of tables, texts or frames).
GROWTH_ALLOWANCE_KB = 6 * 1024
GROWTH_ALLOWANCE_SHARE = 0.10

SCRIPT = [
    ("script-tables-strings", "sorrelscript", "ss", """
for i = 1, ROUNDS
  local t = {name: 'n' + toString(i), list: [i, i + 1, 'x' + toString(i)]}
  t['self'] = t
  local s = string['rep']('ab', 50) + toString(i)
  local u = string['upper'](s)
  local parts = []
  for w in string['gmatch'](s, '%a+')
    push(parts, w)
  end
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

CASES = SCRIPT + LUA + RUBY

TIME = "/usr/bin/time"

TOOL_PATHS = {
    "sorrelscript": "tools/sorrelscript/sorrelscript",
    "sorrellua": "tools/sorrellua/sorrellua",
    "sorrelbrix": "tools/sorrelbrix/sorrelbrix",
    "bridge_script": "tests/bridge/bridge_script",
}


def run_case(tool, text, suffix, rounds, directory):
    path = os.path.join(directory, "soak." + suffix)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace("ROUNDS", str(rounds)))
    # GNU time reports the tool's own peak: a child forked from this Python process would start
    # its peak at the interpreter's size and hide anything below it.
    report = os.path.join(directory, "peak")
    proc = subprocess.run([TIME, "-f", "%M", "-o", report, tool, path], capture_output=True)
    with open(report, encoding="utf-8") as f:
        kb = int(f.read().split()[-1])
    return (proc.returncode, proc.stdout.decode(errors="replace"),
            proc.stderr.decode(errors="replace"), kb)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rounds", type=int, default=2000)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    only = set(filter(None, args.only.split(",")))
    failures = 0
    for name, tool_name, suffix, text in CASES:
        if only and name not in only:
            continue
        tool = os.path.join(args.build, TOOL_PATHS[tool_name])
        if not os.path.exists(tool):
            print(f"{name}: skipped, {tool} not built")
            continue
        results = []
        with tempfile.TemporaryDirectory() as directory:
            for rounds in (args.rounds, 4 * args.rounds):
                code, out, err, kb = run_case(tool, text, suffix, rounds, directory)
                if code != 0 or "done" not in out:
                    print(f"{name}: failed at {rounds} rounds (exit {code}): {err.strip()[:300]}")
                    failures += 1
                    break
                results.append(kb)
        if len(results) != 2:
            continue
        small, large = results
        allowed = max(GROWTH_ALLOWANCE_KB, int(small * GROWTH_ALLOWANCE_SHARE))
        verdict = "levels off" if large - small <= allowed else "GROWS"
        if verdict == "GROWS":
            failures += 1
        print(f"{name}: peak {small} KB at {args.rounds} rounds, {large} KB at {4 * args.rounds}: {verdict}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
