#!/usr/bin/env python3
"""Decodes an 8-bit RGB or RGBA PNG (any filter, no interlace) with the
standard library alone and compares pictures:

    png_pixels.py same A.png B.png     exit 0 when the pixels are equal
    png_pixels.py cover A.png MIN      exit 0 when at least MIN % of the
                                        pixels are not black
"""
import struct
import sys
import zlib


def decode(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: only 8-bit RGB or RGBA without interlace")
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    pixels = [row[x * bpp:x * bpp + 3] for row in rows for x in range(width)]
    return width, height, pixels


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "same":
        a, b = decode(sys.argv[2]), decode(sys.argv[3])
        if a[:2] != b[:2]:
            print(f"sizes differ: {a[:2]} and {b[:2]}")
            return 1
        differing = sum(p != q for p, q in zip(a[2], b[2]))
        print(f"{differing} of {len(a[2])} pixels differ")
        return 0 if differing == 0 else 1
    if len(sys.argv) == 4 and sys.argv[1] == "cover":
        _, _, pixels = decode(sys.argv[2])
        lit = sum(p != b"\0\0\0" for p in pixels)
        share = 100.0 * lit / len(pixels)
        print(f"{share:.1f} % of the pixels drawn")
        return 0 if share >= float(sys.argv[3]) else 1
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
