#!/usr/bin/env python3
"""Writes the image-codec fixtures into OUTDIR: zlib streams made by Python's zlib, PNG/APNG files
assembled by hand with struct/zlib, and (when a `convert` path is given) PNGs of every supported
colour type and depth made by ImageMagick with its own RGBA8 reading as the reference.

manifest.txt lists one case per line:
  inflate-ok <stream> <raw>      the stream inflates to exactly raw
  inflate-bad <stream>           the stream must fail
  png-ok <png> <rgba> <w> <h>    the file loads to exactly rgba
  png-bad <png>                  the file must fail to load
usage: make_fixtures.py OUTDIR [CONVERT]
"""
import os
import random
import struct
import subprocess
import sys
import zlib

out_dir = sys.argv[1]
convert = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
os.makedirs(out_dir, exist_ok=True)
manifest = []


def put(name, data):
    with open(os.path.join(out_dir, name), "wb") as f:
        f.write(data)
    return name


# ---------------------------------------------------------------------------------------------
# zlib matrix
rng = random.Random(9)
words = [b"sorrel", b"dawn", b"image", b"png", b"deflate", b"window", b"\x00\x01", b"zz"]
payloads = {
    "empty": b"",
    "byte": b"Q",
    "text": b" ".join(rng.choice(words) for _ in range(6000)),
    "random": bytes(rng.randrange(256) for _ in range(5000)),
    "runs": b"a" * 70000 + b"bc" * 3000 + bytes(range(256)) * 4,
    "skewed": bytes(min(255, int(rng.expovariate(0.05))) for _ in range(120000)),
}
strategies = {
    "default": zlib.Z_DEFAULT_STRATEGY,
    "fixed": zlib.Z_FIXED,
    "huffman": zlib.Z_HUFFMAN_ONLY,
    "rle": zlib.Z_RLE,
}
for pname, payload in payloads.items():
    raw = put(f"z_{pname}.raw", payload)
    for level in range(10):
        for sname, strategy in strategies.items():
            if sname != "default" and level not in (1, 6, 9):
                continue
            c = zlib.compressobj(level, zlib.DEFLATED, 15, 9, strategy)
            stream = c.compress(payload) + c.flush()
            name = put(f"z_{pname}_{sname}_{level}.z", stream)
            manifest.append(f"inflate-ok {name} {raw}")
            if level in (0, 6) and sname in ("default", "fixed"):
                # Damaged forms: the oracle is Python's zlib, which must reject them too.
                cuts = sorted({1, 2, 5, len(stream) // 2, len(stream) - 5, len(stream) - 1})
                for cut in cuts:
                    if 0 < cut < len(stream):
                        bad = stream[:cut]
                        try:
                            zlib.decompress(bad)
                            continue
                        except zlib.error:
                            pass
                        manifest.append(f"inflate-bad {put(f'z_{pname}_{sname}_{level}_cut{cut}.z', bad)}")
                for at in sorted({2, len(stream) // 3, len(stream) - 3}):
                    if at < len(stream):
                        bad = bytearray(stream)
                        bad[at] ^= 0x55
                        try:
                            zlib.decompress(bytes(bad))
                            continue
                        except zlib.error:
                            pass
                        manifest.append(f"inflate-bad {put(f'z_{pname}_{sname}_{level}_flip{at}.z', bytes(bad))}")


# ---------------------------------------------------------------------------------------------
# Hand-assembled PNG and APNG files
def chunk(kind, data=b"", crc=None):
    if crc is None:
        crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


SIG = b"\x89PNG\r\n\x1a\n"


def ihdr(w, h, depth, ctype, interlace=0):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace))


CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows, bpp, filters):
    """rows: list of bytes; filter type per row taken round-robin from filters."""
    out = bytearray()
    prior = bytes(len(rows[0])) if rows else b""
    for y, row in enumerate(rows):
        ft = filters[y % len(filters)]
        out.append(ft)
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prior[i]
            c = prior[i - bpp] if i >= bpp else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][ft]
            out.append((x - pred) & 0xFF)
        prior = row
    return bytes(out)


