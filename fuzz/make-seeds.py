#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

Each target gets a handful of small valid inputs and a few broken ones; the
fuzzers start from them.  Inputs a fuzzer found are kept beside them by hand
(named after what they showed) and are not touched by this script.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ------------------------------------------------------------ network files

def network(rows, cols, dim, weights, params="0.5 2 1000 1000", step="0",
            first="kohonen network v1.0", pad=True):
    head = "%s\ndimensions: %s %s %s\nparameters: %s\nstep: %s\nFLOAT,LITTLE_ENDIAN,ROW_MAJOR\n" % (
        first, rows, cols, dim, params, step)
    data = head.encode("latin-1")
    if pad:
        data += b"\0" * (256 - len(data))
    return data + b"".join(struct.pack("<f", w) for w in weights)


def kohonen():
    grey = [k / 3.0 for k in range(4) for _ in range(3)]
    put("kohonen", "valid-2x2x3", network(2, 2, 3, grey))
    put("kohonen", "valid-1x3x1", network(1, 3, 1, [0.0, 0.5, 1.0], step="1999"))
    put("kohonen", "header-only-0x4", network(0, 4, 3, [], pad=False))
    put("kohonen", "truncated-weights", network(2, 2, 3, grey)[:256 + 20])
    put("kohonen", "crlf-first-line", network(1, 1, 3, [0, 0, 0], first="kohonen network v1.0\r"))
    put("kohonen", "absurd-dimensions", network(2000000000, 2000000000, 3, [0, 0, 0]))
    put("kohonen", "negative-dimension", network(-4, 4, 3, [0, 0, 0]))
    put("kohonen", "two-blanks-after-dim", network("1", "1", "3  ", [0, 0, 0]))
    put("kohonen", "long-word", network(1, 1, 3, [0, 0, 0]).replace(b"dimensions:", b"d" * 300, 1))
    put("kohonen", "step-at-int-max", network(1, 2, 3, grey[:6], step="2147483647"))
    put("kohonen", "nan-parameters", network(1, 1, 3, [float("nan")] * 3, params="nan 1 1 1"))


# ---------------------------------------------------------------- contours

def contours():
    put("path", "square", "10 10\n20 10\n20 20\n10 20\n")
    put("path", "two-contours", "1 2\n3 4\n\n5 6\n7 8\n\n")
    put("path", "fractions-and-signs", "10.9 -5.5\n-0.5 0.5\n  7\n1e2 +3e-1 trailing words\n")
    put("path", "comment-first", "# not a contour\n1 2\n")
    put("path", "nan-and-huge", "nan 5\n1e300 -1e300\ninf -inf\n2147483648 -2147483649\n0x10 0x1p4\n")
    put("path", "line-of-300", "1 2\n" + "3" * 300 + " 4\n5 6\n")
    put("path", "no-final-newline", "1 2\n3 4")
    put("path", "crlf-lines", "1 2\r\n3 4\r\n\r\n")


# ----------------------------------------------------------------- R-tables

def rtables():
    put("rtable", "valid", "10 20\n0 5 1.5708\n0.19635 4 -3.14159\n3.14159 2.5 0\n")
    put("rtable", "incomplete-triple", "1 2 0.5 3 4 0.5 5")
    put("rtable", "not-numbers", "centroid 1 2\n")
    put("rtable", "huge-values", "1e39 -1e39\n1e38 1e38 1e38\n-3.4e38 1e-45 1e-50\n")
    put("rtable", "empty", "")


# ------------------------------------------------------------------- images

def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)


def png(w, h, rows, colour_type=2, depth=8, palette=None, ihdr_size=None):
    iw, ih = ihdr_size or (w, h)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", iw, ih, depth, colour_type, 0, 0, 0))
    if palette:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    out += chunk(b"IDAT", zlib.compress(raw))
    out += chunk(b"IEND", b"")
    return out


