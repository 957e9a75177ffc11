#!/usr/bin/env python3
"""Function values handed out of a Lua interpreter and dropped, side by side for two builds.

For each shape of bench/lua/function_holds.cpp: the most the heap grew during COUNT hand-overs of a
function (a list that kept one hold per hand-over would grow by tens of bytes each), and the host
instructions one hand-over costs beyond handing over a number in the same loop (callgrind, the
difference between two loop lengths, so start-up and the end cancel out).

    cmake --build build/release --target function_holds
    bench/lua/function_holds.py --program build/release/bench/lua/function_holds \\
        [--old-program OLD/bench/lua/function_holds] [--count 2000000]

The old program is the same source built against an older library (a worktree of an older commit
with this file copied in, for instance).
"""
import argparse
import os
import re
import subprocess
import tempfile

SHAPES = [
    ("global", "the host reads a global and drops it"),
    ("result", "a run's result"),
    ("each", "a script hands it to a host function"),
    ("across", "an argument of another interpreter's function"),
    ("back", "the result of another interpreter's function"),
    ("into", "the host puts it into another interpreter"),
]
# Two loop lengths for the instruction counts: long enough that the difference is the loop's.
SHORT, LONG = 20000, 40000


def heap_growth(program, shape, count):
    out = subprocess.run([program, shape, str(count)], check=True, capture_output=True, text=True)
    _, _, most, _ = out.stdout.split()
    return int(most)


def instructions(program, shape, count):
    with tempfile.TemporaryDirectory() as tmp:
        out_file = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file,
                        program, shape, str(count)], check=True, capture_output=True, text=True)
        with open(out_file) as f:
            for line in f:
                m = re.match(r"summary: (\d+)", line) or re.match(r"totals: (\d+)", line)
                if m:
                    return int(m.group(1))
    raise RuntimeError("no instruction total from callgrind")


def per_hand_over(program, shape):
    def per_turn(form):
        name = shape + "-" + form
        return (instructions(program, name, LONG) - instructions(program, name, SHORT)) / (LONG - SHORT)
    return per_turn("function") - per_turn("number")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--old-program")
    parser.add_argument("--count", type=int, default=2000000)
    args = parser.parse_args()
    builds = [("ours", args.program)] + ([("old", args.old_program)] if args.old_program else [])
    header = "| shape |" + "".join(f" {name}: heap growth (KB) |" for name, _ in builds)
    header += "".join(f" {name}: instructions a hand-over |" for name, _ in builds)
    print(f"{args.count:,} hand-overs of a function each; instructions beyond a number's.\n")
    print(header)
    print("| --- |" + " ---: |" * (2 * len(builds)))
    for shape, what in SHAPES:
        heaps = [heap_growth(p, shape + "-function", args.count) / 1024 for _, p in builds]
        costs = [per_hand_over(p, shape) for _, p in builds]
        print(f"| {what} |" + "".join(f" {h:,.0f} |" for h in heaps) +
              "".join(f" {c:,.0f} |" for c in costs))


if __name__ == "__main__":
    main()