def samples_to_rows(samples, w, h, depth, ctype):
    """samples: flat list of per-channel sample values, row-major."""
    ch = CHANNELS[ctype]
    rows = []
    for y in range(h):
        vals = samples[y * w * ch:(y + 1) * w * ch]
        if depth == 8:
            rows.append(bytes(vals))
        else:
            rows.append(b"".join(struct.pack(">H", v) for v in vals))
    return rows


def image_data(samples, w, h, depth, ctype, interlace, filters=(0, 1, 2, 3, 4)):
    ch = CHANNELS[ctype]
    bpp = max(1, depth * ch // 8)
    if not interlace:
        return filter_rows(samples_to_rows(samples, w, h, depth, ctype), bpp, filters)
    data = b""
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    for sx, sy, dx, dy in passes:
        xs = list(range(sx, w, dx))
        ys = list(range(sy, h, dy))
        if not xs or not ys:
            continue
        sub = []
        for y in ys:
            for x in xs:
                sub.extend(samples[(y * w + x) * ch:(y * w + x + 1) * ch])
        data += filter_rows(samples_to_rows(sub, len(xs), len(ys), depth, ctype), bpp, filters)
    return data


def to8(v, depth):
    return v if depth == 8 else (v * 255 + 32767) // 65535


def expected_rgba(samples, w, h, depth, ctype, palette=None, trns=None):
    """Reference conversion written from the documented rules."""
    ch = CHANNELS[ctype]
    out = bytearray()
    for i in range(w * h):
        s = samples[i * ch:(i + 1) * ch]
        if ctype == 0:
            g = to8(s[0], depth)
            a = 0 if trns is not None and s[0] == trns[0] else 255
            out += bytes([g, g, g, a])
        elif ctype == 2:
            a = 0 if trns is not None and tuple(s) == tuple(trns) else 255
            out += bytes([to8(s[0], depth), to8(s[1], depth), to8(s[2], depth), a])
        elif ctype == 3:
            r, g, b = palette[s[0]]
            a = trns[s[0]] if trns is not None and s[0] < len(trns) else 255
            out += bytes([r, g, b, a])
        elif ctype == 4:
            g = to8(s[0], depth)
            out += bytes([g, g, g, to8(s[1], depth)])
        else:
            out += bytes(to8(v, depth) for v in s)
    return bytes(out)


def png_case(name, ok, body, rgba=None, w=0, h=0):
    fname = put(name + ".png", body)
    if ok:
        manifest.append(f"png-ok {fname} {put(name + '.rgba', rgba)} {w} {h}")
    else:
        manifest.append(f"png-bad {fname}")


def simple_png(w, h, depth, ctype, samples, interlace=0, extra_before_idat=b"", after_iend=b"", filters=(0, 1, 2, 3, 4),
               level=9):
    idat = zlib.compress(image_data(samples, w, h, depth, ctype, interlace, filters), level)
    return SIG + ihdr(w, h, depth, ctype, interlace) + extra_before_idat + chunk(b"IDAT", idat) + chunk(b"IEND") + after_iend


def random_samples(w, h, depth, ctype, seed):
    r = random.Random(seed)
    top = 255 if depth == 8 else 65535
    return [r.randrange(top + 1) for _ in range(w * h * CHANNELS[ctype])]


# Every supported layout, all five filters, interlaced and not, with odd sizes.
for ctype, depth in [(0, 8), (0, 16), (2, 8), (2, 16), (4, 8), (4, 16), (6, 8), (6, 16)]:
    for interlace in (0, 1):
        w, h = 13, 11
        s = random_samples(w, h, depth, ctype, ctype * 100 + depth + interlace)
        png_case(f"hand_c{ctype}_d{depth}_i{interlace}", True, simple_png(w, h, depth, ctype, s, interlace),
                 expected_rgba(s, w, h, depth, ctype), w, h)

# 16-bit grey key: 0x1234 and 0x1235 both reduce to 18, only the exact sample is transparent.
s = [0x1234, 0x1235, 0x1234, 0xFFFF]
png_case("grey16_key", True, simple_png(4, 1, 16, 0, s, extra_before_idat=chunk(b"tRNS", struct.pack(">H", 0x1234))),
         expected_rgba(s, 4, 1, 16, 0, trns=[0x1234]), 4, 1)
s = [10, 20, 30, 10, 20, 31, 0, 0, 0]
png_case("rgb8_key", True,
         simple_png(3, 1, 8, 2, s, extra_before_idat=chunk(b"tRNS", struct.pack(">HHH", 10, 20, 30))),
         expected_rgba(s, 3, 1, 8, 2, trns=[10, 20, 30]), 3, 1)

palette = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (9, 8, 7)]
plte = chunk(b"PLTE", b"".join(bytes(p) for p in palette))
s = [0, 1, 2, 3, 3, 2, 1, 0]
for interlace in (0, 1):
    png_case(f"palette_trns_short_i{interlace}", True,
             simple_png(4, 2, 8, 3, s, interlace, extra_before_idat=plte + chunk(b"tRNS", bytes([0, 128]))),
             expected_rgba(s, 4, 2, 8, 3, palette, [0, 128]), 4, 2)
