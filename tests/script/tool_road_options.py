#!/usr/bin/env python3
"""Runs sorrelscript, sorrelscript-tree, sorrellua and sorrelbrix with their options given as a
user would, right and wrong: the environment variable and every --no-road add up, --only-road
keeps its road and the roads it rides on and is refused beside a list or where the other options
or the executor leave its road nothing to run in the file, and an unknown option, a road name left
out, an empty road name or list and a road name that is no road's are refused with the reason
before any file is looked at; every refusal exits 2 and names the tool that refused. sorrellua's
exit status follows os.exit, and is 0 for a negative status.

    tool_road_options.py --sorrelscript TOOL --sorrelscript-tree TOOL --sorrellua TOOL
                         --sorrelbrix TOOL
"""
import argparse
import os
import subprocess
import sys
import tempfile

# Each tool's road variable (None: it has no roads), the file suffix and a script printing 3.
TOOLS = {
    "sorrelscript": ("SORREL_ROADS_OFF", ".ss", "print(1 + 2)\n"),
    "sorrelscript-tree": ("SORREL_ROADS_OFF", ".ss", "print(1 + 2)\n"),
    "sorrellua": ("SORREL_LUA_ROADS_OFF", ".lua", "print(1 + 2)\n"),
    "sorrelbrix": (None, ".rb", "puts(1 + 2)\n"),
}
OUTPUT = "3\n"
# More scripts printing 3, by the letter that stands for each in a case's arguments (F is the
# tool's own above): one that declares a coroutine, one that loads a chunk.
SCRIPT_SCRIPTS = {
    "C": "decay function later()\n  x = 1\nend\nlater()\nprint(1 + 2)\n",
    "L": "f = load('for i = 1, 2\\n  x = i\\nend\\nprint(1 + x)')\nf()\n",
}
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
        # An option where the name belongs: the name left out is the fault, not the option.
        (None, ["--no-road", "-x", f], 2,
         "%s: --no-road needs a road name, and no road name starts with '-' as '-x' does" % name),
        (None, ["--only-road", "--tre", f], 2, "%s: --only-road needs a road name" % name),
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
    refused = name + ": --only-road %s cannot run "
    # sorrelscript-tree runs nothing but the tree walker: its messages name no --tree.
    tree = ["--tree"] if name == "sorrelscript" else []
    walker = ("the tree-walking executor (--tree)" if tree
              else "the tree-walking executor, which sorrelscript-tree runs on")
    tree_refusal = refused + "on " + walker + ": it is a road of the bytecode executor alone"
    # The tree walker reads records only in coroutine turns (C) and runs loaded chunks (L) on the
    # bytecode executor; in a file with neither (F) the roads of records have nothing to run.
    record_refusal = refused + ("on " + walker + ": it is a road of fast records, which the tree "
                                "walker reads only in coroutine turns, and the file declares no "
                                "decay function and loads no chunk")
    cases += [
        (None, tree + ["--only-road", "compiled-bodies", f], 0, RUNS),
        (None, tree + ["--no-fast", f], 0, RUNS),
        (None, tree + ["--only-road", "fast-evaluator", "C"], 0, RUNS),
        (None, tree + ["--only-road", "inline-multiple-assignment", "C"], 0, RUNS),
        (None, tree + ["--only-road", "fast-evaluator", "L"], 0, RUNS),
        (None, tree + ["--only-road", "bytecode-fast-assignment", "L"], 0, RUNS),
        (None, tree + ["--only-road", "inline-bodies", "L"], 2, tree_refusal % "inline-bodies"),
        (None, tree + ["--only-road", "fast-evaluator", f], 2, record_refusal % "fast-evaluator"),
        (None, tree + ["--only-road", "inline-multiple-assignment", f], 2,
         record_refusal % "inline-multiple-assignment"),
        (None, tree + ["--only-road", "inline-bodies", f], 2, tree_refusal % "inline-bodies"),
        (None, tree + ["--only-road", "inline-bodies", "C"], 2, tree_refusal % "inline-bodies"),
        (None, tree + ["--only-road", "compiled-multiple-assignment", f], 2,
         tree_refusal % "compiled-multiple-assignment"),
        (None, tree + ["--only-road", "bytecode-fast-assignment", f], 2,
         tree_refusal % "bytecode-fast-assignment"),
    ]
    if tree:
        cases += [
            (None, ["--only-road", "compiled-multiple-assignment", f], 0, RUNS),
            (None, ["--only-road", "fast-evaluator", f], 0, RUNS),
            (None, ["--no-fast", "--only-road", "inline-bodies", f], 0, RUNS),
            (None, ["--no-fast", "--only-road", "fast-evaluator", f], 2,
             refused % "fast-evaluator" + "with --no-fast, which switches the fast evaluator's "
                                          "records off"),
            (None, ["--only-road", "compiled-loop-bodies", "--no-fast", f], 2,
             refused % "compiled-loop-bodies" + "with --no-fast: it rides on fast-evaluator"),
        ]
    return cases


