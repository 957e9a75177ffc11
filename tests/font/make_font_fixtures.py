#!/usr/bin/env python3
"""Font fixtures and expected values for the font engine tests, made independently of the engine.

- Small TrueType files assembled here with struct (cmap choices, composite chains, transforms,
  off-curve contours, out-of-range glyph indices).
- Facts about the installed DejaVu Sans read straight from its tables with struct: glyph indices
  through the (3,1) format 4 and (3,10) format 12 maps, advance widths, composite flags, metrics.
- Type 1 facts from the AFM metrics file that ships beside the Type 1 font, and a text-form copy of
  the segmented font.
- Reference renders by FreeType through PIL, drawn at 8x the test size and box-filtered down, so
  hinting has no visible effect; glyph origins follow the engine's documented placement (pen
  position floored to whole pixels, baseline at the rounded ascent).

Usage: make_font_fixtures.py <outdir> <truetype font> <type1 font> <type1 afm>
"""
import math
import os
import re
import struct
import sys

OUT, TTF, PFB, AFM = sys.argv[1:5]
os.makedirs(OUT, exist_ok=True)
manifest = []


def emit(*fields):
    manifest.append(" ".join(str(f) for f in fields))


# ---------------------------------------------------------------------------------------------
# TrueType assembly


def glyph_simple(contours):
    """contours: list of lists of (x, y, on_curve). Coordinates written as words."""
    points = [p for c in contours for p in c]
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    out = struct.pack(">hhhhh", len(contours), min(xs), min(ys), max(xs), max(ys))
    end = -1
    for c in contours:
        end += len(c)
        out += struct.pack(">H", end)
    out += struct.pack(">H", 0)  # no instructions
    out += bytes(1 if p[2] else 0 for p in points)  # flags: words for both axes
    prev = 0
    for p in points:
        out += struct.pack(">h", p[0] - prev)
        prev = p[0]
    prev = 0
    for p in points:
        out += struct.pack(">h", p[1] - prev)
        prev = p[1]
    return out


def glyph_composite(components):
    """components: list of (glyph, dx, dy, matrix or None, scaled_offset)."""
    out = struct.pack(">hhhhh", -1, 0, 0, 0, 0)
    for i, (glyph, dx, dy, matrix, scaled) in enumerate(components):
        flags = 0x0001 | 0x0002  # word arguments, xy values
        if i + 1 < len(components):
            flags |= 0x0020
        if matrix is not None:
            flags |= 0x0080
        if scaled:
            flags |= 0x0800
        out += struct.pack(">HHhh", flags, glyph, dx, dy)
        if matrix is not None:
            out += struct.pack(">hhhh", *[int(round(v * 16384)) for v in matrix])
    return out


def cmap_format4(mapping):
    """mapping: code -> glyph, codes below 0x10000; one segment per code plus the 0xFFFF end."""
    codes = sorted(mapping)
    ends = codes + [0xFFFF]
    starts = codes + [0xFFFF]
    deltas = [(mapping[c] - c) & 0xFFFF for c in codes] + [1]
    seg = len(ends)
    body = struct.pack(">HHHH", seg * 2, 0, 0, 0)
    body += struct.pack(">%dH" % seg, *ends) + struct.pack(">H", 0)
    body += struct.pack(">%dH" % seg, *starts)
    body += struct.pack(">%dH" % seg, *deltas)
    body += struct.pack(">%dH" % seg, *([0] * seg))
    return struct.pack(">HHH", 4, 6 + len(body), 0) + body


def cmap_format4_ranges(segments):
    """segments: (start, end, idDelta, glyph ids or None); a list is stored in the glyph index array
    and reached through idRangeOffset, None maps through idDelta alone. The 0xFFFF end is added."""
    segments = list(segments) + [(0xFFFF, 0xFFFF, 1, None)]
    seg = len(segments)
    ranges, array = [], []
    for i, (start, end, delta, ids) in enumerate(segments):
        # Measured from this segment's own idRangeOffset word to its first entry in the array.
        ranges.append(0 if ids is None else 2 * (seg - i) + 2 * len(array))
        array += ids or []
    body = struct.pack(">HHHH", seg * 2, 0, 0, 0)
    body += struct.pack(">%dH" % seg, *[e for _, e, _, _ in segments]) + struct.pack(">H", 0)
    body += struct.pack(">%dH" % seg, *[s for s, _, _, _ in segments])
    body += struct.pack(">%dH" % seg, *[d & 0xFFFF for _, _, d, _ in segments])
    body += struct.pack(">%dH" % seg, *ranges)
    body += struct.pack(">%dH" % len(array), *array)
    return struct.pack(">HHH", 4, 6 + len(body), 0) + body


