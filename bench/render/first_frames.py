#!/usr/bin/env python3
"""First frames of a world in two builds side by side: the current tree and an older commit, built
as compare_builds.py builds it. For every world, scene, picture size, step and thread count, each
frame's wall milliseconds (the minimum over --runs runs, the two builds alternating) of both; the
ratio new / old per frame, of the first, of the worst later one, of the worst and of the sum; the
page faults of the frames (the least over the runs, old / new); the resident memory after the
last frame (MB, the least over the runs, old / new); and whether both drew the same frames. A
closing line names the worst frame and the worst sum of all settings, and how many sums are over
the old build's: with --frames 15, how many 15-frame streams are slower.

The scene still holds the world still; the others change it before every frame but the first,
back and forth: cell (a wall), light (a light's place), texture (a texel), quad (one quad's
place), quads (every tenth quad's place), addquads (two quads added, then taken away again),
tile (the tile size, 16 and 17), reflect (the wall texture given a reflection map, then stripped
of it), mixed (each of these in turn).

The worlds (bench_world.h): large, the 64 x 64 map with 9 lights; steps133 and steps92, maps of
133 x 133 cells with 3 lights and 92 x 120 with 8 whose planes step in about 28 % of the cells;
quads253, quads281 and quads88, maps of 253 x 291 and 281 x 113 cells with 8 lights and 88 x 247
with 5, with step faces, reflecting textures and 40 quads, one a water plane spanning the map;
quads92, 92 x 120 cells with 8 lights and 5 quads of that kind; stepped1000 and flat1000, 1000 x
1000 maps without walls inside, the first with its floor lowered by (x + 2z) % 5 in every cell.
Drawn after one frame of another map, for the memory kept of it (still scene only): after2000,
a 4 x 4 map after a 2000 x 2000 one; flatafterstepped1000, flat1000 after stepped1000;
after180quads, a 4 x 4 map after a 180 x 180 one under 60 map-wide quads.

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
# What raycast_first_frames draws (bench_world.h); the worlds drawn after another take the still
# scene only.
SCENES = ("still", "cell", "light", "texture", "quad", "quads", "addquads", "tile", "reflect",
          "mixed")
WORLDS = ("large", "steps133", "steps92", "quads253", "quads281", "quads88", "quads92",
          "stepped1000", "flat1000")
WORLDS_AFTER = ("after2000", "flatafterstepped1000", "after180quads")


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


def callgrind_frame_counts(command, frames, options=()):
    """Instructions of each frame raycast_first_frames draws under callgrind (it dumps one part a
    frame), at low priority, and its standard output. options are more callgrind options."""
    with tempfile.TemporaryDirectory(prefix="raycast-cg-") as folder:
        out = os.path.join(folder, "cg")
        result = subprocess.run(["nice", "valgrind", "--tool=callgrind",
                                 f"--callgrind-out-file={out}"] + list(options) + command,
                                check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True)
        counts = []
        for part in range(1, frames + 1):
            with open(f"{out}.{part}", encoding="utf-8") as dump:
                found = [line for line in dump if line.startswith("summary:")]
            counts.append(int(found[0].split()[1]) if found else 0)
        return counts, result.stdout


def run_callgrind(*setting):
    frames = setting[5]
    counts, _ = callgrind_frame_counts(arguments(*setting), frames)
    return [count / 1e6 for count in counts], [0] * frames, 0, ""


def least(a, b):
    return b if a is None else [min(x, y) for x, y in zip(a, b)]


def main():
    # The whole text: the scenes and worlds are named there.
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--old", default=DEFAULT_OLD)
    parser.add_argument("--old-build", default="",
                        help="a build folder of the older commit made before (skips the build)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="160x90,320x180,960x544")
    parser.add_argument("--steps", default="1,2")
    parser.add_argument("--threads", default="1,4")
    parser.add_argument("--worlds", default="large",
                        help="one or more of, comma-separated: " + ", ".join(WORLDS + WORLDS_AFTER))
    parser.add_argument("--scenes", "--scene", default="still",
                        help="one or more of, comma-separated: " + ", ".join(SCENES))
    parser.add_argument("--frames", type=int, default=5)
    parser.add_argument("--callgrind", action="store_true")
    args = parser.parse_args()
    worlds, scenes = args.worlds.split(","), args.scenes.split(",")
    for kind, names, known in (("world", worlds, WORLDS + WORLDS_AFTER),
                               ("scene", scenes, SCENES)):
        unknown = [name for name in names if name not in known]
        if unknown:
            parser.error(f"no {kind} {', '.join(unknown)} (see --help)")
    if any(world in WORLDS_AFTER for world in worlds) and scenes != ["still"]:
        parser.error(f"{', '.join(WORLDS_AFTER)} take the scene still only")
    measure = run
    if args.callgrind:
        measure, args.runs, args.threads = run_callgrind, 1, "1"
    with old_and_new_tools(args, TOOL) as (old_tool, new_tool):
        unit = "million instructions" if args.callgrind else "ms"
        print(f"{args.frames} frames, minimum of {args.runs} runs ({unit})")
        results = []
        for world in worlds:
            for scene in scenes:
                print(f"world {world}, scene {scene}", flush=True)
                for size in args.sizes.split(","):
                    width, height = (int(v) for v in size.split("x"))
                    for step in [int(s) for s in args.steps.split(",")]:
                        for threads in [int(t) for t in args.threads.split(",")]:
                            setting = (width, height, step, threads, scene, world)
                            results.append((setting, line(args, measure, (old_tool, new_tool),
                                                          *setting)))
        summary(results)


def summary(results):
    """The worst frame ratio and the worst sum ratio of all settings, with where they were, and
    how many sums are over the old build's."""
    if not results:
        return

    def where(setting):
        width, height, step, threads, scene, world = setting
        return f"{world} {scene} {width}x{height} step {step} threads {threads}"

    frame_setting, (frame_ratio, _) = max(results, key=lambda r: r[1][0])
    sum_setting, (_, sum_ratio) = max(results, key=lambda r: r[1][1])
    slower = sum(1 for _, (_, s) in results if s > 1.0)
    print(f"worst frame {frame_ratio:5.2f} ({where(frame_setting)}); worst sum {sum_ratio:5.2f} "
          f"({where(sum_setting)}); {slower} of {len(results)} sums over the old build's")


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
    """Prints one setting's line; returns its worst frame ratio and its sum ratio."""
    best, faults, resident, same = measure_setting(measure, args.runs, args.frames, tools, width,
                                                   height, step, threads, scene, world)
    old, new = best["old"], best["new"]
    each = [n / o for o, n in zip(old, new)]
    worst = max(each)
    ratios = " ".join(f"{r:5.2f}" for r in each)
    later = f"later {max(each[1:]):5.2f} " if len(each) > 1 else ""
    text = (f"{width}x{height} step {step} threads {threads}: old sum {sum(old):8.2f} new sum "
            f"{sum(new):8.2f} | per frame new/old {ratios} | first {each[0]:5.2f} {later}"
            f"worst {worst:5.2f} sum {sum(new) / sum(old):5.2f}")
    if not args.callgrind:
        pairs = " ".join(f"{o}/{n}" for o, n in zip(faults["old"], faults["new"]))
        text += f" | faults old/new {pairs}"
        text += f" | resident MB {resident['old'] / 1024:.1f}/{resident['new'] / 1024:.1f}"
    print(text + ("" if same else "  FRAMES DIFFER"), flush=True)
    return worst, sum(new) / sum(old)


if __name__ == "__main__":
    main()
