#!/usr/bin/env python3
"""Runs SorrelScript programs with the fast path on and forced off (sorrelscript --no-fast), on
both executors, and fails on any difference in standard output, error text or exit status.
Results must never depend on the fast path; the full evaluator is the reference.

    run_differential.py --tool build/tools/sorrelscript/sorrelscript --script file.ss
    run_differential.py --tool build/tools/sorrelscript/sorrelscript --expressions
    run_differential.py --tool build/tools/sorrelscript/sorrelscript --generated [--seed S]
                        [--count N] [--all-features | --features a,b] [--minimise FILE]

--generated runs seeded random programs (program_generator.py) on all four roads (bytecode and
tree walker, each with and without the fast path) and fails on any difference in output, exit
status or report text. With --each-road each program also runs once per fast road with that road
and the roads it rides on alone on (sorrelscript --only-road NAME), so a difference names the road
that diverged; without
it, a program that differs is run that way afterwards to name the road. The generator leaves out the constructs listed in its KNOWN_DIFFERENCES
unless --all-features or --features turns them on; --minimise writes each difference, cut down to
a small program, with every road's answers.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

import program_generator

# The four roads every generated program runs on; the first is the engine's own.
ROADS = [("default", []), ("--tree", ["--tree"]), ("--no-fast", ["--no-fast"]),
         ("--tree --no-fast", ["--tree", "--no-fast"])]
# What a fast road alone on with the roads it rides on (on the bytecode executor) must match: the
# bytecode executor with the fast path off.
REFERENCE = 2


def fast_road_names(tool):
    """The fast roads the tool can switch on and off one by one (sorrelscript --roads)."""
    proc = subprocess.run([tool, "--roads"], capture_output=True, text=True, check=True)
    return [line for line in proc.stdout.split("\n") if line]


def single_roads(tool):
    """One run per fast road with that road (and what it rides on) alone on, on the bytecode
    executor."""
    return [("only " + name, ["--only-road", name]) for name in fast_road_names(tool)]
# A generated program runs in well under a second; one that takes this long loops.
GENERATED_TIMEOUT_SECONDS = 30

# A script that loops forever must not hold the suite; generous for sanitized builds.
TIMEOUT_SECONDS = 300

# Operand texts: ints (the int range's ends included), floats (NaN and infinity made by
# arithmetic, since there are no literals for them), strings, nil, booleans.
OPERANDS = [
    "0", "1", "-7", "3", "2147483647", "imin", "-1", "2.5", "-0.5", "0.1", "nan", "inf",
    "'a'", "'10'", "'b'", "not", "true", "false",
]
BINARY = ["+", "-", "*", "/", "\\", "%", "^", "==", "~=", "<", ">", "<=", ">=", "and", "or"]
UNARY = ["-", "!", "#", "not "]

# Whole programs whose first failure ends the run: the report's text is compared too.
ERROR_PROGRAMS = [
    "print(1 / 0)",
    "x = 7 \\ 0",
    "y = 5\nx = y % 0",
    "print(-'a')",
    "x = -not",
    "print(#5)",
    "print(#missing)",
    "x = 1 < 'a'",
    "if not < 1\n  print(1)\nend",
    "while 'a' >= 2\nend",
    "print(5[1])",
    "x = true[1]",
    "t = [1, 2]\nprint(t[1][2])",
    "t = [1, 2]\nx = t['k'] + 1",
    "print(nofunction(1))",
    "x = nofunction(1) + 2",
    "t = {}\nx = t['f'](1)",
    "x = 1 + not",
    "a = 'x'\nb = 2\nx = a - b",
    "function f(v)\n  return v / 0\nend\nprint(f(3))",
    "function f(v)\n  return v / 0\nend\nx = f(3) + 1",
    "function f(v)\n  if v < 0\n    error('negative')\n  end\n  return v\nend\nprint(f(-1))",
    "function f(v)\n  if v < 0\n    error('negative')\n  end\n  return v\nend\nx = f(-1)",
    "function f(v)\n  return #v\nend\nx = f(5) * 2",
    "function f(v)\n  return v < 'a'\nend\nif f(1)\n  print(1)\nend",
    "function g()\n  return 1\nend\nfunction f(v)\n  return g() / v\nend\nprint(f(0))",
    "x = math['floor']()",
    "x = math['sqrt'](-1) + 1",
    "x = math['log'](0)",
    "t = [1]\nfor i = 1, t[1] / 0\nend",
    "x = 2 ^ 2000000",
    "s = 'abc'\nx = s[1] + 1 < 2",
    "n = 0\nfunction g()\n  n += 1\n  return n\nend\nprint(g() + 'z' < 1)",
    "assert(1 == 2, 'sums')",
    "assert(false)",
    "x += 1",
    "x = (1 + 2) * (3 / (1 - 1))",
    "a, b = select(0, 1)",
    "a, b = select('1', 1)",
    "a, b = next(5)",
    "a, b = string['find'](1, 'a')",
    "a, b = string['match']('a', 're:(')",
    "a, b = pcall()",
    "function f(x)\n  return x, 10 \\ x\nend\na, b = f(0)",
    "function f(x)\n  if x < 0\n    error('negative')\n  end\n  return x, x\nend\na, b = f(-1)",
    "a, b = nofunction(1)",
    "for i, w in ipairs(string['gmatch']('a', 1))\nend",
    "for i, w in ipairs(string['gmatch']('1 2', '%d'))\n  x = 1 \\ (2 - i)\nend",
    # A failure inside parentheses and a for header that is no number are reported from the
    # token the full evaluator took last.
    "tab = {}\nx = (tab < 0.1)",
    "tab = {}\nif ((tab < 0.1))\nend",
    "function f()\n  error('e')\nend\na, b = ((f()))",
    "for i = 'a', 3\nend",
    "for i = not, 3\nend",
    "for i = 1, 'b', 2\nend",
    # pairs with extra arguments is an ordinary call that pairs itself refuses.
    "t = {}\nfor k, v in pairs(t, 1)\nend",
    "for i, v in ipairs([1], [2])\nend",
    # A re-raised report and a script's own prefixed text pass as they are.
    "function f()\n  local x = 1 / 0\nend\nok, e = pcall(f)\nassert(ok, e)",
    "function f()\n  error('inner')\nend\nok, e = pcall(f)\nerror(e)",
    "error('SorrelScript error: x')",
    "decay function d()\n  error('SorrelScript error: turn')\nend\nd()\nx = 1\nx = 2",
    # A keyword before a parenthesis is never a callee.
    "function tre(s)\n  return s\nend\nx = tre('hi')",
    # One level past the nesting limit, and recursion without end, in each statement shape.
    "x = " + "(" * 201 + "1" + ")" * 201,
    "x = " + "- " * 20000 + "1",
    "print(1)\n" + "if true\n" * 201 + "end\n" * 201,
    "if " + "not " * 201 + "x\nend",
    "function f(n)\n  return f(n + 1)\nend\nf(1)",
    "function f(n)\n  local x = f(n + 1)\nend\nf(1)",
    "function f(n)\n  f(n + 1)\nend\nprint(f(1))",
    "function f(n)\n  x = 1 + f(n + 1)\nend\nx = f(1)",
]

# Calls with effects: counters, random draws and file reads must run once whichever road
# evaluates the expression.
EFFECTS = r"""
n = 0
function g()
  n += 1
  return n
