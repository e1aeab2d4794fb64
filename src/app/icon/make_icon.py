#!/usr/bin/env python3
"""Writes tavln.ico, the picture of Tavelin's browser button: the same 32 x 32
design as the notification-area icon (a page with a bookmark ribbon on a blue
tile), in 24-bit colour, fully opaque.

   make_icon.py OUT.ico

Layout: ICONDIR (6 bytes), one ICONDIRENTRY (16 bytes), then the image: a
BITMAPINFOHEADER (40 bytes, height doubled for the mask), the colour rows
bottom-up in BGR, and the 1-bit mask rows (all 0: opaque), each row padded
to 4 bytes.
"""
import struct
import sys

SIZE = 32

# (left, top, right, bottom) exclusive, colour (r, g, b), painted in order.
RECTS = [
    ((0, 0, 32, 32), (30, 90, 160)),     # tile
    ((4, 2, 28, 30), (70, 70, 70)),      # page edge
    ((5, 3, 27, 29), (255, 255, 255)),   # page
    ((8, 7, 24, 9), (150, 170, 200)),    # lines of text
    ((8, 12, 20, 14), (150, 170, 200)),
    ((8, 17, 22, 19), (150, 170, 200)),
    ((17, 0, 25, 24), (200, 30, 40)),    # ribbon
] + [((20 - i, 21 + i, 22 + i, 22 + i), (255, 255, 255)) for i in range(3)]  # its notch


def pixels():
    img = [[(0, 0, 0)] * SIZE for _ in range(SIZE)]
    for (l, t, r, b), colour in RECTS:
        for y in range(t, b):
            for x in range(l, r):
                img[y][x] = colour
    return img


def main():
    img = pixels()
    colour = b"".join(bytes((b, g, r)) for row in reversed(img) for (r, g, b) in row)
    mask = b"\0" * (4 * SIZE)
    header = struct.pack("<LllHHLLllLL", 40, SIZE, 2 * SIZE, 1, 24, 0, len(colour) + len(mask),
                         0, 0, 0, 0)
    image = header + colour + mask
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHLL", SIZE, SIZE, 0, 0, 1, 24, len(image), 6 + 16)
    with open(sys.argv[1], "wb") as f:
        f.write(icondir + entry + image)


if __name__ == "__main__":
    main()
