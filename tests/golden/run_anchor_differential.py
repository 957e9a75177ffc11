#!/usr/bin/env python3
"""Runs seeded random programs through one of our interpreters and through the interpreter a user
would pick instead (the anchor), and fails on any difference in standard output or in whether the
run failed. Error texts are not compared: ours word them as the interpreter's own messages.

    run_anchor_differential.py --language lua --tool build/tools/sorrellua/sorrellua
    run_anchor_differential.py --language ruby --tool build/tools/sorrelbrix/sorrelbrix
    run_anchor_differential.py --language lua-numbers --tool build/tools/sorrellua/sorrellua
        [--seed S] [--count N] [--jobs J] [--minimise FILE] [--print-program SEED]
        [--anchor PATH] [--keep DIR] [--each-road]

The generators (lua_program_generator.py, ruby_program_generator.py) stay inside what both sides
define alike; a difference is either a fault of ours or a construct the generator must avoid.
lua_number_generator.py instead writes the anchor's program with the subset's number rules
modelled in Lua. With --each-road every program also runs once with each fast road of ours
switched off (the tool's --roads and --no-road), each run compared with the anchor.
Exits 77 (skipped) when the anchor is not installed, 1 on differences, 0 otherwise.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

import lua_number_generator
import lua_program_generator
import ruby_program_generator

# A generated program runs in well under a second; one that takes this long loops.
TIMEOUT_SECONDS = 30
# The exit status ctest reads as "skipped".
SKIP_STATUS = 77


class Language:
    def __init__(self, name, anchor, suffix, generate, anchor_text, closers):
        self.name = name
        self.anchor = anchor
        self.suffix = suffix
        self.generate = generate          # seed -> our program text
        self.anchor_text = anchor_text    # our program text -> the anchor's program text
        self.closers = closers            # words that close or continue a block


LANGUAGES = {
    "lua": Language("lua", "lua5.4", ".lua", lua_program_generator.generate, lambda t: t,
                    ("end", "else", "elseif")),
    "ruby": Language("ruby", "ruby", ".rb", ruby_program_generator.generate,
                     ruby_program_generator.anchor_text, ("end", "else", "elsif")),
    "lua-numbers": Language("lua-numbers", "lua5.4", ".lua", lua_number_generator.generate,
                            lua_number_generator.anchor_text, ("end", "else", "elseif")),
}


def run(command, path):
    try:
        proc = subprocess.run(command + [path], capture_output=True, timeout=TIMEOUT_SECONDS,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return ("timeout", b"", b"")
    return (proc.returncode, proc.stdout, proc.stderr)


def outcome(status):
    """What is compared of an exit status: success, a reported failure, or anything else."""
    if status == 0:
        return "ok"
    if status == 1:
        return "failed"
    return f"status {status}"


def last_error(stderr):
    """Our report without the file and line in front, so it survives minimising."""
    lines = stderr.decode("utf-8", "replace").strip().split("\n")
    return re.sub(r"^\S*:\d+: ", "", lines[-1]) if lines and lines[-1] else ""


def signature(ours, anchor):
    """None when the two agree; else what differs, kept while a program is minimised: the
    outcomes, our report when only ours failed, and the first differing output lines."""
    parts = []
    if outcome(ours[0]) != outcome(anchor[0]):
        parts.append(f"ours {outcome(ours[0])}, anchor {outcome(anchor[0])}")
        if outcome(anchor[0]) == "ok":
            parts.append(f"ours reports {last_error(ours[2])!r}")
    elif ours[1] != anchor[1]:
        a = ours[1].decode("utf-8", "replace").split("\n")
        b = anchor[1].decode("utf-8", "replace").split("\n")
        for x, y in zip(a + ["<end>"] * len(b), b + ["<end>"] * len(a)):
            if x != y:
                parts.append(f"output: ours {x!r}, anchor {y!r}")
                break
    return "; ".join(parts) or None


def road_names(tool):
    """The fast roads the tool can switch off one by one (its --roads)."""
    proc = subprocess.run([tool, "--roads"], capture_output=True, text=True, check=True)
    return [line for line in proc.stdout.split("\n") if line]


def check(lang, tool, anchor, text, tmp, label, roads=()):
    """The first difference from the anchor: with every road on, then with each in `roads` off
    (the signature then names the road)."""
    ours_path = os.path.join(tmp, label + lang.suffix)
    anchor_path = os.path.join(tmp, label + ".anchor" + lang.suffix)
    with open(ours_path, "w", encoding="utf-8") as f:
        f.write(text)
    with open(anchor_path, "w", encoding="utf-8") as f:
        f.write(lang.anchor_text(text))
    theirs = run([anchor], anchor_path)
    ours = run([tool], ours_path)
    sig = signature(ours, theirs)
    for road in roads:
        if sig is not None:
            break
        ours = run([tool, "--no-road", road], ours_path)
        sig = signature(ours, theirs)
        if sig is not None:
            sig = f"without {road}: {sig}"
    return sig, ours, theirs


def first_difference(ours, anchor):
    a = ours[1].decode("utf-8", "replace").split("\n")
    b = anchor[1].decode("utf-8", "replace").split("\n")
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else "<end>"
        y = b[i] if i < len(b) else "<end>"
        if x != y:
            return f"line {i + 1}: ours {x!r}, anchor {y!r}"
    return "same output"


def describe(ours, anchor):
    lines = []
    for name, (status, out, err) in (("ours", ours), ("anchor", anchor)):
        lines.append(f"{name}: status {status}")
        for label, text in (("stdout", out), ("stderr", err)):
            body = text.decode("utf-8", "replace").rstrip("\n")
            if body:
                lines.append(f"  {label}:")
                lines += ["    " + ln for ln in body.split("\n")[-15:]]
    return "\n".join(lines)


def removable_units(lines, closers):
    """(start, end) line ranges that can go without unbalancing blocks: a simple line, or a line
    with the lines indented under it and its closing line (the generators indent consistently)."""
    def indent(line):
        return len(line) - len(line.lstrip(" "))

    def word(line):
        return line.strip().split(" ", 1)[0].split("(", 1)[0]

    units = []
    for i, line in enumerate(lines):
        if word(line) in closers:
            continue
        j = i + 1
        while j < len(lines) and indent(lines[j]) > indent(line):
            j += 1
        while j < len(lines) and indent(lines[j]) == indent(line) and word(lines[j]) in closers:
            closer = word(lines[j])
            j += 1
            while j < len(lines) and indent(lines[j]) > indent(line):
                j += 1
            if closer == "end":
                break
        units.append((i, j))
    return units


def minimise(lang, tool, anchor, text, tmp, label, sig, roads=()):
    """Removes whole statements and blocks, biggest first, while the same difference stays."""
    lines = text.rstrip("\n").split("\n")
    changed = True
    while changed:
        changed = False
        for start, end in sorted(removable_units(lines, lang.closers), key=lambda u: u[0] - u[1]):
            trial = lines[:start] + lines[end:]
            if not trial:
                continue
            s, _, _ = check(lang, tool, anchor, "\n".join(trial) + "\n", tmp, label, roads)
            if s == sig:
                lines = trial
                changed = True
                break
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--language", required=True, choices=sorted(LANGUAGES))
    parser.add_argument("--tool")
    parser.add_argument("--anchor", help="the anchor interpreter (default: lua5.4 or ruby)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--minimise", metavar="FILE",
                        help="append each distinct difference, cut down, to FILE")
    parser.add_argument("--print-program", type=int, metavar="SEED",
                        help="print the program of one seed (ours; --anchor-text: the anchor's)")
    parser.add_argument("--anchor-text", action="store_true")
    parser.add_argument("--keep", metavar="DIR", help="keep the differing programs in DIR")
    parser.add_argument("--each-road", action="store_true",
                        help="also run ours with each of its fast roads switched off")
    args = parser.parse_args()
    lang = LANGUAGES[args.language]
    if args.print_program is not None:
        text = lang.generate(args.print_program)
        sys.stdout.write(lang.anchor_text(text) if args.anchor_text else text)
        return 0
    if not args.tool:
        parser.error("--tool is required")
    anchor = args.anchor or shutil.which(lang.anchor)
    if not anchor:
        print(f"{lang.anchor} is not installed: skipped")
        return SKIP_STATUS

    differing = []
    found = {}
    roads = road_names(args.tool) if args.each_road else ()
    with tempfile.TemporaryDirectory() as tmp:
        def one(seed):
            text = lang.generate(seed)
            sig, ours, theirs = check(lang, args.tool, anchor, text, tmp, f"seed{seed}", roads)
            return seed, text, sig, ours, theirs

        seeds = range(args.seed, args.seed + args.count)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for seed, text, sig, ours, theirs in pool.map(one, seeds):
                if sig is None:
                    continue
                differing.append(seed)
                print(f"seed {seed}: {sig}; {first_difference(ours, theirs)}", file=sys.stderr)
                found.setdefault(sig, []).append((seed, text))
                if args.keep:
                    os.makedirs(args.keep, exist_ok=True)
                    with open(os.path.join(args.keep, f"seed{seed}{lang.suffix}"), "w",
                              encoding="utf-8") as f:
                        f.write(text)
        if args.minimise:
            with open(args.minimise, "a", encoding="utf-8") as out:
                for sig, cases in found.items():
                    seed, text = min(cases, key=lambda c: len(c[1]))
                    small = minimise(lang, args.tool, anchor, text, tmp, f"min{seed}", sig, roads)
                    _, ours, theirs = check(lang, args.tool, anchor, small, tmp, f"min{seed}",
                                            roads)
                    out.write(f"\n### {lang.name}: {sig}\n(seed {seed}, {len(cases)} programs)\n\n")
                    out.write(f"```\n{small}```\n\n```\n{describe(ours, theirs)}\n```\n")
    print(f"{args.count} generated {lang.name} programs from seed {args.seed}: "
          f"{len(differing)} differ from {lang.anchor}")
    if differing:
        print("differing seeds: " + " ".join(str(s) for s in differing))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