end
function sq(v)
  return v * v
end
function half(v)
  return v / 2
end
function name(v)
  return 'n' + toString(v)
end
function guarded(v)
  if v < 0
    error('negative')
  end
  return v * 2
end
t = {}
t['read'] = g
print(g())
print(n)
x = g() + 1
print(x, n)
print(sq(g()), n)
print(half(g()), n)
print(name(g()), n)
print(t['read'](), n)
print('s' + toString(g()), n)
x = sq(g()) + 'tail'
print(x, n)
y = [g(), g()]
print(#y, n)
if g() > 0 and g() < 1000
  print('both', n)
end
z = sq(sq(g()))
print(z, n)
ok, e = pcall(guarded, -1)
print(ok, e)
ok, e = pcall(guarded, 4)
print(ok, e)
ok, e = pcall(sq, 'text')
print(ok, e)
ok, e = pcall(half, 0)
print(ok, e)
math['randomseed'](7)
print(random(6), random(6), random(100))
print(random(6) + 0.5)
v = random(1000)
print(v)
function boomArg()
  error('arg')
end
function effectsAfterSoftError()
  x = print(boomArg(), 'still printed')
  print('not reached')
  return 1
end
ok, e = pcall(effectsAfterSoftError)
print(ok, e)
function pairOf(p)
  return p, p * 2
end
a, b = pairOf(g())
print(a, b, n)
c = [0, 0]
c[g()], c[2] = pairOf(g())
print(c[1], c[2], n)
"""


# Past the float range: infinity, and infinity minus itself is NaN.
BIG = "10000000000.0 * 10000000000.0 * 10000000000.0 * 10000000000.0"


def operand_value(text):
    if text == "imin":
        return "(-2147483647 - 1)"
    if text == "nan":
        return "(" + BIG + " - " + BIG + ")"
    if text == "inf":
        return "(" + BIG + ")"
    return text


def expression_table(part=0, parts=1):
    """One program: every operator over every operand pair, through several roads each. The
    left operands are dealt over `parts` programs so the table can run as parallel tests."""
    lines = ["imin = -2147483647 - 1", f"inf = {BIG}", "nan = inf - inf"]
    names = {}
    for i, o in enumerate(OPERANDS):
        names[o] = f"v{i}"
        lines.append(f"v{i} = {operand_value(o)}")
    for k, op in enumerate(BINARY):
        lines += [f"function op{k}(a, b)", f"  return a {op} b", "end"]
        lines += [f"function guard{k}(a, b)", "  if a == 'boom'", "    error('boom')", "  end",
                  f"  return a {op} b", "end"]
    for a in OPERANDS[part::parts]:
        for b in OPERANDS:
            for k, op in enumerate(BINARY):
                va, vb = names[a], names[b]
                lit = f"{operand_value(a)} {op} {operand_value(b)}"
                lines.append(f"ok, r = pcall(op{k}, {va}, {vb})")
                lines.append(f"print('{k}', ok, r)")
                lines.append(f"ok, r = pcall(guard{k}, {va}, {vb})")
                lines.append("print(ok, r)")
                # A literal or variable operand error would end the run, so only pcall'd
                # functions see failing pairs; the direct roads see the pairs that succeed.
                lines.append(f"ok, r = pcall(op{k}, {va}, {vb})")
                lines.append("if ok")
                lines.append(f"  print({va} {op} {vb})")
                lines.append(f"  x = {va} {op} {vb}")
                lines.append("  print(x)")
                lines.append(f"  y = {lit}")
                lines.append("  print(y)")
                lines.append(f"  if {va} {op} {vb}")
                lines.append("    print('T')")
                lines.append("  else")
                lines.append("    print('F')")
                lines.append("  end")
                lines.append(f"  print(op{k}({va}, {vb}) == x, guard{k}({va}, {vb}))")
                lines.append("end")
    if part != 0:
        return "\n".join(lines) + "\n"
    for k, op in enumerate(UNARY):
        lines += [f"function un{k}(a)", f"  return {op}a", "end"]
        for a in OPERANDS:
            lines.append(f"ok, r = pcall(un{k}, {names[a]})")
            lines.append(f"print('u{k}', ok, r)")
    lines.append("s = [1, 2.5, 'x', not, true]")
    lines.append("t = {a: 1, b: 'two', c: 3.5}")
    for key in ["1", "2", "3", "4", "5", "6", "0", "1.0", "1.5", "true", "'a'", "'b'", "'c'",
                "'z'", "imin"]:
        lines.append(f"print(s[{key}], t[{key}])")
        lines.append(f"x = s[{key}]")
        lines.append(f"y = t[{key}]")
        lines.append("print(x, y)")
    return "\n".join(lines) + "\n"


def run(tool, path, extra):
    try:
        proc = subprocess.run([tool] + extra + [path], capture_output=True,
                              timeout=TIMEOUT_SECONDS, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return None
    return proc.returncode, proc.stdout, proc.stderr


def compare(tool, path, label):
    """Returns a list of failure messages."""
    failures = []
    for executor in ([], ["--tree"]):
        fast = run(tool, path, executor)
        full = run(tool, path, executor + ["--no-fast"])
        where = f"{label} ({'tree walker' if executor else 'bytecode'})"
        if fast is None or full is None:
            failures.append(f"{where}: timed out")
            continue
        if fast[0] != full[0]:
            failures.append(f"{where}: exit status {fast[0]} with the fast path, {full[0]} without")
        for name, a, b in (("output", fast[1], full[1]), ("error text", fast[2], full[2])):
            if a == b:
                continue
            la = a.decode("utf-8", "replace").split("\n")
            lb = b.decode("utf-8", "replace").split("\n")
            for i in range(max(len(la), len(lb))):
                x = la[i] if i < len(la) else "<end>"
                y = lb[i] if i < len(lb) else "<end>"
                if x != y:
                    failures.append(f"{where}: {name} line {i + 1}: fast {x!r}, full {y!r}")
                    break
        if failures and not executor:
            failures.append(f"{where}: " + diverging_roads(tool, path, full))
    return failures


def run_roads(tool, path, timeout=GENERATED_TIMEOUT_SECONDS, roads=None):
    """Each road's (status, stdout, stderr); a road that timed out gives ('timeout', b'', b'')."""
    results = []
    for _, extra in roads or ROADS:
        try:
            proc = subprocess.run([tool] + extra + [path], capture_output=True, timeout=timeout,
                                  stdin=subprocess.DEVNULL)
            results.append((proc.returncode, proc.stdout, proc.stderr))
        except subprocess.TimeoutExpired:
            results.append(("timeout", b"", b""))
    return results


def difference_signature(results, roads=None):
    """None when all roads agree; else which roads group together and on what they differ."""
    roads = roads or ROADS
    if all(r == results[0] for r in results):
        if results[0][0] == "timeout":
            return "all roads timed out"
        return None
    groups = []
    for i, r in enumerate(results):
        for g in groups:
            if results[g[0]] == r:
                g.append(i)
                break
        else:
            groups.append([i])
    parts = []
    for field, name in ((0, "status"), (1, "output"), (2, "report")):
        if any(r[field] != results[0][field] for r in results):
            parts.append(name)
    return " | ".join("+".join(roads[i][0] for i in g) for g in groups) + " differ in " + ", ".join(parts)


def diverging_roads(tool, path, reference):
    """The fast roads that, each alone on with what it rides on, give something else than the
    reference (a road it rides on is named too when that one diverges); when none
    does alone, the roads whose removal from the default brings the reference back."""
    alone = [name for name in fast_road_names(tool)
             if run_roads(tool, path, roads=[("", ["--only-road", name])])[0] != reference]
    if alone:
        return "diverging road(s): " + ", ".join(alone)
    needed = [name for name in fast_road_names(tool)
              if run_roads(tool, path, roads=[("", ["--no-road", name])])[0] == reference]
    if needed:
        return "diverging together; each needed: " + ", ".join(needed)
    return "no single road named"


def describe(results, roads=None):
    lines = []
    for (name, _), (status, out, err) in zip(roads or ROADS, results):
        lines.append(f"{name}: status {status}")
        for label, text in (("stdout", out), ("stderr", err)):
            body = text.decode("utf-8", "replace").rstrip("\n")
            if body:
                lines.append(f"  {label}:")
                lines += ["    " + ln for ln in body.split("\n")[-12:]]
    return "\n".join(lines)


def check_program(tool, text, tmp, label, roads=None):
    path = os.path.join(tmp, label + ".ss")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    results = run_roads(tool, path, roads=roads)
    signature = difference_signature(results, roads)
    if signature is not None and not (roads and len(roads) > len(ROADS)):
        # The fast roads one by one, only once something differs.
        signature += "; " + diverging_roads(tool, path, results[REFERENCE])
    return signature, results


CLOSERS = ("end", "else", "elseif", "until")


def removable_units(lines):
    """(start, end) line ranges that can go without unbalancing blocks: a simple line, or a line
    with the lines indented under it and its closing line (the generator indents consistently)."""
    def indent(line):
        return len(line) - len(line.lstrip(" "))

    units = []
    for i, line in enumerate(lines):
        word = line.strip().split(" ", 1)[0].split("(", 1)[0]
        if word in ("end", "until"):
            continue
        j = i + 1
        while j < len(lines) and indent(lines[j]) > indent(line):
            j += 1
        if word not in ("else", "elseif"):
            # An opener takes its else branches and its end or until along.
            while j < len(lines) and indent(lines[j]) == indent(line) and \
                    lines[j].strip().split(" ", 1)[0] in CLOSERS:
                closer = lines[j].strip().split(" ", 1)[0]
                j += 1
                while closer in ("else", "elseif") and j < len(lines) and indent(lines[j]) > indent(line):
                    j += 1
                if closer in ("end", "until"):
                    break
        units.append((i, j))
    return units


def minimise(tool, text, tmp, label, signature, roads=None):
    """Removes whole statements and blocks, biggest first, while the same difference stays."""
    lines = text.rstrip("\n").split("\n")
    changed = True
    while changed:
        changed = False
        for start, end in sorted(removable_units(lines), key=lambda u: u[0] - u[1]):
            trial = lines[:start] + lines[end:]
            if not trial:
                continue
            sig, _ = check_program(tool, "\n".join(trial) + "\n", tmp, label, roads)
            if sig == signature:
                lines = trial
                changed = True
                break
    return "\n".join(lines) + "\n"


def run_generated(args):
    features = None
    if args.all_features:
        features = set(program_generator.KNOWN_DIFFERENCES)
    elif args.features:
        features = set(args.features.split(","))
    failures = []
    found = {}
    roads = ROADS + single_roads(args.tool) if args.each_road else None
    with tempfile.TemporaryDirectory() as tmp:
        def one(seed):
            text = program_generator.generate(seed, features)
            sig, results = check_program(args.tool, text, tmp, f"seed{seed}", roads)
            return seed, text, sig, results

        seeds = range(args.seed, args.seed + args.count)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for seed, text, sig, results in pool.map(one, seeds):
                if sig is None:
                    continue
                failures.append(f"generated seed {seed}: {sig}")
                found.setdefault(sig, []).append((seed, text, results))
        if args.minimise:
            with open(args.minimise, "a", encoding="utf-8") as out:
                for sig, cases in found.items():
                    seed, text, _ = min(cases, key=lambda c: len(c[1]))
                    small = minimise(args.tool, text, tmp, f"min{seed}", sig, roads)
                    _, results = check_program(args.tool, small, tmp, f"min{seed}", roads)
                    out.write(f"\n### {sig}\n(seed {seed}, {len(cases)} programs)\n\n```\n{small}```\n\n")
                    out.write("```\n" + describe(results, roads) + "\n```\n")
    print(f"{args.count} generated programs from seed {args.seed}: {len(failures)} differ, "
          f"{len(found)} distinct")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--script")
    parser.add_argument("--expressions", action="store_true")
    parser.add_argument("--part", default="1/1", metavar="K/N",
                        help="with --expressions: run the K-th of N slices of the table and of the "
                             "error programs (the first slice also runs the effects program)")
    parser.add_argument("--generated", action="store_true")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--all-features", action="store_true")
    parser.add_argument("--features")
    parser.add_argument("--minimise")
    parser.add_argument("--each-road", action="store_true",
                        help="also run each fast road alone on, so a difference names it")
    parser.add_argument("--print-program", type=int, metavar="SEED",
                        help="print the program of one seed and exit")
    args = parser.parse_args()
    if args.print_program is not None:
        features = set(program_generator.KNOWN_DIFFERENCES) if args.all_features else (
            set(args.features.split(",")) if args.features else None)
        sys.stdout.write(program_generator.generate(args.print_program, features))
        return 0
    failures = []
    if args.generated:
        failures += run_generated(args)
    if args.script:
        failures += compare(args.tool, args.script, os.path.basename(args.script))
    if args.expressions:
        with tempfile.TemporaryDirectory() as tmp:
            k, n = (int(x) for x in args.part.split("/"))
            programs = [(f"expression table {k}/{n}", expression_table(k - 1, n))]
            if k == 1:
                programs += [("effects", EFFECTS)]
            programs += [(f"error program {i + 1}: {p.splitlines()[-1]!r}", p + "\n")
                         for i, p in enumerate(ERROR_PROGRAMS) if i % n == k - 1]
            for i, (label, text) in enumerate(programs):
                path = os.path.join(tmp, f"program{i}.ss")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                failures += compare(args.tool, path, label)
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
