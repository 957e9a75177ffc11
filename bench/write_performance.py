#!/usr/bin/env python3
"""Writes docs/performance.md from the measurements kept in bench/results/, one JSON file a
section, and measures a section again when asked. Each section of the page is rendered from its
own file alone and names the commit, the date, the machine and its load, how long the
measurement took and the command that measures it again; every summary line is worked out from
the figures it sums up. A full measurement of every section takes hours on a shared machine, so
a section is measured again on its own and the others keep their data.

    bench/write_performance.py                       the page again from the kept data
    bench/write_performance.py --check               fails unless the page is exactly that
    bench/write_performance.py --measure SECTION [KEY=VALUE ...] [--measure ...]
        [--build build/release] [--old-builds build/bench-old] [--jobs 3]

A KEY=VALUE after a section name changes one of its settings (lists comma-separated); the
settings each section was measured with are stored beside its figures and printed in its
command. `--measure all` measures every section with its default settings.

Sections (KEY=default):
{sections}
Times come from the same runners a developer uses by hand: bench/compare's alternating pairs
(CPU seconds), raycast_frames as bench/render/compare_builds.py runs it, and
raycast_first_frames as bench/render/first_frames.py runs it, beside an older commit built by
compare_builds.py's rules (its tree, today's benchmark sources) and kept under --old-builds.
Instruction counts (valgrind's callgrind) are the stable figure on a busy machine.

Needs the release targets sorrelscript, sorrellua, sorrelbrix, raycast_frames,
raycast_first_frames and function_holds in --build, and valgrind for the instruction counts.
"""
import argparse
import concurrent.futures
import datetime
import difflib
import importlib.machinery
import importlib.util
import json
import os
import platform
import re
import shlex
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# Where each section's measurements are kept (--results changes it for trying the script out).
RESULTS = os.path.join(HERE, "results")
PAGE = os.path.join(ROOT, "docs", "performance.md")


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
function_holds = load_module("bench_function_holds",
                             os.path.join(HERE, "lua", "function_holds.py"))

FRAMES_TOOL = render_builds.TOOL
FIRST_TOOL = first_frames.TOOL
HOLDS_TOOL = os.path.join("bench", "lua", "function_holds")
# raycast_frames draws this many frames before timing: the first starts the pooled threads.
RENDER_WARM_UP = 1


# ---------------------------------------------------------------------------------------------
# Settings


class Setting:
    """One setting of a section: its default, kept as the command line writes it."""

    def __init__(self, key, default, kind, help_text):
        self.key, self.default, self.kind, self.help = key, default, kind, help_text

    def parse(self, text):
        try:
            if self.kind == "int":
                value = int(text)
                if value < 1:
                    raise ValueError
                return value
            if self.kind == "ints":
                values = [int(v) for v in text.split(",")]
                if not values or min(values) < 1:
                    raise ValueError
                return values
            if self.kind == "sizes":
                values = [[int(v) for v in size.split("x")] for size in text.split(",")]
                if any(len(v) != 2 or min(v) < 1 for v in values):
                    raise ValueError
                return values
            if self.kind == "bool":
                if text not in ("yes", "no"):
                    raise ValueError
                return text == "yes"
            if self.kind == "names":
                return [v for v in text.split(",") if v]
            if self.kind == "programs":
                return [] if text == "all" else [v for v in text.split(",") if v]
            return text
        except ValueError:
            sys.exit(f"{self.key}={text}: not a valid {self.kind} setting")

    def text(self, value):
        if self.kind == "programs" and not value:
            return "all"
        if self.kind in ("ints", "names", "programs"):
            return ",".join(str(v) for v in value)
        if self.kind == "sizes":
            return ",".join(f"{w}x{h}" for w, h in value)
        if self.kind == "bool":
            return "yes" if value else "no"
        return str(value)


def first_frames_settings(worlds, scenes, sizes, step, threads, frames, runs, old):
    return [
        Setting("worlds", worlds, "names", "first_frames.py worlds"),
        Setting("scenes", scenes, "names", "first_frames.py scenes"),
        Setting("sizes", sizes, "sizes", "picture sizes"),
        Setting("step", step, "int", "one ray per step x step block"),
        Setting("threads", threads, "ints", "thread counts"),
        Setting("frames", frames, "int", "frames per run"),
        Setting("runs", runs, "int", "runs per setting, each frame the least"),
        Setting("old", old, "text", "the commit drawn beside the current build"),
    ]


# ---------------------------------------------------------------------------------------------
# Measuring


