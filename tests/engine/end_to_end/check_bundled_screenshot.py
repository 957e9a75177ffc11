#!/usr/bin/env python3
"""Runs the README's screenshot recipe (bundled_screenshot.py) as a user would, into a scratch
folder: once asking for a frame that never comes, so the capture must be taken by time before the
scene gives up on its own; once on a scene whose every frame has its own colour, so the capture
must show the frame asked for, not a neighbour; and once on a stand-in program that ends at once,
which must be refused with a plain message rather than a traceback."""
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


# Frame k fills the picture with red k * RED_STEP (mod 256) and fixed green and blue, so the frames
# around the one asked for differ plainly; the loop lines are the bundled scene's.
NUMBERED_SCENE = """frameW = 64
frameH = 36
Metal['spawnWindow'](frameW, frameH, 'numbered frames')
frame = Velvo['createImage'](frameW, frameH, 0, 0, 0, 255)
shown = 0
running = true
while running
  shown = shown + 1
  Velvo['killImage'](frame)
  frame = Velvo['createImage'](frameW, frameH, (shown * %d) %% 256, 90, 200, 255)
  Metal['renderImage'](frame)
  Metal['forceUpdate']()
  if shown >= 1000
    running = false
  end
end
Metal['killWindow']()
Velvo['killImage'](frame)
"""
RED_STEP = 40
# Early, so it normally comes before the tool's time limit; a capture taken by time instead must
# still show the frame it names.
NUMBERED_FRAME = 3
# Scaling a flat picture into the window may round a channel by a step.
COLOUR_TOLERANCE = 2


def run_tool(program, out, frame, script=None):
    return subprocess.run([sys.executable, TOOL, "--program", program, "--out", out,
                           "--frame", str(frame)] + (["--script", script] if script else []),
                          capture_output=True, text=True)


def captured_frame(done):
    if done.returncode != 0:
        fail("the tool ended with %d\nstdout:\n%s\nstderr:\n%s"
             % (done.returncode, done.stdout, done.stderr))
    written = re.search(r"written: .* \(frame (\d+)\)", done.stdout)
    if not written:
        fail("no captured frame named in %r" % done.stdout)
    return int(written.group(1))


def check_capture_by_time(program, work):
    out = os.path.join(work, "scene.png")
    frame = captured_frame(run_tool(program, out, UNREACHED_FRAME))
    if not 1 <= frame < UNREACHED_FRAME:
        fail("captured frame %d, not one the scene drew" % frame)
    with open(out, "rb") as picture:
        if picture.read(len(PNG_SIGNATURE)) != PNG_SIGNATURE:
            fail("%s is not a PNG file" % out)
    # The window holds the scene's frame on a flat canvas: more than one colour.
    colours = Image.open(out).convert("RGB").getcolors(maxcolors=2)
    if colours is not None:
        fail("the capture holds at most two colours: %r" % colours)


def check_capture_of_the_frame_asked_for(program, work):
    scene = os.path.join(work, "numbered.ss")
    with open(scene, "w") as f:
        f.write(NUMBERED_SCENE % RED_STEP)
    out = os.path.join(work, "numbered.png")
    frame = captured_frame(run_tool(program, out, NUMBERED_FRAME, scene))
    # Only a capture taken by time may come before the frame asked for; none comes after it.
    if not 1 <= frame <= NUMBERED_FRAME:
        fail("asked for frame %d, captured frame %d" % (NUMBERED_FRAME, frame))
    picture = Image.open(out).convert("RGB")
    # The picture sits in the top four fifths of the window, centred across.
    centre = picture.getpixel((picture.width // 2, picture.height * 2 // 5))
    want = ((frame * RED_STEP) % 256, 90, 200)
    if any(abs(a - b) > COLOUR_TOLERANCE for a, b in zip(centre, want)):
        shown = [k for k in range(1, NUMBERED_FRAME + 3)
                 if abs(centre[0] - (k * RED_STEP) % 256) <= COLOUR_TOLERANCE]
        fail("the capture named frame %d shows %r, frame %d's colour is %r (the colour of "
             "frame %s)" % (frame, centre, frame, want, shown or "none"))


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
        check_capture_of_the_frame_asked_for(options.program, work)
        check_refusal_without_capture(work)
    print("PASS")


if __name__ == "__main__":
    main()
