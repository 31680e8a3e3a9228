#!/usr/bin/env python3
"""Draws the bundle icons (icons/) from the product mark the page shows (web/src/components/icons.tsx
AppMark): a lens with a tail on a dark rounded square, on a 32-unit grid. Run it again after the
mark changes; the files it writes are committed."""
import math
import struct
import sys
import zlib
from pathlib import Path

BACK = (0x18, 0x18, 0x1B)
RING = (0xF9, 0x73, 0x16)
DOT = (0xFA, 0xFA, 0xFA)


def _segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def _inside_rounded_square(x, y):
    r = 7.0
    cx = min(max(x, r), 32 - r)
    cy = min(max(y, r), 32 - r)
    return 0 <= x <= 32 and 0 <= y <= 32 and math.hypot(x - cx, y - cy) <= r


def _colour_at(x, y):
    """The mark's colour at a point of the 32-unit grid, or None outside it (layers as drawn)."""
    if not _inside_rounded_square(x, y):
        return None
    colour = BACK
    if abs(math.hypot(x - 15, y - 15) - 8) <= 1.5 or _segment_distance(x, y, 19, 19, 25, 25) <= 1.5:
        colour = RING
    if math.hypot(x - 15, y - 15) <= 2.5:
        colour = DOT
    return colour


def render(size, samples=4):
    """RGBA rows of the mark at `size` pixels, each pixel the average of samples² points."""
    rows = []
    step = 32.0 / size
    for j in range(size):
        row = bytearray()
        for i in range(size):
            r = g = b = a = 0
            for sj in range(samples):
                for si in range(samples):
                    c = _colour_at((i + (si + 0.5) / samples) * step, (j + (sj + 0.5) / samples) * step)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            n = samples * samples
            row += bytes((r // a, g // a, b // a, round(255 * a / n))) if a else bytes(4)
        rows.append(bytes(row))
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An icon file of PNG-compressed images, in the order given."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, body in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(body), offset + len(data))
        data += body
    return head + entries + data


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def rgba_initializer(rows):
    """The raw RGBA bytes of `rows` as the body of a C++ array initializer, 16 bytes a line."""
    data = b"".join(rows)
    lines = (", ".join(f"0x{b:02x}" for b in data[i:i + 16]) + "," for i in range(0, len(data), 16))
    return "// Drawn by scripts/draw-icons.py: the 32-pixel image of icons/32x32.png as RGBA rows.\n" + "\n".join(lines) + "\n"


def main():
    root = Path(__file__).resolve().parent.parent
    out = Path(sys.argv[1] if len(sys.argv) > 1 else root / "icons")
    out.mkdir(parents=True, exist_ok=True)
    drawn = {size: png(render(size)) for size in (16, 24, 32, 48, 64, 128, 256, 512)}
    # The windows' default icon (and the tray's base picture) is the same 32-pixel image,
    # built into the program as raw pixels.
    (root / "src" / "shell" / "default_window_icon.inc").write_text(rgba_initializer(render(32)))
    (out / "32x32.png").write_bytes(drawn[32])
    (out / "128x128.png").write_bytes(drawn[128])
    (out / "128x128@2x.png").write_bytes(drawn[256])
    # The executable's icon resource: 32 first (the default window icon), then the others.
    (out / "icon.ico").write_bytes(ico([(s, drawn[s]) for s in (32, 16, 24, 48, 64, 256)]))
    (out / "icon.icns").write_bytes(icns([(b"icp4", drawn[16]), (b"icp5", drawn[32]), (b"icp6", drawn[64]),
                                          (b"ic07", drawn[128]), (b"ic08", drawn[256]), (b"ic09", drawn[512])]))


if __name__ == "__main__":
    main()
