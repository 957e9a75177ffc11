#!/usr/bin/env python3
"""Frame times of the raycast renderer in two builds side by side: the current tree and an older
commit, both drawing the benchmark world (bench_world.h of the current tree, so both draw the same
scene) at 960 x 544. Prints, per step and thread count, wall and CPU milliseconds per frame of
both and the ratio new / old (below 1: the new build is faster), and checks that both drew the
same frame.

The older commit is exported with git archive into a scratch folder, given this folder's
benchmark sources and built in release (only the frame timer). Each cell is the minimum of --runs
runs, the two builds alternating, after one warm-up frame that starts the pooled threads.

The scene (--scene) changes the world before every frame (cell, light, texture) or draws the
wide world (256 x 256 cells, 41 long-reach lights); --warm-up 0 --frames 1 times first frames.
Peak memory (kB) of both is printed too.

    bench/render/compare_builds.py [--old REV] [--build build/release] [--runs 3]
                                   [--steps 1,2,4] [--threads 1,2,4,8] [--frames N]
                                   [--scene still|cell|light|texture|wide] [--warm-up 1]
"""
import argparse
import contextlib
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# The renderer before its speed work: the straight per-sample walk the frame hashes were taken from.
DEFAULT_OLD = "bdb89e6"
TOOL = os.path.join("bench", "render", "raycast_frames")


def build_old(rev, scratch, tool=TOOL, sources=HERE):
    """A release build of rev's tree in scratch (src/ and build/), given today's benchmark
    sources of the tool's folder (`sources`, this one by default) so both builds run the same
    program; a folder built before is brought up to date rather than made again. Returns the
    tool's path."""
    source = os.path.join(scratch, "src")
    if not os.path.isdir(source):
        os.makedirs(source)
        archive = subprocess.run(["git", "-C", ROOT, "archive", rev], check=True,
                                 stdout=subprocess.PIPE).stdout
        subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
    bench = os.path.join(source, os.path.dirname(tool))
    for name in os.listdir(sources):
        if name.endswith((".cpp", ".h", ".txt")):
            target = os.path.join(bench, name)
            # Copied only when changed, so an up-to-date build is not redone.
            if not os.path.exists(target) or not filecmp.cmp(os.path.join(sources, name), target,
                                                             shallow=False):
                shutil.copy(os.path.join(sources, name), bench)
    build = os.path.join(scratch, "build")
    launcher = (["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"] if shutil.which("ccache") else [])
    if not os.path.exists(os.path.join(build, "build.ninja")):
        subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release"] + launcher, check=True,
                       stdout=subprocess.DEVNULL)
    # Four jobs at low priority: the machine is shared with other builds.
    subprocess.run(["nice", "cmake", "--build", build, "-j4", "--target", os.path.basename(tool)],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, tool)


@contextlib.contextmanager
def old_and_new_tools(args, tool=TOOL):
    """The tool of the current build (args.build) and of the older commit: args.old_build's, or
    one built from args.old into a scratch folder that lasts as long as the block."""
    new_tool = os.path.join(args.build, tool)
    if not os.path.exists(new_tool):
        sys.exit(f"{new_tool} is missing: build the target {os.path.basename(tool)} first")
    with tempfile.TemporaryDirectory(prefix="raycast-old-") as scratch:
        if args.old_build:
            yield os.path.join(args.old_build, tool), new_tool
        else:
            print(f"building {args.old} ...", file=sys.stderr)
            yield build_old(args.old, scratch, tool), new_tool


def run(tool, step, threads, frames, warm_up, scene):
    out = subprocess.run([tool, str(step), str(threads), str(frames), str(warm_up), scene],
                         check=True, stdout=subprocess.PIPE, text=True).stdout.split()
    fields = dict(zip(out[0::2], out[1::2]))
    return (float(fields["wall_ms"]), float(fields["cpu_ms"]), int(fields["peak_kb"]),
            fields["hash"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--old", default=DEFAULT_OLD)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--steps", default="1,2,4")
    parser.add_argument("--threads", default="1,2,4,8")
    parser.add_argument("--frames", type=int, default=0,
                        help="frames per run (default: about half a second of old frames)")
    parser.add_argument("--scene", default="still")
    parser.add_argument("--warm-up", type=int, default=1)
    parser.add_argument("--old-build", default="",
                        help="a build folder of the older commit made before (skips the build)")
    args = parser.parse_args()
    with old_and_new_tools(args) as (old_tool, new_tool):
        print(f"scene {args.scene}, warm-up {args.warm_up}")
        print("step threads | old wall  old cpu | new wall  new cpu | new/old wall  cpu |"
              " old kB  new kB")
        for step in [int(s) for s in args.steps.split(",")]:
            for threads in [int(t) for t in args.threads.split(",")]:
                frames = args.frames or max(1, {1: 3, 2: 10, 3: 20}.get(step, 40))
                best = {"old": None, "new": None}
                hashes = {}
                peak = {}
                for _ in range(args.runs):
                    for name, tool in (("old", old_tool), ("new", new_tool)):
                        wall, cpu, kb, digest = run(tool, step, threads, frames, args.warm_up,
                                                    args.scene)
                        hashes[name] = digest
                        peak[name] = min(peak.get(name, kb), kb)
                        prev = best[name]
                        best[name] = (wall, cpu) if prev is None else (min(prev[0], wall),
                                                                       min(prev[1], cpu))
                (ow, oc), (nw, nc) = best["old"], best["new"]
                same = "" if hashes["old"] == hashes["new"] else "  FRAMES DIFFER"
                print(f"{step:4} {threads:7} | {ow:8.1f} {oc:8.1f} | {nw:8.1f} {nc:8.1f} |"
                      f" {nw / ow:12.2f} {nc / oc:5.2f} | {peak['old']:7} {peak['new']:7}{same}",
                      flush=True)


if __name__ == "__main__":
    main()
