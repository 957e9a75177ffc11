#!/usr/bin/env python3
"""The guide check catches a heading whose argument list is wrong: each heading below is planted in
a copy of the guide, alone, and the registry check must name that native.

    check_planted_headings.py --guide GUIDE --tool SorrelDawn --source-root ROOT
"""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_script_guide  # noqa: E402

# (native, heading as the guide has it, the wrong heading): one required argument too few, a
# native that tests its own count, one too many, and a global function.
PLANTS = [
    ("Audio['pitch']", "`Audio['pitch'](track, factor)`", "`Audio['pitch'](track)`"),
    ("Velvo['createImage']", "`Velvo['createImage'](width, height, r, g, b, a)`",
     "`Velvo['createImage'](width, height)`"),
    ("Velvo['blitImage']", "`Velvo['blitImage'](target, image, x, y, blend, scale, rotation)`",
     "`Velvo['blitImage'](target, image, x, y, blend, scale)`"),
    ("Velvo['killImage']", "`Velvo['killImage'](image)`", "`Velvo['killImage'](image, extra)`"),
    ("add", "`add(left, right)`", "`add(left, right, more)`"),
]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--guide", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--source-root", required=True)
    args = parser.parse_args(argv)
    with open(args.guide, encoding="utf-8") as f:
        text = f.read()
    missed = []
    with tempfile.TemporaryDirectory(prefix="sorrel-planted-") as work:
        for name, heading, wrong in PLANTS:
            if text.count("#### " + heading) != 1:
                missed.append(f"the guide no longer has the heading {heading}")
                continue
            planted = os.path.join(work, "guide.md")
            with open(planted, "w", encoding="utf-8") as f:
                f.write(text.replace("#### " + heading, "#### " + wrong))
            failures = run_script_guide.check_registry(planted, args.tool, args.source_root)
            caught = [f for f in failures if f.startswith(name + ":")]
            others = [f for f in failures if not f.startswith(name + ":")]
            if not caught:
                missed.append(f"{wrong}: not caught")
            if others:
                missed.append(f"{wrong}: other failures too: {others}")
            if caught and not others:
                print(f"caught {wrong}: {caught[0]}")
    for line in missed:
        print(line, file=sys.stderr)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