png_case("palette_trns_longer_than_palette", False,
         simple_png(4, 2, 8, 3, s, extra_before_idat=plte + chunk(b"tRNS", bytes(5))))
# A second, shorter palette after the transparency: values past it are dropped.
short_palette = palette[:2]
s2 = [0, 1, 1, 0]
png_case("palette_replaced_after_trns", True,
         simple_png(4, 1, 8, 3, s2, extra_before_idat=plte + chunk(b"tRNS", bytes([7, 8, 9, 10])) +
                    chunk(b"PLTE", b"".join(bytes(p) for p in short_palette))),
         expected_rgba(s2, 4, 1, 8, 3, short_palette, [7, 8]), 4, 1)
png_case("palette_index_out_of_range", False, simple_png(4, 2, 8, 3, [0, 1, 2, 4, 0, 0, 0, 0], extra_before_idat=plte))
png_case("palette_missing", False, simple_png(4, 2, 8, 3, s))

s = random_samples(5, 4, 8, 6, 77)
good = simple_png(5, 4, 8, 6, s)
ref = expected_rgba(s, 5, 4, 8, 6)
png_case("ancillary_chunk_skipped", True, simple_png(5, 4, 8, 6, s, extra_before_idat=chunk(b"zzZz", b"hello")), ref, 5, 4)
png_case("unknown_critical_chunk", False, simple_png(5, 4, 8, 6, s, extra_before_idat=chunk(b"ZZZZ", b"hello")))
png_case("second_ihdr", False, simple_png(5, 4, 8, 6, s, extra_before_idat=ihdr(5, 4, 8, 6)))
png_case("bytes_after_iend", True, good + b"trailing junk", ref, 5, 4)
png_case("ends_before_iend", False, good[:-12])
png_case("truncated_inside_idat", False, good[:60])
bad_crc = bytearray(good)
bad_crc[-20] ^= 1  # inside the IDAT data
png_case("idat_crc_mismatch", False, bytes(bad_crc))
png_case("no_idat", False, SIG + ihdr(5, 4, 8, 6) + chunk(b"IEND"))
png_case("signature_only", False, SIG)
png_case("ihdr_not_first", False, SIG + chunk(b"tEXt", b"a\0b") + good[8:])
png_case("zero_width", False, SIG + ihdr(0, 4, 8, 6) + good[33:])
png_case("zero_height", False, SIG + ihdr(5, 0, 8, 6) + good[33:])
for depth, ctype in [(1, 0), (2, 0), (4, 3), (8, 1), (16, 3), (4, 0)]:
    png_case(f"unsupported_d{depth}_c{ctype}", False, SIG + ihdr(5, 4, depth, ctype) + good[33:])
