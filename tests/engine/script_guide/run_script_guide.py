#!/usr/bin/env python3
"""Keeps docs/script_guide.md true to the engine.

    run_script_guide.py --guide GUIDE --kind sorrel --tool sorrelscript
    run_script_guide.py --guide GUIDE --kind sorrel-engine --tool SorrelDawn
    run_script_guide.py --guide GUIDE --kind lua --tool sorrellua
    run_script_guide.py --guide GUIDE --kind ruby --tool sorrelbrix
    run_script_guide.py --guide GUIDE --registry --tool SorrelDawn --source-root ROOT
    run_script_guide.py --guide GUIDE --example FILE --tool SorrelDawn

A fenced block of the guide is tagged with its language: `sorrel` blocks run in the language tool,
`sorrel-engine` blocks run as the start script of the real program, `lua` and `ruby` blocks in
their tools; `sh` and `text` blocks are not run, and a block of any other tag (or none) fails the
check, so no example escapes it. Each run block carries its expected output as the golden runner
reads it (tests/golden/run_golden.py), with the marker of its language.

--registry runs a script in the program that lists every entry of every module table that the
registration publishes, and compares that list with the guide's `Module['name'](arguments)`
headings, both ways; the global functions have headings too, and input globals and constants
must be named in the guide. Each heading's argument list is proved by calls: without arguments a
native that then says it misses arguments must show required ones, and one that runs must show
none; with one required argument fewer than the heading shows it must fail with the engine's
missing-argument error for that argument (or its own count message), and with the required count
it must not fail for the count. The arguments of these calls are stand-ins (a number, a string,
nil, a fresh image, quad tables, an empty table), the first at each place that lets the call reach
the next argument.

--example checks that the example file is the guide's first game, unchanged, and runs it.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "golden"))
import run_golden  # noqa: E402

# Generous: sanitized builds start Qt and render on the CPU.
TIMEOUT_SECONDS = 300

# Tag: (comment marker of the expectations, file suffix).
RUN_KINDS = {
    "sorrel": ("@@", ".ss"),
    "sorrel-engine": ("@@", ".ss"),
    "lua": ("--", ".lua"),
    "ruby": ("#", ".rb"),
}
SHOWN_ONLY = {"sh", "text"}

FIRST_GAME_HEAD = "@@ A first game:"

# Natives that run when called without their required arguments: Sorrel['getVar'] answers nil for
# any failure, a missing name included.
FORGIVING_NATIVES = {"Sorrel['getVar']"}
# What a native without its arguments says when it needs some.
NEEDS_ARGUMENTS = r"missing argument 1$|requires exactly [1-9]|expected [1-9][0-9]* arguments"
# The kit's error for a missing argument, and the messages of natives that test their count.
MISSING_ARGUMENT = re.compile(r"missing argument ([0-9]+)$")
COUNT_MESSAGE = re.compile(r"requires exactly ([0-9]+) arguments?|expected ([0-9]+) arguments"
                           r"|expected button index and label or mode")
# Each listing line starts with this, so whatever a native prints itself is left aside.
LISTING_MARK = "@probe@"


class Block:
    def __init__(self, tag, line, text):
        self.tag = tag
        self.line = line  # 1-based guide line of the first code line
        self.text = text


def read_blocks(guide):
    """Returns the fenced blocks and a list of problems (untagged or unknown tags, open fences)."""
    blocks = []
    problems = []
    with open(guide, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        fence = re.match(r"^```(.*)$", lines[i])
        if not fence:
            i += 1
            continue
        tag = fence.group(1).strip()
        start = i + 1
        j = start
        while j < len(lines) and lines[j] != "```":
            j += 1
        if j == len(lines):
            problems.append(f"line {i + 1}: the fence is never closed")
            break
        if tag not in RUN_KINDS and tag not in SHOWN_ONLY:
            problems.append(f"line {i + 1}: block tagged {tag!r}; tag it with one of "
                            f"{sorted(RUN_KINDS) + sorted(SHOWN_ONLY)}")
        blocks.append(Block(tag, start + 1, "\n".join(lines[start:j]) + "\n"))
        i = j + 1
    return blocks, problems


def program_env():
    env = dict(os.environ)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    return env


def place_game(program, script_text, work):
    """Lays out a game folder as an installed game holds it: bin/SorrelDawn and
    Resources/lua.ss; returns the program path to start and the working directory."""
    game = os.path.join(work, "game")
    os.makedirs(os.path.join(game, "bin"))
    os.makedirs(os.path.join(game, "Resources"))
    with open(os.path.join(game, "Resources", "lua.ss"), "w", encoding="utf-8") as f:
        f.write(script_text)
    link = os.path.join(game, "bin", "SorrelDawn")
    os.symlink(os.path.abspath(program), link)
    run_dir = os.path.join(work, "run")
    os.makedirs(run_dir)
    return link, run_dir


def run_text(kind, tool, text):
    """Runs one script text; returns (stdout, stderr, exit status)."""
    with tempfile.TemporaryDirectory(prefix="sorrel-guide-") as work:
        if kind == "sorrel-engine":
            command, cwd = place_game(tool, text, work)
            command = [command]
        else:
            path = os.path.join(work, "example" + RUN_KINDS[kind][1])
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            command, cwd = [os.path.abspath(tool), path], work
        try:
            done = subprocess.run(command, cwd=cwd, env=program_env(), capture_output=True,
                                  stdin=subprocess.DEVNULL, timeout=TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            return "", f"timed out after {TIMEOUT_SECONDS} s", -1
    decode = lambda b: b.decode("utf-8", errors="surrogateescape")  # noqa: E731
    return decode(done.stdout), decode(done.stderr), done.returncode


def check_run(kind, tool, text, where):
    """Runs a text against its own expectations; returns a list of failure lines."""
    marker = RUN_KINDS[kind][0]
    expectations = run_golden.read_expectations(text, marker)
    if not expectations:
        return [f"{where}: no `{marker} expect:` line; every example shows its output"]
    stdout, stderr, code = run_text(kind, tool, text)
    failures = run_golden.compare(expectations, stdout, stderr, code)
    if not failures:
        return []
    out = [f"{where}: {len(failures)} mismatch(es)"] + ["  " + f for f in failures]
    if stderr.strip():
        out.append("  stderr: " + stderr.strip().replace("\n", "\n          "))
    return out


def run_blocks(guide, kind, tool):
    blocks, problems = read_blocks(guide)
    failures = list(problems)
    ran = 0
    for block in blocks:
        if block.tag != kind:
            continue
        ran += 1
        # Expectation line numbers count from the block's first line; report guide lines.
        for failure in check_run(kind, tool, block.text, f"{guide}:{block.line}"):
            failures.append(re.sub(r"\bline (\d+):",
                                   lambda m: f"guide line {int(m.group(1)) + block.line - 1}:",
                                   failure))
    if ran == 0:
        failures.append(f"no `{kind}` block in {guide}")
    return ran, failures


# ---- Registry ------------------------------------------------------------------------------------

def registered_names(source_root):
    """Module tables and global functions as the registration publishes them."""
    with open(os.path.join(source_root, "engine", "registration.cpp"), encoding="utf-8") as f:
        registration = f.read()
    modules = re.findall(r'publish\("(\w+)", makeModule\(', registration)
    functions = re.findall(r'engine\.pushFunction\("(\w+)"', registration)
    return modules, functions


def input_globals(source_root):
    with open(os.path.join(source_root, "engine", "input_publication.cpp"), encoding="utf-8") as f:
        text = f.read()
    names = set(re.findall(r'"(SORREL_(?:KEY|MOUSE)_\w+)"', text))
    buttons = re.search(r"kTouchBarButtons = (\d+);", text)
    touch_prefix = re.search(r'"(SORREL_TOUCHBAR_)"', text)
    if not buttons or not touch_prefix:
        raise SystemExit("input_publication.cpp no longer shows its touch-bar globals plainly")
    names.update(touch_prefix.group(1) + str(i) for i in range(1, int(buttons.group(1)) + 1))
    return names


def constant_names(source_root):
    path = os.path.join(source_root, "tests", "engine", "global_constants_table.txt")
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                names.append(line.split()[0])
    return names


# Stand-ins for arguments, made afresh for every call (a native may free or change what it is
# given). The string is empty: as a path it names no file, as code it does nothing.
STAND_INS = [
    "1",
    "''",
    "nil",
    "Velvo['createImage'](4, 4, 0, 0, 0, 255)",
    "quad()",
    "[quad()]",
    "[quad(), quad(), quad(), quad(), quad(), quad()]",
    "{}",
]


def listing_script(modules, functions, required):
    """Prints, per native, its name, its kind, the error of a call without arguments (empty when the
    call succeeds) and, for a native whose heading shows required arguments, the error of the call
    with one fewer and the errors of the calls with the required count, tab-separated; the calls
    with the count use every stand-in at the last place. `required` maps a native's name to the
    count its heading shows."""
    most = max(list(required.values()) + [1])
    # Scoping is dynamic and a caller's locals hide a callee's parameters of the same name, so
    # every function here has names of its own.
    table = ", ".join(f"\"{name}\": {count}" for name, count in sorted(required.items()))
    lines = ["@@ Lists every registered native and what calls with too few arguments say.",
             f"requiredCounts = {{{table}}}",
             "function quad()",
             "  return {tl = [0, 0, 0], tr = [1, 0, 0], br = [1, 1, 0], bl = [0, 1, 0]}",
             "end",
             "function standIn(standInWhich)"]
    for k, text in enumerate(STAND_INS, 1):
        lines += [f"  {'if' if k == 1 else 'elseif'} standInWhich == {k}", f"    return {text}"]
    lines += ["  end", "end",
              "function said(saidOk, saidMessage)",
              "  if saidOk",
              "    return ''",
              "  end",
              "  return string['gsub'](toString(saidMessage), '[\\t\\n]', ' ')",
              "end",
              "@@ pcall's results are spread by an assignment; as arguments they would stay one value.",
              "function callWith(callFn, callPicks, callCount)",
              "  local callOk = false",
              "  local callMessage = nil",
              "  if callCount == 0",
              "    callOk, callMessage = pcall(callFn)"]
    for n in range(1, most + 1):
        args = ", ".join(f"standIn(callPicks[{i}])" for i in range(1, n + 1))
        lines += [f"  elseif callCount == {n}", f"    callOk, callMessage = pcall(callFn, {args})"]
    lines += ["  end", "  return said(callOk, callMessage)", "end",
              "@@ True when a call with reachCount arguments got past them all to the next one.",
              "function reachesNext(reachText, reachCount)",
              "  local reachWanted = 'missing argument ' + (reachCount + 1)",
              "  if string['sub'](reachText, -#reachWanted) == reachWanted",
              "    return true",
              "  end",
              "  return string['find'](reachText, 'requires exactly %d') ~= nil or "
              "string['find'](reachText, 'expected %d+ arguments') ~= nil or "
              "string['find'](reachText, 'expected button index') ~= nil",
              "end",
              "function probe(probeName, probeValue, probeRequired)",
              "  local probeLine = probeName + '\\t' + type(probeValue) + '\\t' + "
              "callWith(probeValue, [], 0)",
              "  if probeRequired > 0 and type(probeValue) == 'function'",
              "    local picks = []",
              "    local fewer = callWith(probeValue, [], 0)",
              "    local place = 1",
              "    local stuck = false",
              "    while place < probeRequired and not stuck",
              "      local pick = 1",
              "      local found = false",
              "      local first = ''",
              f"      while pick <= {len(STAND_INS)} and not found",
              "        picks[place] = pick",
              "        local message = callWith(probeValue, picks, place)",
              "        if pick == 1",
              "          first = message",
              "        end",
              "        found = reachesNext(message, place)",
              "        if found",
              "          fewer = message",
              "        end",
              "        pick += 1",
              "      end",
              "      if not found",
              "        stuck = true",
              "        fewer = 'no stand-in at argument ' + place + ' reaches the next: ' + first",
              "      end",
              "      place += 1",
              "    end",
              "    probeLine = probeLine + '\\t' + fewer",
              "    if not stuck",
              f"      for last = 1, {len(STAND_INS)}",
              "        picks[probeRequired] = last",
              "        probeLine = probeLine + '\\t' + callWith(probeValue, picks, probeRequired)",
              "      end",
              "    end",
              "  end",
              f"  print('{LISTING_MARK}' + probeLine)",
              "end"]
    for module in modules:
        lines.append(f"for moduleKey, moduleValue in pairs({module})")
        lines.append(f"  local moduleName = \"{module}['\" + moduleKey + \"']\"")
        lines.append("  probe(moduleName, moduleValue, get(requiredCounts, moduleName, 0))")
        lines.append("end")
    for name in functions:
        lines.append(f"probe('{name}', {name}, get(requiredCounts, '{name}', 0))")
    return "\n".join(lines) + "\n"


def documented_natives(guide):
    """The `Module['name']` and global function names of the guide's headings, each with its
    argument list as written (None where the heading shows none)."""
    natives = {}
    functions = {}
    with open(guide, encoding="utf-8") as f:
        for line in f:
            if not re.match(r"^#{2,6} ", line):
                continue
            for module, key in re.findall(r"`(\w+)\['(\w+)'\]", line):
                arguments = re.search(rf"`{module}\['{key}'\]\(([^)]*)\)`", line)
                natives[f"{module}['{key}']"] = arguments.group(1) if arguments else None
            for name, arguments in re.findall(r"^#{2,6} `(\w+)\(([^)]*)\)`", line):
                functions[name] = arguments
    return natives, functions


def required_arguments(arguments):
    """The required arguments a heading's list shows (those before the first bracket), or None for
    a list that shows none or `...`."""
    if arguments is None or arguments.strip() == "...":
        return None
    return [a.strip() for a in arguments.split("[", 1)[0].split(",") if a.strip()]


def says_count(message, count):
    """True when the message is the engine's complaint that the call lacks argument `count`, or a
    native's own count message naming `count` (or none)."""
    missing = MISSING_ARGUMENT.search(message)
    if missing:
        return int(missing.group(1)) == count
    counted = COUNT_MESSAGE.search(message)
    if not counted:
        return False
    named = counted.group(1) or counted.group(2)
    return named is None or int(named) == count


