#!/usr/bin/env python3
"""Writes docs/performance.md from one benchmark run: every bench/compare program beside its
anchor (lua5.4 or CRuby), the raycast renderer's frame times on the benchmark world, and the first
frames of two large maps beside the renderer before its kept set-up. The page is dated and names
the commit and machine, so a reader can tell how old its figures are; run this again rather than
editing the page by hand.

Times come from the same runners a developer uses by hand: bench/compare's alternating pairs (CPU
seconds, minimum of --runs) and raycast_frames as bench/render/compare_builds.py runs it (wall
and CPU milliseconds per frame, minimum of --render-runs). Wall times are noisy on a shared
machine, so instruction counts (callgrind) are written beside them: for each timed compare
program both sides, and for the renderer one steady frame of each step on one thread. The load
average at the start and when the timed runs end is written on the page.

    bench/write_performance.py [--build build/release] [--runs 3] [--render-runs 3]
                               [--no-callgrind] [--jobs 3] [--out docs/performance.md]
                               [--steps 1,2,4] [--frames-runs 9] [--frames-old REV]
                               [--frames-old-build DIR] [PROGRAM...]

Naming programs (or fewer steps) makes a shorter page for trying the script out; the page a
commit carries is written with neither.

Needs the release targets sorrelscript, sorrellua, sorrelbrix, raycast_frames and
raycast_first_frames, and valgrind for the instruction counts.
"""
import argparse
import concurrent.futures
import datetime
import importlib.machinery
import importlib.util
import os
import platform
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def load_module(name, path):
    loader = importlib.machinery.SourceFileLoader(name, path)
    spec = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


compare = load_module("bench_compare", os.path.join(HERE, "compare"))
render_builds = load_module("bench_render_builds",
                            os.path.join(HERE, "render", "compare_builds.py"))
sys.path.insert(0, os.path.join(HERE, "render"))
first_frames = load_module("bench_first_frames", os.path.join(HERE, "render", "first_frames.py"))

# The first frames of the two large maps with many step faces beside the renderer before its
# kept set-up, as first_frames.py draws them: held still, a cell edited or a quad moved before
# every frame but the first.
FRAME_WORLDS = ("steps92", "steps133")
FRAME_SCENES = ("still", "cell", "quad")
FRAME_SIZES = ((160, 90), (320, 180))
FRAME_THREADS = (1, 4)
FRAME_STEP = 4
FRAME_COUNT = 4

# The settings compare_builds.py times: sample steps and thread counts.
RENDER_STEPS = (1, 2, 4)
RENDER_THREADS = (1, 2, 4, 8)
# raycast_frames draws this many frames before timing: the first starts the pooled threads.
RENDER_WARM_UP = 1


def frames_for(step):
    """About half a second of frames per run, as compare_builds.py chooses them."""
    return max(1, {1: 3, 2: 10, 3: 20}.get(step, 40))


def callgrind_instructions(command):
    """Instructions the command executes (callgrind's "Collected" total), or None on failure."""
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] +
                            command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    found = re.search(r"Collected : (\d+)", result.stderr)
    if result.returncode != 0 or not found:
        return None
    return int(found.group(1))


def run_compare(build, runs, names):
    """One row per compare program: (language, name, memory?, ours, anchor, anchor tool, same
    output?, our command, anchor command), figures in seconds or kilobytes."""
    rows = []
    for language in compare.LANGUAGES:
        compare.ensure_anchor(language)
        tool = os.path.join(build, language.tool)
        if not os.path.exists(tool):
            sys.exit(f"{tool} is missing: build it in {build} first")
        for name, ours_file, anchor_file in compare.programs_of(language, names):
            ours_command = [tool, ours_file]
            anchor_command = language.anchor + [anchor_file]
            ours, anchor = compare.measure_pair(ours_command, anchor_command, runs)
            memory = name.startswith("memory_")
            index = 1 if memory else 0
            same = ours[2].split() == anchor[2].split()
            rows.append(dict(language=language.name, name=name, memory=memory,
                             ours=ours[index], anchor=anchor[index],
                             anchor_tool=language.anchor[0], same=same,
                             ours_command=ours_command, anchor_command=anchor_command))
            print(f"{language.name} {name}: {ours[index]:.3f} / {anchor[index]:.3f}",
                  file=sys.stderr, flush=True)
    return rows