png_case("interlace_2", False, SIG + chunk(b"IHDR", struct.pack(">IIBBBBB", 5, 4, 8, 6, 0, 0, 2)) + good[33:])
png_case("filter_type_5", False, SIG + ihdr(2, 1, 8, 0) + chunk(b"IDAT", zlib.compress(bytes([5, 1, 2]))) + chunk(b"IEND"))
png_case("too_much_data", False, SIG + ihdr(2, 1, 8, 0) + chunk(b"IDAT", zlib.compress(bytes([0, 1, 2, 0]))) + chunk(b"IEND"))
png_case("too_little_data", False, SIG + ihdr(2, 2, 8, 0) + chunk(b"IDAT", zlib.compress(bytes([0, 1, 2, 0]))) + chunk(b"IEND"))
# The IDAT split over several chunks, one of them empty.
whole = zlib.compress(image_data(s, 5, 4, 8, 6, 0), 9)
png_case("idat_split", True, SIG + ihdr(5, 4, 8, 6) + chunk(b"IDAT", whole[:7]) + chunk(b"IDAT") +
         chunk(b"IDAT", whole[7:20]) + chunk(b"IDAT", whole[20:]) + chunk(b"IEND"), ref, 5, 4)
# Headers claiming huge images with next to no data behind them.
png_case("huge_header_tiny_idat", False, SIG + ihdr(60000, 60000, 16, 6) + chunk(b"IDAT", zlib.compress(b"\0" * 100)) + chunk(b"IEND"))
png_case("huge_header_zero_bomb", False,
         SIG + ihdr(60000, 60000, 8, 0) + chunk(b"IDAT", zlib.compress(b"\0" * 20_000_000, 9)) + chunk(b"IEND"))
png_case("huge_interlaced_header", False,
         SIG + ihdr(65535, 65535, 16, 6, 1) + chunk(b"IDAT", zlib.compress(b"\0" * 1000)) + chunk(b"IEND"))
# 1 pixel wide and interlaced: only the passes starting at column 0 carry rows.
s = random_samples(1, 9, 8, 2, 5)
png_case("interlaced_one_column", True, simple_png(1, 9, 8, 2, s, 1), expected_rgba(s, 1, 9, 8, 2), 1, 9)
s = random_samples(9, 1, 8, 4, 6)
png_case("interlaced_one_row", True, simple_png(9, 1, 8, 4, s, 1), expected_rgba(s, 9, 1, 8, 4), 9, 1)


# APNG
def over(dst, src):
    sa, da = src[3], dst[3]
    if sa == 0:
        return list(src) if da == 0 else list(dst)
    if sa == 255 or da == 0:
        return list(src)
    oa = sa + (da * (255 - sa) + 127) // 255
    return [(sa * src[i] + (dst[i] * da * (255 - sa) + 127) // 255 + oa // 2) // oa for i in range(3)] + [oa]


def fctl(seq, w, h, x, y, dispose=0, blend=0):
    return chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, w, h, x, y, 1, 10, dispose, blend))


def frame_data(rgba_rows_flat, w, h):
    return zlib.compress(image_data(list(rgba_rows_flat), w, h, 8, 6, 0), 6)


def composite(canvas, W, frame, w, h, x0, y0, blend):
    for y in range(h):
        for x in range(w):
            src = frame[(y * w + x) * 4:(y * w + x + 1) * 4]
            at = ((y0 + y) * W + x0 + x) * 4
            canvas[at:at + 4] = bytes(src) if blend == 0 else bytes(over(canvas[at:at + 4], src))


W, H = 6, 5
default = random_samples(W, H, 8, 6, 11)
f1 = random_samples(3, 2, 8, 6, 12)
f2 = [200, 10, 10, 128] * 4 + [0, 0, 0, 0] * 2  # 3 x 2: half-transparent red and clear pixels
actl = chunk(b"acTL", struct.pack(">II", 3, 0))

