#!/usr/bin/env python3
"""Independent tone search over a 16-bit WAV file, for checking the engine's tone detection.

Usage: tone_reference.py <file.wav> <frequency> <toleranceHz> <minimumDurationMs> <threshold>
Prints one line per run: start frame, end frame, start ms, end ms. Mono files are read as two equal
channels, as the engine opens them. Every step is a plain double multiply or add in the order of a
single-frequency pass, and the oscillator constants come from the C library's cos and sin, so the
strengths agree with the engine's to the bit. Plain Python: keep the files short.
"""
import math
import struct
import sys
import wave
from fractions import Fraction


def read(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2
        channels, rate, frames = w.getnchannels(), w.getframerate(), w.getnframes()
        raw = w.readframes(frames)
    values = struct.unpack("<%dh" % (len(raw) // 2), raw)
    per_channel = [list(values[c::channels]) for c in range(channels)]
    if channels == 1:
        per_channel = per_channel * 2
    return per_channel, rate


def ceil_pos(x):
    return 0 if x <= 0 else math.ceil(x)


def strength(samples, start, n, rotation):
    c, s = rotation
    total = 0.0
    for i in range(start, start + n):
        total += samples[i] / 32768.0
    mean = total / float(n)
    re = im = energy = 0.0
    o_r, o_i = 1.0, 0.0
    for i in range(start, start + n):
        x = samples[i] / 32768.0 - mean
        re += x * o_r
        im += x * o_i
        energy += x * x
        o_r, o_i = o_r * c - o_i * s, o_i * c + o_r * s
    if energy > 1e-10:
        return (re * re + im * im + re * re + im * im) / (float(n) * energy)
    return 0.0


def search(channels, rate, frequency, tolerance, min_ms, threshold):
    frames = len(channels[0])
    lo = max(8, rate // 50)
    hi = max(lo, rate // 4)
    window = min(min(hi, max(lo, ceil_pos(Fraction(rate * 8) / Fraction(frequency)))), frames)
    hop = max(1, window // 4)
    min_run = ceil_pos(Fraction(rate) * Fraction(min_ms) / 1000)
    freqs = [frequency]
    if tolerance > 0:
        for c in (frequency - tolerance, frequency - tolerance / 2,
                  frequency + tolerance / 2, frequency + tolerance):
            if 0 < c < rate * 0.5:
                freqs.append(c)
    rotations = []
    for f in freqs:
        w = f * 6.283185307179586 / float(rate)
        rotations.append((math.cos(w), math.sin(w)))
    # Equal channels give equal strengths: measure one of them.
    distinct = [channels[0]] + [ch for ch in channels[1:] if ch != channels[0]]
    runs, run, p = [], None, 0
    while p < frames:
        end = min(p + window, frames)
        best = 0.0
        if end - p >= 4:
            for samples in distinct:
                for rotation in rotations:
                    best = max(best, strength(samples, p, end - p, rotation))
        if best >= threshold:
            run = [p, end] if run is None else [run[0], end]
        elif run is not None:
            if run[1] - run[0] >= min_run:
                runs.append(run)
            run = None
        if end == frames:
            break
        p += hop
    if run is not None and run[1] - run[0] >= min_run:
        runs.append(run)
    return runs


def to_ms(frame, rate):
    return math.floor(Fraction(frame * 1000, rate) + Fraction(1, 2))


def main():
    path, frequency, tolerance, min_ms, threshold = sys.argv[1:6]
    channels, rate = read(path)
    for s, e in search(channels, rate, float(frequency), float(tolerance), int(min_ms),
                       float(threshold)):
        print(s, e, to_ms(s, rate), to_ms(e, rate))


if __name__ == "__main__":
    main()
