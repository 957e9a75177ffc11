#!/usr/bin/env python3
"""Runs sorrelscript, sorrellua and sorrelbrix with their options given as a user would, right and
wrong: the environment variable and every --no-road add up, --only-road keeps its road and the
roads it rides on and is refused beside a list or where the other options leave its road nothing
to run, and an unknown option, an empty road name or list and a road name that is no road's are
refused with the reason before any file is looked at; every refusal exits 2.

    tool_road_options.py --sorrelscript TOOL --sorrellua TOOL --sorrelbrix TOOL
"""
import argparse
import os
import subprocess
import sys
import tempfile

# Each tool's road variable (None: it has no roads), the file suffix and a script printing 3.
TOOLS = {
    "sorrelscript": ("SORREL_ROADS_OFF", ".ss", "print(1 + 2)\n"),
    "sorrellua": ("SORREL_LUA_ROADS_OFF", ".lua", "print(1 + 2)\n"),
    "sorrelbrix": (None, ".rb", "puts(1 + 2)\n"),
}
OUTPUT = "3\n"
# A case's expected standard output: the script's, the usage (--help) or the road names (--roads).
RUNS, HELP, ROADS = "runs", "help", "roads"


def run(tool, args, environment=None, variable=None):
    env = {k: v for k, v in os.environ.items()
           if k not in [var for var, _, _ in TOOLS.values() if var]}
    if environment is not None:
        env[variable] = environment
    return subprocess.run([tool] + args, capture_output=True, text=True, env=env, timeout=120)


def common_cases(name):
    """What every tool does with a bare FILE, --help, unknown options and FILE counts.
    (environment, arguments, exit status, what stderr starts with or stdout holds)"""
    f = "F"  # stands for the script's path, in arguments and as 'F' in messages
    return [
        (None, [f], 0, RUNS),
        (None, ["--help"], 0, HELP),
        (None, ["--tre"], 2, "%s: unknown option '--tre'" % name),
        # Before the count of files, and whatever follows it.
        (None, ["--tre", f], 2, "%s: unknown option '--tre'" % name),
        (None, [f, "--bogus", "other"], 2, "%s: unknown option '--bogus'" % name),
        (None, ["-x", f], 2, "%s: unknown option '-x'" % name),
        (None, [], 2, "%s: no FILE given" % name),
        (None, [f, f], 2, "%s: one FILE only" % name),
    ]


def road_cases(name, variable, roads):
    """The road options both interpreters' tools take."""
    f = "F"
    a, b, c = roads[:3]
    return [
        (a, ["--no-road", b, f], 0, RUNS),
        (a, ["--no-road", b + "," + c, f], 0, RUNS),
        (a, ["--no-road", b, f, "--no-road", c], 0, RUNS),
        ("", [f], 0, RUNS),
        (None, ["--only-road", b, f], 0, RUNS),
        (None, ["--roads"], 0, ROADS),
        (a, ["--only-road", b, f], 2,
         "%s: --only-road cannot be combined with %s=%s" % (name, variable, a)),
        (None, ["--no-road", a, "--only-road", b, f], 2,
         "%s: --only-road cannot be combined with --no-road %s" % (name, a)),
        (None, [f, "--no-road"], 2, "%s: --no-road needs a road name" % name),
        (None, ["--no-road"], 2, "%s: --no-road needs a road name" % name),
        (None, [f, "--only-road"], 2, "%s: --only-road needs a road name" % name),
        (None, ["--only-road", a, "--only-road", b, f], 2,
         "%s: --only-road keeps one road, given twice" % name),
        (a + "x", [f], 2, "%s: no road is named '%sx' (in %s;" % (name, a, variable)),
        # The road name forgotten: the file is read as the name, before the missing file is.
        (None, ["--no-road", f], 2, "%s: no road is named 'F'" % name),
        (None, ["--only-road", f], 2, "%s: no road is named 'F'" % name),
        (None, ["--roads", "--no-road", "bogus"], 2, "%s: no road is named 'bogus'" % name),
        (None, ["--no-road", "", f], 2, "%s: an empty road name in --no-road ''" % name),
        (None, ["--no-road", ",", f], 2, "%s: an empty road name in --no-road ','" % name),
        (None, ["--no-road", a + ",", f], 2,
         "%s: an empty road name in --no-road '%s,'" % (name, a)),
        (",", [f], 2, "%s: an empty road name in %s=','" % (name, variable)),
        (None, ["--only-road", "", f], 2, "%s: an empty road name in --only-road ''" % name),
    ]


