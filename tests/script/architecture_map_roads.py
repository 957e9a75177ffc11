#!/usr/bin/env python3
"""Checks that the road tables of docs/architecture.md list exactly the roads the tools can switch
off, so the map cannot drift from the code.

A section's road table is the table whose header has a "switch" column. Each row names one road;
its switch cell is the name the tool's --roads prints, in backticks, or "none" for a road without
a switch. The SorrelScript section is compared with `sorrelscript --roads`; the Lua-subset
section with `sorrellua --roads` once that tool lists roads (exit status 0), and is left alone
before.

    architecture_map_roads.py --sorrelscript TOOL --sorrellua TOOL [--map docs/architecture.md]
"""
import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MAP = os.path.join(HERE, "..", "..", "docs", "architecture.md")
NO_SWITCH = "none"
SWITCH_CELL = re.compile(r"^`([a-z0-9-]+)`$")


def section_lines(text, title):
    """The lines of the "## title" section, up to the next section of that level."""
    lines = text.splitlines()
    try:
        start = lines.index("## " + title)
    except ValueError:
        return None
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")),
               len(lines))
    return lines[start + 1:end]


def cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def road_table(lines):
    """(road, switch cell) of each row of the first table with a "switch" column, or None."""
    for i, line in enumerate(lines):
        if not line.startswith("|") or "switch" not in cells(line):
            continue
        column = cells(line).index("switch")
        rows = []
        for row in lines[i + 2:]:
            if not row.startswith("|"):
                break
            row_cells = cells(row)
            rows.append((row_cells[0], row_cells[column] if column < len(row_cells) else ""))
        return rows
    return None


def listed_roads(tool):
    """The names `tool --roads` prints, or None when the tool takes no --roads."""
    done = subprocess.run([tool, "--roads"], capture_output=True, text=True)
    if done.returncode != 0:
        return None
    return [line.strip() for line in done.stdout.splitlines() if line.strip()]


def compare(title, rows, listed, tool_name):
    """The differences between a section's table and the tool's list, as messages."""
    if rows is None:
        return ["%s: no road table (a table with a \"switch\" column) although `%s --roads` "
                "lists %s" % (title, tool_name, ", ".join(listed))]
    problems = []
    documented = []
    for road, switch in rows:
        found = SWITCH_CELL.match(switch)
        if found:
            documented.append(found.group(1))
        elif switch != NO_SWITCH:
            problems.append("%s: road %r has switch cell %r, neither a `name` nor %r"
                            % (title, road, switch, NO_SWITCH))
    for name in sorted(set(documented)):
        if documented.count(name) > 1:
            problems.append("%s: switch `%s` is listed %d times" % (title, name,
                                                                  documented.count(name)))
    for name in listed:
        if name not in documented:
            problems.append("%s: `%s --roads` lists `%s`, the table does not"
                            % (title, tool_name, name))
    for name in documented:
        if name not in listed:
            problems.append("%s: the table lists switch `%s`, `%s --roads` does not"
                            % (title, name, tool_name))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sorrelscript", required=True)
    parser.add_argument("--sorrellua", required=True)
    parser.add_argument("--map", default=MAP)
    options = parser.parse_args()
    with open(options.map, encoding="utf-8") as source:
        text = source.read()

    problems = []
    compared = []
    for title, tool, tool_name, required in (
            ("SorrelScript", options.sorrelscript, "sorrelscript", True),
            ("Lua subset", options.sorrellua, "sorrellua", False)):
        listed = listed_roads(tool)
        if listed is None:
            if required:
                problems.append("`%s --roads` failed" % tool_name)
            else:
                print("%s: `%s --roads` lists no roads; the section is not compared"
                      % (title, tool_name))
            continue
        lines = section_lines(text, title)
        if lines is None:
            problems.append("no section \"## %s\" in %s" % (title, options.map))
            continue
        problems += compare(title, road_table(lines), listed, tool_name)
        compared.append("%s (%d roads)" % (title, len(listed)))
    if problems:
        print("FAIL: the architecture map's road tables differ from the tools:")
        for problem in problems:
            print("  " + problem)
        sys.exit(1)
    print("PASS: " + ", ".join(compared))


if __name__ == "__main__":
    main()
