#!/usr/bin/env python3
"""Generated worlds drawn by two builds of the raycast renderer, world for world: the current
tree (on both lane roads) and an older commit, by default the straight per-sample renderer the
frame hashes were taken from. raycast_seeded_worlds draws each seed's world over 48 frames with
three rounds of edits; every seed whose frames differ is printed, with a count at the end, and
the exit status is 1 when any differ.

    bench/render/seeded_worlds.py [--seed 1] [--count 1000] [--jobs 4] [--old REV]
        [--old-build DIR] [--build build/release]

`raycast_seeded_worlds SEED 1 frames` in both builds names the first frame that differs.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys

from compare_builds import DEFAULT_OLD, ROOT, old_and_new_tools

TOOL = os.path.join("bench", "render", "raycast_seeded_worlds")


def hashes(tool, first, count):
    out = subprocess.run([tool, str(first), str(count)], check=True, stdout=subprocess.PIPE,
                         text=True).stdout
    return dict(line.split() for line in out.splitlines())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--old", default=DEFAULT_OLD)
    parser.add_argument("--old-build", default="",
                        help="a build folder of the older commit made before (skips the build)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    portable = os.path.join(args.build, TOOL + "_portable")
    with old_and_new_tools(args, TOOL) as (old_tool, new_tool):
        tools = [old_tool, new_tool] + ([portable] if os.path.exists(portable) else [])
        chunk = max(1, -(-args.count // args.jobs))
        starts = range(args.seed, args.seed + args.count, chunk)
        drawn = [{} for _ in tools]
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for index, tool in enumerate(tools):
                parts = pool.map(lambda s, t=tool: hashes(t, s, min(chunk, args.seed +
                                                                  args.count - s)), starts)
                for part in parts:
                    drawn[index].update(part)
    differ = [seed for seed in sorted(drawn[0], key=int)
              if any(d.get(seed) != drawn[0][seed] for d in drawn[1:])]
    for seed in differ:
        print(f"seed {seed}: " + " ".join(d.get(seed, "missing") for d in drawn))
    roads = "both lane roads" if len(tools) == 3 else "the default lane road"
    print(f"{args.count} worlds from seed {args.seed}, new build on {roads}: "
          f"{len(differ)} differ from {args.old_build or args.old}")
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
