#!/usr/bin/env python3
"""Draws the help viewer's icon: a globe with a question mark, in the 16 colours of the
standard palette, at 32 x 32 and 16 x 16. Writes webguide.ico (both images, 4 bits a pixel)
and webguide-32.png / webguide-16.png (the same pixels) into the folder given.

Usage: tools/make-webguide-icon.py helpviewer
"""
import math
import struct
import sys
import zlib
from pathlib import Path

PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, BLUE, YELLOW, AQUA, WHITE = 0, 4, 12, 11, 14, 15
CLEAR = None

# A question mark, 7 x 11 cells; "#" is the glyph, drawn with a black edge around it.
QUESTION = [
    ".#####.",
    "##...##",
    "##...##",
    "....##.",
    "...##..",
    "..##...",
    "..##...",
    ".......",
    "..##...",
    "..##...",
    ".......",
]


def draw(size):
    px = [[CLEAR] * size for _ in range(size)]
    c = (size - 1) / 2.0
    r = size / 2.0 - 0.5
    for y in range(size):
        for x in range(size):
            dx, dy = x - c, y - c
            d = math.hypot(dx, dy)
            if d > r:
                continue
            if d > r - 1.2:
                px[y][x] = NAVY
                continue
            # Meridians and parallels on a blue sea, a highlight at the upper left.
            lon = math.asin(max(-1.0, min(1.0, dx / math.sqrt(max(r * r - dy * dy, 1e-9)))))
            lat = math.asin(max(-1.0, min(1.0, dy / r)))
            width = 0.07 * 32 / size
            grid = any(abs(abs(lon) - a) < width for a in (0.0, 0.85)) or any(abs(abs(lat) - a) < width for a in (0.0, 0.55))
            shine = size == 32 and math.hypot(dx + r * 0.45, dy + r * 0.45) < r * 0.22
            px[y][x] = WHITE if shine else AQUA if grid else BLUE
    scale = 2 if size == 32 else 1
    gw, gh = len(QUESTION[0]) * scale, len(QUESTION) * scale
    ox, oy = size - gw - (3 if size == 32 else 1), size - gh - (1 if size == 32 else 0)
    glyph = set()
    for gy, row in enumerate(QUESTION):
        for gx, ch in enumerate(row):
            if ch == "#":
                for sy in range(scale):
                    for sx in range(scale):
                        glyph.add((ox + gx * scale + sx, oy + gy * scale + sy))
    for (x, y) in list(glyph):
        for nx in range(x - 1, x + 2):
            for ny in range(y - 1, y + 2):
                if 0 <= nx < size and 0 <= ny < size and (nx, ny) not in glyph:
                    px[ny][nx] = BLACK
    for (x, y) in glyph:
        if 0 <= x < size and 0 <= y < size:
            px[y][x] = YELLOW
    return px


def ico_image(px):
    size = len(px)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor = bytearray()
    for y in reversed(range(size)):
        row = [0 if p is CLEAR else p for p in px[y]]
        line = bytes((row[i] << 4) | row[i + 1] for i in range(0, size, 2))
        xor += line + b"\0" * ((-len(line)) % 4)
    mask = bytearray()
    for y in reversed(range(size)):
        bits = 0
        line = bytearray()
        for x in range(size):
            bits = (bits << 1) | (1 if px[y][x] is CLEAR else 0)
            if x % 8 == 7:
                line.append(bits)
                bits = 0
        mask += line + b"\0" * ((-len(line)) % 4)
    return header + palette + bytes(xor) + bytes(mask)


def write_ico(path, images):
    blobs = [ico_image(px) for px in images]
    out = struct.pack("<HHH", 0, 1, len(blobs))
    offset = 6 + 16 * len(blobs)
    for px, blob in zip(images, blobs):
        size = len(px)
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
    path.write_bytes(out + b"".join(blobs))


def write_png(path, px):
    size = len(px)
    raw = bytearray()
    for row in px:
        raw.append(0)
        for p in row:
            raw += bytes((0, 0, 0, 0)) if p is CLEAR else bytes(PALETTE[p] + (255,))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    path.write_bytes(png)


def main():
    folder = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    big, small = draw(32), draw(16)
    write_ico(folder / "webguide.ico", [big, small])
    write_png(folder / "webguide-32.png", big)
    write_png(folder / "webguide-16.png", small)


if __name__ == "__main__":
    main()
