#!/usr/bin/env python3
"""Writes the JPEG fixtures into OUTDIR: files made by cjpeg and ImageMagick from synthetic pictures,
the reference pixels djpeg decodes from each (float inverse DCT, no smoothing, as RGBA8), damaged
forms of them, and the exact 1 x 1 mid-grey file of the engine's encoder assembled from the layout.

jpeg_manifest.txt lists one case per line:
  jpeg-ok <jpg> <rgba> <w> <h>   the file decodes to rgba within the stated tolerance
  jpeg-bad <jpg>                 the file must fail to load
usage: make_jpeg_fixtures.py OUTDIR CJPEG DJPEG [CONVERT]
"""
import math
import os
import random
import subprocess
import sys

out_dir, cjpeg, djpeg = sys.argv[1], sys.argv[2], sys.argv[3]
convert = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
os.makedirs(out_dir, exist_ok=True)
manifest = []


def path(name):
    return os.path.join(out_dir, name)


def put(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return name


def picture(w, h, seed):
    """Gradients, waves, a hard-edged patch and noise: smooth and busy blocks, all three channels."""
    rng = random.Random(seed)
    px = bytearray()
    for y in range(h):
        for x in range(w):
            r = 128 + 100 * math.sin(x / 5.0 + seed) * math.cos(y / 7.0)
            g = 255 * x / max(1, w - 1)
            b = 255 * y / max(1, h - 1)
            if w // 4 <= x < w // 2 and h // 3 <= y < h // 2:
                r, g, b = 250, 10, 40
            px += bytes(max(0, min(255, int(v + rng.uniform(-12, 12)))) for v in (r, g, b))
    return px


def ppm(name, w, h, seed):
    return put(name, b"P6\n%d %d\n255\n" % (w, h) + picture(w, h, seed))


def read_pnm(data):
    """RGBA8 bytes of a binary PGM/PPM (as djpeg writes them)."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    magic, w, h = fields[0], int(fields[1]), int(fields[2])
    body = data[at + 1:]
    out = bytearray()
    if magic == b"P5":
        for v in body[:w * h]:
            out += bytes((v, v, v, 255))
    else:
        for i in range(w * h):
            out += body[3 * i:3 * i + 3] + b"\xff"
    return bytes(out), w, h


def reference(jpg):
    pnm = subprocess.run([djpeg, "-dct", "float", "-nosmooth", "-pnm", path(jpg)], check=True,
                         capture_output=True).stdout
    rgba, w, h = read_pnm(pnm)
    return put(jpg + ".rgba", rgba), w, h


def ok(jpg):
    rgba, w, h = reference(jpg)
    manifest.append(f"jpeg-ok {jpg} {rgba} {w} {h}")


def bad(name, data):
    manifest.append(f"jpeg-bad {put(name, data)}")


# What cjpeg says when it writes tables above 255, as the extended-frame fixture asks it to.
COARSE_TABLES_CAUTION = "Caution: quantization tables are too coarse for baseline JPEG"


def run_cjpeg(name, src, *options, coarse_tables=False):
    """Runs cjpeg; with `coarse_tables` its caution about them is expected and not passed on."""
    done = subprocess.run([cjpeg, *options, "-outfile", path(name), path(src)],
                          stderr=subprocess.PIPE, text=True)
    said = [line for line in done.stderr.splitlines()
            if not (coarse_tables and line == COARSE_TABLES_CAUTION)]
    if said:
        print("\n".join(said), file=sys.stderr)
    done.check_returncode()
    return name


def segments(data):
    """(marker, offset of the FF, offset after the segment) of each segment up to SOS."""
    out, at = [], 2
    while at < len(data):
        marker = data[at + 1]
        length = data[at + 2] << 8 | data[at + 3]
        out.append((marker, at, at + 2 + length))
        if marker == 0xDA:
            break
        at += 2 + length
    return out


# ---------------------------------------------------------------------------------------------
# Files standard tools write, each checked against djpeg's pixels.
big = ppm("src_64x48.ppm", 64, 48, 1)
odd = ppm("src_17x17.ppm", 17, 17, 2)
wide = ppm("src_35x9.ppm", 35, 9, 3)
tiny = ppm("src_1x1.ppm", 1, 1, 4)
for src, tag in ((big, "64x48"), (odd, "17x17"), (wide, "35x9")):
    for sampling, sname in (("1x1", "444"), ("2x1", "422"), ("2x2", "420"), ("1x2", "440"), ("4x1", "411")):
        ok(run_cjpeg(f"c_{tag}_{sname}.jpg", src, "-sample", sampling))
    ok(run_cjpeg(f"c_{tag}_grey.jpg", src, "-grayscale"))
ok(run_cjpeg("c_1x1_420.jpg", tiny, "-sample", "2x2"))
ok(run_cjpeg("c_64x48_q100.jpg", big, "-quality", "100"))
ok(run_cjpeg("c_64x48_q10.jpg", big, "-quality", "10", "-baseline"))
# Optimised tables give long codes that miss the short look-up.
ok(run_cjpeg("c_64x48_optimised.jpg", big, "-optimize", "-sample", "2x2"))
ok(run_cjpeg("c_64x48_restart_row.jpg", big, "-restart", "1", "-sample", "2x2"))
restart_blocks = run_cjpeg("c_64x48_restart_3.jpg", big, "-restart", "3B", "-sample", "2x1")
ok(restart_blocks)
ok(run_cjpeg("c_17x17_grey_restart.jpg", odd, "-grayscale", "-restart", "1B"))
# One component with sampling factors above 1: its scan is still one block at a time, in row order.
for src, tag in ((big, "64x48"), (odd, "17x17"), (wide, "35x9")):
    for sampling, sname in (("2x2", "22"), ("2x1", "21"), ("1x2", "12"), ("4x4", "44")):
        ok(run_cjpeg(f"c_{tag}_grey_{sname}.jpg", src, "-grayscale", "-sample", sampling))
ok(run_cjpeg("c_17x17_grey_22_restart.jpg", odd, "-grayscale", "-sample", "2x2", "-restart", "2B"))
# RGB files: an Adobe marker with transform 0 and the component ids 'R', 'G', 'B'.
rgb_files = {tag: run_cjpeg(f"c_{tag}_rgb.jpg", src, "-rgb") for src, tag in ((big, "64x48"), (odd, "17x17"))}
for name in rgb_files.values():
    ok(name)
ok(run_cjpeg("c_64x48_rgb_420.jpg", big, "-rgb", "-sample", "2x2"))
# Sequential files whose components come in several scans, each with its own tables when optimised:
# one component per scan, in and out of frame order, and the two chroma components interleaved.
scan_scripts = {"each": "0;\n1;\n2;\n", "reversed": "2;\n0;\n1;\n", "chroma_pair": "0;\n1 2;\n"}
for script_name, script in scan_scripts.items():
    put(f"scans_{script_name}.txt", script.encode())
scans_each = run_cjpeg("c_64x48_420_scans.jpg", big, "-scans", path("scans_each.txt"), "-sample", "2x2")
ok(scans_each)
ok(run_cjpeg("c_17x17_411_scans.jpg", odd, "-scans", path("scans_each.txt"), "-sample", "4x1"))
ok(run_cjpeg("c_35x9_scans_reversed.jpg", wide, "-scans", path("scans_reversed.txt"), "-optimize"))
ok(run_cjpeg("c_17x17_420_scans_pair.jpg", odd, "-scans", path("scans_chroma_pair.txt"), "-sample", "2x2",
             "-optimize"))
ok(run_cjpeg("c_64x48_scans_restart.jpg", big, "-scans", path("scans_each.txt"), "-sample", "2x1", "-restart", "3B"))
ok(run_cjpeg("c_64x48_rgb_scans.jpg", big, "-rgb", "-scans", path("scans_reversed.txt")))
if convert:
    for sampling in ("2x2", "1x1"):
        name = f"m_64x48_{sampling}.jpg"
        subprocess.run([convert, path(big), "-sampling-factor", sampling, "-quality", "85", path(name)], check=True)
        ok(name)
    subprocess.run([convert, path(odd), "-colorspace", "Gray", path("m_17x17_grey.jpg")], check=True)
    ok("m_17x17_grey.jpg")
    # Adobe CMYK files, written as YCCK (transform 2) with inverted samples.
    for src, tag in ((big, "64x48"), (odd, "17x17")):
        subprocess.run([convert, path(src), "-colorspace", "CMYK", path(f"m_{tag}_cmyk.jpg")], check=True)
        ok(f"m_{tag}_cmyk.jpg")
    subprocess.run([convert, path(big), "-colorspace", "CMYK", "-sampling-factor", "2x2",
                    path("m_64x48_cmyk_420.jpg")], check=True)
    ok("m_64x48_cmyk_420.jpg")

# ---------------------------------------------------------------------------------------------
# Edited forms that must still decode to the original's pixels.
base = open(path("c_64x48_420.jpg"), "rb").read()
base_rgba, bw, bh = reference("c_64x48_420.jpg")
dqt_at = next(s[1] for s in segments(base) if s[0] == 0xDB)
put("e_stray_bytes.jpg", base[:dqt_at] + b"\x00\x17\x42" + b"\xff\xff\xff" + base[dqt_at:])
manifest.append(f"jpeg-ok e_stray_bytes.jpg {base_rgba} {bw} {bh}")
# A restart marker left out: the interval's bits simply continue after it.
with_rst = open(path(restart_blocks), "rb").read()
sos_end = segments(with_rst)[-1][2]
rst_at = next(i for i in range(sos_end, len(with_rst) - 1) if with_rst[i] == 0xFF and 0xD0 <= with_rst[i + 1] <= 0xD7)
rst_rgba, rw, rh = reference(restart_blocks)
put("e_restart_missing.jpg", with_rst[:rst_at] + with_rst[rst_at + 2:])
manifest.append(f"jpeg-ok e_restart_missing.jpg {rst_rgba} {rw} {rh}")

# The RGB file with only one of its two signs left: the marker alone, or the ids alone.
rgb = open(path(rgb_files["64x48"]), "rb").read()
app14 = next(s for s in segments(rgb) if s[0] == 0xEE)
put("e_rgb_ids_only.jpg", rgb[:app14[1]] + rgb[app14[2]:])
ok("e_rgb_ids_only.jpg")
renumbered = bytearray(rgb)
sof = next(s for s in segments(rgb) if s[0] == 0xC0)
sos = segments(rgb)[-1]
for i in range(3):
    renumbered[sof[1] + 10 + 3 * i] = i + 1
    renumbered[sos[1] + 5 + 2 * i] = i + 1
put("e_rgb_marker_only.jpg", bytes(renumbered))
ok("e_rgb_marker_only.jpg")
# A JFIF file that also carries an Adobe marker saying "no transform": JFIF wins, the samples are
# YCbCr. One colour far from grey, so reading them as RGB would show in every pixel.
put("src_orange_16x16.ppm", b"P6\n16 16\n255\n" + bytes((230, 120, 20)) * 256)
jfif = open(path(run_cjpeg("c_orange_16x16.jpg", "src_orange_16x16.ppm")), "rb").read()
app0 = next(s for s in segments(jfif) if s[0] == 0xE0)
assert jfif[app0[1] + 4:app0[1] + 9] == b"JFIF\x00"
adobe0 = b"\xff\xee\x00\x0eAdobe\x00\x64\x00\x00\x00\x00\x00"
put("e_jfif_adobe_transform0.jpg", jfif[:app0[2]] + adobe0 + jfif[app0[2]:])
ok("e_jfif_adobe_transform0.jpg")
if convert:
    # The Adobe transform 0 (plain inverted CMYK): the YCCK file's samples read as CMYK.
    ycck = bytearray(open(path("m_64x48_cmyk.jpg"), "rb").read())
    adobe = next(s for s in segments(bytes(ycck)) if s[0] == 0xEE)
    assert ycck[adobe[1] + 4:adobe[1] + 9] == b"Adobe" and ycck[adobe[1] + 15] == 2
    ycck[adobe[1] + 15] = 0
    put("e_cmyk_transform0.jpg", bytes(ycck))
    ok("e_cmyk_transform0.jpg")

# ---------------------------------------------------------------------------------------------
# Files that must fail.
bad("b_progressive.jpg", open(path(run_cjpeg("p.jpg", big, "-progressive")), "rb").read())
bad("b_arithmetic.jpg", open(path(run_cjpeg("a.jpg", big, "-arithmetic")), "rb").read())
# Quantisation values above 255 make cjpeg write an extended (SOF1) frame.
extended = run_cjpeg("x.jpg", big, "-quality", "2", coarse_tables=True)
bad("b_extended.jpg", open(path(extended), "rb").read())
sos_end = segments(base)[-1][2]
for cut in sorted({3, 20, dqt_at + 30, sos_end - 3, sos_end + 2, (sos_end + len(base)) // 2, len(base) - 40}):
    bad(f"b_cut_{cut}.jpg", base[:cut])
bad("b_eoi_mid_scan.jpg", base[:sos_end + 40] + b"\xff\xd9" + base[sos_end + 40:])
bad("b_no_scan.jpg", base[:sos_end - 14] + b"\xff\xd9")
sof_at = next(s[1] for s in segments(base) if s[0] == 0xC0)
sof = bytearray(base)
sof[sof_at + 4] = 12  # sample precision
bad("b_precision12.jpg", bytes(sof))
sof = bytearray(base)
sof[sof_at + 5:sof_at + 9] = b"\xff\xff\xff\xff"  # 65535 x 65535 from a few kilobytes of data
bad("b_huge_frame.jpg", bytes(sof))
sof = bytearray(base)
sof[sof_at + 11] = 0x51  # sampling factor 5
bad("b_sampling5.jpg", bytes(sof))
approx = bytearray(base)
approx[sos_end - 1] = 0x01  # successive approximation 1
bad("b_successive.jpg", bytes(approx))
# Scans missing: the file ends (with or without EOI) after the first of three, or the first scan
# comes twice, once in place of the second.
scans = open(path(scans_each), "rb").read()
sos_at = [i for i in range(len(scans) - 1) if scans[i] == 0xFF and scans[i + 1] == 0xDA]
assert len(sos_at) == 3
second_tables = next(i for i in range(sos_at[0], sos_at[1]) if scans[i] == 0xFF and scans[i + 1] == 0xC4)
bad("b_scans_first_only.jpg", scans[:second_tables] + b"\xff\xd9")
bad("b_scans_first_only_no_eoi.jpg", scans[:second_tables])
bad("b_scans_eoi_after_two.jpg", scans[:sos_at[2]] + b"\xff\xd9")
bad("b_scans_first_twice.jpg", scans[:sos_at[1]] + scans[sos_at[0]:second_tables] + scans[sos_at[2]:])
dht_at = next(s[1] for s in segments(base) if s[0] == 0xC4)
dht = bytearray(base)
dht[dht_at + 5 + 15] = 0xFF  # 255 codes of length 16: more symbols than the segment holds
bad("b_dht_counts.jpg", bytes(dht))

# ---------------------------------------------------------------------------------------------
# The engine's encoder on a 1 x 1 (128, 128, 128) image: every coefficient is 0, so each component
# codes the 4-bit DC category 0 and the 8-bit EOB; 36 zero bits padded with ones.
luma = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
        14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
chroma = [99] * 64
for r, row in enumerate([[17, 18, 24, 47], [18, 21, 26, 66], [24, 26, 56], [47, 66]]):
    chroma[r * 8:r * 8 + len(row)] = row
zigzag = sorted(range(64), key=lambda n: (n // 8 + n % 8, (n // 8) if (n // 8 + n % 8) % 2 else (n % 8)))
assert zigzag[:8] == [0, 1, 8, 16, 9, 2, 3, 10]


def segment(marker, payload):
    return bytes((0xFF, marker)) + (len(payload) + 2).to_bytes(2, "big") + payload


grey = (b"\xff\xd8" + segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00") +
        segment(0xDB, b"\x00" + bytes(luma[n] for n in zigzag) + b"\x01" + bytes(chroma[n] for n in zigzag)) +
        segment(0xC0, b"\x08\x00\x01\x00\x01\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01") +
        segment(0xC4, b"\x00" + bytes([0, 0, 0, 12] + [0] * 12) + bytes(range(12))) +
        segment(0xC4, b"\x10" + bytes([0] * 7 + [1, 255] + [0] * 7) + bytes(range(256))) +
        segment(0xDA, b"\x03\x01\x00\x02\x00\x03\x00\x00\x3f\x00") + b"\x00\x00\x00\x00\x0f" + b"\xff\xd9")
assert len(grey) == 504
put("engine_grey_1x1.jpg", grey)
assert reference("engine_grey_1x1.jpg")[1:] == (1, 1)
assert open(path("engine_grey_1x1.jpg.rgba"), "rb").read() == bytes((128, 128, 128, 255))
manifest.append(f"jpeg-ok engine_grey_1x1.jpg {put('engine_grey_1x1.rgba', bytes((128, 128, 128, 255)))} 1 1")

with open(path("jpeg_manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")