def lacks_arguments(message):
    return bool(MISSING_ARGUMENT.search(message) or COUNT_MESSAGE.search(message))


def argument_problems(name, arguments, probe):
    """What is wrong with a heading's argument list, judged by the calls of the listing script: a
    native whose bare call says it misses arguments needs some, and one that runs needs none (or
    forgives their absence); with one required argument fewer the call must say it lacks that one,
    and with the required count it must not fail for the count."""
    if arguments is None:
        return [f"{name}: the heading shows no argument list"]
    required = required_arguments(arguments)
    if required is None:
        return []
    bare = probe["bare"]
    if not required:
        if re.search(NEEDS_ARGUMENTS, bare):
            return [f"{name}: the heading shows no required argument, but a bare call says {bare!r}"]
        return []
    if name in FORGIVING_NATIVES:
        return []
    shown = f"{name}: the heading shows {len(required)} required argument(s) ({', '.join(required)})"
    problems = []
    if not bare:
        problems.append(f"{shown}, but a bare call runs")
    fewer = probe.get("fewer")
    if fewer is None:
        return problems + [f"{shown}, but the listing did not call it with fewer"]
    if not says_count(fewer, len(required)):
        problems.append(f"{shown}, but a call with {len(required) - 1} says {fewer!r}, not "
                        f"'missing argument {len(required)}'")
    for message in probe.get("full", []):
        if lacks_arguments(message):
            problems.append(f"{shown}, but a call with {len(required)} says {message!r}")
            break
    return problems