def square_rgb(w, h, inside, outside, x0, y0, x1, y1):
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            row += inside if x0 <= x < x1 and y0 <= y < y1 else outside
        rows.append(row)
    return rows


def images():
    white, black = [255, 255, 255], [0, 0, 0]
    put("image", "square-24.png", png(24, 24, square_rgb(24, 24, black, [200, 220, 240], 6, 6, 18, 18)))
    put("image", "one-pixel.png", png(1, 1, [[10, 20, 30]]))
    put("image", "narrow-3x40.png", png(3, 40, square_rgb(3, 40, black, white, 0, 10, 2, 30)))
    pal = [(0, 0, 0), (255, 255, 255), (200, 30, 30)]
    prow = lambda y: [(0 if 4 <= x < 12 and 4 <= y < 12 else 1 if x < 8 else 2) for x in range(16)]
    put("image", "palette-16.png", png(16, 16, [prow(y) for y in range(16)], colour_type=3, palette=pal))
    grey_rows = [[0 if 3 <= x < 9 and 3 <= y < 9 else 180 for x in range(12)] for y in range(12)]
    put("image", "grey-12.png", png(12, 12, grey_rows, colour_type=0))
    ga_rows = [[v for x in range(8) for v in (x * 30, 255 - y * 20)] for y in range(8)]
    put("image", "grey-alpha-8.png", png(8, 8, ga_rows, colour_type=4))
    rgba_rows = [[v for x in range(8) for v in (x * 30, y * 30, 90, 128)] for y in range(8)]
    put("image", "rgba-8.png", png(8, 8, rgba_rows, colour_type=6))
    whole = png(24, 24, square_rgb(24, 24, black, white, 6, 6, 18, 18))
    put("image", "truncated.png", whole[:len(whole) // 2])
    put("image", "claims-huge.png", png(4, 4, square_rgb(4, 4, black, white, 1, 1, 3, 3),
                                        ihdr_size=(100000, 100000)))
    put("image", "grey-16.ppm", b"P5\n16 16\n255\n" + bytes(0 if 4 <= x < 12 and 4 <= y < 12 else 200
                                                         for y in range(16) for x in range(16)))
    put("image", "colour-8.ppm", b"P6\n8 8\n255\n" + bytes(v for y in range(8) for x in range(8)
                                                        for v in (x * 32, y * 32, 128)))
    put("image", "ascii-3.ppm", "P3\n3 2\n255\n255 0 0  0 255 0  0 0 255\n0 0 0  128 128 128  255 255 255\n")
    put("image", "short-data.ppm", b"P6\n64 64\n255\n" + b"\x80" * 100)
    put("image", "empty", b"")
    ring = lambda x, y: 4 <= ((x - 80) ** 2 + (y - 50) ** 2) ** 0.5 <= 7
    scene = [[v for x in range(100) for v in (black if ring(x, y) else [230, 230, 200])] for y in range(64)]
    put("image", "ring-100x64.png", png(100, 64, scene))


# -------------------------------------------------------------------- votes

def votes_input(accs, w, h, pres=0, sres=0, smin=0, smax=0, rule=0, sparse=0, gradients=0,
                seed=0, copies=1, start=(4, 0, 0, 0), floor=(3, 0, 0), events=0, rounds=1,
                entries=((0, 0, 0),)):
    """The bytes fuzz_votes reads, one a parameter, in its order: accs, w and
    h whole; pres, sres, smin, smax, rule, sparse, gradients as the target's
    byte codes; start is (kind, by, spread, extra), floor (kind, by, rise),
    each entry (key, r, alpha) codes."""
    n = len(entries)
    count = n - 1 if n <= 3 else next(b for b in range(128, 256) if 1 + b % 24 == n)
    out = [accs - 1, w - accs, h - accs, pres, sres, smin, smax, rule, sparse, gradients, seed,
           count, copies - 1]
    kind = lambda k, n: 0 if k == 0 else next(b for b in range(128, 256) if 1 + b % n == k)
    out += [kind(start[0], 4)] + list(start[1:]) + [kind(floor[0], 5)] + list(floor[1:])
    out += [events, rounds - 1]
    for e in entries:
        out += list(e)
    return bytes(out)


def votes():
    # Plain, varied settings; none is aimed at a particular cell or path.
    # Every byte 0 (bytes past the end read 0): one pixel, its own cell,
    # voting on itself.
    put("votes", "all-defaults", bytes([0]))
    # Cells of 8 on 20 x 17 pixels, the rest as above.
    put("votes", "cells-of-8", bytes([7, 12, 9]))
    # The programs' defaults (16 rotation and 10 scale steps, cells of 4,
    # scales 0.5 to 1.5) on a few edges, from empty cells, every vote watched.
    put("votes", "defaults-few-edges", votes_input(4, 24, 20, pres=240, sres=241, smin=3, smax=8,
                                                   sparse=245, gradients=66, seed=7,
                                                   entries=((0, 66, 10), (33, 72, 200), (64, 0, 0))))
    # Every pixel an edge of one direction, one plane, cells near the wrap.
    put("votes", "dense-one-plane", votes_input(5, 13, 12, start=(0, 0, 0, 0), floor=(0, 0, 0),
                                                entries=((0, 0, 0), (0, 12, 100))))
    # Two accumulations on scattered cells, a floor that rises.
    put("votes", "two-rounds-scattered", votes_input(3, 17, 14, pres=3, sres=1, smin=7, smax=4,
                                                     sparse=192, gradients=64, seed=3, copies=2,
                                                     start=(2, 4, 168, 229), floor=(4, 20, 9),
                                                     rounds=2,
                                                     entries=((0, 68, 12), (8, 130, 70), (40, 0, 255),
                                                              (2, 20, 30))))
    # Large cells, any direction, a few scale steps apart.
    put("votes", "large-cells-any-direction", votes_input(20, 35, 33, pres=1, sres=1, smin=12, smax=6,
                                                          sparse=220, gradients=130, seed=11,
                                                          start=(3, 200, 0, 0), floor=(5, 190, 0),
                                                          entries=((0, 75, 3), (1, 140, 190), (2, 0, 0))))
    # A tiny raster turned in 720 steps.
    put("votes", "many-rotation-steps", votes_input(2, 3, 2, pres=255, gradients=1, seed=5,
                                                    start=(1, 2, 0, 0), floor=(1, 0, 0),
                                                    entries=((0, 66, 16), (8, 66, 48))))
    # Few events kept per rotation step.
    put("votes", "few-events", votes_input(4, 16, 16, pres=2, sres=2, smin=3, smax=4, gradients=1,
                                           start=(0, 2, 0, 0), floor=(0, 30, 0), events=4,
                                           entries=((0, 64, 0), (8, 2, 40), (1, 0, 0))))
    # Far scales, no hooks at all.
    put("votes", "unwatched-far-scales", votes_input(6, 20, 20, pres=1, sres=240, smin=200, smax=130,
                                                     rule=1, sparse=180, start=(2, 1, 0, 0),
                                                     floor=(2, 0, 0), entries=((0, 140, 64),)))
    # Tiny scales and distances, quarter turns a little off.
    put("votes", "tiny-offsets", votes_input(4, 40, 9, sres=1, smin=150, smax=160, sparse=160,
                                             gradients=1, seed=9,
                                             entries=((0, 200, 70), (0, 131, 130), (0, 3, 66))))


# ------------------------------------------------------ Canny and the shade

def canny_input(cols, rows, sigma, tlow, thigh, kind, image):
    """The bytes fuzz_canny reads, in its layout (see there)."""
    t = round((sigma / 100.0) ** 0.25 * 65536) - 1
    out = [cols - 2, rows - 2, 0, t >> 8, t & 255]
    for v in (tlow, thigh):
        if 0 <= v < 1.28 and v * 200 == int(v * 200):
            out += [2, int(v * 200), 0, 0, 0]
        else:
            out += [0] + list(struct.pack("<f", v))
    return bytes(out + [kind] + list(image))


def canny():
    # Three grey levels in runs of many lengths, as a segmentation leaves them.
    runs = []
    for k in range(40):
        runs += [(k * 37) % 90 + 2, (0, 128, 255)[k % 3]]
    put("canny", "segmented-runs", canny_input(64, 30, 1.6, 0.25, 0.4, 1, runs))
    put("canny", "noise-defaults", canny_input(52, 30, 1.6, 0.25, 0.4, 3, [128, 255, 0, 0, 0, 7]))
    rects = [200]
    for k in range(6):
        rects += [(k * 23) % 60, (k * 17) % 32, 8 + k * 5, 5 + k * 3, 30 * k]
    put("canny", "rectangles-wide-kernel", canny_input(70, 32, 12, 0.25, 0.4, 2, rects))
    put("canny", "ramp-small-sigma", canny_input(33, 20, 0.5, 0.5, 0.9, 4, [10, 21, 250]))
    put("canny", "pixels-two-by-two", canny_input(2, 2, 100, 0.25, 0.4, 0, [0, 255, 255, 0]))
    pixels = [(x * x + 3 * y) % 256 for y in range(9) for x in range(13)]
    put("canny", "pixels-odd-thresholds", canny_input(13, 9, 3, -1.0, float("inf"), 0, pixels))


def shade_pick(v):
    """A placement value in fuzz_shade's layout: a whole or half number
    as such, else the float's bits."""
    if v == int(v) and -32768 <= v < 32768:
        return [1] + list(struct.pack(">h", int(v))) + [0, 0]
    if v - 0.5 == int(v - 0.5) and -32768 <= v < 32768:
        return [2] + list(struct.pack(">h", int(v - 0.5))) + [0, 0]
    return [0] + list(struct.pack("<f", v))


def shade_input(w, h, seed, shift, cx, cy, s, angle, x, y, offset, points):
    """The bytes fuzz_shade reads, in its layout (see there)."""
    out = [w - 1, h - 1] + list(struct.pack(">I", seed)) + list(shift)
    for v in (cx, cy, s, angle, x, y) + tuple(offset):
        out += shade_pick(v)
    for px, py in points:
        out += [px & 255, py & 255]
    return bytes(out)


def shade():
    square = [(x, 0) for x in range(0, 20, 2)] + [(x, 20) for x in range(0, 20, 2)]
    square += [(0, y) for y in range(0, 21, 2)] + [(19, y) for y in range(0, 21, 2)]
    put("shade", "square-unit-scale", shade_input(40, 40, 1, (0, 0), 9.5, 10, 1, 0, 20, 20,
                                                  (0, 0), square))
    import math
    ring = [(round(15 * math.cos(k / 5.0)), round(12 * math.sin(k / 5.0))) for k in range(32)]
    put("shade", "ring-turned-scaled", shade_input(64, 48, 2, (0, 0), 0, 0, 1.3, 0.5236, 30.5,
                                                   22, (0, 0), ring))
    crowd = [((k * 53) % 256 - 128, (k * 29) % 256 - 128) for k in range(120)]
    put("shade", "crowded-rows", shade_input(64, 40, 3, (1, 6), 10, 0, 0.25, 0, 30, 20,
                                             (0, 0), crowd))
    put("shade", "partly-outside", shade_input(20, 12, 4, (0, 0), 9.5, 10, 2, 3.1416, 1, 11,
                                               (0, 0), square))
    put("shade", "tiny-scale", shade_input(8, 8, 5, (0, 0), 50, 50, 2.0 ** -20, 1, 4, 4,
                                           (40, 40), ring))


if __name__ == "__main__":
    kohonen()
    contours()
    rtables()
    images()
    votes()
    canny()
    shade()
