#!/usr/bin/env python3
"""Runs one script through an interpreter tool and checks its output against the script's own
annotations.

A line ending in `<marker> expect: TEXT` expects the next line of standard output to be TEXT; a line
ending in `<marker> expect error: TEXT` expects the run to fail with TEXT as the first line of its
error report (standard error). Expectations are matched in file order; output the script prints
without an expectation is a failure, and so is a missing line.

    run_golden.py --marker @@ --tool build/tools/sorrelscript/sorrelscript file.ss
    run_golden.py --self-test
"""
import os
import subprocess
import sys
import tempfile

# A script that loops forever must not hold the suite; generous for sanitized builds.
TIMEOUT_SECONDS = 300


def read_expectations(text, marker):
    """Returns a list of (kind, text, line number); kind is 'out' or 'error'."""
    out = []
    for number, line in enumerate(text.splitlines(), start=1):
        for kind, key in (("error", marker + " expect error:"), ("out", marker + " expect:")):
            at = line.find(key)
            if at >= 0:
                value = line[at + len(key):]
                if value.startswith(" "):
                    value = value[1:]
                out.append((kind, value.rstrip("\r"), number))
                break
    return out


def compare(expectations, stdout, stderr, code):
    """Returns a list of failure messages (empty when the run matched)."""
    failures = []
    lines = stdout.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    wanted_out = [e for e in expectations if e[0] == "out"]
    wanted_err = [e for e in expectations if e[0] == "error"]
    for i, (_, want, number) in enumerate(wanted_out):
        if i >= len(lines):
            failures.append(f"line {number}: expected {want!r}, but output ended")
        elif lines[i] != want:
            failures.append(f"line {number}: expected {want!r}, got {lines[i]!r}")
    for extra in lines[len(wanted_out):]:
        failures.append(f"unexpected output line {extra!r}")
    first_err = stderr.split("\n", 1)[0].rstrip("\r")
    if wanted_err:
        _, want, number = wanted_err[0]
        if len(wanted_err) > 1:
            failures.append(f"line {wanted_err[1][2]}: only one error can end a run")
        if code == 0:
            failures.append(f"line {number}: expected error {want!r}, but the run succeeded")
        elif first_err != want:
            failures.append(f"line {number}: expected error {want!r}, got {first_err!r}")
    elif code != 0:
        failures.append(f"run failed (exit {code}): {stderr.strip()}")
    return failures


def run(tool, script, marker):
    with open(script, encoding="utf-8", errors="surrogateescape") as f:
        expectations = read_expectations(f.read(), marker)
    if not expectations:
        print(f"{script}: no expectations in file", file=sys.stderr)
        return 1
    try:
        proc = subprocess.run([tool, script], capture_output=True, timeout=TIMEOUT_SECONDS,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        print(f"{script}: timed out after {TIMEOUT_SECONDS} s", file=sys.stderr)
        return 1
    stdout = proc.stdout.decode("utf-8", errors="surrogateescape")
    stderr = proc.stderr.decode("utf-8", errors="surrogateescape")
    failures = compare(expectations, stdout, stderr, proc.returncode)
    if failures:
        print(f"{script}: {len(failures)} mismatch(es)", file=sys.stderr)
        for failure in failures:
            print("  " + failure, file=sys.stderr)
        if stderr and not any("error" == e[0] for e in expectations):
            print("stderr:\n" + stderr, file=sys.stderr)
        return 1
    print(f"{script}: {len(expectations)} expectation(s) met")
    return 0


def self_test():
    """Checks the runner against a fake interpreter: a shell script that prints its input's
    `say` lines and fails on `die`."""
    fake = ("#!/bin/sh\n"
            "while IFS= read -r line; do\n"
            "  case \"$line\" in\n"
            "    say*) echo \"${line#say }\" | sed 's/ *#.*//' ;;\n"
            "    die*) echo \"boom: ${line#die }\" | sed 's/ *#.*//' >&2; exit 1 ;;\n"
            "  esac\n"
            "done < \"$1\"\n")
    cases = [
        ("say a # expect: a\nsay b # expect: b\n", 0),
        ("say a # expect: b\n", 1),
        ("say a # expect: a\nsay b\n", 1),               # output with no expectation
        ("say a # expect: a\n# expect: b\n", 1),          # output ended early
        ("say a # expect: a\ndie x # expect error: boom: x\n", 0),
        ("die x # expect error: boom: y\n", 1),
        ("say a # expect error: boom\n", 1),              # expected error, run succeeded
        ("die x\n# expect: nothing\n", 1),                # unexpected failure
        ("say a\n", 1),                                   # no expectations at all
    ]
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        tool = os.path.join(tmp, "fake")
        with open(tool, "w") as f:
            f.write(fake)
        os.chmod(tool, 0o755)
        for i, (text, want) in enumerate(cases):
            script = os.path.join(tmp, f"case{i}.txt")
            with open(script, "w") as f:
                f.write(text)
            with open(os.devnull, "w") as null:
                saved = sys.stdout, sys.stderr
                sys.stdout = sys.stderr = null
                try:
                    got = run(tool, script, "#")
                finally:
                    sys.stdout, sys.stderr = saved
            if got != want:
                failed += 1
                print(f"self-test case {i} gave {got}, wanted {want}: {text!r}")
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


def main(argv):
    # Parsed by hand: a marker such as "--" would be taken for an option by argparse.
    usage = "usage: run_golden.py --marker=M --tool=TOOL SCRIPT | --self-test"
    options = {"marker": "@@", "tool": None}
    rest = []
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg == "--self-test":
            return self_test()
        name = arg[2:].split("=", 1)[0] if arg.startswith("--") else None
        if name in options:
            if "=" in arg:
                options[name] = arg.split("=", 1)[1]
            elif i + 1 < len(argv):
                i += 1
                options[name] = argv[i]
            else:
                print(usage, file=sys.stderr)
                return 2
        else:
            rest.append(arg)
        i += 1
    if not options["tool"] or len(rest) != 1:
        print(usage, file=sys.stderr)
        return 2
    return run(options["tool"], rest[0], options["marker"])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