def run_render(build, runs, steps):
    tool = os.path.join(build, render_builds.TOOL)
    if not os.path.exists(tool):
        sys.exit(f"{tool} is missing: build the target raycast_frames in {build} first")
    cells = {}
    for step in steps:
        for threads in RENDER_THREADS:
            best = None
            for _ in range(runs):
                wall, cpu, _, _ = render_builds.run(tool, step, threads, frames_for(step),
                                                    RENDER_WARM_UP, "still")
                best = (wall, cpu) if best is None else (min(best[0], wall), min(best[1], cpu))
            cells[(step, threads)] = best
            print(f"render step {step} threads {threads}: {best[0]:.2f} ms", file=sys.stderr,
                  flush=True)
    return tool, cells


def steady_frame_instructions(tool, step):
    """Instructions of one frame at a step on one thread once the world holds still: three
    frames less one, both after two warm-up frames that build the kept set-up, halved. On more
    threads callgrind would count the workers' spinning as work, so one thread is the figure."""
    one = callgrind_instructions([tool, str(step), "1", "1", "2"])
    three = callgrind_instructions([tool, str(step), "1", "3", "2"])
    if one is None or three is None:
        return None
    return (three - one) // 2


def render_instructions(tool, steps, jobs):
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        counts = list(pool.map(lambda step: steady_frame_instructions(tool, step), steps))
    print("callgrind render done", file=sys.stderr, flush=True)
    return dict(zip(steps, counts))


def count_instructions(rows, jobs):
    timed = [row for row in rows if not row["memory"]]
    commands = [c for row in timed for c in (row["ours_command"], row["anchor_command"])]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        counts = list(pool.map(callgrind_instructions, commands))
    for i, row in enumerate(timed):
        row["ours_instructions"], row["anchor_instructions"] = counts[2 * i], counts[2 * i + 1]
        print(f"callgrind {row['language']} {row['name']} done", file=sys.stderr, flush=True)


def run_first_frames(args):
    """Per world, scene, size and thread count: both builds' least time of each frame and whether
    they drew the same frames."""
    where = argparse.Namespace(old=args.frames_old, old_build=args.frames_old_build,
                               build=args.build)
    cells = {}
    with first_frames.old_and_new_tools(where, first_frames.TOOL) as tools:
        for world in FRAME_WORLDS:
            for scene in FRAME_SCENES:
                for width, height in FRAME_SIZES:
                    for threads in FRAME_THREADS:
                        best, _, _, same = first_frames.measure_setting(
                            first_frames.run, args.frames_runs, FRAME_COUNT, tools, width, height,
                            FRAME_STEP, threads, scene, world)
                        cells[(world, scene, width, height, threads)] = (best, same)
    return cells


def first_frames_table(cells):
    out = ["| map | scene | picture | threads | first frame: old, ours (ms) | ratio "
           "| later frames: worst ratio | sum ratio | same frames |",
           "| --- | --- | --- | ---: | ---: | ---: | ---: | ---: | --- |"]
    for (world, scene, width, height, threads), (best, same) in cells.items():
        old, new = best["old"], best["new"]
        later = max(n / o for o, n in zip(old[1:], new[1:]))
        out.append(f"| {world} | {scene} | {width} x {height} | {threads} | {old[0]:.2f}, "
                   f"{new[0]:.2f} | {new[0] / old[0]:.2f} | {later:.2f} | "
                   f"{sum(new) / sum(old):.2f} | {'yes' if same else 'NO'} |")
    return out


