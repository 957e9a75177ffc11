#!/usr/bin/env python3
"""Checks the program's copy of its start script: the copy matches Resources/lua.ss, and in a Ninja
build the program depends on it through the copy rule, so an edit to the source reaches the copy
on the next build of the program.

    start_script_copy.py --ninja NINJA --build DIR --program PROGRAM --source LUA_SS --copy COPY

Exits 77 (skipped) for the dependency half when the build is not a Ninja build.
"""
import argparse
import filecmp
import os
import subprocess
import sys


def ninja(options, *args):
    return subprocess.run([options.ninja, "-C", options.build, "-t", *args],
                          capture_output=True, text=True)


def query_inputs(options, target):
    """The inputs `ninja -t query` gives the rule that makes `target` (order-only ones too)."""
    done = ninja(options, "query", target)
    if done.returncode != 0:
        return None
    inputs, reading = [], False
    for line in done.stdout.splitlines():
        if line.startswith("  input:"):
            reading = True
        elif line.startswith("  outputs:"):
            reading = False
        elif reading:
            inputs.append(line.strip().lstrip("|").strip())
    return inputs


def same_file(build, a, b):
    return os.path.realpath(os.path.join(build, a)) == os.path.realpath(os.path.join(build, b))


def main():
    parser = argparse.ArgumentParser()
    for name in ("ninja", "build", "program", "source", "copy"):
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    for name in ("build", "program", "source", "copy"):
        setattr(options, name, os.path.abspath(getattr(options, name)))
    if not (os.path.isfile(options.copy)
            and filecmp.cmp(options.source, options.copy, shallow=False)):
        print("%s is not a copy of %s: the program would run a stale start script"
              % (options.copy, options.source), file=sys.stderr)
        return 1
    if not os.path.isfile(os.path.join(options.build, "build.ninja")):
        print("not a Ninja build: the copy rule's dependency is not checked")
        return 77
    problems = []
    copy_inputs = query_inputs(options, os.path.relpath(options.copy, options.build))
    if copy_inputs is None:
        problems.append("ninja knows no rule making %s" % options.copy)
    elif not any(same_file(options.build, i, options.source) for i in copy_inputs):
        problems.append("the rule making %s does not depend on %s (its inputs: %s)"
                        % (options.copy, options.source, ", ".join(copy_inputs) or "none"))
    # Every input the program's build brings up to date, order-only ones included.
    done = ninja(options, "inputs", os.path.relpath(options.program, options.build))
    if done.returncode == 0:
        if not any(same_file(options.build, i, options.source) for i in done.stdout.split()):
            problems.append("building %s does not bring %s up to date"
                            % (options.program, options.copy))
    else:
        print("this ninja has no -t inputs: the program's dependency on the copy is not checked")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