def tool_cases(name, roads):
    """Each tool's own table, after the shared ones."""
    f = "F"
    variable = TOOLS[name][0]
    if name == "sorrelbrix":
        return common_cases(name)
    cases = common_cases(name) + road_cases(name, variable, roads)
    if name == "sorrellua":
        return cases + [
            # Its conditions belong to the if routines, which stay on with it.
            (None, ["--only-road", "compiled-conditions", f], 0, RUNS),
        ]
    refused = "sorrelscript: --only-road %s cannot run "
    tree_refusal = refused + ("on the tree-walking executor (--tree): it is a road of the "
                              "bytecode executor alone")
    return cases + [
        (None, ["--only-road", "compiled-multiple-assignment", f], 0, RUNS),
        (None, ["--tree", "--only-road", "compiled-bodies", f], 0, RUNS),
        (None, ["--tree", "--only-road", "fast-evaluator", f], 0, RUNS),
        (None, ["--no-fast", "--only-road", "inline-bodies", f], 0, RUNS),
        (None, ["--tree", "--no-fast", f], 0, RUNS),
        (None, ["--no-fast", "--only-road", "fast-evaluator", f], 2,
         refused % "fast-evaluator" + "with --no-fast, which switches the fast evaluator's "
                                      "records off"),
        (None, ["--only-road", "compiled-loop-bodies", "--no-fast", f], 2,
         refused % "compiled-loop-bodies" + "with --no-fast: it rides on fast-evaluator"),
        (None, ["--tree", "--only-road", "inline-bodies", f], 2, tree_refusal % "inline-bodies"),
        (None, ["--tree", "--only-road", "compiled-multiple-assignment", f], 2,
         tree_refusal % "compiled-multiple-assignment"),
        (None, ["--tree", "--only-road", "bytecode-fast-assignment", f], 2,
         tree_refusal % "bytecode-fast-assignment"),
    ]


def check_tool(name, tool, script):
    variable = TOOLS[name][0]
    roads = []
    if variable:
        listed = run(tool, ["--roads"])
        roads = [line for line in listed.stdout.splitlines() if line]
        if listed.returncode != 0 or len(roads) < 3:
            return ["%s --roads: exit %d, %d roads" % (name, listed.returncode, len(roads))]
    helped = run(tool, ["--help"])
    problems = []
    for environment, args, status, expected in tool_cases(name, roads):
        args = [script if arg == "F" else arg for arg in args]
        expected = expected.replace("'F'", "'%s'" % script)
        done = run(tool, args, environment, variable)
        shown = "%s%s %s" % ("" if environment is None else "%s=%r " % (variable, environment),
                             name, " ".join(repr(arg) if not arg else arg for arg in args))
        wanted = {RUNS: OUTPUT, HELP: helped.stdout, ROADS: "".join(r + "\n" for r in roads)}
        if done.returncode != status:
            problems.append("%s: exit %d, expected %d; stderr: %s"
                            % (shown, done.returncode, status, done.stderr.strip()))
        elif status != 0 and not done.stderr.startswith(expected):
            problems.append("%s: stderr %r does not start with %r" % (shown, done.stderr, expected))
        elif status != 0 and done.stdout:
            problems.append("%s: refused, yet printed %r" % (shown, done.stdout))
        elif status == 0 and done.stdout != wanted[expected]:
            problems.append("%s: printed %r, expected %r" % (shown, done.stdout, wanted[expected]))
    needed = ["usage: %s" % name]
    if variable:
        needed += ["add up", "refused beside", variable, "the roads it rides on"]
    if name == "sorrelscript":
        needed += ["compiled-loop-bodies rides on fast-evaluator, inline-bodies",
                   "--tree or --no-fast leaves nothing to run is refused"]
    if name == "sorrellua":
        needed += ["compiled-conditions rides on statement-routines"]
    for text in needed:
        if text not in helped.stdout:
            problems.append("%s --help does not say %r" % (name, text))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in TOOLS:
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, (_, suffix, text) in TOOLS.items():
            script = os.path.join(tmp, name + suffix)
            with open(script, "w", encoding="utf-8") as f:
                f.write(text)
            problems += check_tool(name, getattr(options, name), script)
    for problem in problems:
        print(problem, file=sys.stderr)
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
