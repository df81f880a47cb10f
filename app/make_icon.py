#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes velmora.ico: the application icon, drawn pixel by pixel.

One 16 x 16 image at 24 bits a pixel, fully opaque (its AND mask all zero): on a white ground an
orange square frame with square handles at its corners and edge midpoints, and inside it the black
outline of a camera. The file is 894 bytes: the 6-byte header, one 16-byte directory entry, a
40-byte BITMAPINFOHEADER, 16 rows of 48 bytes (already a multiple of 4) and 16 rows of 4 bytes of
mask.

It also writes the same picture as velmora.png, the icon that desktop icon themes take, and the
larger sizes of the theme as velmora-NxN.png (32, 48, 64, 128 and 256). Those are the 16 x 16
picture scaled by whole factors (2, 3, 4, 8 and 16), each picture pixel a square block: a drawing
this small has no finer detail to add, and any smoothing would only blur its one-pixel lines.

Usage: python3 make_icon.py [OUT]   (default: velmora.ico beside this script; the PNGs beside it)
"""
import os
import struct
import sys
import zlib

SIZE = 16
WHITE = (255, 255, 255)
ORANGE = (255, 140, 0)
BLACK = (0, 0, 0)


def draw():
    px = [[WHITE] * SIZE for _ in range(SIZE)]

    def put(x, y, c):
        px[y][x] = c

    # The frame: a one-pixel square on rows and columns 1 and 14.
    for i in range(1, 15):
        for x, y in ((i, 1), (i, 14), (1, i), (14, i)):
            put(x, y, ORANGE)
    # Handles centred on the frame: 3 x 3 at the corners, 2 along the edge and 3 across it at the
    # edge midpoints.
    for hx in ((0, 3), (7, 9), (13, 16)):
        for hy in ((0, 3), (7, 9), (13, 16)):
            if hx == (7, 9) and hy == (7, 9):
                continue  # the middle of the picture is no handle
            for y in range(*hy):
                for x in range(*hx):
                    put(x, y, ORANGE)
    # The camera, in black outline: body, viewfinder bump, lens ring and a flash dot.
    for x in range(4, 12):
        put(x, 5, BLACK)
        put(x, 11, BLACK)
    for y in range(5, 12):
        put(4, y, BLACK)
        put(11, y, BLACK)
    for x in range(6, 9):
        put(x, 4, BLACK)
    for x, y in ((7, 7), (8, 7), (6, 8), (9, 8), (6, 9), (9, 9), (7, 10), (8, 10)):
        put(x, y, BLACK)
    put(10, 6, BLACK)
    return px


def ico_bytes(px):
    image_size = 40 + SIZE * SIZE * 3 + SIZE * 4
    out = bytearray()
    out += struct.pack("<HHH", 0, 1, 1)
    out += struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 24, image_size, 6 + 16)
    out += struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 24, 0, SIZE * SIZE * 3 + SIZE * 4,
                       0, 0, 0, 0)
    for row in reversed(px):  # device-independent bitmaps store the bottom row first
        for r, g, b in row:
            out += bytes((b, g, r))
    out += bytes(SIZE * 4)  # AND mask: every pixel opaque
    assert len(out) == 894, len(out)
    return bytes(out)


LARGER_SIZES = (32, 48, 64, 128, 256)


def scaled(px, factor):
    """PX with every pixel repeated FACTOR times across and down."""
    return [[p for p in row for _ in range(factor)] for row in px for _ in range(factor)]


def png_bytes(px):
    size = len(px)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in px)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "velmora.ico")
    px = draw()
    with open(out, "wb") as f:
        f.write(ico_bytes(px))
    with open(os.path.splitext(out)[0] + ".png", "wb") as f:
        f.write(png_bytes(px))
    for size in LARGER_SIZES:
        assert size % SIZE == 0, size
        name = "%s-%dx%d.png" % (os.path.splitext(out)[0], size, size)
        with open(name, "wb") as f:
            f.write(png_bytes(scaled(px, size // SIZE)))


if __name__ == "__main__":
    main()