def cmap_format12(mapping):
    groups = b"".join(struct.pack(">III", c, c, g) for c, g in sorted(mapping.items()))
    return struct.pack(">HHIII", 12, 0, 16 + len(groups), 0, len(mapping)) + groups


def build_ttf(glyphs, advances, subtables, units_per_em=1000, ascender=800, descender=-200,
              line_gap=0):
    """glyphs: list of glyf byte strings; subtables: list of (platform, encoding, bytes)."""
    glyf = b""
    offsets = []
    for g in glyphs:
        offsets.append(len(glyf))
        glyf += g + b"\0" * (len(g) % 2)
    offsets.append(len(glyf))
    loca = b"".join(struct.pack(">I", o) for o in offsets)
    n = len(glyphs)
    head = struct.pack(">IIIIHHQQhhhhHHhhh", 0x00010000, 0, 0, 0x5F0F3CF5, 0, units_per_em,
                       0, 0, 0, 0, 0, 0, 0, 8, 2, 1, 0)
    hhea = struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, ascender, descender, line_gap,
                       max(advances), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, n)
    maxp = struct.pack(">IH", 0x00005000, n)
    hmtx = b"".join(struct.pack(">Hh", a, 0) for a in advances)
    header = struct.pack(">HH", 0, len(subtables))
    body = b""
    records = b""
    base = 4 + 8 * len(subtables)
    for platform, encoding, data in subtables:
        records += struct.pack(">HHI", platform, encoding, base + len(body))
        body += data
    cmap = header + records + body
    tables = {b"cmap": cmap, b"glyf": glyf, b"head": head, b"hhea": hhea, b"hmtx": hmtx,
              b"loca": loca, b"maxp": maxp}
    tags = sorted(tables)
    out = struct.pack(">IHHHH", 0x00010000, len(tags), 0, 0, 0)
    offset = 12 + 16 * len(tags)
    blobs = b""
    for tag in tags:
        data = tables[tag]
        out += struct.pack(">4sIII", tag, 0, offset + len(blobs), len(data))
        blobs += data + b"\0" * ((4 - len(data) % 4) % 4)
    return out + blobs


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


SQUARE = glyph_simple([[(0, 0, True), (100, 0, True), (100, 100, True), (0, 100, True)]])
NOTDEF = glyph_simple([[(50, 0, True), (450, 0, True), (450, 700, True), (50, 700, True)]])

# cmap choice: (3,1) format 4 plus (3,10) format 12.
glyphs = [NOTDEF, SQUARE, SQUARE, SQUARE, SQUARE, SQUARE]
advances = [500, 601, 602, 603, 604, 605]
write("cmap_both.ttf", build_ttf(glyphs, advances, [
    (3, 1, cmap_format4({0x41: 1, 0x42: 2})),
    (3, 10, cmap_format12({0x41: 4, 0x43: 5, 0x1F600: 3}))]))
emit("glyph cmap_both.ttf", 0x41, 1)
emit("glyph cmap_both.ttf", 0x42, 2)
emit("glyph cmap_both.ttf", 0x43, 5)      # format 4 gives 0, format 12 answers
emit("glyph cmap_both.ttf", 0x1F600, 3)
emit("glyph cmap_both.ttf", 0x44, 0)
# Only a format 12 map.
write("cmap_12_only.ttf", build_ttf(glyphs, advances, [(3, 10, cmap_format12({0x41: 2, 0x10400: 4}))]))
emit("glyph cmap_12_only.ttf", 0x41, 2)
emit("glyph cmap_12_only.ttf", 0x10400, 4)
emit("glyph cmap_12_only.ttf", 0x42, 0)
# Order of equal-format subtables: (3,1) wins whether it comes first or second.
write("cmap_03_then_31.ttf", build_ttf(glyphs, advances, [
    (0, 3, cmap_format4({0x41: 1})), (3, 1, cmap_format4({0x41: 2}))]))
write("cmap_31_then_03.ttf", build_ttf(glyphs, advances, [
    (3, 1, cmap_format4({0x41: 2})), (0, 3, cmap_format4({0x41: 1}))]))
