#!/usr/bin/env python3
"""Runs the built SorrelDawn program on a test start script placed as an installed game would hold
it, then checks what each module printed, the tone it wrote and the window it captured against a
small reference image. With --update the reference is written instead of compared."""
import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
import wave

from PIL import Image, ImageChops, ImageStat

# ctest reports this exit status as a skipped test (SKIP_RETURN_CODE).
SKIP = 77
# Generous: a sanitizer build renders each frame on the CPU and starts a Qt platform.
TIMEOUT_SECONDS = 300
# The capture is cut to the frame's place on the canvas and shrunk to this size before comparing,
# so the screen size of the platform and its scaling filter do not matter.
COMPARE_SIZE = (80, 45)
# Mean per-channel difference allowed, and the share of pixels that may differ strongly (edges
# that the window's scaling puts half a pixel elsewhere).
MEAN_TOLERANCE = 3.0
STRONG_DIFFERENCE = 48
STRONG_SHARE = 0.01
# The AI job learns from this text: each letter has exactly one successor, so whatever it
# generates follows the cycle.
TRAINING_TEXT = "abcabcabcabcabcabcabc"
CYCLE_PAIRS = {"ab", "bc", "ca"}
# Xvfb's default screen is square; the game's canvas is landscape.
XVFB_SCREEN = "-screen 0 960x544x24"

EXPECTED_LINES = [
    "audio saved true",
    "ai true",
    "lua 1,4,9,16",
    "ruby 610",
    "font true",
    "capture true",
    "frames 8",
]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run_program(program, script, platform, work):
    # The start script is found through <argument zero's directory>/../Resources/lua.ss; a link
    # named like the program stands in for an installed copy.
    game = os.path.join(work, "game")
    os.makedirs(os.path.join(game, "bin"))
    os.makedirs(os.path.join(game, "Resources"))
    shutil.copyfile(script, os.path.join(game, "Resources", "lua.ss"))
    link = os.path.join(game, "bin", "SorrelDawn")
    os.symlink(os.path.abspath(program), link)
    run_dir = os.path.join(work, "run")
    os.makedirs(run_dir)
    with open(os.path.join(run_dir, "train.txt"), "w") as training:
        training.write(TRAINING_TEXT)

    env = dict(os.environ)
    env["QT_QPA_PLATFORM"] = platform
    command = [link]
    if platform == "xcb":
        xvfb = shutil.which("xvfb-run")
        if xvfb is None:
            print("SKIP: xvfb-run is not installed")
            sys.exit(SKIP)
        command = [xvfb, "-a", "-s", XVFB_SCREEN] + command
    done = subprocess.run(command, cwd=run_dir, env=env, capture_output=True, text=True,
                          timeout=TIMEOUT_SECONDS)
    if done.returncode != 0:
        fail("program ended with %d\nstdout:\n%s\nstderr:\n%s"
             % (done.returncode, done.stdout, done.stderr))
    return run_dir, done.stdout


def check_tone(path):
    with wave.open(path, "rb") as tone:
        rate = tone.getframerate()
        channels = tone.getnchannels()
        width = tone.getsampwidth()
        frames = tone.readframes(tone.getnframes())
    if width != 2:
        fail("tone sample width %d" % width)
    samples = [int.from_bytes(frames[i:i + 2], "little", signed=True)
               for i in range(0, len(frames), 2 * channels)]
    seconds = len(samples) / rate
    if abs(seconds - 0.25) > 0.01:
        fail("tone lasts %.4f s, expected 0.25" % seconds)
    rises = sum(1 for a, b in zip(samples, samples[1:]) if a < 0 <= b)
    frequency = rises / seconds
    if abs(frequency - 440) > 12:
        fail("tone has about %.1f Hz, expected 440" % frequency)


def check_generated(text):
    if len(text) < 12:
        fail("generated text %r is shorter than the 12 characters asked for" % text)
    pairs = {text[i:i + 2] for i in range(len(text) - 1)}
    if not pairs <= CYCLE_PAIRS:
        fail("generated text %r leaves the trained cycle" % text)


def frame_of(capture):
    # The canvas around the frame is one flat colour: its corner pixel.
    canvas = capture.convert("RGB")
    background = Image.new("RGB", canvas.size, canvas.getpixel((canvas.width - 1,
                                                                canvas.height - 1)))
    box = ImageChops.difference(canvas, background).getbbox()
    if box is None:
        fail("the capture shows no frame")
    return canvas.crop(box).resize(COMPARE_SIZE, Image.BOX)


def compare(shot, reference_path):
    reference = Image.open(reference_path).convert("RGB")
    if reference.size != shot.size:
        fail("reference size %s, capture reduced to %s" % (reference.size, shot.size))
    difference = ImageChops.difference(shot, reference)
    mean = sum(ImageStat.Stat(difference).mean) / 3
    strong = sum(1 for p in difference.getdata() if max(p) > STRONG_DIFFERENCE)
    share = strong / (shot.width * shot.height)
    print("mean difference %.2f, strongly differing share %.4f" % (mean, share))
    if mean > MEAN_TOLERANCE or share > STRONG_SHARE:
        shot.save(os.path.join(tempfile.gettempdir(), "sorrel_end_to_end_failed.png"))
        fail("capture differs from the reference")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--platform", choices=["offscreen", "xcb"], required=True)
    parser.add_argument("--update", action="store_true")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="sorrel_end_to_end_") as work:
        run_dir, output = run_program(options.program, options.script, options.platform, work)
        lines = output.splitlines()
        # The AI line ends in the generated text, checked on its own.
        if len(lines) > 1 and lines[1].startswith("ai true "):
            check_generated(lines[1][len("ai true "):])
            lines[1] = "ai true"
        if lines != EXPECTED_LINES:
            fail("printed lines differ\n got: %r\nwant: %r" % (lines, EXPECTED_LINES))
        check_tone(os.path.join(run_dir, "tone.wav"))
        shot = frame_of(Image.open(os.path.join(run_dir, "capture.png")))
        if options.update:
            shot.save(options.reference, optimize=True)
            print("reference written: " + options.reference)
            return
        compare(shot, options.reference)
    print("PASS")


if __name__ == "__main__":
    main()
