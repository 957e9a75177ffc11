#!/usr/bin/env python3
"""Writes BMP, TGA and XCF fixtures into OUTDIR. BMP and TGA files come from ImageMagick `convert`
and netpbm (`ppmtobmp`) where those tools write the layout, and from struct where they do not (top-down
rows, bit fields after a 40-byte header, 16-bit TGA); XCF files are assembled with struct and zlib.
The expected pixels are the source pixels the tools were given, or values computed here from the
fields written.

manifest.txt lists one case per line:
  format-ok <file> <rgba> <w> <h>   the file loads to exactly rgba
  format-bad <file>                 the file must fail to load
  png-crc-ok <png> <rgba> <w> <h>   the PNG whose damaged copies follow loads to rgba
  png-crc-bad <png>                 one chunk CRC is wrong, nothing else: must fail
  zlib-end-ok <stream> <raw>        a zlib stream with bytes after it that inflates to exactly raw
  zlib-end-bad <stream> <raw>       a stream that must fail when exactly len(raw) bytes are required
ImageMagick 6 stores TGA rows top first even where its header says bottom-up, so which way up a
tool TGA shows its source is settled by netpbm's `tgatoppm`, which follows the header.
usage: make_format_fixtures.py OUTDIR CONVERT PPMTOBMP TGATOPPM
"""
import os
import random
import struct
import subprocess
import sys
import zlib

out_dir = sys.argv[1]
convert = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
ppmtobmp = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
tgatoppm = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
os.makedirs(out_dir, exist_ok=True)
manifest = []
rng = random.Random(20)


def path(name):
    return os.path.join(out_dir, name)


