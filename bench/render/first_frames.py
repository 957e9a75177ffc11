#!/usr/bin/env python3
"""First frames of a world in two builds side by side: the current tree and an older commit, built
as compare_builds.py builds it. For every world, scene, picture size, step and thread count, each
frame's wall milliseconds (the minimum over --runs runs, the two builds alternating) of both, the
ratio new / old per frame and of the sum, the page faults of the frames (the least over the runs,
old / new) and whether both drew the same frames. The scene still holds the world still; cell,
light, texture and quad change it before every frame but the first.

The worlds (bench_world.h): large, the 64 x 64 map with 9 lights; steps133 and steps92, maps of
133 x 133 cells with 3 lights and 92 x 120 with 8 whose planes step in about 28 % of the cells;
after2000, a 4 x 4 map drawn after one frame of a 2000 x 2000 map, whose lines end with the
resident memory after the last frame (MB, old / new).

    bench/render/first_frames.py [--old REV] [--old-build DIR] [--build build/release]
        [--runs 5] [--sizes 160x90,320x180,960x544] [--steps 1,2] [--threads 1,4]
        [--worlds large] [--scenes still] [--frames 5] [--callgrind]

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


def arguments(tool, width, height, step, threads, frames, scene, world):
    return [tool, str(width), str(height), str(step), str(threads), str(frames), scene, world]


def run(*setting):
    """Per frame: milliseconds, page faults; resident kB after the last frame; the hash."""
    out = subprocess.run(arguments(*setting), check=True, stdout=subprocess.PIPE,
                         text=True).stdout
    times, faults, resident, digest = [], [], 0, ""
    for line in out.splitlines():
        fields = line.split()
        if fields[0] == "frame":
            values = dict(zip(fields[2::2], fields[3::2]))
            times.append(float(values["wall_ms"]))
            faults.append(int(values["page_faults"]))
            resident = int(values["rss_kb"])
        elif fields[0] == "hash":
            digest = fields[1]
    return times, faults, resident, digest


def run_callgrind(*setting):
    with tempfile.TemporaryDirectory(prefix="raycast-cg-") as folder:
        out = os.path.join(folder, "cg")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] +
                       arguments(*setting), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        counts = []
        frames = setting[5]
        for part in range(1, frames + 1):
            with open(f"{out}.{part}") as dump:
                for line in dump:
                    if line.startswith("summary:"):
                        counts.append(int(line.split()[1]) / 1e6)
                        break
        return counts, [0] * frames, 0, ""


def least(a, b):
    return b if a is None else [min(x, y) for x, y in zip(a, b)]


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
    parser.add_argument("--worlds", default="large")
    parser.add_argument("--scenes", "--scene", default="still")
    parser.add_argument("--frames", type=int, default=5)
    parser.add_argument("--callgrind", action="store_true")
    args = parser.parse_args()
    measure = run
    if args.callgrind:
        measure, args.runs, args.threads = run_callgrind, 1, "1"
    with old_and_new_tools(args, TOOL) as (old_tool, new_tool):
        unit = "million instructions" if args.callgrind else "ms"
        print(f"{args.frames} frames, minimum of {args.runs} runs ({unit})")
        for world in args.worlds.split(","):
            for scene in args.scenes.split(","):
                print(f"world {world}, scene {scene}", flush=True)
                for size in args.sizes.split(","):
                    width, height = (int(v) for v in size.split("x"))
                    for step in [int(s) for s in args.steps.split(",")]:
                        for threads in [int(t) for t in args.threads.split(",")]:
                            line(args, measure, (old_tool, new_tool), width, height, step,
                                 threads, scene, world)


def measure_setting(measure, runs, frames, tools, width, height, step, threads, scene, world):
    """Both builds' frames at one setting: per build (old, new) the least of each frame over the
    runs (the builds alternating), the least page faults of each frame and the least resident
    memory; and whether both drew the same frames."""
    best = {"old": None, "new": None}
    faults = {"old": None, "new": None}
    resident = {}
    hashes = {}
    for _ in range(runs):
        for name, tool in zip(("old", "new"), tools):
            times, counts, kb, digest = measure(tool, width, height, step, threads, frames,
                                                scene, world)
            hashes[name] = digest
            best[name] = least(best[name], times)
            faults[name] = least(faults[name], counts)
            resident[name] = min(resident.get(name, kb), kb)
    return best, faults, resident, hashes["old"] == hashes["new"]


def line(args, measure, tools, width, height, step, threads, scene, world):
    best, faults, resident, same = measure_setting(measure, args.runs, args.frames, tools, width,
                                                   height, step, threads, scene, world)
    old, new = best["old"], best["new"]
    ratios = " ".join(f"{n / o:5.2f}" for o, n in zip(old, new))
    text = (f"{width}x{height} step {step} threads {threads}: old sum {sum(old):8.2f} new sum "
            f"{sum(new):8.2f} | per frame new/old {ratios} | first {new[0] / old[0]:5.2f} "
            f"worst {max(n / o for o, n in zip(old, new)):5.2f} sum {sum(new) / sum(old):5.2f}")
    if not args.callgrind:
        pairs = " ".join(f"{o}/{n}" for o, n in zip(faults["old"], faults["new"]))
        text += f" | faults old/new {pairs}"
        if world == "after2000":
            text += f" | resident MB {resident['old'] / 1024:.1f}/{resident['new'] / 1024:.1f}"
    print(text + ("" if same else "  FRAMES DIFFER"), flush=True)


if __name__ == "__main__":
    main()