# First fcTL before the IDAT: the default image is frame 0 and the canvas starts transparent.
canvas = bytearray(W * H * 4)
composite(canvas, W, default, W, H, 0, 0, 1)
composite(canvas, W, f1, 3, 2, 2, 3, 0)
composite(canvas, W, f2, 3, 2, 1, 1, 1)
body = (SIG + ihdr(W, H, 8, 6) + actl + fctl(0, W, H, 0, 0, 0, 1) + chunk(b"IDAT", frame_data(default, W, H)) +
        fctl(1, 3, 2, 2, 3, 0, 0) + chunk(b"fdAT", struct.pack(">I", 2) + frame_data(f1, 3, 2)) +
        fctl(3, 3, 2, 1, 1, 1, 1) + chunk(b"fdAT", struct.pack(">I", 4) + frame_data(f2, 3, 2)) + chunk(b"IEND"))
png_case("apng_default_is_first_frame", True, body, bytes(canvas), W, H)

# First fcTL after the IDAT: the default image is the canvas every frame is drawn over.
canvas = bytearray(default)
composite(canvas, W, f2, 3, 2, 0, 0, 1)
composite(canvas, W, f1, 3, 2, 3, 3, 1)
split = frame_data(f1, 3, 2)
tail = (fctl(0, 3, 2, 0, 0, 0, 1) + chunk(b"fdAT", struct.pack(">I", 1) + frame_data(f2, 3, 2)) +
        fctl(2, 3, 2, 3, 3, 2, 1) + chunk(b"fdAT", struct.pack(">I", 3) + split[:5]) +
        chunk(b"fdAT", struct.pack(">I", 4) + split[5:]) + chunk(b"IEND"))
head = SIG + ihdr(W, H, 8, 6) + actl + chunk(b"IDAT", frame_data(default, W, H))
png_case("apng_frames_over_default", True, head + tail, bytes(canvas), W, H)

png_case("apng_frame_past_right_edge", False,
         head + fctl(0, 3, 2, 4, 0) + chunk(b"fdAT", struct.pack(">I", 1) + frame_data(f2, 3, 2)) + chunk(b"IEND"))
png_case("apng_frame_past_bottom_edge", False,
         head + fctl(0, 3, 2, 0, 4) + chunk(b"fdAT", struct.pack(">I", 1) + frame_data(f2, 3, 2)) + chunk(b"IEND"))
png_case("apng_dispose_3", False,
         head + fctl(0, 3, 2, 0, 0, 3, 0) + chunk(b"fdAT", struct.pack(">I", 1) + frame_data(f2, 3, 2)) + chunk(b"IEND"))
png_case("apng_blend_2", False,
         head + fctl(0, 3, 2, 0, 0, 0, 2) + chunk(b"fdAT", struct.pack(">I", 1) + frame_data(f2, 3, 2)) + chunk(b"IEND"))
png_case("apng_frame_without_data", False, head + fctl(0, 3, 2, 0, 0) + chunk(b"IEND"))
png_case("apng_more_frames_than_announced", False,
         SIG + ihdr(W, H, 8, 6) + chunk(b"acTL", struct.pack(">II", 1, 0)) + chunk(b"IDAT", frame_data(default, W, H)) +
         tail)
png_case("apng_fctl_without_actl", False,
         SIG + ihdr(W, H, 8, 6) + chunk(b"IDAT", frame_data(default, W, H)) + tail)
png_case("apng_bad_frame_data", False,
         head + fctl(0, 3, 2, 0, 0) + chunk(b"fdAT", struct.pack(">I", 1) + frame_data(f2, 3, 1)) + chunk(b"IEND"))
# A default-image frame smaller than the canvas would let tiny data demand any canvas size.
png_case("apng_small_default_frame", False,
         SIG + ihdr(40000, 40000, 8, 6) + actl + fctl(0, 1, 1, 0, 0) + chunk(b"IDAT", frame_data([1, 2, 3, 4], 1, 1)) +
         chunk(b"IEND"))


# ---------------------------------------------------------------------------------------------
# ImageMagick: every colour type and depth it writes, interlaced or not, read back by ImageMagick.
def read_ihdr(path):
    with open(path, "rb") as f:
        data = f.read(33)
    w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    return w, h, depth, ctype, interlace