def callgrind_instructions(command):
    """Instructions the command executes (callgrind's "Collected" total), or None on failure."""
    result = subprocess.run(["nice", "valgrind", "--tool=callgrind",
                             "--callgrind-out-file=/dev/null"] + command,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    found = re.search(r"Collected : (\d+)", result.stderr)
    if result.returncode != 0 or not found:
        return None
    return int(found.group(1))


def map_cells(output):
    """The cell count raycast_first_frames prints for the map it drew."""
    found = re.search(r"^cells (\d+)$", output, re.MULTILINE)
    return int(found.group(1)) if found else None


class Builds:
    """The current release build and older commits' builds, each made once (and kept in
    --old-builds, so a later measurement reuses it)."""

    def __init__(self, build, old_builds):
        self.build, self.old_builds = build, old_builds

    def tool(self, tool):
        path = os.path.join(self.build, tool)
        if not os.path.exists(path):
            sys.exit(f"{path} is missing: build the target {os.path.basename(tool)} in "
                     f"{self.build} first")
        return path

    def old_tool(self, rev, tool):
        folder = os.path.join(self.old_builds, rev)
        os.makedirs(folder, exist_ok=True)
        print(f"building {rev} in {folder} ...", file=sys.stderr, flush=True)
        return render_builds.build_old(rev, folder, tool,
                                       sources=os.path.join(ROOT, os.path.dirname(tool)))


def progress(text):
    print(text, file=sys.stderr, flush=True)


def measure_interpreters(settings, builds, jobs):
    """One row per compare program: times (or peak memory) of ours and the anchor, both
    instruction counts, and whether their output is the same."""
    names = settings["programs"]
    known = {name for language in compare.LANGUAGES
             for name, _, _ in compare.programs_of(language, [])}
    missing = sorted(set(names) - known)
    if missing:
        sys.exit(f"no compare program is named {', '.join(missing)}")
    rows = []
    for language in compare.LANGUAGES:
        compare.ensure_anchor(language)
        tool = builds.tool(language.tool)
        for name, ours_file, anchor_file in compare.programs_of(language, names):
            ours_command = [tool, ours_file]
            anchor_command = language.anchor + [anchor_file]
            ours, anchor = compare.measure_pair(ours_command, anchor_command, settings["runs"])
            memory = name.startswith("memory_")
            index = 1 if memory else 0
            rows.append(dict(language=language.name, name=name, memory=memory,
                             ours=ours[index], anchor=anchor[index],
                             anchor_tool=language.anchor[0],
                             same=ours[2].split() == anchor[2].split(),
                             commands=[ours_command, anchor_command]))
            progress(f"{language.name} {name}: {ours[index]:.3f} / {anchor[index]:.3f}")
    load_end = os.getloadavg()[0]
    if settings["callgrind"]:
        timed = [row for row in rows if not row["memory"]]
        commands = [c for row in timed for c in row["commands"]]
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            counts = list(pool.map(callgrind_instructions, commands))
        for i, row in enumerate(timed):
            row["ours_instructions"], row["anchor_instructions"] = counts[2 * i:2 * i + 2]
    for row in rows:
        del row["commands"]
    return dict(rows=rows), load_end


def frames_for(step):
    """About half a second of frames per run, as compare_builds.py chooses them."""
    return max(1, {1: 3, 2: 10, 3: 20}.get(step, 40))


def measure_frames(settings, builds, jobs):
    tool = builds.tool(FRAMES_TOOL)
    cells = []
    for step in settings["steps"]:
        for threads in settings["threads"]:
            best = None
            for _ in range(settings["runs"]):
                wall, cpu, _, _ = render_builds.run(tool, step, threads, frames_for(step),
                                                    RENDER_WARM_UP, "still")
                best = (wall, cpu) if best is None else (min(best[0], wall), min(best[1], cpu))
            cells.append(dict(step=step, threads=threads, wall=best[0], cpu=best[1]))
            progress(f"render step {step} threads {threads}: {best[0]:.2f} ms")
    load_end = os.getloadavg()[0]
    instructions = {}
    if settings["callgrind"]:
        def steady(step):
            # Three frames less one, both after two warm-up frames that build the kept set-up,
            # halved. On more threads callgrind would count the workers' waiting as work.
            one = callgrind_instructions([tool, str(step), "1", "1", "2"])
            three = callgrind_instructions([tool, str(step), "1", "3", "2"])
            return None if one is None or three is None else (three - one) // 2
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            counts = list(pool.map(steady, settings["steps"]))
        instructions = {str(step): count for step, count in zip(settings["steps"], counts)}
    return dict(cells=cells, instructions=instructions), load_end


def measure_first_frames(settings, builds, jobs):
    """Per world, scene, size and thread count: both builds' least time of each frame, the
    resident memory after the last frame, and whether they drew the same frames."""
    tools = (builds.old_tool(settings["old"], FIRST_TOOL), builds.tool(FIRST_TOOL))
    rows = []
    # A section of one scene names none: the world held still.
    for world in settings["worlds"]:
        for scene in settings.get("scenes", ["still"]):
            for width, height in settings["sizes"]:
                for threads in settings["threads"]:
                    best, _, resident, same = first_frames.measure_setting(
                        first_frames.run, settings["runs"], settings["frames"], tools, width,
                        height, settings["step"], threads, scene, world)
                    rows.append(dict(world=world, scene=scene, width=width, height=height,
                                     threads=threads, old=best["old"], new=best["new"],
                                     old_kb=resident["old"], new_kb=resident["new"], same=same))
                    progress(f"{world} {scene} {width}x{height} threads {threads}: first "
                             f"{best['new'][0] / best['old'][0]:.2f} sum "
                             f"{sum(best['new']) / sum(best['old']):.2f}")
    return dict(rows=rows), os.getloadavg()[0]


def measure_table_build(settings, builds, jobs):
    """Instructions of the cell table's constructor in the first frame, per map, in the current
    build and in an earlier commit's."""
    width, height = settings["size"][0]
    tools = {"before": builds.old_tool(settings["before"], FIRST_TOOL),
             "now": builds.tool(FIRST_TOOL)}
    options = ["--collect-atstart=no", f"--toggle-collect={settings['function']}"]

    def count(job):
        world, name = job
        command = first_frames.arguments(tools[name], width, height, 1, 1, 1, "still", world)
        counts, output = first_frames.callgrind_frame_counts(command, 1, options)
        progress(f"table build {world} {name}: {counts[0]:,}")
        return counts[0], map_cells(output)

    jobs_list = [(world, name) for world in settings["worlds"] for name in ("before", "now")]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        counts = dict(zip(jobs_list, pool.map(count, jobs_list)))
    rows = [dict(world=world, cells=counts[(world, "now")][1],
                 before=counts[(world, "before")][0], now=counts[(world, "now")][0])
            for world in settings["worlds"]]
    return dict(rows=rows), os.getloadavg()[0]


def measure_still_frames(settings, builds, jobs):
    """Instructions of each frame of a still world on one thread, per map, in the current build
    and in earlier commits' builds."""
    width, height = settings["size"][0]
    tools = {"now": builds.tool(FIRST_TOOL)}
    for rev in settings["against"]:
        tools[rev] = builds.old_tool(rev, FIRST_TOOL)

    def count(job):
        world, name = job
        command = first_frames.arguments(tools[name], width, height, settings["step"], 1,
                                         settings["frames"], "still", world)
        counts, output = first_frames.callgrind_frame_counts(command, settings["frames"])
        progress(f"still frames {world} {name}: {counts}")
        return counts, output.split()[-1]

    jobs_list = [(world, name) for world in settings["worlds"] for name in tools]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = dict(zip(jobs_list, pool.map(count, jobs_list)))
    rows = []
    for world in settings["worlds"]:
        rows.append(dict(world=world,
                         counts={name: results[(world, name)][0] for name in tools},
                         same=len({results[(world, name)][1] for name in tools}) == 1))
    return dict(rows=rows), os.getloadavg()[0]


def measure_function_holds(settings, builds, jobs):
    """Per shape of bench/lua/function_holds.py, in the current build and an earlier commit's:
    the most the heap grew during the hand-overs, and host instructions a hand-over."""
    tools = {"now": builds.tool(HOLDS_TOOL), "old": builds.old_tool(settings["old"], HOLDS_TOOL)}

    def one(job):
        shape, name = job
        heap = function_holds.heap_growth(tools[name], shape + "-function", settings["count"])
        cost = function_holds.per_hand_over(tools[name], shape)
        progress(f"function holds {shape} {name}: {heap:,} bytes, {cost:,.0f} instructions")
        return heap, cost

    jobs_list = [(shape, name) for shape, _ in function_holds.SHAPES for name in tools]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = dict(zip(jobs_list, pool.map(one, jobs_list)))
    rows = [dict(shape=shape, what=what,
                 heap={name: results[(shape, name)][0] for name in tools},
                 instructions={name: results[(shape, name)][1] for name in tools})
            for shape, what in function_holds.SHAPES]
    return dict(rows=rows), os.getloadavg()[0]


# ---------------------------------------------------------------------------------------------
# Rendering


def millions(count):
    return "-" if count is None else f"{count / 1e6:,.0f}M"


def ratio(ours, anchor):
    """Two decimals, or two significant digits below 0.1: a program far faster than its anchor
    (an append the anchor copies whole each time) must not print as 0.00."""
    if not ours or not anchor:
        return "-"
    value = ours / anchor
    return f"{value:.2f}" if value >= 0.1 else f"{value:.2g}"


def best_of(runs):
    return "one run" if runs == 1 else f"the least of {runs} runs"


def counted(values, one, many):
    return f"one {one}" if values == 1 else f"{values} {many}"


def listing(items):
    items = [str(i) for i in items]
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def code_list(items):
    return listing(f"`{i}`" for i in items)


def threads_text(threads):
    return listing(threads) + (" thread" if threads == [1] else " threads")


def size_text(size):
    return f"{size[0]} x {size[1]}"


def yes(same):
    return "yes" if same else "NO"


def render_interpreters(record):
    settings, rows = record["settings"], record["data"]["rows"]
    out = [f"Each program of `bench/compare_programs/` run by `bench/compare`'s runner: CPU "
           f"seconds (user + system), {best_of(settings['runs'])}, ours and the anchor "
           "alternating; `memory_*` programs by peak resident memory."
           + (" Instruction counts are of one run of each, start-up included."
              if settings["callgrind"] else ""), ""]
    with_instructions = settings["callgrind"]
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


def render_frames(record):
    settings, data = record["settings"], record["data"]
    threads = settings["threads"]
    cells = {(c["step"], c["threads"]): c for c in data["cells"]}
    instructions = data["instructions"] if settings["callgrind"] else None
    out = ["The benchmark world (`bench/render/bench_world.h`, 960 x 544) drawn by "
           f"`raycast_frames` after {counted(RENDER_WARM_UP, 'warm-up frame', 'warm-up frames')}"
           ": wall milliseconds per frame (CPU milliseconds of all threads in brackets), "
           f"{best_of(settings['runs'])}, one ray per step x step block of pixels."
           + ("" if instructions is None else
              " Instructions are those of one steady frame (the world unchanged since the last) "
              "on one thread; on more threads callgrind would count the workers' waiting as "
              "work."), ""]
    head = "| step | " + " | ".join(f"{t} thread{'s' if t > 1 else ''}" for t in threads)
    rule = "| ---: | " + " | ".join("---:" for _ in threads)
    if instructions is not None:
        head += " | instructions per frame (1 thread)"
        rule += " | ---:"
    out += [head + " |", rule + " |"]
    for step in settings["steps"]:
        line = f"| {step} | " + " | ".join(
            f"{cells[(step, t)]['wall']:.2f} ({cells[(step, t)]['cpu']:.2f})" for t in threads)
        if instructions is not None:
            line += f" | {millions(instructions.get(str(step)))}"
        out.append(line + " |")
    fastest = min(settings["steps"])
    one, most = threads[0], threads[-1]
    if one != most:
        speed_up = cells[(fastest, one)]["wall"] / cells[(fastest, most)]["wall"]
        out += ["", f"At step {fastest}, {threads_text([most])} draw a frame {speed_up:.1f} "
                f"times as fast as {threads_text([one])}."]
    return out


def frame_ratios(row):
    return [n / o for o, n in zip(row["old"], row["new"])]


def sum_ratio(row):
    return sum(row["new"]) / sum(row["old"])


def later_ratio(row):
    each = frame_ratios(row)
    return max(each[1:]) if len(each) > 1 else None


def where(row):
    return (f"`{row['world']}` {row['scene']}, {row['width']} x {row['height']} on "
            f"{threads_text([row['threads']])}")


def first_frames_intro(settings, what):
    return (f"`bench/render/first_frames.py`'s worlds {what} drawn for "
            f"{counted(settings['frames'], 'frame', 'frames')} at step {settings['step']}, "
            f"{listing(size_text(s) for s in settings['sizes'])} on "
            f"{threads_text(settings['threads'])}, beside the renderer before its kept set-up "
            f"(`{settings['old']}`, built with today's benchmark sources). Wall milliseconds, "
            f"each frame {best_of(settings['runs'])}, the builds alternating; a ratio is ours / "
            "the old renderer's.")


def first_frames_summary(rows):
    """The worst frame and the worst sum over every setting, and how many sums are over the old
    renderer's: worked out from the rows the table shows."""
    frame_row = max(rows, key=lambda r: max(frame_ratios(r)))
    sum_row = max(rows, key=sum_ratio)
    slower = sum(1 for r in rows if sum_ratio(r) > 1.0)
    differ = sum(1 for r in rows if not r["same"])
    worst = frame_ratios(frame_row)
    first = [frame_ratios(r)[0] for r in rows]
    return (f"Of the {len(rows)} settings, the worst frame is {max(worst):.2f} of the old "
            f"renderer's ({where(frame_row)}, frame {worst.index(max(worst)) + 1}), the worst "
            "sum of all frames "
            f"{sum_ratio(sum_row):.2f} ({where(sum_row)}), and "
            + ("no sum is" if slower == 0 else "one sum is" if slower == 1 else
               f"{slower} sums are")
            + f" over the old renderer's; first frames "
            f"are {min(first):.2f} to {max(first):.2f}. "
            + ("Both builds drew the same frames in every setting." if differ == 0 else
               f"The builds drew different frames in {differ} settings."))


WORLDS = {
    "large": "the 64 x 64 map with 9 lights",
    "steps92": "92 x 120 cells, 8 lights, planes stepping in about 28 % of the cells",
    "steps133": "133 x 133 cells, 3 lights, planes stepping in about 28 % of the cells",
    "quads253": "253 x 291 cells, 8 lights, 40 quads",
    "quads281": "281 x 113 cells, 8 lights, 40 quads",
    "quads88": "88 x 247 cells, 5 lights, 40 quads",
    "quads92": "92 x 120 cells, 8 lights, 5 quads",
    "stepped1000": "1000 x 1000 cells, the floor lowered by (x + 2z) % 5 in every cell",
    "flat1000": "1000 x 1000 flat cells",
    "flatafterstepped1000": "`flat1000` after one frame of `stepped1000`",
    "after2000": "a 4 x 4 map after one frame of a 2000 x 2000 one",
    "after180quads": "a 4 x 4 map after one frame of a 180 x 180 one under 60 map-wide quads",
}


def worlds_text(worlds):
    return listing(f"`{w}` ({WORLDS.get(w, 'see first_frames.py --help')})" for w in worlds)


def render_step_maps(record):
    settings, rows = record["settings"], record["data"]["rows"]
    out = [first_frames_intro(settings, worlds_text(settings["worlds"]))
           + " Scenes: " + scenes_text(settings["scenes"]) + ". Per setting the first frame's "
           "times and ratio, the worst ratio of the frames after it and the ratio of the sums of "
           "all frames.", "",
           "| map | scene | picture | threads | first frame: old, ours (ms) | ratio "
           "| later frames: worst ratio | sum ratio | same frames |",
           "| --- | --- | --- | ---: | ---: | ---: | ---: | ---: | --- |"]
    for r in rows:
        later = later_ratio(r)
        out.append(f"| {r['world']} | {r['scene']} | {r['width']} x {r['height']} | "
                   f"{r['threads']} | {r['old'][0]:.2f}, {r['new'][0]:.2f} | "
                   f"{frame_ratios(r)[0]:.2f} | {'-' if later is None else f'{later:.2f}'} | "
                   f"{sum_ratio(r):.2f} | {yes(r['same'])} |")
    return out + ["", first_frames_summary(rows)]


SCENES = {
    "still": "held still",
    "cell": "a wall cell changed",
    "light": "a light moved",
    "texture": "a texel changed",
    "quad": "one quad moved",
    "quads": "every tenth quad moved",
    "addquads": "two quads added, then taken away again",
    "tile": "the tile size 16 and 17 in turn",
    "reflect": "the wall texture given a reflection map, then stripped of it",
    "mixed": "each of these changes in turn",
}


def scenes_text(scenes):
    return listing(f"{s} ({SCENES.get(s, 'see first_frames.py --help')})" for s in scenes) + \
        (", before every frame but the first" if any(s != "still" for s in scenes) else "")


def render_quad_maps(record):
    settings, rows = record["settings"], record["data"]["rows"]
    order = [(w, h, t) for w, h in settings["sizes"] for t in settings["threads"]]
    order_text = ", then ".join(
        f"{size_text(s)} on {threads_text(settings['threads'])}" for s in settings["sizes"])
    out = [first_frames_intro(settings, worlds_text(settings["worlds"]))
           + " Scenes: " + scenes_text(settings["scenes"]) + f". The {len(order)} figures of a "
           f"cell are the settings {order_text}.", "",
           f"| map | scene | first frame ratio ({len(order)} settings) | worst later frame ratio "
           f"| {settings['frames']}-frame sum ratio ({len(order)} settings) | same frames |",
           "| --- | --- | --- | ---: | --- | --- |"]
    by_key = {(r["world"], r["scene"], r["width"], r["height"], r["threads"]): r for r in rows}
    for world in settings["worlds"]:
        for scene in settings["scenes"]:
            group = [by_key[(world, scene) + o] for o in order]
            laters = [later_ratio(r) for r in group if later_ratio(r) is not None]
            out.append(f"| {world} | {scene} | "
                       + " ".join(f"{frame_ratios(r)[0]:.2f}" for r in group) + " | "
                       + (f"{max(laters):.2f}" if laters else "-") + " | "
                       + " ".join(f"{sum_ratio(r):.2f}" for r in group) + " | "
                       + yes(all(r["same"] for r in group)) + " |")
    out += ["", first_frames_summary(rows)]
    spans = []
    for world in settings["worlds"]:
        first = [frame_ratios(r)[0] for r in rows if r["world"] == world]
        spans.append(f"`{world}` {min(first):.2f} to {max(first):.2f}")
    out += ["", "First-frame ratios per map: " + "; ".join(spans) + "."]
    return out


def render_table_build(record):
    settings, rows = record["settings"], record["data"]["rows"]
    before = settings["before"]
    width, height = settings["size"][0]
    out = ["What the cell table's build costs: instructions (callgrind, release build) of the "
           f"table's constructor (`{settings['function']}`) in the first frame of each map "
           f"drawn at {width} x {height}, step 1, on one thread, divided by the map's cells; "
           f"before is commit `{before}`, now the commit this section names.", "",
           f"| map | cells | before (`{before}`) | now | now / before |",
           "| --- | ---: | ---: | ---: | ---: |"]
    for r in rows:
        out.append(f"| {r['world']} | {r['cells']:,} | {r['before'] / r['cells']:,.0f} | "
                   f"{r['now'] / r['cells']:,.0f} | {ratio(r['now'], r['before'])} |")
    ratios = [r["now"] / r["before"] for r in rows]
    cheapest = min(rows, key=lambda r: r["now"] / r["cells"])
    dearest = max(rows, key=lambda r: r["now"] / r["cells"])
    out += ["", f"Now / before: {min(ratios):.2f} to {max(ratios):.2f}. A cell costs from "
            f"{cheapest['now'] / cheapest['cells']:,.0f} instructions (`{cheapest['world']}`) to "
            f"{dearest['now'] / dearest['cells']:,.0f} (`{dearest['world']}`).", "",
            "Cells inside the "
            "map are worked out eight at a time (in eight float lanes where the machine has "
            "them) and runs of alike cells cost less; on maps with quads each cell's quad list "
            "is compared with the one before it, and the cells of the map's edges take the "
            "cell-by-cell rule, which weighs more on the smaller maps."]
    return out


def render_function_holds(record):
    settings, rows = record["settings"], record["data"]["rows"]
    old = settings["old"]
    out = [f"Lua function values handed out of their interpreter and dropped, "
           f"{settings['count']:,} times in each shape of `bench/lua/function_holds.py`: the "
           "most the heap grew during the loop (`mallinfo2`, release build), and the host "
           "instructions one hand-over costs beyond handing over a number in the same loop "
           "(callgrind, the difference of two loop lengths); old is commit "
           f"`{old}`, now the commit this section names.", "",
           "| shape | heap growth now (KB) | old (KB) | instructions now | old | now / old |",
           "| --- | ---: | ---: | ---: | ---: | ---: |"]
    for r in rows:
        heap, cost = r["heap"], r["instructions"]
        out.append(f"| {r['what']} | {heap['now'] / 1024:,.0f} | {heap['old'] / 1024:,.0f} | "
                   f"{cost['now']:,.0f} | {cost['old']:,.0f} | "
                   f"{ratio(cost['now'], cost['old'])} |")
    ratios = [r["instructions"]["now"] / r["instructions"]["old"] for r in rows]
    most_now = max(r["heap"]["now"] for r in rows)
    most_old = max(r["heap"]["old"] for r in rows)
    out += ["", f"The heap grew by {most_now / 1024:,.0f} KB at most now, by "
            f"{most_old / 2 ** 20:,.1f} MB at most at `{old}`; a hand-over costs "
            f"{min(ratios):.2f} to {max(ratios):.2f} times the instructions it cost there."]
    return out


def render_memory(record):
    settings, rows = record["settings"], record["data"]["rows"]
    width, height = settings["sizes"][0]
    out = [f"Resident memory after the last of {settings['frames']} frames of each world at "
           f"{width} x {height}, step {settings['step']}, on "
           f"{threads_text(settings['threads'])} (MB, {best_of(settings['runs'])}, the builds "
           f"alternating), and the first frame's wall milliseconds, beside the renderer before "
           f"its kept set-up (`{settings['old']}`, built with today's benchmark sources). The "
           "worlds: " + worlds_text(settings["worlds"]) + ". Where a map is drawn after "
           "another, the benchmark gives the heap its own world rebuild frees back to the "
           "system before the second map's frames, in both builds, so the figure counts what "
           "the renderer keeps.", "",
           "| world | threads | resident MB: old, ours | ratio | first frame ms: old, ours | "
           "ratio | same frames |",
           "| --- | ---: | ---: | ---: | ---: | ---: | --- |"]
    for r in rows:
        out.append(f"| {r['world']} | {r['threads']} | {r['old_kb'] / 1024:.1f}, "
                   f"{r['new_kb'] / 1024:.1f} | {ratio(r['new_kb'], r['old_kb'])} | "
                   f"{r['old'][0]:.2f}, {r['new'][0]:.2f} | {frame_ratios(r)[0]:.2f} | "
                   f"{yes(r['same'])} |")
    memory = [r["new_kb"] / r["old_kb"] for r in rows]
    out += ["", f"Ours holds {min(memory):.2f} to {max(memory):.2f} times the old renderer's "
            "resident memory."]
    flat = {r["world"]: r for r in rows}
    if "flat1000" in flat and "flatafterstepped1000" in flat:
        extra = (flat["flatafterstepped1000"]["new_kb"] - flat["flat1000"]["new_kb"]) / 1024
        out[-1] += (f" `flatafterstepped1000` holds {extra:+.1f} MB against `flat1000` drawn "
                    "alone.")
    return out


def render_still_frames(record):
    settings, rows = record["settings"], record["data"]["rows"]
    width, height = settings["size"][0]
    against = settings["against"]
    frames = settings["frames"]
    out = [f"Instructions (callgrind, release build) of each of the first {frames} frames of "
           f"each world held still, at {width} x {height}, step {settings['step']}, on one "
           f"thread, ours / an earlier commit's ({code_list(against)}, built with today's "
           "benchmark sources): the first frame builds the kept set-up, the later ones draw "
           "from it.", "",
           "| map | " + " | ".join(f"`{rev}`: frame {i + 1}" for rev in against
                                   for i in range(frames)) + " | same frames |",
           "| --- | " + " | ".join("---:" for _ in against for _ in range(frames)) + " | --- |"]
    for r in rows:
        counts = r["counts"]
        out.append(f"| {r['world']} | " + " | ".join(
            ratio(counts["now"][i], counts[rev][i]) for rev in against for i in range(frames))
            + f" | {yes(r['same'])} |")
    for rev in against:
        out.append("")
        first = [r["counts"]["now"][0] / r["counts"][rev][0] for r in rows]
        text = (f"Against `{rev}`: first frames {min(first):.2f} to {max(first):.2f}")
        if frames > 1:
            later = [r["counts"]["now"][i] / r["counts"][rev][i] for r in rows
                     for i in range(1, frames)]
            text += f", later frames {min(later):.2f} to {max(later):.2f}"
        out.append(text + ".")
    return out


# ---------------------------------------------------------------------------------------------
# Sections


class Section:
    def __init__(self, name, title, level, settings, measure, render, about):
        self.name, self.title, self.level = name, title, level
        self.settings, self.measure, self.render, self.about = settings, measure, render, about

    def defaults(self):
        return {s.key: s.default for s in self.settings}

    def values(self, overrides):
        """The defaults with KEY=VALUE overrides; exits on a setting the section lacks."""
        values = self.defaults()
        keys = {s.key: s for s in self.settings}
        for item in overrides:
            key, _, text = item.partition("=")
            if key not in keys:
                sys.exit(f"{self.name} has no setting {key} (it has {', '.join(keys)})")
            values[key] = keys[key].parse(text)
        return values

    def command(self, values):
        words = ["bench/write_performance.py", "--measure", self.name]
        words += [f"{s.key}={s.text(values[s.key])}" for s in self.settings]
        return " ".join(shlex.quote(w) for w in words)


QUAD_MAP_SCENES = ["still", "cell", "light", "texture", "quad", "quads", "addquads", "tile",
                   "reflect", "mixed"]
BUILD_MAPS = ["flat1000", "stepped1000", "quads253", "quads281", "quads88", "quads92", "steps92",
              "steps133", "large"]

SECTIONS = [
    Section("interpreters", "Script interpreters", 2,
            [Setting("runs", 3, "int", "runs per program, the least"),
             Setting("callgrind", True, "bool", "instruction counts beside the times"),
             Setting("programs", [], "programs", "all, or only these compare programs")],
            measure_interpreters, render_interpreters, "bench/compare's programs beside "
            "lua5.4 and ruby"),
    Section("function-holds", "Lua function values handed out and dropped", 3,
            [Setting("count", 2000000, "int", "hand-overs per shape for the heap"),
             Setting("old", "d55dba4", "text", "the commit compared with")],
            measure_function_holds, render_function_holds,
            "heap and instructions a hand-over, beside an older commit"),
    Section("frames", "Raycast renderer", 2,
            [Setting("runs", 3, "int", "runs per setting, the least"),
             Setting("steps", [1, 2, 4], "ints", "sample steps"),
             Setting("threads", [1, 2, 4, 8], "ints", "thread counts"),
             Setting("callgrind", True, "bool", "instructions of a steady frame per step")],
            measure_frames, render_frames, "the benchmark world's frame times"),
    Section("step-maps", "First frames of large maps with many step faces", 3,
            first_frames_settings(["steps92", "steps133"], ["still", "cell", "quad"],
                                  [[160, 90], [320, 180]], 4, [1, 4], 4, 9,
                                  first_frames.DEFAULT_OLD),
            measure_first_frames, render_step_maps, "first frames beside the old renderer"),
    Section("quad-maps", "Large maps with quads, step faces and reflecting textures", 3,
            first_frames_settings(["quads253", "quads281", "quads88", "quads92", "steps92",
                                   "steps133"], QUAD_MAP_SCENES, [[160, 90], [320, 180]], 1,
                                  [1, 4], 15, 5, first_frames.DEFAULT_OLD),
            measure_first_frames, render_quad_maps, "frame streams beside the old renderer"),
    Section("table-build", "What the cell table's build costs", 3,
            [Setting("worlds", BUILD_MAPS, "names", "first_frames.py worlds"),
             Setting("size", [[160, 90]], "sizes", "the picture size"),
             Setting("function", "sorrel::CellTable::CellTable(*sorrel::CellTable::Storage)",
                     "text", "callgrind's --toggle-collect pattern"),
             Setting("before", "41e22e8", "text", "the commit compared with")],
            measure_table_build, render_table_build, "instructions a cell, callgrind"),
    Section("memory", "Memory of large maps and of a map after a larger one", 3,
            [Setting("worlds", ["stepped1000", "flat1000", "flatafterstepped1000", "after2000",
                                "after180quads"], "names", "first_frames.py worlds"),
             Setting("sizes", [[160, 90]], "sizes", "picture sizes"),
             Setting("step", 1, "int", "one ray per step x step block"),
             Setting("threads", [1], "ints", "thread counts"),
             Setting("frames", 15, "int", "frames per run"),
             Setting("runs", 3, "int", "runs per world, the least"),
             Setting("old", first_frames.DEFAULT_OLD, "text",
                     "the commit drawn beside the current build")],
            measure_first_frames, render_memory, "resident memory beside the old renderer"),
    Section("still-frames", "Still frames beside earlier commits", 3,
            [Setting("worlds", ["large", "steps92", "steps133", "quads92", "quads253",
                                "quads281", "quads88", "stepped1000", "flat1000"], "names",
                     "first_frames.py worlds"),
             Setting("size", [[320, 180]], "sizes", "the picture size"),
             Setting("step", 1, "int", "one ray per step x step block"),
             Setting("frames", 3, "int", "frames per run"),
             Setting("against", ["41e22e8", "ccd95bb"], "names", "the commits compared with")],
            measure_still_frames, render_still_frames, "instructions per frame, callgrind"),
]
BY_NAME = {s.name: s for s in SECTIONS}


def result_path(section):
    return os.path.join(RESULTS, section.name + ".json")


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


def local_changes():
    """Changes to tracked files other than the kept results and the page they give: those would
    make the figures not the named commit's."""
    result = subprocess.run(["git", "-C", ROOT, "diff", "--name-only", "HEAD"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    paths = result.stdout.split() if result.returncode == 0 else []
    return [p for p in paths if not p.startswith("bench/results/") and p != "docs/performance.md"]


def measure(section, values, builds, jobs):
    changes = local_changes()
    started = datetime.datetime.now(datetime.timezone.utc)
    clock = time.monotonic()
    load = os.getloadavg()[0]
    progress(f"measuring {section.name}: {section.command(values)}")
    data, load_end = section.measure(values, builds, jobs)
    record = dict(
        section=section.name,
        commit=git_text("rev-parse", "--short", "HEAD") or "unknown",
        local_changes=sorted(set(changes) | set(local_changes())),
        date=f"{started:%Y-%m-%d %H:%M} UTC",
        machine=f"{cpu_model()}, {os.cpu_count()} cores",
        load=[round(load, 1), round(load_end, 1)],
        seconds=round(time.monotonic() - clock),
        settings=values,
        data=data)
    os.makedirs(RESULTS, exist_ok=True)
    with open(result_path(section), "w", encoding="utf-8") as out:
        json.dump(record, out, indent=1)
        out.write("\n")
    progress(f"{section.name} measured in {record['seconds']} s")
    return record


def load_record(section):
    with open(result_path(section), encoding="utf-8") as stored:
        record = json.load(stored)
    if record.get("section") != section.name:
        raise ValueError(f"{result_path(section)} holds the section {record.get('section')}")
    return record


def duration(seconds):
    if seconds < 90:
        return f"{seconds} s"
    minutes = round(seconds / 60)
    return f"{minutes} min" if minutes < 90 else f"{minutes / 60:.1f} h"


def provenance(section, record):
    """Where a section's figures come from: commit, date, machine, load, time taken, and the
    command that measures them again."""
    changes = record.get("local_changes") or []
    out = [f"*Measured {record['date']} on commit `{record['commit']}`"
           + (f" with local changes to {code_list(changes)}" if changes else "")
           + f" (release build), {record['machine']}, load average {record['load'][0]:.1f} at "
           f"the start and {record['load'][1]:.1f} at the end of its runs; the "
           f"measurement took {duration(record['seconds'])}. Measured again by:*", "",
           "```", section.command(record["settings"]), "```", ""]
    return out


def render_page(records):
    lines = [
        "# Performance",
        "",
        "Written by `bench/write_performance.py` from the measurements kept in "
        "`bench/results/` (one JSON file a section); do not edit it by hand. "
        "Each section names the commit, date and machine its figures were measured on and the "
        "command that measures them again, which rewrites that section's file and then this "
        "page; `bench/write_performance.py` alone writes the page again from the kept files, "
        "and the tests check that the page is what they give.",
        "",
        "Times are noisy when other work shares the machine; instruction counts (callgrind) are "
        "the stable figure. A ratio is ours / the other's: below 1, ours is faster or smaller.",
        "",
    ]
    for section in SECTIONS:
        record = records[section.name]
        lines += ["#" * section.level + " " + section.title, ""]
        lines += provenance(section, record)
        body = section.render(record)
        lines += body
        if body and body[-1] != "":
            lines.append("")
    return "\n".join(lines).rstrip("\n") + "\n"


def stored_records():
    """Every section's kept record; exits naming any section without one, and any kept file no
    section renders (a section dropped from the page would leave its file behind)."""
    names = {f[:-5] for f in os.listdir(RESULTS) if f.endswith(".json")} \
        if os.path.isdir(RESULTS) else set()
    stray = sorted(names - set(BY_NAME))
    missing = [s.name for s in SECTIONS if s.name not in names]
    if stray or missing:
        sys.exit("bench/results/ " + "; ".join(
            ([f"holds {', '.join(stray)}, which no section renders"] if stray else []) +
            ([f"lacks {', '.join(missing)}"] if missing else [])))
    return {s.name: load_record(s) for s in SECTIONS}


def check(path):
    """Fails unless the page is exactly what the kept measurements give and every section is on
    it with its commit, date and command."""
    page = render_page(stored_records())
    with open(path, encoding="utf-8") as stored:
        text = stored.read()
    faults = []
    if text != page:
        diff = list(difflib.unified_diff(text.splitlines(), page.splitlines(), path,
                                         "rendered from bench/results", lineterm="", n=1))
        faults.append("the page is not what bench/write_performance.py writes from "
                      "bench/results/:\n" + "\n".join(diff[:40]))
    for section in SECTIONS:
        record = load_record(section)
        heading = "#" * section.level + " " + section.title + "\n"
        if heading not in text:
            faults.append(f"no heading for the section {section.name}")
        if section.command(record["settings"]) not in text or \
                f"on commit `{record['commit']}`" not in text:
            faults.append(f"the section {section.name} names no command or commit")
        unknown = set(record["settings"]) - {s.key for s in section.settings}
        lost = {s.key for s in section.settings} - set(record["settings"])
        if unknown or lost:
            faults.append(f"the section {section.name}'s kept settings do not match its "
                          f"command's (unknown: {sorted(unknown)}, missing: {sorted(lost)})")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


def section_help():
    lines = []
    for section in SECTIONS:
        lines.append(f"  {section.name}: {section.about}")
        for s in section.settings:
            lines.append(f"      {s.key}={s.text(s.default)}  ({s.help})")
    return "\n".join(lines) + "\n"


def main():
    global RESULTS
    parser = argparse.ArgumentParser(
        description=__doc__.format(sections=section_help()),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--measure", nargs="+", action="append", default=[],
                        metavar=("SECTION", "KEY=VALUE"),
                        help="measure a section again (all: every section) before writing")
    parser.add_argument("--check", action="store_true",
                        help="write nothing; fail unless the page is what the kept data give")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--old-builds", default=os.path.join(ROOT, "build", "bench-old"),
                        help="where older commits' builds are kept")
    parser.add_argument("--jobs", type=int, default=3,
                        help="callgrind runs at once (their counts do not depend on load)")
    parser.add_argument("--out", default=PAGE)
    parser.add_argument("--results", default=RESULTS,
                        help="where the sections' measurements are kept")
    args = parser.parse_args()
    RESULTS = os.path.abspath(args.results)
    if args.check:
        if args.measure:
            parser.error("--check measures nothing")
        return check(args.out)
    wanted = []
    for group in args.measure:
        name, overrides = group[0], group[1:]
        if name == "all":
            if overrides:
                parser.error("all takes no settings: name the section")
            wanted += [(s, s.defaults()) for s in SECTIONS]
        elif name in BY_NAME:
            # Every setting is read before any measurement starts, so a slip fails at once.
            wanted.append((BY_NAME[name], BY_NAME[name].values(overrides)))
        else:
            parser.error(f"no section {name} (sections: {', '.join(BY_NAME)})")
    callgrind = any(values.get("callgrind", True) for _, values in wanted)
    if callgrind and not shutil.which("valgrind"):
        sys.exit("valgrind is missing: install it, or measure with callgrind=no")
    builds = Builds(os.path.abspath(args.build), os.path.abspath(args.old_builds))
    for section, values in wanted:
        if local_changes():
            progress("warning: tracked files have local changes; the section will say so")
        measure(section, values, builds, args.jobs)
    missing = [s.name for s in SECTIONS if not os.path.exists(result_path(s))]
    if missing:
        # A first measurement of the sections one at a time: the page waits for all of them.
        progress(f"the page is not written until {', '.join(missing)} are measured")
        return 0
    with open(args.out, "w", encoding="utf-8") as page:
        page.write(render_page(stored_records()))
    progress(f"wrote {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
