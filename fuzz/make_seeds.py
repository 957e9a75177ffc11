#!/usr/bin/env python3
"""Seed corpora for the fuzz targets, made from the test scripts and small files assembled here
with the standard library: nothing is committed but this script."""
import glob
import io
import os
import struct
import sys
import wave
import zlib

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
out = sys.argv[1]


def put(target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def scripts(target, pattern, split_lines):
    for path in sorted(glob.glob(os.path.join(root, pattern), recursive=True)):
        with open(path, "rb") as f:
            data = f.read()
        base = os.path.basename(path)
        put(target, base, data)
        if split_lines:
            # Run targets take short texts: each line of a test script is a seed of its own.
            for i, line in enumerate(data.splitlines()):
                if line.strip():
                    put(target, "%s-%d" % (base, i), line)


def png(width, height, colour_type, depth, raw_rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw_rows))
            + chunk(b"IEND", b""))


def bmp(width, height):
    row = bytes([10, 20, 30] * width) + b"\0" * ((4 - width * 3 % 4) % 4)
    pixels = row * height
    return (b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
            + struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
            + pixels)


def tga(width, height):
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 8) + bytes(
        [1, 2, 3, 255] * width * height)


def wav(channels, rate, width, frames):
    buffer = io.BytesIO()
    with wave.open(buffer, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(bytes((i * 37) & 0xFF for i in range(frames * channels * width)))
    return buffer.getvalue()


scripts("sorrelscript_compile", "tests/scripts/**/*.ss", False)
scripts("sorrelscript_run", "tests/scripts/**/*.ss", True)
scripts("lua_front_end", "tests/lua/*.lua", False)
scripts("lua_run", "tests/lua/*.lua", True)
scripts("ruby_compile", "tests/ruby/*.rb", False)
scripts("ruby_run", "tests/ruby/*.rb", True)

for name, source in [("hello", b"print('hi')"), ("empty", b"")]:
    put("lua_bytecode", name + ".slbc",
        b"SLBC" + struct.pack("<I", 1) + struct.pack("<I", 4) + b"seed"
        + struct.pack("<I", len(source)) + source)

put("image_load", "grey.png", png(3, 2, 0, 8, b"\0\x01\x02\x03" * 2))
put("image_load", "rgba.png", png(2, 2, 6, 8, b"\0" + bytes(range(8)) + b"\x01" + bytes(range(8))))
put("image_load", "palette-less.png", png(4, 1, 2, 16, b"\x02" + bytes(24)))
put("image_load", "small.bmp", bmp(3, 2))
put("image_load", "small.tga", tga(2, 2))
put("image_load", "vrn-signature", b"VRNIMG\x00\x01" + struct.pack("<II", 1, 1) + bytes(8))

put("inflate", "stored.z", zlib.compress(b"hello hello hello", 0))
put("inflate", "fixed.z", zlib.compress(b"abcabcabcabc" * 4, 1))
put("inflate", "dynamic.z", zlib.compress(bytes(range(256)) * 8, 9))
put("inflate", "raw", zlib.compress(b"raw deflate data" * 3, 6)[2:-4])

put("wav_decode", "mono8.wav", wav(1, 8000, 1, 16))
put("wav_decode", "stereo16.wav", wav(2, 44100, 2, 16))
put("wav_decode", "mono24.wav", wav(1, 22050, 3, 8))
