#!/usr/bin/env python3
"""Runs the README's screenshot recipe (bundled_screenshot.py) as a user would, into a scratch
folder: once asking for a frame that never comes, so the capture must be taken by time before the
scene gives up on its own, and once on a stand-in program that ends at once, which must be
refused with a plain message rather than a traceback."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "bundled_screenshot.py")
# Far past any frame the scene draws before its idle limit.
UNREACHED_FRAME = 1000000
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run_tool(program, out, frame):
    return subprocess.run([sys.executable, TOOL, "--program", program, "--out", out,
                           "--frame", str(frame)], capture_output=True, text=True)


def check_capture_by_time(program, work):
    out = os.path.join(work, "scene.png")
    done = run_tool(program, out, UNREACHED_FRAME)
    if done.returncode != 0:
        fail("the tool ended with %d\nstdout:\n%s\nstderr:\n%s"
             % (done.returncode, done.stdout, done.stderr))
    written = re.search(r"written: .* \(frame (\d+)\)", done.stdout)
    if not written or not 1 <= int(written.group(1)) < UNREACHED_FRAME:
        fail("no captured frame named in %r" % done.stdout)
    with open(out, "rb") as picture:
        if picture.read(len(PNG_SIGNATURE)) != PNG_SIGNATURE:
            fail("%s is not a PNG file" % out)
    # The window holds the scene's frame on a flat canvas: more than one colour.
    colours = Image.open(out).convert("RGB").getcolors(maxcolors=2)
    if colours is not None:
        fail("the capture holds at most two colours: %r" % colours)


def check_refusal_without_capture(work):
    stand_in = shutil.which("true")
    if stand_in is None:
        fail("no 'true' program to stand in for one that ends at once")
    out = os.path.join(work, "none.png")
    done = run_tool(stand_in, out, 1)
    if done.returncode == 0 or os.path.exists(out):
        fail("a run without a capture was reported as written\n" + done.stdout)
    if "no frame was captured" not in done.stderr or "Traceback" in done.stderr:
        fail("unclear refusal:\n" + done.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="sorrel_screenshot_check_") as work:
        check_capture_by_time(options.program, work)
        check_refusal_without_capture(work)
    print("PASS")


if __name__ == "__main__":
    main()