emit("glyph cmap_03_then_31.ttf", 0x41, 2)
emit("glyph cmap_31_then_03.ttf", 0x41, 2)
# Format 4 through the glyph index array: a stored id is added to the segment's idDelta modulo
# 65536, a stored 0 stays 0; a later segment's idRangeOffset reaches further into the array.
write("cmap_4_ranges.ttf", build_ttf(glyphs, advances, [(3, 1, cmap_format4_ranges([
    (0x41, 0x43, 3, [1, 0, 0xFFFF]),
    (0x50, 0x50, 2, None),
    (0x61, 0x62, -1, [5, 6])]))]))
emit("glyph cmap_4_ranges.ttf", 0x41, 4)
emit("glyph cmap_4_ranges.ttf", 0x42, 0)
emit("glyph cmap_4_ranges.ttf", 0x43, 2)
emit("glyph cmap_4_ranges.ttf", 0x50, 0x52)
emit("glyph cmap_4_ranges.ttf", 0x61, 4)
emit("glyph cmap_4_ranges.ttf", 0x62, 5)
emit("glyph cmap_4_ranges.ttf", 0x60, 0)
# Other platforms are ignored: only a Macintosh map means no usable cmap.
write("cmap_mac_only.ttf", build_ttf(glyphs, advances, [(1, 0, cmap_format4({0x41: 1}))]))

# Composite chains: glyph k (k >= 2) holds glyph k-1 moved by (10, 0).
chain = [NOTDEF, SQUARE]
for k in range(2, 15):
    chain.append(glyph_composite([(k - 1, 10, 0, None, False)]))
chain_advances = [500] + [700 + k for k in range(1, 15)]
# Glyph 15: the square under a two-by-two matrix whose scale01 is 0.5 (y' = 0.5 x + y).
chain.append(glyph_composite([(1, 0, 0, (1.0, 0.5, 0.0, 1.0), False)]))
# Glyph 16: the square scaled by 1.5 with a scaled offset of (50, 0), so it starts at x = 75.
chain.append(glyph_composite([(1, 50, 0, (1.5, 0.0, 0.0, 1.5), True)]))
# Glyph 17: four off-curve points only.
chain.append(glyph_simple([[(0, 0, False), (100, 0, False), (100, 100, False), (0, 100, False)]]))
# Glyph 18: a square with a hole drawn the other way round, and glyph 19 two overlapping squares.
chain.append(glyph_simple([[(0, 0, True), (0, 100, True), (100, 100, True), (100, 0, True)],
                           [(30, 30, True), (70, 30, True), (70, 70, True), (30, 70, True)]]))
chain_advances += [800, 801, 802, 803]
codes = {0x4C: 13, 0x4D: 14, 0x4E: 15, 0x4F: 16, 0x50: 17, 0x51: 18, 0x5A: 60000}
write("composites.ttf", build_ttf(chain, chain_advances, [(3, 1, cmap_format4(codes))]))
emit("advance composites.ttf", 0x4C, chain_advances[13])
emit("advance composites.ttf", 0x4D, chain_advances[14])
emit("advance composites.ttf", 0x5A, chain_advances[0])  # beyond numGlyphs: glyph 0's metrics

# ---------------------------------------------------------------------------------------------
# DejaVu Sans, read with struct


def read_tables(data):
    n = struct.unpack(">H", data[4:6])[0]
    tables = {}
    for i in range(n):
        tag, _, off, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        tables[tag.decode("latin-1")] = (off, length)
    return tables


ttf = open(TTF, "rb").read()
T = read_tables(ttf)
head = T["head"][0]
units_per_em = struct.unpack(">H", ttf[head + 18:head + 20])[0]
loc_format = struct.unpack(">h", ttf[head + 50:head + 52])[0]
hhea = T["hhea"][0]
ascender, descender, line_gap = struct.unpack(">hhh", ttf[hhea + 4:hhea + 10])
n_hmetrics = struct.unpack(">H", ttf[hhea + 34:hhea + 36])[0]
num_glyphs = struct.unpack(">H", ttf[T["maxp"][0] + 4:T["maxp"][0] + 6])[0]
emit("ttf_metrics", units_per_em, ascender, descender, line_gap, num_glyphs)

