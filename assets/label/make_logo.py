#!/usr/bin/env python3
"""Draws logo.png, the picture of the sample label (run once; the PNG is committed).

The picture is 472 pixels square, the height of a 40 mm plate printed in landscape at 300 dpi, so
printed one pixel per dot it fills the label's left end. It uses only the printer's inks (black,
red, green, blue, yellow) on white, without anti-aliasing: every pixel lands in exactly one plane.
"""
import math
import os
import struct
import zlib

SIZE = 472
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
RED = (255, 0, 0)
GREEN = (0, 255, 0)
BLUE = (0, 0, 255)
YELLOW = (255, 255, 0)


def inside_rounded_square(x, y, left, top, side, radius):
    if not (left <= x < left + side and top <= y < top + side):
        return False
    cx = min(max(x, left + radius), left + side - 1 - radius)
    cy = min(max(y, top + radius), top + side - 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def near_segment(x, y, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / float(dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return math.hypot(x - px, y - py) <= half_width


def pixel(x, y):
    # A blue plate with rounded corners, a black K on it, a red sun, green and yellow stripes.
    outer = inside_rounded_square(x, y, 47, 47, 380, 48)
    inner = inside_rounded_square(x, y, 69, 69, 336, 30)
    if outer and not inner:
        return BLUE
    if not inner:
        return WHITE
    if math.hypot(x - 330, y - 150) <= 42:
        return RED
    if 346 <= y < 362 and 100 <= x < 374:
        return GREEN
    if 372 <= y < 388 and 100 <= x < 374:
        return YELLOW
    if 110 <= x < 156 and 110 <= y < 330:
        return BLACK
    if near_segment(x, y, 150, 222, 262, 112, 22) or near_segment(x, y, 168, 206, 262, 306, 22):
        return BLACK
    return WHITE


def write_png(path):
    raw = bytearray()
    for y in range(SIZE):
        raw.append(0)
        for x in range(SIZE):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


write_png(os.path.join(os.path.dirname(os.path.abspath(__file__)), "logo.png"))
