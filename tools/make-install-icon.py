#!/usr/bin/env python3
"""Draws the installer window's icon, a box with an arrow going into it, as the two PNG
images the window uses (16 x 16 and 32 x 32). Run it again after changing the drawing:
  tools/make-install-icon.py installer/"""
import struct
import sys
import zlib

BOX = (0x1F, 0x4E, 0x9C)
BOX_LIGHT = (0x5B, 0x8C, 0xD9)
EDGE = (0x10, 0x24, 0x4A)
ARROW = (0x2E, 0xA0, 0x3C)
ARROW_EDGE = (0x14, 0x50, 0x1C)


def shape_at(x, y):
    """The colour of the drawing at a point of the unit square, or None (transparent)."""
    # The arrow: a shaft and a head that points down into the box.
    if 0.42 <= x <= 0.58 and 0.04 <= y <= 0.38:
        edge = x < 0.45 or x > 0.55 or y < 0.07
        return ARROW_EDGE if edge else ARROW
    if 0.22 <= y <= 0.56:
        half = (0.56 - y) * 0.85
        if abs(x - 0.5) <= half and y >= 0.36:
            edge = abs(x - 0.5) > half - 0.05 or y < 0.39
            return ARROW_EDGE if edge else ARROW
    # The open box.
    if 0.10 <= x <= 0.90 and 0.50 <= y <= 0.94:
        edge = x < 0.15 or x > 0.85 or y > 0.89 or y < 0.55
        if edge:
            return EDGE
        return BOX_LIGHT if y < 0.66 else BOX
    return None


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = shape_at((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                row += bytes([acc[0] // hits, acc[1] // hits, acc[2] // hits, 255 * hits // (samples * samples)])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    for size in (16, 32):
        with open(f"{folder}/install{size}.png", "wb") as f:
            f.write(png(size, render(size)))


if __name__ == "__main__":
    main()
