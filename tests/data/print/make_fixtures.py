#!/usr/bin/env python3
"""Writes the small PNG pictures of the print command's tests (run once; the PNGs are committed).

Each picture is opaque 8-bit RGB. The tests read them back with libpng and work out the dots they
expect from the pixels, so the pictures can change without the tests changing.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
WHITE = (255, 255, 255)
INKS = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)]


def png(path, width, height, pixel):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    with open(os.path.join(HERE, path), "wb") as f:
        f.write(data)
    return data


def colors(x, y):
    # One 8 x 8 block of each ink on a diagonal, then a black pixel at the far corner.
    block = y // 8
    if block < 5 and x // 8 == block:
        return INKS[block]
    if (x, y) == (39, 47):
        return INKS[0]
    return WHITE


def halftone(x, y):
    # Pure red (luminance 76) on the left, mid grey (luminance 128) on the right.
    return (255, 0, 0) if x < 16 else (128, 128, 128)


def corner(x, y):
    # A black bar along the top, a red square below it on the left: shows the turn of a page.
    if y < 4:
        return INKS[0]
    if 8 <= y < 16 and x < 8:
        return INKS[1]
    return WHITE


good = png("colors.png", 40, 48, colors)
png("halftone.png", 32, 32, halftone)
png("white.png", 16, 16, lambda x, y: WHITE)
png("wide.png", 500, 16, lambda x, y: INKS[0] if x % 2 == 0 else INKS[2])
png("dot.png", 2, 2, lambda x, y: INKS[0])
png("corner.png", 24, 20, corner)
with open(os.path.join(HERE, "truncated.png"), "wb") as f:
    f.write(good[:60])
