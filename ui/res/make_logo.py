#!/usr/bin/env python3
"""Draws the product logo of the About page: 170 x 25 pixels, 32 bits per pixel, a bottom-up
uncompressed BMP whose alpha channel shapes a rounded badge with soft edges. The colour channels
are stored premultiplied by alpha, as AlphaBlend with per-pixel alpha expects them.

    python3 ui/res/make_logo.py ui/res/logo.bmp
"""
import math
import struct
import sys

W, H = 170, 25
RADIUS = 12.0

# 5 x 7 glyphs, drawn at 2 x 2 pixels per cell.
GLYPHS = {
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
}
TEXT = "NAXO"
SCALE = 2
TEXT_X = 14
TEXT_Y = (H - 7 * SCALE) // 2


def coverage(x, y):
    """Antialiased coverage of the rounded rectangle at pixel (x, y), 4 x 4 samples."""
    inside = 0
    for sy in range(4):
        for sx in range(4):
            px = x + (sx + 0.5) / 4
            py = y + (sy + 0.5) / 4
            cx = min(max(px, RADIUS), W - RADIUS)
            cy = min(max(py, RADIUS), H - RADIUS)
            if (px - cx) ** 2 + (py - cy) ** 2 <= RADIUS ** 2:
                inside += 1
    return inside / 16.0


def glyph_on(x, y):
    gx = x - TEXT_X
    gy = y - TEXT_Y
    if gy < 0 or gy >= 7 * SCALE or gx < 0:
        return False
    cell = gx // SCALE
    index, column = divmod(cell, 6)
    if index >= len(TEXT) or column >= 5:
        return False
    return GLYPHS[TEXT[index]][gy // SCALE][column] == "1"


def wave_alpha(x, y):
    """A decaying sine to the right of the name: the decoded signal."""
    if x < 70 or x > W - 10:
        return 0.0
    t = (x - 70) / (W - 80)
    centre = H / 2 + math.sin(t * math.pi * 7) * (H / 2 - 6) * (1 - 0.6 * t)
    return max(0.0, 1.0 - abs(y + 0.5 - centre) / 1.6)


def pixel(x, y):
    a = coverage(x, y)
    if a == 0:
        return (0, 0, 0, 0)
    # The badge: deep blue at the top to teal at the bottom.
    t = y / (H - 1)
    r = 20 + 10 * t
    g = 60 + 90 * t
    b = 150 + 20 * t
    w = 1.0 if glyph_on(x, y) else wave_alpha(x, y)
    r = r + (255 - r) * w
    g = g + (255 - g) * w
    b = b + (255 - b) * w
    return (round(b * a), round(g * a), round(r * a), round(255 * a))


def main(path):
    rows = []
    for y in range(H - 1, -1, -1):  # bottom-up
        rows.append(b"".join(struct.pack("BBBB", *pixel(x, y)) for x in range(W)))
    bits = b"".join(rows)
    header = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 32, 0, len(bits), 2835, 2835, 0, 0)
    offset = 14 + len(header)
    filehdr = struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(filehdr + header + bits)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "logo.bmp")
