#!/usr/bin/env python3
"""Runs sorrelscript and sorrellua with their road options combined as a user would: the
environment variable and every --no-road add up, --only-road beside either is refused with the
reason, and an option without its road name says so; every refusal exits 2.

    tool_road_options.py --sorrelscript TOOL --sorrellua TOOL
"""
import argparse
import os
import subprocess
import sys
import tempfile

TOOLS = {"sorrelscript": ("SORREL_ROADS_OFF", ".ss"), "sorrellua": ("SORREL_LUA_ROADS_OFF", ".lua")}
# A script both languages read alike, and what it prints.
SCRIPT, OUTPUT = "print(1 + 2)\n", "3\n"


def run(tool, args, environment=None, variable=None):
    env = {k: v for k, v in os.environ.items() if k not in [var for var, _ in TOOLS.values()]}
    if environment is not None:
        env[variable] = environment
    return subprocess.run([tool] + args, capture_output=True, text=True, env=env, timeout=120)


def check_tool(name, tool, script):
    variable = TOOLS[name][0]
    listed = run(tool, ["--roads"])
    roads = [line for line in listed.stdout.splitlines() if line]
    if listed.returncode != 0 or len(roads) < 3:
        return ["%s --roads: exit %d, %d roads" % (name, listed.returncode, len(roads))]
    a, b, c = roads[:3]
    # (environment, arguments, exit status, text standard error must hold; None: runs the script)
    cases = [
        (a, ["--no-road", b, script], 0, None),
        (a + ",", ["--no-road", b + "," + c, script], 0, None),
        (a, ["--no-road", b, script, "--no-road", c], 0, None),
        (None, ["--only-road", b, script], 0, None),
        (None, ["--help"], 0, None),
        (a, ["--only-road", b, script], 2,
         "%s: --only-road cannot be combined with %s=%s" % (name, variable, a)),
        (None, ["--no-road", a, "--only-road", b, script], 2,
         "%s: --only-road cannot be combined with --no-road %s" % (name, a)),
        (None, [script, "--no-road"], 2, "%s: --no-road needs a road name" % name),
        (None, ["--no-road"], 2, "%s: --no-road needs a road name" % name),
        (None, [script, "--only-road"], 2, "%s: --only-road needs a road name" % name),
        (None, ["--only-road", a, "--only-road", b, script], 2,
         "%s: --only-road keeps one road, given twice" % name),
        (a + "x", [script], 2, "%s: no road is named '%sx' (in %s;" % (name, a, variable)),
        (None, [], 2, "%s: no FILE given" % name),
    ]
    problems = []
    for environment, args, status, message in cases:
        done = run(tool, args, environment, variable)
        shown = "%s%s %s" % ("" if environment is None else variable + "=" + environment + " ",
                             name, " ".join(args))
        if done.returncode != status:
            problems.append("%s: exit %d, expected %d; stderr: %s"
                            % (shown, done.returncode, status, done.stderr.strip()))
        elif message is not None and not done.stderr.startswith(message):
            problems.append("%s: stderr %r does not start with %r" % (shown, done.stderr, message))
        elif status == 0 and args != ["--help"] and done.stdout != OUTPUT:
            problems.append("%s: printed %r, expected %r" % (shown, done.stdout, OUTPUT))
    helped = run(tool, ["--help"])
    for needed in ("add up", "refused beside", variable):
        if needed not in helped.stdout:
            problems.append("%s --help does not say %r" % (name, needed))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sorrelscript", required=True)
    parser.add_argument("--sorrellua", required=True)
    options = parser.parse_args()
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        for name in TOOLS:
            tool = getattr(options, name)
            script = os.path.join(tmp, name + TOOLS[name][1])
            with open(script, "w", encoding="utf-8") as f:
                f.write(SCRIPT)
            problems += check_tool(name, tool, script)
    for problem in problems:
        print(problem, file=sys.stderr)
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
