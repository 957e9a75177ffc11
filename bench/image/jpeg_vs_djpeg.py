#!/usr/bin/env python3
"""Times the engine's JPEG decoder (jpeg_bench, in process) and `djpeg -outfile /dev/null` (a whole
process: start-up, read, decode, colour conversion, writing PPM to /dev/null) on the same file, the
minimum of 3 runs each, and prints the ratios of wall-clock and of CPU time (the latter is steadier
on a loaded machine).
usage: jpeg_vs_djpeg.py BUILD_DIR/bench/image [DJPEG]
"""
import json
import os
import subprocess
import sys
import time

bench_dir = sys.argv[1]
djpeg = sys.argv[2] if len(sys.argv) > 2 else "djpeg"
jpeg = os.path.join(bench_dir, "photo2048.jpg")
RUNS = 3

djpeg_wall, djpeg_cpu = float("inf"), float("inf")
for _ in range(RUNS):
    start = time.perf_counter()
    child = subprocess.Popen([djpeg, "-outfile", os.devnull, jpeg])
    _, status, usage = os.wait4(child.pid, 0)
    djpeg_wall = min(djpeg_wall, time.perf_counter() - start)
    djpeg_cpu = min(djpeg_cpu, usage.ru_utime + usage.ru_stime)
    if status != 0:
        sys.exit("djpeg failed")

result = subprocess.run([os.path.join(bench_dir, "jpeg_bench"), "--benchmark_filter=BM_LoadJpeg420Photo2048",
                         f"--benchmark_repetitions={RUNS}", "--benchmark_format=json"],
                        check=True, capture_output=True, text=True)
runs = [b for b in json.loads(result.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
ours_wall = min(b["real_time"] for b in runs) / 1000.0  # reported in milliseconds
ours_cpu = min(b["cpu_time"] for b in runs) / 1000.0

print(f"file: {jpeg} ({os.path.getsize(jpeg)} bytes)")
print(f"{'':26}{'wall ms':>10}{'cpu ms':>10}   (min of {RUNS})")
print(f"{'djpeg -outfile /dev/null':26}{djpeg_wall * 1000:10.1f}{djpeg_cpu * 1000:10.1f}")
print(f"{'sd::png::load_memory':26}{ours_wall * 1000:10.1f}{ours_cpu * 1000:10.1f}")
print(f"{'ratio ours / djpeg':26}{ours_wall / djpeg_wall:10.2f}{ours_cpu / djpeg_cpu:10.2f}")
