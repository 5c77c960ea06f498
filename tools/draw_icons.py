#!/usr/bin/env python3
"""Draws Velmora's icons into src/bundle/icons/.

The application icon (and the default window icon) is a rounded square in the brand orange bearing
a white dial: a semicircular gauge with its needle. The tray glyph is a black circular gauge with a
needle on a transparent ground, for the panel to tint. Everything is drawn from geometry with 4 x 4
supersampling, so the output is the same on every machine; run it again after changing a shape:

    tools/draw_icons.py [output folder]
"""

import math
import pathlib
import struct
import sys
import zlib

ORANGE = (0xD9, 0x77, 0x57)
WHITE = (0xFF, 0xFF, 0xFF)
BLACK = (0x00, 0x00, 0x00)
SAMPLES = 4

# The needle's direction on both gauges, in degrees counter-clockwise from pointing right.
NEEDLE_ANGLE = 50.0


def in_rounded_square(x, y, radius):
    """Inside the unit square [0, 1]^2 with corners rounded by `radius`."""
    if not (0.0 <= x <= 1.0 and 0.0 <= y <= 1.0):
        return False
    cx = min(max(x, radius), 1.0 - radius)
    cy = min(max(y, radius), 1.0 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def on_arc(x, y, cx, cy, radius, width, start_deg, end_deg):
    """On a stroked circular arc with round caps; angles counter-clockwise, y pointing down."""
    dx, dy = x - cx, cy - y
    distance = math.hypot(dx, dy)
    angle = math.degrees(math.atan2(dy, dx)) % 360.0
    span = (end_deg - start_deg) % 360.0 or 360.0
    if (angle - start_deg) % 360.0 <= span and abs(distance - radius) <= width / 2:
        return True
    for cap in (start_deg, end_deg):
        px = cx + radius * math.cos(math.radians(cap))
        py = cy - radius * math.sin(math.radians(cap))
        if math.hypot(x - px, y - py) <= width / 2:
            return True
    return False


def on_segment(x, y, ax, ay, bx, by, width):
    """On a stroked segment with round caps."""
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(x - (ax + t * vx), y - (ay + t * vy)) <= width / 2


def needle(x, y, cx, cy, length, width):
    a = math.radians(NEEDLE_ANGLE)
    return on_segment(x, y, cx, cy, cx + length * math.cos(a), cy - length * math.sin(a), width)


def dial_icon(x, y, size):
    """The application icon: colour at (x, y) in unit coordinates, or None for transparent."""
    if not in_rounded_square(x, y, 0.225):
        return None
    # Small sizes get bolder strokes so the dial stays legible.
    bold = 1.0 if size >= 64 else 1.35
    cx, cy = 0.5, 0.64
    if on_arc(x, y, cx, cy, 0.30, 0.085 * bold, 0.0, 180.0):
        return WHITE
    if needle(x, y, cx, cy, 0.25, 0.06 * bold) or math.hypot(x - cx, y - cy) <= 0.065 * bold:
        return WHITE
    return ORANGE


def tray_glyph(x, y, size):
    """The tray glyph: a three-quarter ring open at the bottom, a needle and its hub."""
    cx, cy = 0.5, 0.5
    if on_arc(x, y, cx, cy, 0.38, 0.11, -45.0, 225.0):
        return BLACK
    if needle(x, y, cx, cy, 0.28, 0.09) or math.hypot(x - cx, y - cy) <= 0.09:
        return BLACK
    return None


def render(shape, size):
    """RGBA rows (straight alpha) of `shape` drawn at size x size pixels."""
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    colour = shape(x, y, size)
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1.0
            if a == 0:
                row += bytes(4)
            else:
                n = SAMPLES * SAMPLES
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                       pathlib.Path(__file__).resolve().parent.parent / "src" / "bundle" / "icons")
    out.mkdir(parents=True, exist_ok=True)
    for size in (32, 48, 64, 128, 256):
        (out / f"{size}x{size}.png").write_bytes(png(render(dial_icon, size), size))
    # The default window icon is kept as raw pixels, which the toolkit takes as they are.
    (out / "32x32.rgba").write_bytes(b"".join(render(dial_icon, 32)))
    (out / "tray.png").write_bytes(png(render(tray_glyph, 44), 44))


if __name__ == "__main__":
    main()
