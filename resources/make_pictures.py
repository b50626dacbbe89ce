#!/usr/bin/env python3
"""Draws Tovrin's pictures with the Python standard library alone.

  thanks.png  328 x 324, 8-bit RGB: the appreciation dialog's thank-you picture
  tovrin.png   64 x 64,  8-bit RGBA: the window icon
  icons/hicolor/NxN/apps/tovrin.png: the same icon drawn at each size the
      desktop menus ask for, installed by the package

Run from anywhere: python3 resources/make_pictures.py
The output is deterministic, so rerunning it changes nothing.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# The window's own colours.
GREEN = (0, 128, 0)
BLUE = (0, 0, 255)
MAROON = (128, 0, 0)
PURPLE = (128, 0, 128)
FUCHSIA = (255, 0, 255)
NAVY = (0, 0, 128)
FACE = (240, 240, 240)
WHITE = (255, 255, 255)

# 5 x 7 glyphs for the few letters the picture needs.
GLYPHS = {
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "H": ["#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "N": ["#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"],
    "K": ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
    "Y": ["#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "I": [".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "!": ["..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."],
    " ": [".....", ".....", ".....", ".....", ".....", ".....", "....."],
}


def write_png(path, width, height, rows, alpha):
    """rows: list of bytearrays, one per line, 3 or 4 bytes a pixel."""
    colour_type = 6 if alpha else 2
    raw = b"".join(b"\x00" + bytes(r) for r in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def blend(under, over, amount):
    return tuple(round(u + (o - u) * amount) for u, o in zip(under, over))


def coverage(inside, x, y, samples=4):
    """Share of the pixel (x, y) for which inside(px, py) holds."""
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def heart(cx, cy, size):
    def inside(px, py):
        x = (px - cx) / size
        y = (cy - py) / size
        return (x * x + y * y - 1) ** 3 - x * x * y * y * y <= 0

    return inside


def text_cells(text, left, top, scale):
    cells = set()
    for i, ch in enumerate(text):
        glyph = GLYPHS[ch]
        for gy, line in enumerate(glyph):
            for gx, mark in enumerate(line):
                if mark == "#":
                    x0 = left + (i * 6 + gx) * scale
                    y0 = top + gy * scale
                    for dy in range(scale):
                        for dx in range(scale):
                            cells.add((x0 + dx, y0 + dy))
    return cells


def text_width(text, scale):
    return (len(text) * 6 - 1) * scale


def thanks_picture():
    w, h = 328, 324
    pix = [[FACE] * w for _ in range(h)]
    # A green frame with a thin navy line inside it.
    for y in range(h):
        for x in range(w):
            edge = min(x, y, w - 1 - x, h - 1 - y)
            if edge < 8:
                pix[y][x] = GREEN
            elif edge < 10:
                pix[y][x] = NAVY
    # The heart: fuchsia with a purple rim.
    outer = heart(w / 2, 118, 72)
    inner = heart(w / 2, 118, 64)
    for y in range(30, 210):
        for x in range(60, 270):
            a = coverage(outer, x, y)
            if a > 0:
                pix[y][x] = blend(pix[y][x], PURPLE, a)
            b = coverage(inner, x, y)
            if b > 0:
                pix[y][x] = blend(pix[y][x], FUCHSIA, b)
    # A white glint on the heart's left lobe.
    for y in range(70, 100):
        for x in range(100, 140):
            d = math.hypot((x - 118) / 12, (y - 84) / 7)
            if d < 1:
                pix[y][x] = blend(pix[y][x], WHITE, 0.6 * (1 - d))
    # THANK YOU in navy, TOVRIN in maroon.
    for text, top, scale, colour in (("THANK YOU!", 222, 5, NAVY), ("TOVRIN", 276, 4, MAROON)):
        left = (w - text_width(text, scale)) // 2
        for x, y in text_cells(text, left, top, scale):
            pix[y][x] = colour
    return w, h, [bytearray(c for p in row for c in p) for row in pix]


# The sizes of the icon theme's directories the package fills.
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def icon_picture(size=64):
    """The icon drawn on a 64-unit grid, scaled to size pixels."""
    w = h = size
    rows = []
    scale = size / 64

    def disk(px, py):
        return math.hypot(px - 32, py - 32) <= 29.5

    def hub(px, py):
        return math.hypot(px - 32, py - 32) <= 6

    def arrow(px, py):
        # An upward green arrow in the lower right: a head and a stem.
        if 36 <= py <= 46 and abs(px - 46) <= (py - 36) * 0.9:
            return True
        return 46 <= py <= 58 and abs(px - 46) <= 4

    def ring(px, py):
        r = math.hypot(px - 32, py - 32)
        return int(r) % 8 < 2 and r > 9

    def scaled(inside):
        return lambda px, py: inside(px / scale, py / scale)

    disk, hub, ring, arrow = scaled(disk), scaled(hub), scaled(ring), scaled(arrow)
    for y in range(h):
        row = bytearray()
        for x in range(w):
            colour, alpha = (0, 0, 0), 0.0
            a = coverage(disk, x, y)
            if a > 0:
                if scale < 1:
                    # Rings thinner than a pixel: shaded by their share of it, not speckled.
                    colour = blend(NAVY, BLUE, coverage(ring, x, y))
                else:
                    colour = BLUE if ring((x + 0.5), (y + 0.5)) else NAVY
                alpha = a
            hb = coverage(hub, x, y)
            if hb > 0:
                colour = blend(colour, WHITE, hb)
                alpha = max(alpha, hb)
            ar = coverage(arrow, x, y)
            if ar > 0:
                colour = blend(colour, GREEN, ar)
                alpha = max(alpha, ar)
            row += bytes(colour) + bytes([round(alpha * 255)])
        rows.append(row)
    return w, h, rows


def main():
    w, h, rows = thanks_picture()
    write_png(os.path.join(HERE, "thanks.png"), w, h, rows, alpha=False)
    w, h, rows = icon_picture()
    write_png(os.path.join(HERE, "tovrin.png"), w, h, rows, alpha=True)
    for size in ICON_SIZES:
        folder = os.path.join(HERE, "icons", "hicolor", f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        w, h, rows = icon_picture(size)
        write_png(os.path.join(folder, "tovrin.png"), w, h, rows, alpha=True)


if __name__ == "__main__":
    main()