if convert:
    W, H = 29, 19
    src = bytearray()
    r = random.Random(3)
    for y in range(H):
        for x in range(W):
            # Smooth areas with some noise, and every alpha level from clear to opaque.
            src += struct.pack(">HHHH", (x * 2260) & 0xFFFF, (y * 3449) & 0xFFFF, r.randrange(65536),
                               (x * y * 119 + r.randrange(4000)) & 0xFFFF)
    src_path = os.path.join(out_dir, "im_source.rgba16")
    put("im_source.rgba16", bytes(src))
    # A few colours with on/off alpha, for palette files with a tRNS chunk.
    pal_src = bytearray()
    for y in range(H):
        for x in range(W):
            pal_src += bytes([(x // 5) * 40, (y // 4) * 50, 90, 0 if (x + y) % 7 == 0 else 255])
    put("im_palette_source.rgba8", bytes(pal_src))
    variants = [
        # name, extra convert options, input, expected (colour type, depth)
        ("grey8", ["-alpha", "off", "-colorspace", "Gray", "-depth", "8", "-define", "png:color-type=0"], "src", (0, 8)),
        ("grey16", ["-alpha", "off", "-colorspace", "Gray", "-depth", "16", "-define", "png:color-type=0"], "src", (0, 16)),
        ("rgb8", ["-alpha", "off", "-depth", "8", "-define", "png:color-type=2"], "src", (2, 8)),
        ("rgb16", ["-alpha", "off", "-depth", "16", "-define", "png:color-type=2"], "src", (2, 16)),
        ("greyalpha8", ["-colorspace", "Gray", "-depth", "8", "-define", "png:color-type=4"], "src", (4, 8)),
        ("greyalpha16", ["-colorspace", "Gray", "-depth", "16", "-define", "png:color-type=4"], "src", (4, 16)),
        ("rgba8", ["-depth", "8", "-define", "png:color-type=6"], "src", (6, 8)),
        ("rgba16", ["-depth", "16", "-define", "png:color-type=6"], "src", (6, 16)),
        ("palette_trns", ["-type", "PaletteAlpha", "-define", "png:bit-depth=8"], "pal", (3, 8)),
        ("palette_opaque", ["-alpha", "off", "-define", "png:color-type=3", "-define", "png:bit-depth=8"], "pal", (3, 8)),
    ]
    for name, opts, which, (want_type, want_depth) in variants:
        for interlace in (0, 1):
            fname = f"im_{name}_i{interlace}.png"
            path = os.path.join(out_dir, fname)
            source = ["-size", f"{W}x{H}", "-depth", "16", "rgba:" + src_path] if which == "src" else \
                ["-size", f"{W}x{H}", "-depth", "8", "rgba:" + os.path.join(out_dir, "im_palette_source.rgba8")]
            subprocess.run([convert] + source + opts + ["-interlace", "PNG" if interlace else "None",
                                                       "-define", "png:exclude-chunks=date,time",
                                                       ("PNG8:" if want_type == 3 else "PNG:") + path],
                           check=True)
            got = read_ihdr(path)
            if (got[3], got[2], got[4]) != (want_type, want_depth, interlace):
                sys.exit(f"ImageMagick wrote {fname} as type {got[3]} depth {got[2]} interlace {got[4]}")
            if name.endswith("_trns") and b"tRNS" not in open(path, "rb").read():
                sys.exit(f"ImageMagick wrote {fname} without a tRNS chunk")
            if want_depth == 8:
                ref = subprocess.run([convert, path, "-depth", "8", "rgba:-"], check=True, capture_output=True).stdout
            else:
                # ImageMagick reduces to 8 bits its own way; take its exact 16-bit samples and reduce
                # them by the documented rule.
                wide = subprocess.run([convert, path, "-depth", "16", "-endian", "MSB", "rgba:-"], check=True, capture_output=True).stdout
                ref = bytes(to8(v, 16) for v in struct.unpack(f">{len(wide) // 2}H", wide))
            manifest.append(f"png-ok {fname} {put(fname + '.rgba', ref)} {W} {H}")

with open(os.path.join(out_dir, "manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")
