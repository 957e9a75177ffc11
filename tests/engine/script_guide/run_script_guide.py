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
must be named in the guide. Each native is also called without arguments: one that then says it
misses arguments must show required ones in its heading, and one that runs must show none.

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


def listing_script(modules, functions):
    """Prints, per native, its name, its kind and the error of a call without arguments (empty
    when the call succeeds), tab-separated."""
    lines = ["@@ Lists every registered native and what a call without arguments says.",
             "function probe(name, value)",
             "  local ok, message = pcall(value)",
             "  if ok",
             "    message = ''",
             "  end",
             "  print(name + '\t' + type(value) + '\t' + message)",
             "end"]
    for module in modules:
        lines.append(f"for key, value in pairs({module})")
        lines.append(f"  probe(\"{module}['\" + key + \"']\", value)")
        lines.append("end")
    for name in functions:
        lines.append(f"probe('{name}', {name})")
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


def argument_problem(name, arguments, message):
    """What is wrong with a heading's argument list, judged by the error of a call without
    arguments: a native that says it misses arguments needs some, and one that runs needs none (or
    forgives their absence)."""
    if arguments is None:
        return f"{name}: the heading shows no argument list"
    if arguments.strip() == "...":
        return None
    required = arguments.split("[", 1)[0].strip().strip(",").strip()
    if not required and re.search(NEEDS_ARGUMENTS, message):
        return f"{name}: the heading shows no required argument, but a bare call says {message!r}"
    if required and not message and name not in FORGIVING_NATIVES:
        return f"{name}: the heading shows required arguments ({required}), but a bare call runs"
    return None


def check_registry(guide, program, source_root):
    modules, functions = registered_names(source_root)
    failures = []
    if not modules or not functions:
        return ["engine/registration.cpp no longer shows its modules and functions plainly"]
    stdout, stderr, code = run_text("sorrel-engine", program, listing_script(modules, functions))
    if code != 0:
        return [f"the listing script failed ({code}): {stderr.strip()}"]
    bare_calls = {}
    name = None
    for line in stdout.splitlines():
        fields = line.split("\t", 2)
        if len(fields) < 3 and name is not None:
            bare_calls[name] += " " + line  # a message of several lines
            continue
        name, kind, message = fields
        if kind != "function":
            failures.append(f"{name} is a {kind}, not a function")
        bare_calls[name] = message
    registered = {name for name in bare_calls if "[" in name}
    natives, documented_functions = documented_natives(guide)
    for name in sorted(registered - set(natives)):
        failures.append(f"{name} is registered but has no heading in the guide")
    for name in sorted(set(natives) - registered):
        failures.append(f"{name} has a heading in the guide but is not registered")
    for name in sorted(set(functions) - set(documented_functions)):
        failures.append(f"global function {name} has no heading in the guide")
    documented = dict(natives, **documented_functions)
    for name in sorted(set(documented) & set(bare_calls)):
        problem = argument_problem(name, documented[name], bare_calls[name])
        if problem:
            failures.append(problem)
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