def read_listing(stdout):
    """The listing script's lines: per name, its kind and the messages of its calls."""
    probes = {}
    for line in stdout.splitlines():
        if not line.startswith(LISTING_MARK):
            continue
        fields = line[len(LISTING_MARK):].split("\t")
        name, kind, bare = fields[:3]
        probes[name] = {"kind": kind, "bare": bare}
        if len(fields) > 3:
            probes[name]["fewer"] = fields[3]
            probes[name]["full"] = fields[4:]
    return probes


def check_registry(guide, program, source_root):
    modules, functions = registered_names(source_root)
    failures = []
    if not modules or not functions:
        return ["engine/registration.cpp no longer shows its modules and functions plainly"]
    natives, documented_functions = documented_natives(guide)
    documented = dict(natives, **documented_functions)
    counts = {}
    for name, arguments in documented.items():
        required = required_arguments(arguments)
        if required:
            counts[name] = len(required)
    stdout, stderr, code = run_text("sorrel-engine", program,
                                    listing_script(modules, functions, counts))
    if code != 0:
        return [f"the listing script failed ({code}): {stderr.strip()}"]
    probes = read_listing(stdout)
    for name, probe in sorted(probes.items()):
        if probe["kind"] != "function":
            failures.append(f"{name} is a {probe['kind']}, not a function")
    registered = {name for name in probes if "[" in name}
    for name in sorted(registered - set(natives)):
        failures.append(f"{name} is registered but has no heading in the guide")
    for name in sorted(set(natives) - registered):
        failures.append(f"{name} has a heading in the guide but is not registered")
    for name in sorted(set(functions) - set(documented_functions)):
        failures.append(f"global function {name} has no heading in the guide")
    for name in sorted(set(documented) & set(probes)):
        failures.extend(argument_problems(name, documented[name], probes[name]))
    with open(guide, encoding="utf-8") as f:
        text = f.read()
    words = set(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", text))
    for name in sorted(input_globals(source_root)):
        if name not in words:
            failures.append(f"input global {name} is not named in the guide")
    for name in constant_names(source_root):
        if name not in words:
            failures.append(f"constant {name} is not named in the guide")
    print(f"{len(registered)} natives registered, {len(natives)} documented")
    return failures


# ---- Example file ----------------------------------------------------------------------------------

def check_example(guide, example, program):
    blocks, problems = read_blocks(guide)
    games = [b for b in blocks if b.tag == "sorrel-engine" and b.text.startswith(FIRST_GAME_HEAD)]
    if len(games) != 1:
        return problems + [f"the guide should hold one block starting {FIRST_GAME_HEAD!r}"]
    with open(example, encoding="utf-8") as f:
        text = f.read()
    if text != games[0].text:
        return problems + [f"{example} differs from the first game at {guide}:{games[0].line}"]
    return problems + check_run("sorrel-engine", program, text, example)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--guide", required=True)
    parser.add_argument("--tool", required=True, help="the tool or program that runs the blocks")
    parser.add_argument("--kind", choices=sorted(RUN_KINDS))
    parser.add_argument("--registry", action="store_true")
    parser.add_argument("--source-root")
    parser.add_argument("--example")
    args = parser.parse_args(argv)
    if not os.path.exists(args.tool):
        print(f"{args.tool} is not built", file=sys.stderr)
        return 1
    if args.registry:
        if not args.source_root:
            parser.error("--registry needs --source-root")
        failures = check_registry(args.guide, args.tool, args.source_root)
    elif args.example:
        failures = check_example(args.guide, args.example, args.tool)
    elif args.kind:
        ran, failures = run_blocks(args.guide, args.kind, args.tool)
        print(f"{ran} `{args.kind}` block(s) run")
    else:
        parser.error("give --kind, --registry or --example")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