cmap = T["cmap"][0]
fmt4 = fmt12 = None
for i in range(struct.unpack(">H", ttf[cmap + 2:cmap + 4])[0]):
    p, e, off = struct.unpack(">HHI", ttf[cmap + 4 + 8 * i:cmap + 12 + 8 * i])
    fmt = struct.unpack(">H", ttf[cmap + off:cmap + off + 2])[0]
    if (p, e, fmt) == (3, 1, 4):
        fmt4 = cmap + off
    if (p, e, fmt) == (3, 10, 12):
        fmt12 = cmap + off


def lookup4(c):
    seg = struct.unpack(">H", ttf[fmt4 + 6:fmt4 + 8])[0] // 2
    ends = fmt4 + 14
    starts = ends + 2 * seg + 2
    deltas = starts + 2 * seg
    ranges = deltas + 2 * seg
    for i in range(seg):
        end = struct.unpack(">H", ttf[ends + 2 * i:ends + 2 * i + 2])[0]
        if end >= c:
            start = struct.unpack(">H", ttf[starts + 2 * i:starts + 2 * i + 2])[0]
            if c < start:
                return 0
            delta = struct.unpack(">H", ttf[deltas + 2 * i:deltas + 2 * i + 2])[0]
            ro = struct.unpack(">H", ttf[ranges + 2 * i:ranges + 2 * i + 2])[0]
            if ro == 0:
                return (c + delta) & 0xFFFF
            at = ranges + 2 * i + ro + 2 * (c - start)
            g = struct.unpack(">H", ttf[at:at + 2])[0]
            return 0 if g == 0 else (g + delta) & 0xFFFF
    return 0


groups = []
count = struct.unpack(">I", ttf[fmt12 + 12:fmt12 + 16])[0]
for i in range(count):
    groups.append(struct.unpack(">III", ttf[fmt12 + 16 + 12 * i:fmt12 + 28 + 12 * i]))


def lookup12(c):
    for s, e, g in groups:
        if s <= c <= e:
            return (g + c - s) & 0xFFFF
    return 0


def glyph_for(c):
    g = lookup4(c) if c < 0x10000 else 0
    return g if g else lookup12(c)


def advance_of(g):
    g = g if g < num_glyphs else 0
    rec = T["hmtx"][0] + 4 * min(g, n_hmetrics - 1)
    return struct.unpack(">H", ttf[rec:rec + 2])[0]


def glyph_range(g):
    loca = T["loca"][0]
    if loc_format:
        a, b = struct.unpack(">II", ttf[loca + 4 * g:loca + 4 * g + 8])
    else:
        a, b = [2 * v for v in struct.unpack(">HH", ttf[loca + 2 * g:loca + 2 * g + 4])]
    return T["glyf"][0] + a, b - a


def contours_of(g):
    off, length = glyph_range(g)
    if length == 0:
        return 0, None
    n, x0, y0, x1, y1 = struct.unpack(">hhhhh", ttf[off:off + 10])
    return n, (x0, y0, x1, y1)


smp = [s for s, e, g in groups if s >= 0x10000][:3]
probe = [0x20, 0x41, 0x48, 0x67, 0x6A, 0x7E, 0xC5, 0xE9, 0xFF, 0x3A9, 0x416, 0x2014, 0x20AC,
         0xFFFD, 0x10FFFF] + smp
for c in probe:
    g = glyph_for(c)
    n, box = contours_of(g) if g < num_glyphs else (0, None)
    kind = "empty" if box is None else ("composite" if n < 0 else "simple")
    fields = ["ttf_glyph", c, g, advance_of(g), kind]
    if box:
        fields += list(box)
    emit(*fields)
emit("ttf_smp_count", len(smp))

# ---------------------------------------------------------------------------------------------
# Type 1: AFM facts, the text form, FontBBox


afm = {}
for line in open(AFM, encoding="latin-1"):
    m = re.match(r"C (-?\d+) ; WX (\d+) ; N (\S+) ; B (-?\d+) (-?\d+) (-?\d+) (-?\d+)", line)
    if m and int(m.group(1)) >= 0:
        afm[int(m.group(1))] = (int(m.group(2)), m.group(3),
                                tuple(int(m.group(i)) for i in range(4, 8)))

pfb = open(PFB, "rb").read()
segments = []
pos = 0
while pos + 6 <= len(pfb) and pfb[pos] == 0x80 and pfb[pos + 1] != 3:
    length = struct.unpack("<I", pfb[pos + 2:pos + 6])[0]
    segments.append((pfb[pos + 1], pfb[pos + 6:pos + 6 + length]))
    pos += 6 + length