def put(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return name


def ok(name, rgba, w, h):
    assert len(rgba) == w * h * 4, name
    manifest.append(f"format-ok {name} {put(name + '.rgba', rgba)} {w} {h}")


def bad(name, data):
    manifest.append(f"format-bad {put(name, data)}")


def flip_rows(rgba, w, h):
    row = w * 4
    return b"".join(rgba[(h - 1 - y) * row:(h - y) * row] for y in range(h))


def opaque(rgba):
    b = bytearray(rgba)
    b[3::4] = bytes([255]) * (len(b) // 4)
    return bytes(b)


def run(*args):
    subprocess.run(list(args), check=True)


W, H = 37, 23  # odd sizes, so every row needs padding in some depth
source = bytes(rng.randrange(256) for _ in range(W * H * 4))
src_raw = put("source.rgba", source)
opaque_src = put("source_opaque.rgba", opaque(source))


def palette_image(colours, w=W, h=H):
    pal = [bytes([rng.randrange(256) for _ in range(3)]) + b"\xff" for _ in range(colours)]
    return b"".join(rng.choice(pal) for _ in range(w * h))


def ppm(rgba, w, h):
    return b"P6\n%d %d\n255\n" % (w, h) + b"".join(rgba[i:i + 3] for i in range(0, len(rgba), 4))


# ---------------------------------------------------------------------------------------------
# BMP from the tools
if convert:
    def im(name, raw, *options, prefix=""):
        run(convert, "-size", f"{W}x{H}", "-depth", "8", "rgba:" + path(raw), *options, prefix + path(name))
        return name

    ok(im("im_24.bmp", src_raw, "-alpha", "off", "-type", "TrueColor", prefix="BMP3:"), opaque(source), W, H)
    ok(im("im_32_alpha.bmp", src_raw), source, W, H)
    pal8 = palette_image(200)
    ok(im("im_8.bmp", put("pal8.rgba", pal8), "-alpha", "off", "-type", "Palette", "-compress", "None",
              prefix="BMP3:"), pal8, W, H)
    # 16-bit bit fields: the tool quantises as it likes, so the expected pixels are the fields found in
    # its file, widened to 8 bits with rounding.
    for subtype in ("RGB555", "RGB565"):
        name = im(f"im_16_{subtype}.bmp", src_raw, "-alpha", "off", "-define", f"bmp:subtype={subtype}")
        data = open(path(name), "rb").read()
        offset, = struct.unpack_from("<I", data, 10)
        masks = struct.unpack_from("<III", data, 54)
        stride = (W * 16 + 31) // 32 * 4
        expected = bytearray()
        for y in range(H):
            for x in range(W):
                v, = struct.unpack_from("<H", data, offset + (H - 1 - y) * stride + 2 * x)
                for m in masks:
                    shift = (m & -m).bit_length() - 1
                    top = m >> shift
                    expected.append((((v & m) >> shift) * 255 + top // 2) // top)
                expected.append(255)
        ok(name, bytes(expected), W, H)
    # Top-down forms of the tool files: rows reversed and the height negated.
    for base in ("im_24.bmp", "im_32_alpha.bmp"):
        data = bytearray(open(path(base), "rb").read())
        offset, = struct.unpack_from("<I", data, 10)
        bits, = struct.unpack_from("<H", data, 28)
        stride = (W * bits + 31) // 32 * 4
        rows = [data[offset + y * stride:offset + (y + 1) * stride] for y in range(H)]
        data[offset:offset + stride * H] = b"".join(reversed(rows))
        struct.pack_into("<i", data, 22, -H)
        expected = open(path(base + ".rgba"), "rb").read()
        ok(put("topdown_" + base, bytes(data)), expected, W, H)

if ppmtobmp:
    for bpp, colours in ((1, 2), (4, 16), (8, 256)):
        pix = palette_image(colours)
        for flavour in ("-windows", "-os2"):
            name = f"netpbm_{bpp}{flavour}.bmp"
            with open(path(name), "wb") as f:
                subprocess.run([ppmtobmp, flavour, "-bpp", str(bpp)], input=ppm(pix, W, H), stdout=f,
                               stderr=subprocess.DEVNULL, check=True)
            ok(name, pix, W, H)
    pix = opaque(source)
    with open(path("netpbm_24-os2.bmp"), "wb") as f:
        subprocess.run([ppmtobmp, "-os2", "-bpp", "24"], input=ppm(pix, W, H), stdout=f,
                       stderr=subprocess.DEVNULL, check=True)
    ok("netpbm_24-os2.bmp", pix, W, H)


# ---------------------------------------------------------------------------------------------
# BMP assembled here
def bmp_info(w, h, bits, compression, pixels, header=40, extra=b"", colours_used=0):
    head = struct.pack("<IiiHHIIiiII", header, w, h, 1, bits, compression, len(pixels), 2835, 2835, colours_used, 0)
    head += bytes(header - 40)
    offset = 14 + len(head) + len(extra)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + head + extra + pixels


def rows32(values, w, h):
    # values top row first; stored bottom-up
    return b"".join(b"".join(struct.pack("<I", values[(h - 1 - y) * w + x]) for x in range(w)) for y in range(h))


w2, h2 = 5, 3
# 40-byte header, compression 3, 5-6-5 masks right after the header.
fields = [(rng.randrange(32), rng.randrange(64), rng.randrange(32)) for _ in range(w2 * h2)]
values = [(r << 11) | (g << 5) | b for r, g, b in fields]
body = b"".join(b"".join(struct.pack("<H", values[(h2 - 1 - y) * w2 + x]) for x in range(w2)) + b"\0\0"
                for y in range(h2))
expected = b"".join(bytes([(r * 255 + 15) // 31, (g * 255 + 31) // 63, (b * 255 + 15) // 31, 255]) for r, g, b in fields)
ok(put("bitfields_40_565.bmp", bmp_info(w2, h2, 16, 3, body, extra=struct.pack("<III", 0xF800, 0x07E0, 0x001F))),
   expected, w2, h2)
# 32-bit BI_RGB: fourth bytes all zero load opaque; any non-zero fourth byte makes them alpha.
colours = [rng.randrange(1 << 24) for _ in range(w2 * h2)]
ok(put("rgb32_no_alpha.bmp", bmp_info(w2, h2, 32, 0, rows32(colours, w2, h2))),
   b"".join(bytes([c >> 16 & 255, c >> 8 & 255, c & 255, 255]) for c in colours), w2, h2)
with_alpha = [c | (0x40 << 24) if i == 7 else c for i, c in enumerate(colours)]
ok(put("rgb32_some_alpha.bmp", bmp_info(w2, h2, 32, 0, rows32(with_alpha, w2, h2))),
   b"".join(bytes([c >> 16 & 255, c >> 8 & 255, c & 255, c >> 24]) for c in with_alpha), w2, h2)
# 32-bit with a 10-bit-wide red field (masks wider than a byte) and a 2-bit alpha.
masks = (0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000)
fields = [[rng.randrange(1024) for _ in range(3)] + [rng.randrange(4)] for _ in range(w2 * h2)]
values = [(f[0] << 20) | (f[1] << 10) | f[2] | (f[3] << 30) for f in fields]
expected = b"".join(bytes([(f[0] * 255 + 511) // 1023, (f[1] * 255 + 511) // 1023, (f[2] * 255 + 511) // 1023,
                           (f[3] * 255 + 1) // 3]) for f in fields)
v3 = bytearray(bmp_info(w2, h2, 32, 3, rows32(values, w2, h2), header=56))
struct.pack_into("<IIII", v3, 54, *masks)
ok(put("bitfields_v3_1010102.bmp", bytes(v3)), expected, w2, h2)
# A 26-bit red field: its samples times 255 need more than 32 bits.
masks = (0xFFFFFFC0, 0x00000038, 0x00000007)
values = [rng.randrange(1 << 32) for _ in range(w2 * h2)]
def widen(v, m):
    shift = (m & -m).bit_length() - 1
    top = m >> shift
    return (((v & m) >> shift) * 255 + top // 2) // top
ok(put("bitfields_wide_red.bmp", bmp_info(w2, h2, 32, 3, rows32(values, w2, h2), extra=struct.pack("<III", *masks))),
   b"".join(bytes([widen(v, masks[0]), widen(v, masks[1]), widen(v, masks[2]), 255]) for v in values), w2, h2)
# Palette index outside a 2-entry table, RLE8, and rows cut short.
bad("index_outside_table.bmp", bmp_info(1, 1, 8, 0, b"\x05\0\0\0", extra=b"\0\0\0\0\xff\xff\xff\0", colours_used=2))
bad("rle8.bmp", bmp_info(1, 1, 8, 1, b"\x01\x00\x00\x01", extra=bytes(1024)))
bad("rows_cut_short.bmp", bmp_info(4, 4, 24, 0, bytes(12 * 3 + 5)))


# ---------------------------------------------------------------------------------------------
# TGA from the tools
def rgb_of(rgba):
    return b"".join(rgba[i:i + 3] for i in range(0, len(rgba), 4))


if convert and tgatoppm:
    def im_tga(name, raw, source_pixels, *options):
        run(convert, "-size", f"{W}x{H}", "-depth", "8", "rgba:" + path(raw), *options, path(name))
        shown = subprocess.run([tgatoppm, path(name)], capture_output=True, check=True).stdout
        shown = shown[len(shown) - W * H * 3:]
        for candidate in (source_pixels, flip_rows(source_pixels, W, H)):
            if rgb_of(candidate) == shown:
                ok(name, candidate, W, H)
                return
        raise SystemExit(f"{name}: tgatoppm shows neither the source nor its flip")

    for compress in ("None", "RLE"):
        im_tga(f"im_32_{compress}.tga", src_raw, source, "-compress", compress)
        im_tga(f"im_24_{compress}.tga", src_raw, opaque(source), "-alpha", "off", "-compress", compress)
        pal = palette_image(100)
        im_tga(f"im_mapped_{compress}.tga", put(f"tga_pal_{compress}.rgba", pal), pal, "-alpha", "off", "-type",
               "Palette", "-compress", compress)
        grey = bytes(v for _ in range(W * H) for v in ([rng.randrange(256)] * 3 + [255]))
        im_tga(f"im_grey_{compress}.tga", put(f"tga_grey_{compress}.rgba", grey), grey, "-alpha", "off", "-type",
               "Grayscale", "-compress", compress)
        im_tga(f"im_topleft_{compress}.tga", src_raw, source, "-orient", "TopLeft", "-compress", compress)


# TGA assembled here
def tga(image_type, w, h, depth, descriptor, body, cmap=None, first=0, entry_bits=0, footer=False):
    cmap = cmap or b""
    count = len(cmap) // ((entry_bits + 7) // 8) if entry_bits else 0
    head = struct.pack("<BBBHHBHHHHBB", 0, 1 if entry_bits else 0, image_type, first, count, entry_bits, 0, 0, w, h,
                       depth, descriptor)
    tail = bytes(8) + b"TRUEVISION-XFILE.\0" if footer else b""
    return head + cmap + body + tail


w3, h3 = 4, 2
vals = [rng.randrange(1 << 16) for _ in range(w3 * h3)]
body16 = b"".join(struct.pack("<H", v) for v in vals)  # bottom row first
def c16(v, alpha_bit):
    a = (255 if v & 0x8000 else 0) if alpha_bit else 255
    return bytes([(v >> 10 & 31) * 255 // 31, (v >> 5 & 31) * 255 // 31, (v & 31) * 255 // 31, a])
top_first = [vals[(h3 - 1 - y) * w3 + x] for y in range(h3) for x in range(w3)]
ok(put("rgb16_opaque.tga", tga(2, w3, h3, 16, 0, body16)), b"".join(c16(v, False) for v in top_first), w3, h3)
ok(put("rgb16_alpha_bit.tga", tga(2, w3, h3, 16, 1, body16)), b"".join(c16(v, True) for v in top_first), w3, h3)
# Right-to-left, top-down: the first stored pixel is the top right one.
px = [bytes([rng.randrange(256) for _ in range(3)]) for _ in range(w3 * h3)]
right_to_left = b"".join(px[y * w3 + (w3 - 1 - x)] for y in range(h3) for x in range(w3))
ok(put("right_to_left.tga", tga(2, w3, h3, 24, 0x30, right_to_left)),
   b"".join(bytes([p[2], p[1], p[0], 255]) for p in px), w3, h3)
# Grey with alpha, run-length: a run of 3 and a raw packet of 5.
body = b"\x82\x10\x80" + b"\x04" + b"".join(bytes([i * 40, 255 - i]) for i in range(5))
grey = [(0x10, 0x80)] * 3 + [(i * 40, 255 - i) for i in range(5)]
grey_top = grey[4:] + grey[:4]  # bottom row stored first
ok(put("grey_alpha_rle.tga", tga(11, w3, h3, 16, 8, body)), b"".join(bytes([g, g, g, a]) for g, a in grey_top), w3, h3)
# A colour map of 16-bit entries (opaque whatever bit 15 says) starting at index 2, 16-bit indices.
entries = [0x7C00, 0x03E0, 0x801F]
mapped = tga(1, 3, 1, 16, 0x20, struct.pack("<HHH", 2, 4, 3), cmap=b"".join(struct.pack("<H", e) for e in entries),
             first=2, entry_bits=16)
ok(put("mapped_16bit_entries.tga", mapped), bytes([255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255]), 3, 1)
# Footer with a 0 x 0 header loads as an empty image.
ok(put("footer_zero_size.tga", tga(2, 0, 0, 32, 8, b"", footer=True)), b"", 0, 0)
# Refused: index outside the map, a run past the last pixel, footer with headers nothing could decode.
bad("index_outside_map.tga", tga(1, 1, 1, 8, 0, b"\x05", cmap=bytes(6), entry_bits=24))
bad("run_past_end.tga", tga(10, 2, 1, 24, 0, b"\x82" + bytes(3)))
bad("raw_cut_short.tga", tga(2, 4, 4, 24, 0, bytes(40)))
bad("footer_depth0.tga", tga(2, 64, 64, 0, 0, b"", footer=True))
bad("footer_depth0_rle.tga", tga(10, 64, 64, 0, 0, b"\x7f", footer=True))
bad("footer_map_type_2.tga", b"\0\x02\x01" + bytes(4) + b"\x18" + bytes(4) + b"\x04\0\x04\0\x08\0" + b"\0" * 16 +
    bytes(8) + b"TRUEVISION-XFILE.\0")
bad("footer_mapped_without_map.tga", tga(1, 4, 4, 8, 0, bytes(16), footer=True))
# Run-length data that claims far more pixels than 128 per remaining byte could give.
bad("rle_claims_too_many.tga", tga(10, 65535, 65535, 32, 0, b"\xff\1\2\3\4" * 4))


# ---------------------------------------------------------------------------------------------
# XCF assembled here
def xcf_file(version, width, height, base, layers, compression, colormap=None, pointer=None, trailing=b""):
    """layers: list of dicts (top first) with w, h, type, tiles (list of tile byte strings), props."""
    pointer = pointer or (8 if version >= 11 else 4)
    ptr = ">Q" if pointer == 8 else ">I"
    out = bytearray(b"gimp xcf " + (b"file" if version == 0 else b"v%03d" % version) + b"\0")
    out += struct.pack(">III", width, height, base)
    if version >= 4:
        out += struct.pack(">I", 150)
    if colormap is not None:
        out += struct.pack(">II", 1, 4 + len(colormap)) + struct.pack(">I", len(colormap) // 3) + colormap
    out += struct.pack(">IIB", 17, 1, compression) + struct.pack(">II", 0, 0)
    table = len(out)
    out += bytes(pointer * (len(layers) + 2))
    for i, layer in enumerate(layers):
        struct.pack_into(ptr, out, table + i * pointer, len(out))
        out += struct.pack(">III", layer["w"], layer["h"], layer["type"])
        out += struct.pack(">I", 2) + b"L\0"
        for ptype, payload in layer.get("props", []):
            out += struct.pack(">II", ptype, len(payload)) + payload
        out += struct.pack(">II", 0, 0)
        hier_field = len(out)
        out += bytes(2 * pointer)
        struct.pack_into(ptr, out, hier_field, len(out))
        bpp = {0: 3, 1: 4, 2: 1, 3: 2, 4: 1, 5: 2}[layer["type"]]
        out += struct.pack(">III", layer["w"], layer["h"], bpp)
        level_field = len(out)
        out += bytes(2 * pointer)
        struct.pack_into(ptr, out, level_field, len(out))
        out += struct.pack(">II", layer["w"], layer["h"])
        tiles_at = len(out)
        out += bytes(pointer * (len(layer["tiles"]) + 1))
        for t, tile in enumerate(layer["tiles"]):
            struct.pack_into(ptr, out, tiles_at + t * pointer, len(out))
            out += tile
    return bytes(out) + trailing


def tiles_of(pixels, w, h, bpp):
    tiles = []
    for ty in range(0, h, 64):
        for tx in range(0, w, 64):
            tw, th = min(64, w - tx), min(64, h - ty)
            tiles.append(b"".join(pixels[((ty + y) * w + tx) * bpp:((ty + y) * w + tx + tw) * bpp] for y in range(th)))
    return tiles


def rle(tile, bpp):
    # Channels one after another; long literals and runs, so every opcode kind occurs.
    out = bytearray()
    for c in range(bpp):
        ch = tile[c::bpp]
        i = 0
        while i < len(ch):
            run = 1
            while i + run < len(ch) and ch[i + run] == ch[i]:
                run += 1
            if run >= 2:
                n = min(run, 65535)
                out += bytes([n - 1, ch[i]]) if n <= 127 else bytes([127]) + struct.pack(">H", n) + bytes([ch[i]])
                i += n
            else:
                j = i
                while j < len(ch) and (j + 1 >= len(ch) or ch[j + 1] != ch[j]) and j - i < 300:
                    j += 1
                lit = ch[i:j]
                out += bytes([256 - len(lit)]) + lit if len(lit) <= 128 else bytes([128]) + struct.pack(">H", len(lit)) + lit
                i = j
    return bytes(out)


def flat_rgba(w, h, seed):
    r = random.Random(seed)
    # Runs of equal bytes mixed with noise, so RLE meets both.
    return bytes(r.choice([0, 255, r.randrange(256)]) for _ in range(w * h * 4))


xw, xh = 70, 66  # four tiles: 64x64, 6x64, 64x2, 6x2
top = flat_rgba(xw, xh, 1)
for a in range(3, len(top), 4):  # an opaque top layer hides what lies under it
    top = top[:a] + b"\xff" + top[a + 1:]
under = flat_rgba(xw, xh, 2)
for comp, name in ((0, "raw"), (1, "rle"), (2, "zlib")):
    def enc(tile, bpp, comp=comp):
        return tile if comp == 0 else rle(tile, bpp) if comp == 1 else zlib.compress(tile, 6)
    layers = [{"w": xw, "h": xh, "type": 1, "tiles": [enc(t, 4) for t in tiles_of(top, xw, xh, 4)]},
              {"w": xw, "h": xh, "type": 1, "tiles": [enc(t, 4) for t in tiles_of(under, xw, xh, 4)]}]
    # Bytes after the last tile of the last level stand in for what a real file keeps there.
    ok(put(f"two_layers_{name}.xcf", xcf_file(3, xw, xh, 0, layers, comp, trailing=b"\x00\x01\x02\x03" * 9)),
       top, xw, xh)
    ok(put(f"two_layers_{name}_v11.xcf", xcf_file(11, xw, xh, 0, layers, comp)), top, xw, xh)
# The zlib tile that ends the level's table is followed directly by the next layer's structures.
small = opaque(flat_rgba(3, 2, 3))
layers = [{"w": 3, "h": 2, "type": 1, "tiles": [zlib.compress(small)], "props": [(15, struct.pack(">ii", 1, 1))]},
          {"w": 5, "h": 4, "type": 0, "tiles": [zlib.compress(bytes(range(60)))]}]
canvas = bytearray(b"".join(bytes(range(60))[i * 3:i * 3 + 3] + b"\xff" for i in range(20)))
for y in range(2):
    at = ((y + 1) * 5 + 1) * 4
    canvas[at:at + 12] = small[y * 12:y * 12 + 12]
ok(put("zlib_tile_then_layer.xcf", xcf_file(3, 5, 4, 0, layers, 2)), bytes(canvas), 5, 4)
# Layer offsets, opacity and visibility over an empty canvas: the canvas keeps only the inside part,
# alpha becomes (a * opacity + 127) / 255, an invisible layer with broken tiles is never read.
lay = bytes([10, 20, 30, 200, 40, 50, 60, 255, 70, 80, 90, 100, 1, 2, 3, 4])  # 2 x 2
layers = [{"w": 2, "h": 2, "type": 1, "tiles": [b"\xff"], "props": [(8, struct.pack(">I", 0))]},
          {"w": 2, "h": 2, "type": 1, "tiles": [lay], "props": [(15, struct.pack(">ii", -1, -1)),
                                                                 (6, struct.pack(">I", 128))]}]
ok(put("offset_opacity_invisible.xcf", xcf_file(3, 1, 1, 0, layers, 0)),
   bytes([1, 2, 3, (4 * 128 + 127) // 255]), 1, 1)
# Layers hanging off the right and the bottom edge: only their part inside the canvas is drawn, and
# nothing lands past the end of a row or of the canvas.
right = bytes([11, 12, 13, 255, 21, 22, 23, 255, 31, 32, 33, 255])  # 3 x 1
corner = bytes([41, 42, 43, 255, 51, 52, 53, 255, 61, 62, 63, 255, 71, 72, 73, 255])  # 2 x 2
layers = [{"w": 3, "h": 1, "type": 1, "tiles": [right], "props": [(15, struct.pack(">ii", 1, 0))]},
          {"w": 2, "h": 2, "type": 1, "tiles": [corner], "props": [(15, struct.pack(">ii", 1, 1))]}]
ok(put("off_right_and_bottom.xcf", xcf_file(3, 2, 2, 0, layers, 0)),
   bytes([0, 0, 0, 0, 11, 12, 13, 255, 0, 0, 0, 0, 41, 42, 43, 255]), 2, 2)
# Grey with alpha and indexed layers; an index beyond the colormap gives black.
cmap = bytes([255, 0, 0, 0, 255, 0])
layers = [{"w": 3, "h": 1, "type": 5, "tiles": [bytes([1, 255, 0, 255, 7, 255])]}]
ok(put("indexed.xcf", xcf_file(3, 3, 1, 2, layers, 0, colormap=cmap)),
   bytes([0, 255, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255]), 3, 1)
layers = [{"w": 2, "h": 1, "type": 3, "tiles": [bytes([9, 255, 200, 255])]}]
ok(put("grey_alpha.xcf", xcf_file(0, 2, 1, 1, layers, 0)), bytes([9, 9, 9, 255, 200, 200, 200, 255]), 2, 1)
# Refused: RLE long run of count 0, layer offset past the end, a zlib tile one byte short.
layers = [{"w": 1, "h": 1, "type": 2, "tiles": [b"\x7f\x00\x00\x05"]}]
bad("rle_count_zero.xcf", xcf_file(3, 1, 1, 1, layers, 1))
f = bytearray(xcf_file(3, 1, 1, 1, [{"w": 1, "h": 1, "type": 2, "tiles": [b"\x05"]}], 0))
struct.pack_into(">I", f, 14 + 12 + 17, len(f) + 100)
bad("layer_offset_past_end.xcf", bytes(f))
# Version 11 offsets are 64-bit: one that points 4 GiB past a real layer must not wrap onto it.
f = bytearray(xcf_file(11, 1, 1, 1, [{"w": 1, "h": 1, "type": 2, "tiles": [b"\x05"]}], 0))
table = 14 + 12 + 4 + 17
layer_at, = struct.unpack_from(">Q", f, table)
struct.pack_into(">Q", f, table, layer_at + (1 << 32))
bad("layer_offset_past_4gib.xcf", bytes(f))
ok(put("one_grey_v11.xcf", xcf_file(11, 1, 1, 1, [{"w": 1, "h": 1, "type": 2, "tiles": [b"\x05"]}], 0)),
   bytes([5, 5, 5, 255]), 1, 1)
layers = [{"w": 2, "h": 2, "type": 2, "tiles": [zlib.compress(b"\1\2\3")]}]
bad("zlib_tile_short.xcf", xcf_file(3, 2, 2, 1, layers, 2))
# The zlib stream's checksum is damaged.
stream = bytearray(zlib.compress(b"\1\2\3\4"))
stream[-1] ^= 1
bad("zlib_tile_bad_adler.xcf", xcf_file(3, 2, 2, 1, [{"w": 2, "h": 2, "type": 2, "tiles": [bytes(stream)]}], 2))

# ---------------------------------------------------------------------------------------------
# PNG whose image data and zlib stream are intact and only one chunk CRC is wrong.
def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


png_pixels = bytes(rng.randrange(256) for _ in range(3 * 2 * 4))
png_chunks = [png_chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, 6, 0, 0, 0)),
              png_chunk(b"tEXt", b"Comment\0intact"),
              png_chunk(b"IDAT", zlib.compress(b"".join(b"\0" + png_pixels[y * 12:y * 12 + 12] for y in range(2)))),
              png_chunk(b"IEND", b"")]
intact = put("crc_intact.png", b"\x89PNG\r\n\x1a\n" + b"".join(png_chunks))
manifest.append(f"png-crc-ok {intact} {put('crc_intact.rgba', png_pixels)} 3 2")
for index, kind in ((0, "ihdr"), (1, "text"), (2, "idat")):
    damaged = list(png_chunks)
    crc_at = len(damaged[index]) - 1
    damaged[index] = damaged[index][:crc_at] + bytes([damaged[index][crc_at] ^ 0x01])
    name = put(f"crc_wrong_{kind}.png", b"\x89PNG\r\n\x1a\n" + b"".join(damaged))
    manifest.append(f"png-crc-bad {name}")

# ---------------------------------------------------------------------------------------------
# zlib streams followed by other bytes, as XCF tiles are.
payloads = [b"", b"Q", bytes(rng.randrange(256) for _ in range(3000)), b"abc" * 30000]
for i, payload in enumerate(payloads):
    raw = put(f"end_{i}.raw", payload)
    for level, strategy in ((0, zlib.Z_DEFAULT_STRATEGY), (6, zlib.Z_FIXED), (9, zlib.Z_DEFAULT_STRATEGY)):
        c = zlib.compressobj(level, zlib.DEFLATED, 15, 9, strategy)
        stream = c.compress(payload) + c.flush()
        for tail in (b"", b"\x00", bytes(range(200))):
            manifest.append(f"zlib-end-ok {put(f'end_{i}_{level}_{len(tail)}.z', stream + tail)} {raw}")
        if payload:
            damaged = bytearray(stream)
            damaged[-2] ^= 0x10  # inside the Adler-32
            manifest.append(f"zlib-end-bad {put(f'end_{i}_{level}_adler.z', bytes(damaged) + b'tail')} {raw}")
            manifest.append(f"zlib-end-bad {put(f'end_{i}_{level}_noadler.z', stream[:-4])} {raw}")
            longer = put(f"end_{i}_longer.raw", payload + b"x")
            manifest.append(f"zlib-end-bad {put(f'end_{i}_{level}_expect_more.z', stream)} {longer}")
            shorter = put(f"end_{i}_shorter.raw", payload[:-1])
            manifest.append(f"zlib-end-bad {put(f'end_{i}_{level}_expect_less.z', stream + b'zz')} {shorter}")

with open(os.path.join(out_dir, "manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")
