#!/usr/bin/env python3
"""Independent reference for the image operations: computes the expected pixels of every case with
each float step rounded to single precision (a sum, product or quotient of two floats computed in
double and rounded once equals the single-precision result) and writes them as one line per case:
name, operation, arguments, then the expected width, height and bytes in hex."""
import copy
import math
import struct
import sys


def F(v):
    return struct.unpack("f", struct.pack("f", float(v)))[0]


class Img:
    """Rows of pixels of four ints; shape and copy as the reference needs them."""

    def __init__(self, w, h):
        self.p = [[[0, 0, 0, 0] for _ in range(w)] for _ in range(h)]

    @property
    def shape(self):
        return (len(self.p), len(self.p[0]) if self.p else 0, 4)

    def copy(self):
        out = Img(0, 0)
        out.p = copy.deepcopy(self.p)
        return out

    def __getitem__(self, key):
        y, x = key[0], key[1]
        if len(key) == 3:
            return self.p[y][x][key[2]]
        return self.p[y][x]

    def __setitem__(self, key, value):
        y, x = key[0], key[1]
        if len(key) == 3:
            self.p[y][x][key[2]] = value
        else:
            self.p[y][x] = [int(v) for v in value]


def pattern(w, h, seed):
    img = Img(w, h)
    for y in range(h):
        for x in range(w):
            for c in range(4):
                img[y, x, c] = (x * 37 + y * 91 + c * 53 + seed * 17) % 256
            k = (x + y + seed) % 5
            if k == 0:
                img[y, x, 3] = 0
            elif k == 1:
                img[y, x, 3] = 255
    return img


