#!/usr/bin/env python3
"""First frames of the large world (64 x 64 cells, 9 lights; bench_world.h) in two builds side
by side: the current tree and an older commit, built as compare_builds.py builds it. For every
picture size, step and thread count, each frame's wall milliseconds (the minimum over --runs
runs, the two builds alternating) of both, the ratio new / old per frame and of the sum, and
whether both drew the same frames. The scene still holds the world still; cell, light and texture
change it before every frame.

    bench/render/first_frames.py [--old REV] [--old-build DIR] [--build build/release]
        [--runs 5] [--sizes 160x90,320x180,960x544] [--steps 1,2] [--threads 1,4]
        [--scene still] [--frames 5] [--callgrind]

With --callgrind each build runs once under valgrind's callgrind on one thread, and each frame's
instruction count (in millions) stands in for its time: the stable figure on a busy machine.
"""
import argparse
import os
import subprocess
import tempfile

from compare_builds import ROOT, old_and_new_tools

TOOL = os.path.join("bench", "render", "raycast_first_frames")
# The renderer before its kept set-up.
DEFAULT_OLD = "cfb9e94"


def run(tool, width, height, step, threads, frames, scene):
    out = subprocess.run([tool, str(width), str(height), str(step), str(threads), str(frames),
                          scene], check=True, stdout=subprocess.PIPE, text=True).stdout
    times, digest = [], ""
    for line in out.splitlines():
        fields = line.split()
        if fields[0] == "frame":
            times.append(float(fields[3]))
        elif fields[0] == "hash":
            digest = fields[1]
    return times, digest


def run_callgrind(tool, width, height, step, threads, frames, scene):
    with tempfile.TemporaryDirectory(prefix="raycast-cg-") as folder:
        out = os.path.join(folder, "cg")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", tool,
                        str(width), str(height), str(step), str(threads), str(frames), scene],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        counts = []
        for part in range(1, frames + 1):
            with open(f"{out}.{part}") as dump:
                for line in dump:
                    if line.startswith("summary:"):
                        counts.append(int(line.split()[1]) / 1e6)
                        break
        return counts, ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--old", default=DEFAULT_OLD)
    parser.add_argument("--old-build", default="",
                        help="a build folder of the older commit made before (skips the build)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="160x90,320x180,960x544")
    parser.add_argument("--steps", default="1,2")
    parser.add_argument("--threads", default="1,4")
    parser.add_argument("--scene", default="still")
    parser.add_argument("--frames", type=int, default=5)
    parser.add_argument("--callgrind", action="store_true")
    args = parser.parse_args()
    measure = run
    if args.callgrind:
        measure, args.runs, args.threads = run_callgrind, 1, "1"
    with old_and_new_tools(args, TOOL) as (old_tool, new_tool):
        unit = "million instructions" if args.callgrind else "ms"
        print(f"scene {args.scene}, {args.frames} frames, minimum of {args.runs} runs ({unit})")
        for size in args.sizes.split(","):
            width, height = (int(v) for v in size.split("x"))
            for step in [int(s) for s in args.steps.split(",")]:
                for threads in [int(t) for t in args.threads.split(",")]:
                    best = {"old": None, "new": None}
                    hashes = {}
                    for _ in range(args.runs):
                        for name, tool in (("old", old_tool), ("new", new_tool)):
                            times, digest = measure(tool, width, height, step, threads, args.frames,
                                                args.scene)
                            hashes[name] = digest
                            prev = best[name]
                            best[name] = times if prev is None else [min(a, b) for a, b in
                                                                     zip(prev, times)]
                    old, new = best["old"], best["new"]
                    ratios = " ".join(f"{n / o:5.2f}" for o, n in zip(old, new))
                    same = "" if hashes["old"] == hashes["new"] else "  FRAMES DIFFER"
                    print(f"{width}x{height} step {step} threads {threads}: old sum "
                          f"{sum(old):8.2f} new sum {sum(new):8.2f} | per frame new/old {ratios}"
                          f" | first {new[0] / old[0]:5.2f} sum {sum(new) / sum(old):5.2f}{same}",
                          flush=True)


if __name__ == "__main__":
    main()
