#!/usr/bin/env python3
"""Writes varbeker.ico: the program's icon, two code columns side by side with one row that differs.

Run from this folder after changing the drawing; the .ico is committed so builds need no Python.
"""
import struct

BLUE = (0x2E, 0x5C, 0xB8)
ORANGE = (0xE0, 0x7A, 0x1F)
PAPER = (0xF4, 0xF4, 0xF0)
FRAME = (0x30, 0x30, 0x38)


def pixel(x, y, n):
    """The colour (r, g, b, a) at x, y of an n by n icon, y from the top."""
    u, v = x * 32 // n, y * 32 // n
    if u < 1 or u > 30 or v < 2 or v > 29:
        return (0, 0, 0, 0)
    if u in (1, 30) or v in (2, 29) or u in (15, 16):
        return FRAME + (255,)
    row = (v - 4) // 3
    inside_row = (v - 4) % 3 < 2 and 0 <= row < 8
    if inside_row:
        left_len = (5, 9, 7, 11, 6, 10, 8, 4)[row]
        right_len = (5, 9, 7, 12, 6, 10, 8, 4)[row] if row != 3 else 12
        colour_right = ORANGE if row == 3 else BLUE
        if 3 <= u < 3 + left_len and u < 14:
            return BLUE + (255,)
        if 18 <= u < 18 + right_len and u < 29:
            return colour_right + (255,)
    return PAPER + (255,)


def image(n):
    """One BITMAPINFOHEADER image of 32-bit BGRA pixels, bottom-up, with its AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    for y in range(n - 1, -1, -1):
        for x in range(n):
            r, g, b, a = pixel(x, y, n)
            xor += bytes((b, g, r, a))
    stride = ((n + 31) // 32) * 4
    mask = bytearray()
    for y in range(n - 1, -1, -1):
        row = bytearray(stride)
        for x in range(n):
            if pixel(x, y, n)[3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(xor) + bytes(mask)


def main():
    sizes = (32, 16)
    images = [image(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open("varbeker.ico", "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
