#!/usr/bin/python3
"""Makes the README's picture of the bundled scene: runs the built program offscreen on a copy of
Resources/lua.ss that also saves one capture of the window (the picture and the buttons around
it), and writes that capture as a small PNG.

  bundled_screenshot.py --program build/release/bin/SorrelDawn --out docs/scene.png [--frame 40]
                        [--script Resources/lua.ss]

The capture is taken at frame 40 (--frame), or at the first frame after 3 seconds where frames
come slowly (a loaded machine, a sanitized build): the scene ends by itself after 6 seconds
without input, which may come before frame 40. The captured frame's number is printed. Exit
status 1, with the reason, when no frame was captured. --script captures another start script
with the same loop line."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

# PIL is Debian's python3-pil, hence the system interpreter in the first line.
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
BUNDLED = os.path.join(HERE, "..", "..", "..", "Resources", "lua.ss")
# The frame is saved right after the loop hands it to the window; by the default frame the camera
# has turned from the mirror toward the glass block.
ANCHOR = "  Metal['forceUpdate']()\n"
FRAME = 40
# Below the scene's 6 s idle limit, counted from the script's first line: the idle clock starts
# later, so the frame after which the scene gives up has always passed this mark and been taken.
CAPTURE_AFTER_MS = 3000
START = "shotStart = Sorrel['getGlobalTime']()\n"
# Taken once; the loop then ends, so the tool need not wait for the idle limit.
CAPTURE = ("  shotFrames = (shotFrames or 0) + 1\n"
           "  if shotFrames >= %d or Sorrel['getGlobalTime']() - shotStart >= %d\n"
           "    shot = Metal['getWindow']()\n"
           "    Velvo['saveImage']('scene.png', shot)\n"
           "    Velvo['killImage'](shot)\n"
           "    print('captured frame ' + shotFrames)\n"
           "    running = false\n"
           "  end\n")
CAPTURED = re.compile(r"^captured frame (\d+)$", re.MULTILINE)
# Generous: a sanitized build on a loaded machine starts slowly.
TIMEOUT_SECONDS = 300


def capture_script(path, frame):
    with open(path) as source:
        script = source.read()
    if script.count(ANCHOR) != 1:
        sys.exit("%s must have exactly one line %r, which the capture follows"
                 % (path, ANCHOR.strip()))
    return START + script.replace(ANCHOR, ANCHOR + CAPTURE % (frame, CAPTURE_AFTER_MS))


def run_scene(program, script, work):
    """Runs the program on the script as an installed game would hold it; gives the captured
    frame's number, or ends this tool with the reason no frame was captured."""
    game = os.path.join(work, "game")
    os.makedirs(os.path.join(game, "bin"))
    os.makedirs(os.path.join(game, "Resources"))
    with open(os.path.join(game, "Resources", "lua.ss"), "w") as copy:
        copy.write(script)
    link = os.path.join(game, "bin", "SorrelDawn")
    os.symlink(os.path.abspath(program), link)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    try:
        done = subprocess.run([link], cwd=work, env=env, capture_output=True, text=True,
                              timeout=TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        sys.exit("no frame was captured: the program did not end within %d s" % TIMEOUT_SECONDS)
    except OSError as error:
        sys.exit("no frame was captured: %s could not be started (%s)" % (program, error))
    found = CAPTURED.search(done.stdout)
    saved = os.path.join(work, "scene.png")
    if done.returncode != 0 or not found or not os.path.isfile(saved):
        reason = ("the program ended with status %d" % done.returncode if done.returncode != 0
                  else "the program ended without saving one")
        sys.exit("no frame was captured: %s\nstdout:\n%s\nstderr:\n%s"
                 % (reason, done.stdout, done.stderr))
    return int(found.group(1)), saved


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--frame", type=int, default=FRAME,
                        help="the frame to capture when it comes within %d ms" % CAPTURE_AFTER_MS)
    parser.add_argument("--script", default=BUNDLED,
                        help="the start script whose frame is captured (default: the bundled one)")
    options = parser.parse_args()

    script = capture_script(options.script, options.frame)
    with tempfile.TemporaryDirectory(prefix="sorrel_screenshot_") as work:
        frame, saved = run_scene(options.program, script, work)
        Image.open(saved).convert("RGB").save(options.out, optimize=True)
    print("written: %s (frame %d)" % (options.out, frame))


if __name__ == "__main__":
    main()
