#!/usr/bin/env python3
"""Writes the BMP and TGA benchmark inputs: a 2048 x 2048 RGBA picture (OUT.rgba) of smooth gradients,
flat patches and noise, written by ImageMagick as a 24-bit and a 32-bit BMP and as a raw and a
run-length TGA.
usage: make_bench_formats.py OUT_PREFIX CONVERT
"""
import random
import subprocess
import sys

SIZE = 2048
prefix, convert = sys.argv[1], sys.argv[2]
rng = random.Random(2048)
noise = bytes(rng.randrange(256) for _ in range(1 << 16))
pixels = bytearray(SIZE * SIZE * 4)
for y in range(SIZE):
    row = bytearray(SIZE * 4)
    flat = (y // 128) % 3 == 0
    for x in range(SIZE):
        if flat and (x // 256) % 2 == 0:
            row[4 * x:4 * x + 4] = b"\x40\x80\xc0\xff"
        else:
            n = noise[(y * 31 + x) & 0xFFFF] & 15
            row[4 * x:4 * x + 4] = bytes([(x // 8 + n) & 255, (y // 8) & 255, (x + y) // 16 & 255, 255 - n])
    pixels[y * SIZE * 4:(y + 1) * SIZE * 4] = row
with open(prefix + ".rgba", "wb") as f:
    f.write(pixels)
source = ["-size", f"{SIZE}x{SIZE}", "-depth", "8", "rgba:" + prefix + ".rgba"]
subprocess.run([convert, *source, "-alpha", "off", "-type", "TrueColor", "BMP3:" + prefix + "_24.bmp"], check=True)
subprocess.run([convert, *source, prefix + "_32.bmp"], check=True)
subprocess.run([convert, *source, "-orient", "TopLeft", "-compress", "None", prefix + "_raw.tga"], check=True)
subprocess.run([convert, *source, "-orient", "TopLeft", "-compress", "RLE", prefix + "_rle.tga"], check=True)
