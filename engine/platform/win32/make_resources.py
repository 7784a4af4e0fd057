#!/usr/bin/env python3
"""Writes the program module's pictures next to this script:

demo.ico  icon group 101: one 32 x 32 image of 16 colours (a lit pyramid on sand
          under a night sky)
demo.cur  cursor group 102: one 32 x 32 monochrome arrow, hot spot top-left

The two files are committed; run this again only to change the pictures.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# The 16 standard colours, as (blue, green, red, 0) quads.
PALETTE16 = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]  # (r, g, b)
NAVY, OLIVE, SILVER, GREY, YELLOW, WHITE = 4, 3, 7, 8, 11, 15


def icon_pixel(x, y):
    """Colour index of icon pixel (x, y), y = 0 at the top."""
    apex_x, apex_y, base_y = 16, 4, 26
    if apex_y <= y <= base_y:
        half = (y - apex_y) * 13 // (base_y - apex_y)
        if apex_x - half <= x < apex_x:
            return YELLOW  # the face towards the light
        if apex_x <= x <= apex_x + half:
            return OLIVE  # the face in shadow
    if y > 24:
        return SILVER if (x + y) % 5 else GREY  # sand
    if (x * 7 + y * 13) % 41 == 0:
        return WHITE  # stars
    return NAVY


def bitmap_header(width, height, bits, colours, image_size):
    # A BITMAPINFOHEADER whose height counts the colour image and the mask.
    return struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, bits, 0, image_size, 0, 0,
                       colours, 0)


def pack_rows(rows, bits):
    """Bottom-up rows of palette indices, each row padded to 32 bits."""
    out = bytearray()
    for row in reversed(rows):
        value, count, line = 0, 0, bytearray()
        for index in row:
            value = (value << bits) | index
            count += bits
            if count == 8:
                line.append(value)
                value, count = 0, 0
        while len(line) % 4:
            line.append(0)
        out += line
    return bytes(out)


def make_icon():
    size = 32
    colour = [[icon_pixel(x, y) for x in range(size)] for y in range(size)]
    mask = [[0] * size for _ in range(size)]  # fully opaque
    xor_bits, and_bits = pack_rows(colour, 4), pack_rows(mask, 1)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE16)
    image = bitmap_header(size, size, 4, 16, len(xor_bits) + len(and_bits)) + palette + xor_bits + and_bits
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


ARROW = """
X...............
XX..............
X#X.............
X##X............
X###X...........
X####X..........
X#####X.........
X######X........
X#######X.......
X########X......
X#####XXXXX.....
X##X##X.........
X#X.X##X........
XX..X##X........
X....X##X.......
.....X##X.......
......XX........
"""


def make_cursor():
    size = 32
    art = [line for line in ARROW.strip("\n").split("\n")]
    # Monochrome cursor: AND 1 + XOR 0 is transparent, AND 0 + XOR 0 black,
    # AND 0 + XOR 1 white. 'X' is the black outline, '#' the white fill.
    xor_rows = [[0] * size for _ in range(size)]
    and_rows = [[1] * size for _ in range(size)]
    for y, line in enumerate(art):
        for x, c in enumerate(line):
            if c in "X#":
                and_rows[y][x] = 0
                xor_rows[y][x] = 1 if c == "#" else 0
    xor_bits, and_bits = pack_rows(xor_rows, 1), pack_rows(and_rows, 1)
    palette = struct.pack("<BBBBBBBB", 0, 0, 0, 0, 255, 255, 255, 0)
    image = bitmap_header(size, size, 1, 2, len(xor_bits) + len(and_bits)) + palette + xor_bits + and_bits
    directory = struct.pack("<HHH", 0, 2, 1)
    hot_x, hot_y = 0, 0  # the arrow's tip, top-left
    entry = struct.pack("<BBBBHHII", size, size, 2, 0, hot_x, hot_y, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    for name, data in (("demo.ico", make_icon()), ("demo.cur", make_cursor())):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")