# sorrellua's exit status by how the script ends: os.exit's status, 0 for a negative one (which
# gives no exit code), 1 after an error. (script, exit status)
LUA_EXITS = [
    ("print(1)\n", 0),
    ("os.exit(3)\n", 3),
    ("os.exit()\n", 0),
    ("os.exit(-1)\n", 0),
    ("os.exit(-3)\nprint('not reached')\n", 0),
    ("error('x')\n", 1),
]


def check_lua_exits(tool, tmp):
    problems = []
    for i, (text, status) in enumerate(LUA_EXITS):
        script = os.path.join(tmp, "exit%d.lua" % i)
        with open(script, "w", encoding="utf-8") as f:
            f.write(text)
        done = run(tool, [script])
        if done.returncode != status or "not reached" in done.stdout:
            problems.append("sorrellua on %r: exit %d, expected %d; printed %r"
                            % (text, done.returncode, status, done.stdout))
    return problems


def check_tool(name, tool, script, others):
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
        args = [script if arg == "F" else others.get(arg, arg) for arg in args]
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
        elif status != 0 and ("\nusage: %s " % name) not in done.stderr:
            problems.append("%s: stderr %r gives another tool's usage" % (shown, done.stderr))
        elif status != 0 and done.stdout:
            problems.append("%s: refused, yet printed %r" % (shown, done.stdout))
        elif status == 0 and done.stdout != wanted[expected]:
            problems.append("%s: printed %r, expected %r" % (shown, done.stdout, wanted[expected]))
    needed = ["usage: %s " % name]
    if variable:
        needed += ["add up", "refused beside", variable, "the roads it rides on",
                   "NAME all: every road"]
    if name.startswith("sorrelscript"):
        needed += ["compiled-loop-bodies rides on fast-evaluator, inline-bodies",
                   "fast-evaluator and inline-multiple-assignment only in coroutine turns",
                   "Chunks made by load and files run by runFile",
                   "run on the bytecode executor, with its roads but for the inline bodies",
                   "or the tree walker for this FILE, leaves nothing to run is refused"]
    if name == "sorrelscript-tree":
        if "\n  --tree" in helped.stdout:
            problems.append("sorrelscript-tree --help lists --tree among its options")
    if name == "sorrellua":
        needed += ["compiled-conditions rides on statement-routines",
                   "0 for a negative status"]
    flat = " ".join(helped.stdout.split())  # the help's lines joined, as a sentence reads
    for text in needed:
        if text not in flat:
            problems.append("%s --help does not say %r" % (name, text))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in TOOLS:
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        others = {}
        for letter, text in SCRIPT_SCRIPTS.items():
            others[letter] = os.path.join(tmp, letter + ".ss")
            with open(others[letter], "w", encoding="utf-8") as f:
                f.write(text)
        for name, (_, suffix, text) in TOOLS.items():
            script = os.path.join(tmp, name + suffix)
            with open(script, "w", encoding="utf-8") as f:
                f.write(text)
            problems += check_tool(name, getattr(options, name.replace("-", "_")), script, others)
        problems += check_lua_exits(options.sorrellua, tmp)
    for problem in problems:
        print(problem, file=sys.stderr)
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
