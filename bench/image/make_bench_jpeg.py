#!/usr/bin/env python3
"""Writes the JPEG benchmark input OUT.jpg: a 2048 x 2048 picture with a photograph's mix of smooth
areas, edges and fine grain (an ImageMagick plasma fractal with shapes and noise), compressed by
cjpeg at its defaults (quality 75, 4:2:0 chroma).
usage: make_bench_jpeg.py CONVERT CJPEG OUT_PREFIX
"""
import subprocess
import sys

convert, cjpeg, prefix = sys.argv[1:4]
subprocess.run([convert, "-seed", "2048", "-size", "2048x2048", "plasma:fractal",
                "-fill", "#3060a0", "-draw", "circle 600,700 600,1000",
                "-fill", "#e0c040", "-draw", "rectangle 1200,200 1800,900",
                "-attenuate", "0.4", "+noise", "Gaussian", "-depth", "8", prefix + ".ppm"], check=True)
subprocess.run([cjpeg, "-outfile", prefix + ".jpg", prefix + ".ppm"], check=True)
