#!/usr/bin/env python3
"""Draws the program's icon: ten equalizer bars on a dark panel, 32 x 32, 24 bits per pixel.

Run once to regenerate OrvatoneServer.ico; the .ico is kept in the repository.
`make_icon.py --png SIZE out.png` draws the same icon, each pixel a square block, as the
web remote's home-screen icons (web/page/icon-192.png, icon-512.png, apple-touch-icon.png).
"""
import struct
import sys
import zlib

SIZE = 32
BACK = (0x20, 0x28, 0x38)      # dark slate panel
FRAME = (0x60, 0x70, 0x88)
LOW = (0x30, 0xC0, 0x50)       # green
MID = (0xE0, 0xC8, 0x30)       # yellow
HIGH = (0xE0, 0x50, 0x30)      # red
# Bar heights in pixels (of 26), one per band: a gentle smile curve.
HEIGHTS = [22, 18, 13, 9, 7, 8, 11, 15, 19, 23]


def pixel(x, y):
    """Colour at (x, y), y counted from the top."""
    if x in (0, SIZE - 1) or y in (0, SIZE - 1):
        return FRAME
    inner_bottom = SIZE - 3
    for band, height in enumerate(HEIGHTS):
        left = 2 + band * 3
        if left <= x <= left + 1 and inner_bottom - height < y <= inner_bottom:
            level = inner_bottom - y
            if level >= 19:
                return HIGH
            if level >= 12:
                return MID
            return LOW
    return BACK


def main(path):
    rows = []
    for y in reversed(range(SIZE)):  # BMP rows go bottom-up
        row = bytearray()
        for x in range(SIZE):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        rows.append(bytes(row))
    xor = b"".join(rows)
    mask = bytes(SIZE * 4)  # all opaque; 32 bits per row is already DWORD-aligned
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 24, 0, len(xor) + len(mask),
                         0, 0, 0, 0)
    image = header + xor + mask
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 24, len(image), 6 + 16)
    with open(path, "wb") as out:
        out.write(icondir + entry + image)


def png(size, path):
    raw = bytearray()
    for y in range(size):
        raw.append(0)  # no filter
        for x in range(size):
            raw += bytes(pixel(x * SIZE // size, y * SIZE // size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)  # 8-bit RGB
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--png":
        png(int(sys.argv[2]), sys.argv[3])
    else:
        main(sys.argv[1] if len(sys.argv) > 1 else "OrvatoneServer.ico")