clear = b"".join(s for t, s in segments if t == 1 and b"eexec" in s)
encrypted = b"".join(s for t, s in segments if t == 2)
trailer = b"".join(s for t, s in segments if t == 1 and b"eexec" not in s)
hexed = encrypted.hex()
# 64 digits per line, as text-form files are written, plus one stray digit before the trailer.
text = clear + b"\n".join(hexed[i:i + 64].encode() for i in range(0, len(hexed), 64)) + b"7\n" + trailer
write("type1_text_form.pfa", text)

bbox = re.search(rb"/FontBBox\s*[{\[]\s*(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)", clear)
llx, lly, urx, ury = (float(v) for v in bbox.groups())
emit("t1_bbox", llx, lly, urx, ury)
# Straight-line symbols (lines and moves only) and curved ones, by glyph name.
straight = ["plus", "minus", "equal", "bar", "perpendicular", "multiply", "Delta", "slash"]
curved = ["alpha", "beta", "parenleft", "circlemultiply"]
for code, (wx, name, box) in sorted(afm.items()):
    if name in straight:
        emit("t1_straight", code, wx, *box)
    if name in curved:
        emit("t1_curved", code, wx)

# ---------------------------------------------------------------------------------------------
# Reference renders by FreeType through PIL

try:
    from PIL import Image, ImageDraw, ImageFont
except ImportError:
    Image = None

SUPER = 8


def reference(path, size, text, advances_px, ascent_px, height_px, encoding=""):
    """Alpha coverage of `text` with glyph origins at floor(pen), baseline at ascent_px."""
    font = ImageFont.truetype(path, size * SUPER, encoding=encoding)
    pen = 0.0
    origins = []
    for adv in advances_px:
        origins.append(math.floor(pen))
        pen += adv
    width = max(1, math.ceil(pen)) + 4
    big = Image.new("L", (width * SUPER, height_px * SUPER), 0)
    draw = ImageDraw.Draw(big)
    for ch, x in zip(text, origins):
        draw.text((x * SUPER, ascent_px * SUPER), ch, font=font, fill=255, anchor="ls")
    small = big.resize((width, height_px), Image.BOX)
    return small, math.ceil(pen)


def save_pgm(name, image):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % image.size + image.tobytes())


if Image is not None:
    size = 16
    scale = size / units_per_em
    asc_px = math.ceil(ascender * scale)
    line_px = math.ceil((ascender - descender + max(0, line_gap)) * scale)
    for i, s in enumerate(["Hello, World", "Hamburgefonstiv", "HÅé Ωж€ 0123"]):
        advs = [advance_of(glyph_for(ord(c))) * scale for c in s]
        # The rasteriser keeps one empty pixel around the ink: a glyph box reaching above the
        # baseline's top row moves the line down, one reaching below the line makes it taller.
        boxes = [contours_of(glyph_for(ord(c)))[1] for c in s]
        boxes = [b for b in boxes if b]
        shift = max([0] + [math.ceil(b[3] * scale) + 1 - asc_px for b in boxes])
        bottom = max([line_px] + [asc_px + 1 - math.floor(b[1] * scale) for b in boxes])
        height = bottom + shift
        img, pen = reference(TTF, size, s, advs, asc_px + shift, height)
        save_pgm("ref_ttf_%d.pgm" % i, img)
        emit("ref_ttf", i, size, pen, height, "ref_ttf_%d.pgm" % i, s.encode("utf-8").hex())
    t1size = 24
    t1scale = t1size / 1000.0
    t1asc = int(math.floor(max(0, ury) * t1scale + 0.5))
    t1line = int(math.floor((max(0, ury) + max(0, -lly)) * t1scale + 0.5))
    codes = [c for c, (wx, n, b) in sorted(afm.items()) if n in straight]
    s = "".join(chr(c) for c in codes)
    advs = [afm[c][0] * t1scale for c in codes]
    img, pen = reference(PFB, t1size, s, advs, t1asc, t1line, encoding="ADBC")
    save_pgm("ref_t1_0.pgm", img)
    # Codes below 256 pick the font's own encoding; as text they travel in UTF-8.
    emit("ref_t1", 0, t1size, pen, t1line, "ref_t1_0.pgm", s.encode("utf-8").hex())
    emit("pil", "yes")
else:
    emit("pil", "no")

with open(os.path.join(OUT, "manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")
