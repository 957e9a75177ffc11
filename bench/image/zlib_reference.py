#!/usr/bin/env python3
"""Times zlib.decompress on the benchmark's IDAT stream: the yardstick for the engine's inflater.
usage: zlib_reference.py FILE.idat"""
import sys
import time
import zlib

data = open(sys.argv[1], "rb").read()
best = float("inf")
for _ in range(20):
    start = time.perf_counter()
    out = zlib.decompress(data)
    best = min(best, time.perf_counter() - start)
print(f"zlib.decompress: {len(data)} -> {len(out)} bytes, best of 20: {best * 1000:.2f} ms")
