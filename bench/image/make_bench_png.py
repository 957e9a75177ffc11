#!/usr/bin/env python3
"""Writes the benchmark input: a 2048 x 2048 RGBA PNG compressed by zlib at level 9 (OUT.png) and its
IDAT stream on its own (OUT.idat), so the engine's decoder and zlib.decompress can be timed on the
same bytes. The pixels are filtered rows whose residuals look like a photograph's: flat areas, gentle
gradients and noisy texture.
usage: make_bench_png.py OUT_PREFIX
"""
import random
import struct
import sys
import zlib

SIZE = 2048
rng = random.Random(2048)


def residual_table(spread):
    # Uniform random bytes mapped to small signed residuals, most of them near zero.
    table = bytearray(256)
    for i in range(256):
        u = (i + 0.5) / 256
        magnitude = int(spread * (-1 if u < 0.5 else 1) * (abs(u - 0.5) * 2) ** 3)
        table[i] = magnitude & 0xFF
    return bytes(table)


tables = [bytes(256), residual_table(6), residual_table(24), residual_table(90)]
row_bytes = SIZE * 4
rows = bytearray()
for y in range(SIZE):
    rows.append((1, 2, 4, 1, 3)[y % 5])
    # Each row is cut into segments of varying texture.
    x = 0
    while x < row_bytes:
        length = min(row_bytes - x, 4 * rng.randrange(16, 400))
        kind = rng.choices(range(4), weights=(3, 4, 3, 1))[0]
        rows += rng.randbytes(length).translate(tables[kind])
        x += length

idat = zlib.compress(bytes(rows), 9)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)) +
       b"".join(chunk(b"IDAT", idat[i:i + 65536]) for i in range(0, len(idat), 65536)) + chunk(b"IEND", b""))
with open(sys.argv[1] + ".png", "wb") as f:
    f.write(png)
with open(sys.argv[1] + ".idat", "wb") as f:
    f.write(idat)