def git_text(*args):
    result = subprocess.run(["git", "-C", ROOT] + list(args), stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    return result.stdout.strip() if result.returncode == 0 else ""


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown processor"


def millions(count):
    return "-" if count is None else f"{count / 1e6:,.0f}M"


def ratio(ours, anchor):
    """Two decimals, or two significant digits below 0.1: a program far faster than its anchor
    (an append the anchor copies whole each time) must not print as 0.00."""
    if not ours or not anchor:
        return "-"
    value = ours / anchor
    return f"{value:.2f}" if value >= 0.1 else f"{value:.2g}"


def compare_tables(rows, with_instructions):
    out = []
    by_language = {}
    for row in rows:
        by_language.setdefault(row["language"], []).append(row)
    titles = {"lua": "Lua subset (`sorrellua`)", "ruby": "Ruby dialect (`sorrelbrix`)",
              "sorrelscript": "SorrelScript (`sorrelscript`)"}
    for language, group in by_language.items():
        anchor = group[0]["anchor_tool"]
        out.append(f"### {titles.get(language, language)} beside {anchor}\n")
        timed = [r for r in group if not r["memory"]]
        memory = [r for r in group if r["memory"]]
        if timed:
            head = f"| program | ours (s) | {anchor} (s) | ratio |"
            rule = "| --- | ---: | ---: | ---: |"
            if with_instructions:
                head += f" ours (instructions) | {anchor} (instructions) | ratio |"
                rule += " ---: | ---: | ---: |"
            out += [head, rule]
            for r in timed:
                line = (f"| {r['name']}{'' if r['same'] else ' (output differs)'} | "
                        f"{r['ours']:.3f} | {r['anchor']:.3f} | {ratio(r['ours'], r['anchor'])} |")
                if with_instructions:
                    oi, ai = r.get("ours_instructions"), r.get("anchor_instructions")
                    line += f" {millions(oi)} | {millions(ai)} | {ratio(oi, ai)} |"
                out.append(line)
            out.append("")
        if memory:
            out += [f"| program | ours (peak MB) | {anchor} (peak MB) | ratio |",
                    "| --- | ---: | ---: | ---: |"]
            for r in memory:
                out.append(f"| {r['name']}{'' if r['same'] else ' (output differs)'} | "
                           f"{r['ours'] / 1024:.1f} | {r['anchor'] / 1024:.1f} | "
                           f"{ratio(r['ours'], r['anchor'])} |")
            out.append("")
    return out


def best_of(runs):
    return "one run" if runs == 1 else f"the minimum of {runs} runs"


def render_table(cells, steps, instructions):
    head = "| step | " + " | ".join(f"{t} thread{'s' if t > 1 else ''}" for t in RENDER_THREADS)
    rule = "| ---: | " + " | ".join("---:" for _ in RENDER_THREADS)
    if instructions is not None:
        head += " | instructions per frame (1 thread)"
        rule += " | ---:"
    out = [head + " |", rule + " |"]
    for step in steps:
        line = f"| {step} | " + " | ".join(
            f"{cells[(step, t)][0]:.2f} ({cells[(step, t)][1]:.2f})" for t in RENDER_THREADS)
        if instructions is not None:
            line += f" | {millions(instructions.get(step))}"
        out.append(line + " |")
    return out


def write_page(path, args, started, loads, rows, cells, frame_instructions, first_cells):
    commit = git_text("rev-parse", "--short", "HEAD") or "unknown"
    dirty = " with local changes" if git_text("status", "--porcelain", "--untracked-files=no") \
        else ""
    lines = [
        "# Performance",
        "",
        f"Measured {started:%Y-%m-%d %H:%M} UTC on commit `{commit}`{dirty} (release build), "
        f"{cpu_model()}, {os.cpu_count()} cores, load average {loads[0]:.1f} at the start and "
        f"{loads[1]:.1f} when the timed runs ended. "
        "Written by `bench/write_performance.py`; run it again instead of editing this page.",
        "",
        "Times are noisy when other work shares the machine; instruction counts (callgrind) are "
        "the stable figure. A ratio is ours / the other's: below 1, ours is faster or smaller.",
        "",
        "## Script interpreters",
        "",
        f"Each program of `bench/compare_programs/` run by `bench/compare`'s runner: CPU seconds "
        f"(user + system), {best_of(args.runs)}, ours and the anchor alternating; "
        "`memory_*` programs by peak resident memory. Instruction counts are of one run of each, "
        "start-up included.",
        "",
    ]
    lines += compare_tables(rows, not args.no_callgrind)
    lines += [
        "## Raycast renderer",
        "",
        "The benchmark world (`bench/render/bench_world.h`, 960 x 544) drawn by "
        f"`raycast_frames` after one warm-up frame: wall milliseconds per frame (CPU milliseconds "
        f"of all threads in brackets), {best_of(args.render_runs)}, one ray per "
        "step x step block of pixels."
        + ("" if frame_instructions is None else
           " Instructions are those of one steady frame (the world unchanged since the last) on "
           "one thread; on more threads callgrind would count the workers' waiting as work."),
        "",
    ]
    lines += render_table(cells, args.steps, frame_instructions)
    lines += [
        "",
        "### First frames of large maps with many step faces",
        "",
        "`bench/render/first_frames.py`'s worlds `steps92` (92 x 120 cells, 8 lights) and "
        "`steps133` (133 x 133, 3 lights), whose plane heights vary in about 28 % of the cells, "
        f"drawn for {FRAME_COUNT} frames at step {FRAME_STEP} beside the renderer before its kept "
        f"set-up (`{args.frames_old}`, built with today's benchmark sources): held still (still), "
        "a cell edited (cell) or a quad moved (quad) before every frame but the first. Wall "
        f"milliseconds, each frame {best_of(args.frames_runs)}, the builds alternating; a ratio "
        "is ours / the old renderer's, for the first frame, the worst of the frames after it and "
        "the sum of all.",
        "",
    ]
    lines += first_frames_table(first_cells)
    lines.append("")
    with open(path, "w", encoding="utf-8") as page:
        page.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--runs", type=int, default=3, help="runs per compare program")
    parser.add_argument("--render-runs", type=int, default=3, help="runs per render setting")
    parser.add_argument("--no-callgrind", action="store_true", help="times only")
    parser.add_argument("--jobs", type=int, default=3,
                        help="callgrind runs at once (their counts do not depend on load)")
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "performance.md"))
    parser.add_argument("--steps", default=",".join(str(s) for s in RENDER_STEPS),
                        help="render steps, comma-separated")
    parser.add_argument("--frames-runs", type=int, default=9,
                        help="runs per first-frames setting")
    parser.add_argument("--frames-old", default=first_frames.DEFAULT_OLD,
                        help="the renderer the first frames are measured beside")
    parser.add_argument("--frames-old-build", default="",
                        help="a release build folder of --frames-old made before (skips the build)")
    parser.add_argument("names", nargs="*", help="only these compare programs")
    args = parser.parse_args()
    args.steps = [int(step) for step in args.steps.split(",")]
    if not args.no_callgrind and not shutil.which("valgrind"):
        sys.exit("valgrind is missing: install it or pass --no-callgrind")
    known = {name for language in compare.LANGUAGES
             for name, _, _ in compare.programs_of(language, [])}
    missing = sorted(set(args.names) - known)
    if missing:
        sys.exit(f"no compare program is named {', '.join(missing)}")
    started = datetime.datetime.now(datetime.timezone.utc)
    load = os.getloadavg()[0]
    rows = run_compare(args.build, args.runs, args.names)
    tool, cells = run_render(args.build, args.render_runs, args.steps)
    first_cells = run_first_frames(args)
    # Before the callgrind runs, which load the machine themselves but time nothing.
    loads = (load, os.getloadavg()[0])
    frame_instructions = None
    if not args.no_callgrind:
        count_instructions(rows, args.jobs)
        frame_instructions = render_instructions(tool, args.steps, args.jobs)
    write_page(args.out, args, started, loads, rows, cells, frame_instructions, first_cells)
    print(f"wrote {args.out}", file=sys.stderr)
    same = all(row["same"] for row in rows) and all(s for _, s in first_cells.values())
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
