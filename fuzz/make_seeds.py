#!/usr/bin/env python3
"""Seed corpora for the fuzz targets, made from the test scripts and small files assembled here
with the standard library: nothing is committed but this script."""
import glob
import shutil
import subprocess
import tempfile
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

for path in ["/usr/share/fonts/type1/urw-base35/StandardSymbolsPS.t1",
             "/usr/share/fonts/type1/gsfonts/s050000l.pfb",
             "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
             "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"]:
    if os.path.exists(path):
        with open(path, "rb") as f:
            put("font_load", os.path.basename(path), f.read())

put("vmg_load", "plain.vmg", struct.pack("<qq", 2, 1) + bytes([255, 0, 0, 255, 0, 255, 0, 128])
    + struct.pack("<qq", 0, 0))
put("vmg_load", "reflection.vmg", struct.pack("<qq", 1, 1) + bytes([1, 2, 3, 4])
    + struct.pack("<qq", 1, 2) + bytes(range(8)))

put("ai_model_load", "order2.model", b"ab|c:2,d:1\nbc|a:1\ncd|,:3\n")
put("ai_model_load", "order0.model", b"|a:5,b:1\n")

# Files written by ImageMagick, where it is installed, for the codecs Python cannot write.
convert = shutil.which("convert")
if convert:
    with tempfile.TemporaryDirectory() as scratch:
        for name, args in [("small.jpg", ["-size", "9x7", "gradient:red-blue", "-sampling-factor", "2x2"]),
                           ("grey.jpg", ["-size", "8x8", "gradient:", "-colorspace", "Gray"]),
                           ("rle.tga", ["-size", "5x3", "xc:orange", "-compress", "RLE"]),
                           ("palette.bmp", ["-size", "4x4", "pattern:checkerboard", "-type", "Palette"])]:
            target = os.path.join(scratch, name)
            if subprocess.run([convert] + args + [target], capture_output=True).returncode == 0:
                with open(target, "rb") as f:
                    put("image_load", name, f.read())