def clampi(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def round_half_away(v):
    v = float(v)
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def grey(r, g, b):
    r, g, b = F(r), F(g), F(b)
    return F(F(F(F(F(r * F(0.55)) * F(1.0)) + F(F(g * F(0.65)) * F(1.457))) +
               F(F(b * F(0.475)) * F(2.0))) / F(3))


def dither(img, amount, upscale):
    if upscale:
        h, w, _ = img.shape
        big = Img(2 * w, 2 * h)
        for y in range(2 * h):
            for x in range(2 * w):
                big[y, x] = img[y // 2, x // 2]
        img = big
    if amount < 1:
        return img
    out = img.copy()
    m = 2 * amount + 1
    for y in range(img.shape[0]):
        for x in range(img.shape[1]):
            hh = (((x * 92837111) & 0xFFFFFFFF) ^ ((y * 689287499) & 0xFFFFFFFF))
            hh = (hh * 1664525 + 1013904223) & 0xFFFFFFFF
            noise = hh % m - amount
            for c in range(4):
                out[y, x, c] = clampi(img[y, x, c] + noise, 0, 255)
    return out


def mirror(img, horizontal):
    out = img.copy()
    out.p = [row[::-1] for row in out.p] if horizontal else out.p[::-1]
    return out


def to_byte(v):
    v = F(v)
    v = F(0) if v < 0 else F(1) if v > 1 else v
    return int(F(v * F(255)))


def process(img, mode, rb, gb, bb):
    r, g, b = F(F(rb) / F(255)), F(F(gb) / F(255)), F(F(bb) / F(255))
    out = img.copy()
    if mode < 1 or mode > 8:
        return out
    for y in range(img.shape[0]):
        for x in range(img.shape[1]):
            R, G, B, A = [F(F(int(v)) / F(255)) for v in img[y, x]]
            if mode == 1:
                if A > 0:
                    R = G = B = grey(R, G, B)
            elif mode == 2:
                if A > 0:
                    q = grey(R, G, B)
                    R, G, B = F(F(R + q) / F(2)), F(F(G + q) / F(2)), F(F(B + q) / F(2))
            elif mode == 3:
                A = F(F(1) - A)
                R = G = B = F(0)
            elif mode == 4:
                R, G, B = F(F(1) - R), F(F(1) - G), F(F(1) - B)
            elif mode == 5:
                R, G, B = r, g, b
            elif mode == 6:
                A = F(1)
            elif mode == 7:
                if A == 0:
                    R, G, B = r, g, b
                A = F(1)
            elif mode == 8:
                if 0 < A < 1:
                    R, G, B = F(R / A), F(G / A), F(B / A)
            out[y, x] = [to_byte(R), to_byte(G), to_byte(B), to_byte(A)]
    return out


def edge(ax, ay, bx, by, cx, cy):
    return F(F(F(bx - ax) * F(cy - ay)) - F(F(by - ay) * F(cx - ax)))


def skew(corners, inp, out):
    out = out.copy()
    ltx, lty, rtx, rty, lbx, lby, rbx, rby = [F(v) for v in corners]
    a1 = edge(ltx, lty, rtx, rty, lbx, lby)
    a2 = edge(rtx, rty, rbx, rby, lbx, lby)
    if abs(a1) < F(1e-5) and abs(a2) < F(1e-5):
        return out
    i1 = F(0) if abs(a1) < F(1e-5) else F(F(1) / a1)
    i2 = F(0) if abs(a2) < F(1e-5) else F(F(1) / a2)
    ih, iw, _ = inp.shape
    wm, hm = F(iw - 1), F(ih - 1)
    for y in range(out.shape[0]):
        for x in range(out.shape[1]):
            px, py = F(x), F(y)
            if i1 != 0:
                u = F(edge(px, py, rtx, rty, lbx, lby) * i1)
                v = F(edge(ltx, lty, px, py, lbx, lby) * i1)
                w = F(F(F(1) - u) - v)
                if u >= 0 and v >= 0 and w >= 0:
                    sx = clampi(round_half_away(F(v * wm)), 0, iw - 1)
                    sy = clampi(round_half_away(F(w * hm)), 0, ih - 1)
                    out[y, x] = inp[sy, sx]
                    continue
            if i2 != 0:
                u = F(edge(px, py, rbx, rby, lbx, lby) * i2)
                v = F(edge(rtx, rty, px, py, lbx, lby) * i2)
                w = F(F(F(1) - u) - v)
                if u >= 0 and v >= 0 and w >= 0:
                    sx = clampi(round_half_away(F(F(u * wm) + F(v * wm))), 0, iw - 1)
                    sy = clampi(round_half_away(F(F(v * hm) + F(w * hm))), 0, ih - 1)
                    out[y, x] = inp[sy, sx]
    return out


def gapfill(img, step):
    out = img.copy()
    h, w, _ = img.shape
    for y in range(h):
        for x in range(w):
            if x % step == 0 and y % step == 0:
                continue
            x0 = (x // step) * step
            x1 = x0 + step
            if x1 >= w:
                x1 = x0
            y0 = (y // step) * step
            y1 = y0 + step
            if y1 >= h:
                y1 = y0
            fx = F(0) if x1 == x0 else F(F(x - x0) / F(x1 - x0))
            fy = F(0) if y1 == y0 else F(F(y - y0) / F(y1 - y0))
            for c in range(4):
                p00, p10 = F(int(img[y0, x0, c])), F(int(img[y0, x1, c]))
                p01, p11 = F(int(img[y1, x0, c])), F(int(img[y1, x1, c]))
                top = F(F(F(F(1) - fx) * p00) + F(p10 * fx))
                bottom = F(F(F(F(1) - fx) * p01) + F(p11 * fx))
                value = F(F(F(F(1) - fy) * top) + F(bottom * fy))
                out[y, x, c] = round_half_away(value)
    return out


def upscale(img, factor):
    factor = F(factor)
    if not factor > 1:
        return img
    h, w, _ = img.shape
    nw, nh = int(F(F(w) * factor)), int(F(F(h) * factor))
    out = Img(nw, nh)
    for y in range(nh):
        sy = F(F(F(F(y) + F(0.5)) / factor) - F(0.5))
        y0 = clampi(int(sy), 0, h - 1)
        y1 = clampi(int(sy) + 1, 0, h - 1)
        fy = F(sy - F(y0))
        for x in range(nw):
            sx = F(F(F(F(x) + F(0.5)) / factor) - F(0.5))
            x0 = clampi(int(sx), 0, w - 1)
            x1 = clampi(int(sx) + 1, 0, w - 1)
            fx = F(sx - F(x0))
            w00 = F(F(F(1) - fx) * F(F(1) - fy))
            w10 = F(fx * F(F(1) - fy))
            w01 = F(fy * F(F(1) - fx))
            w11 = F(fx * fy)
            for c in range(4):
                s = F(F(int(img[y0, x0, c])) * w00)
                s = F(s + F(F(int(img[y0, x1, c])) * w10))
                s = F(s + F(F(int(img[y1, x0, c])) * w01))
                s = F(s + F(F(int(img[y1, x1, c])) * w11))
                out[y, x, c] = clampi(int(s) if s > 0 else 0, 0, 255)
    return out


def trim(img, w, h):
    ih, iw, _ = img.shape
    if w < 1 or h < 1 or iw < w or ih < h or (iw == w and ih == h):
        return img
    out = img.copy()
    out.p = [row[:w] for row in out.p[:h]]
    return out


def blend_pixel(dst, src, blend):
    if not blend:
        return list(src)
    a = int(src[3])
    if a == 0:
        return list(dst)
    if a == 255:
        return list(src)
    out = [(int(src[c]) * a + int(dst[c]) * (255 - a)) // 255 for c in range(3)]
    out.append(min(255, a + int(dst[3]) - (a * int(dst[3])) // 255))
    return out


def blit(target, image, x, y, blend, scale, rotation):
    target = target.copy()
    scale, rotation = F(scale), F(rotation)
    if scale == 0:
        return target
    r = F(math.fmod(float(rotation), 360.0))
    if r < 0:
        r = F(r + F(360))
    unrot = r < F(1e-5) or r > F(359.999)
    th, tw, _ = target.shape
    ih, iw, _ = image.shape
    if scale == 1 and unrot:
        for sy in range(ih):
            for sx in range(iw):
                tx, ty = x + sx, y + sy
                if 0 <= tx < tw and 0 <= ty < th:
                    target[ty, tx] = blend_pixel(target[ty, tx], image[sy, sx], blend)
        return target
    fx, fy = F(x), F(y)
    dw, dh = F(scale * F(iw)), F(scale * F(ih))
    cx, cy = F(fx + F(dw / F(2))), F(fy + F(dh / F(2)))
    c, s = F(1), F(0)
    if unrot:
        minx, maxx, miny, maxy = fx, F(fx + dw), fy, F(fy + dh)
    else:
        angle = F(rotation * F(0.017453292))
        c, s = F(math.cos(float(angle))), F(math.sin(float(angle)))
        xs = [fx, F(fx + dw), fx, F(fx + dw)]
        ys = [fy, fy, F(fy + dh), F(fy + dh)]
        px = [F(F(cx + F(F(xs[k] - cx) * c)) - F(F(ys[k] - cy) * s)) for k in range(4)]
        py = [F(F(cy + F(F(xs[k] - cx) * s)) + F(F(ys[k] - cy) * c)) for k in range(4)]
        minx, maxx, miny, maxy = min(px), max(px), min(py), max(py)
    x0, x1 = max(0, math.floor(minx)), min(tw, math.ceil(maxx))
    y0, y1 = max(0, math.floor(miny)), min(th, math.ceil(maxy))
    for ty in range(y0, y1):
        for tx in range(x0, x1):
            if unrot:
                sxf = F(F(F(tx) - fx) / scale)
                syf = F(F(F(ty) - fy) / scale)
            else:
                dx, dy = F(F(tx) - cx), F(F(ty) - cy)
                sxf = F(F(F(F(dx * c) + F(dy * s)) / scale) + F(F(iw) / F(2)))
                syf = F(F(F(F(-dx * s) + F(dy * c)) / scale) + F(F(ih) / F(2)))
            sx, sy = round_half_away(sxf), round_half_away(syf)
            if 0 <= sx < iw and 0 <= sy < ih:
                target[ty, tx] = blend_pixel(target[ty, tx], image[sy, sx], blend)
    return target


GRADIENT = " .`\",;li~_?]}1(|/fjxuczYJCQOmwpbka*MW8B$"


def ascii_art(img, width, height):
    """The art's text as a one-row image of its bytes."""
    ih, iw, _ = img.shape
    tw, th = float(width), height * 1.5
    scale = min(tw / iw, th / ih)
    dw, dh = scale * iw, scale * ih
    ox, oy = (tw - dw) / 2, (th - dh) / 2
    text = ""
    for r in range(height):
        for c in range(width):
            px, py = c + 0.5, r * 1.5 + 0.75
            if ox <= px < ox + dw and oy <= py < oy + dh:
                sx = round_half_away(min(max((px - ox) / scale, 0.0), iw - 1))
                sy = round_half_away(min(max((py - oy) / scale, 0.0), ih - 1))
                g = grey(img[sy, sx, 0], img[sy, sx, 1], img[sy, sx, 2])
                level = clampi(int((g * 39.0) / 255.0 + 0.5), 0, 39)
                text += GRADIENT[level]
            else:
                text += " "
        text += "\n"
    out = Img(len(text), 1)
    out.p = [[[ord(ch), 0, 0, 0] for ch in text]]
    return out


CASES = [
    ("ascii_2x2", "ascii", 2, 2, 1, [2, 2], lambda i: ascii_art(i, 2, 2)),
    ("ascii_2x2_wide", "ascii", 2, 2, 6, [6, 3], lambda i: ascii_art(i, 6, 3)),
    ("ascii_4x2", "ascii", 4, 2, 3, [8, 2], lambda i: ascii_art(i, 8, 2)),
    # name, op, w, h, seed, args, function
    ("dither_a3", "dither", 9, 7, 1, [3, 0], lambda i: dither(i, 3, False)),
    ("dither_a1_up", "dither", 3, 2, 2, [1, 1], lambda i: dither(i, 1, True)),
    ("dither_a0_up", "dither", 3, 2, 3, [0, 1], lambda i: dither(i, 0, True)),
    ("dither_big_amount", "dither", 4, 3, 4, [2147483647, 0], lambda i: dither(i, 2147483647, False)),
    ("mirror_h", "mirror", 5, 3, 1, [1], lambda i: mirror(i, True)),
    ("mirror_v", "mirror", 4, 3, 2, [0], lambda i: mirror(i, False)),
]
for mode in range(0, 10):
    CASES.append((f"process_{mode}", "process", 6, 5, mode, [mode, 200, 30, 90],
                  lambda i, m=mode: process(i, m, 200, 30, 90)))
SKEWS = [
    ("skew_full", 7, 6, [0, 0, 6, 0, 0, 5, 6, 5]),
    ("skew_trapezoid", 9, 8, [2, 1, 6, 0, 0, 7, 8, 6]),
    ("skew_reversed", 8, 8, [7, 7, 0, 7, 7, 0, 0, 0]),
    ("skew_line", 6, 6, [0, 0, 2, 2, 4, 4, 5, 5]),
]
for name, ow, oh, corners in SKEWS:
    CASES.append((name, "skew", 5, 4, 3, [ow, oh, 9] + corners,
                  lambda i, ow=ow, oh=oh, c=corners: skew(c, i, pattern(ow, oh, 9))))
CASES.append(("skew_same", "skew", 6, 5, 2, [-1, -1, 0, 5, 1, 0, 0, 4, 0, 1, 4],
              lambda i: skew([5, 1, 0, 0, 4, 0, 1, 4], i, i)))
CASES += [
    ("gapfill_3", "gapfill", 8, 7, 5, [3], lambda i: gapfill(i, 3)),
    ("gapfill_4", "gapfill", 10, 10, 6, [4], lambda i: gapfill(i, 4)),
    # The last sample row and column sit one step before the edge: the rows and columns after
    # them take those samples alone, and nothing past the image may be read.
    ("gapfill_4_8x8", "gapfill", 8, 8, 2, [4], lambda i: gapfill(i, 4)),
    ("gapfill_1", "gapfill", 4, 4, 7, [1], lambda i: gapfill(i, 1)),
    ("upscale_1_5", "upscale", 2, 2, 1, ["1.5"], lambda i: upscale(i, 1.5)),
    ("upscale_2_3", "upscale", 5, 4, 2, ["2.3"], lambda i: upscale(i, 2.3)),
    ("upscale_4", "upscale", 3, 3, 3, ["4"], lambda i: upscale(i, 4)),
    ("upscale_1", "upscale", 3, 3, 3, ["1"], lambda i: upscale(i, 1)),
    ("trim", "trim", 6, 5, 1, [4, 2], lambda i: trim(i, 4, 2)),
    ("trim_larger", "trim", 6, 5, 1, [7, 2], lambda i: trim(i, 7, 2)),
]
BLITS = [
    # name, target w, h, x, y, blend, scale, rotation
    ("blit_direct", 8, 6, -3, 2, 0, "1", "0"),
    ("blit_direct_blend", 8, 6, 1, -1, 1, "1", "360"),
    ("blit_scale2", 12, 10, 1, 1, 0, "2", "0"),
    ("blit_scale_half_blend", 9, 9, 2, 0, 1, "0.5", "-720"),
    ("blit_rot180", 9, 8, 1, 2, 0, "1", "180"),
    ("blit_rot30_blend", 14, 12, 3, 2, 1, "1.7", "30"),
    ("blit_rot_neg", 12, 12, 2, 3, 0, "0.8", "-45.5"),
    ("blit_negative_scale", 8, 8, 5, 5, 0, "-1", "0"),
]
for name, tw, th, x, y, blend, scale, rot in BLITS:
    CASES.append((name, "blit", 5, 4, 4, [tw, th, 8, x, y, blend, scale, rot],
                  lambda i, tw=tw, th=th, x=x, y=y, b=blend, s=scale, r=rot:
                  blit(pattern(tw, th, 8), i, x, y, b, float(s), float(r))))
CASES.append(("blit_same", "blit", 7, 6, 5, [-1, -1, -1, 1, 1, 0, "1", "0"],
              lambda i: blit(i, i.copy(), 1, 1, 0, 1.0, 0.0)))
CASES.append(("blit_same_rot", "blit", 7, 6, 5, [-1, -1, -1, 0, 0, 1, "1", "90"],
              lambda i: blit(i, i.copy(), 0, 0, 1, 1.0, 90.0)))


def main():
    with open(sys.argv[1], "w") as out:
        for name, op, w, h, seed, args, fn in CASES:
            result = fn(pattern(w, h, seed))
            rh, rw, _ = result.shape
            data = bytes(int(v) for row in result.p for px in row for v in px).hex()
            out.write(f"{name} {op} {w} {h} {seed} {' '.join(str(a) for a in args)} | "
                      f"{rw} {rh} {data}\n")


if __name__ == "__main__":
    main()
