#!/usr/bin/env python3
"""Draws the application icon: a rounded square with a diagonal gradient and a white "V"
made of two strokes, 8-bit RGBA, 256 x 256 unless a size is given (the shape is drawn on
the 256 grid and scaled, edges smoothed at the output's own pixels). Plain Python (zlib
only) so that anyone can redraw it: python3 assets/make_icon.py assets/vorel-icon.png [size]"""
import math
import struct
import sys
import zlib

SIZE = 256
RADIUS = 56          # corner radius of the rounded square
MARGIN = 8           # transparent border
TOP = (0x3b, 0x2f, 0x9e)     # indigo
BOTTOM = (0x12, 0xa1, 0x98)  # teal
STROKE = 22          # half width of the strokes of the V
V_POINTS = ((70, 70), (128, 190), (186, 70))


def clamp(x):
    return max(0.0, min(1.0, x))


def rounded_square_distance(x, y):
    """Signed distance to the rounded square (negative inside)."""
    half = (SIZE - 2 * MARGIN) / 2
    cx = cy = SIZE / 2
    qx = abs(x - cx) - (half - RADIUS)
    qy = abs(y - cy) - (half - RADIUS)
    outside = math.hypot(max(qx, 0), max(qy, 0))
    inside = min(max(qx, qy), 0)
    return outside + inside - RADIUS


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def pixel(x, y, scale=1.0):
    px, py = (x + 0.5) / scale, (y + 0.5) / scale
    shape = clamp(0.5 - rounded_square_distance(px, py) * scale)
    if shape == 0:
        return (0, 0, 0, 0)
    t = clamp((px + py) / (2 * SIZE))
    base = [TOP[i] * (1 - t) + BOTTOM[i] * t for i in range(3)]
    v = min(segment_distance(px, py, V_POINTS[0], V_POINTS[1]),
            segment_distance(px, py, V_POINTS[1], V_POINTS[2]))
    ink = clamp((STROKE - v) * scale + 0.5)
    colour = [base[i] * (1 - ink) + 255 * ink for i in range(3)]
    return tuple(int(round(c)) for c in colour) + (int(round(255 * shape)),)


def png(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "vorel-icon.png"
    size = int(sys.argv[2]) if len(sys.argv) > 2 else SIZE
    scale = size / SIZE
    with open(out, "wb") as f:
        f.write(png([[pixel(x, y, scale) for x in range(size)] for y in range(size)], size))
