#!/usr/bin/env python3
"""Makes the README's picture of the bundled scene: runs the built program offscreen on a copy of
Resources/lua.ss that also saves one capture of the window (the picture and the buttons around
it), and writes that capture as a small PNG.

  bundled_screenshot.py --program build/release/bin/SorrelDawn --out docs/scene.png"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
BUNDLED = os.path.join(HERE, "..", "..", "..", "Resources", "lua.ss")
# The frame is saved right after the loop hands it to the window; by this frame the camera has
# turned from the mirror toward the glass block.
ANCHOR = "  Metal['forceUpdate']()\n"
FRAME = 40
CAPTURE = ("  shotFrames = (shotFrames or 0) + 1\n"
           "  if shotFrames == %d\n"
           "    shot = Metal['getWindow']()\n"
           "    Velvo['saveImage']('scene.png', shot)\n"
           "    Velvo['killImage'](shot)\n"
           "  end\n" % FRAME)
TIMEOUT_SECONDS = 120


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    options = parser.parse_args()

    with open(BUNDLED) as source:
        script = source.read()
    if script.count(ANCHOR) != 1:
        sys.exit("the bundled script no longer has exactly one line %r" % ANCHOR.strip())
    script = script.replace(ANCHOR, ANCHOR + CAPTURE)

    with tempfile.TemporaryDirectory(prefix="sorrel_screenshot_") as work:
        game = os.path.join(work, "game")
        os.makedirs(os.path.join(game, "bin"))
        os.makedirs(os.path.join(game, "Resources"))
        with open(os.path.join(game, "Resources", "lua.ss"), "w") as copy:
            copy.write(script)
        link = os.path.join(game, "bin", "SorrelDawn")
        os.symlink(os.path.abspath(options.program), link)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        subprocess.run([link], cwd=work, env=env, check=True, timeout=TIMEOUT_SECONDS)
        Image.open(os.path.join(work, "scene.png")).convert("RGB").save(options.out,
                                                                         optimize=True)
    print("written: " + options.out)


if __name__ == "__main__":
    main()
