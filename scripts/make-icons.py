#!/usr/bin/env python3
"""Draws the pictures of Pelmo's buttons, and makes the desktop icons from the window icon.

Run from anywhere: python3 scripts/make-icons.py. The PNGs are committed; this script is how
they were made and how to change them. Standard library only.
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SS = 4  # supersampling per pixel side


def rgba(hex_colour, alpha=255):
    h = hex_colour.lstrip("#")
    return (int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16), alpha)


class Canvas:
    """A picture of w x h pixels, drawn in design units of one pixel and supersampled."""

    def __init__(self, w, h, scale=1.0):
        self.w, self.h, self.scale = w, h, scale
        self.W, self.H = w * SS, h * SS
        self.px = [(0, 0, 0, 0)] * (self.W * self.H)

    def _blend(self, i, c):
        r, g, b, a = self.px[i]
        ca = c[3] / 255.0
        oa = a / 255.0
        na = ca + oa * (1 - ca)
        if na <= 0:
            self.px[i] = (0, 0, 0, 0)
            return
        nr = (c[0] * ca + r * oa * (1 - ca)) / na
        ng = (c[1] * ca + g * oa * (1 - ca)) / na
        nb = (c[2] * ca + b * oa * (1 - ca)) / na
        self.px[i] = (int(nr + 0.5), int(ng + 0.5), int(nb + 0.5), int(na * 255 + 0.5))

    def fill(self, inside, colour, box=None):
        """Fills every subpixel whose centre (in design pixels) satisfies inside(x, y)."""
        x0, y0, x1, y1 = box if box else (0, 0, self.w / self.scale, self.h / self.scale)
        k = SS * self.scale
        sx0, sy0 = max(0, int(x0 * k) - 1), max(0, int(y0 * k) - 1)
        sx1, sy1 = min(self.W, int(math.ceil(x1 * k)) + 1), min(self.H, int(math.ceil(y1 * k)) + 1)
        for sy in range(sy0, sy1):
            y = (sy + 0.5) / k
            for sx in range(sx0, sx1):
                x = (sx + 0.5) / k
                if inside(x, y):
                    self._blend(sy * self.W + sx, colour)

    def rect(self, x, y, w, h, colour):
        self.fill(lambda px, py: x <= px < x + w and y <= py < y + h, colour, (x, y, x + w, y + h))

    def frame(self, x, y, w, h, colour, t=1.0):
        self.rect(x, y, w, t, colour)
        self.rect(x, y + h - t, w, t, colour)
        self.rect(x, y + t, t, h - 2 * t, colour)
        self.rect(x + w - t, y + t, t, h - 2 * t, colour)

    def round_rect(self, x, y, w, h, r, colour):
        def inside(px, py):
            if not (x <= px < x + w and y <= py < y + h):
                return False
            cx = min(max(px, x + r), x + w - r)
            cy = min(max(py, y + r), y + h - r)
            return (px - cx) ** 2 + (py - cy) ** 2 <= r * r
        self.fill(inside, colour, (x, y, x + w, y + h))

    def circle(self, cx, cy, r, colour):
        self.fill(lambda px, py: (px - cx) ** 2 + (py - cy) ** 2 <= r * r, colour,
                  (cx - r, cy - r, cx + r, cy + r))

    def polygon(self, points, colour):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]

        def inside(px, py):
            hit = False
            n = len(points)
            for i in range(n):
                ax, ay = points[i]
                bx, by = points[(i + 1) % n]
                if (ay > py) != (by > py):
                    if px < ax + (py - ay) * (bx - ax) / (by - ay):
                        hit = not hit
            return hit
        self.fill(inside, colour, (min(xs), min(ys), max(xs), max(ys)))

    def pixels(self):
        out = []
        n = SS * SS
        for y in range(self.h):
            row = []
            for x in range(self.w):
                acc = [0.0, 0.0, 0.0, 0.0]
                for sy in range(SS):
                    for sx in range(SS):
                        r, g, b, a = self.px[(y * SS + sy) * self.W + x * SS + sx]
                        acc[0] += r * a
                        acc[1] += g * a
                        acc[2] += b * a
                        acc[3] += a
                if acc[3] == 0:
                    row.append((0, 0, 0, 0))
                else:
                    row.append((int(acc[0] / acc[3] + 0.5), int(acc[1] / acc[3] + 0.5),
                                int(acc[2] / acc[3] + 0.5), int(acc[3] / n + 0.5)))
            out.append(row)
        return out

    def save(self, path):
        rows = self.pixels()
        raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data +
                    struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
        png = (b"\x89PNG\r\n\x1a\n" +
               chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)) +
               chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png)


OUTLINE = rgba("#4a5563")
PAPER = rgba("#ffffff")
LINE = rgba("#7f9bbf")
BLUE = rgba("#2f6fd0")
GREEN = rgba("#2e9e4f")
ORANGE = rgba("#e8892b")


def sheet(c, x, y, w, h, line_colour):
    """A sheet of paper with a folded corner and three lines of writing."""
    fold = 3
    c.polygon([(x, y), (x + w - fold, y), (x + w, y + fold), (x + w, y + h), (x, y + h)], OUTLINE)
    c.polygon([(x + 1, y + 1), (x + w - fold - 0.4, y + 1), (x + w - 1, y + fold + 0.4),
               (x + w - 1, y + h - 1), (x + 1, y + h - 1)], PAPER)
    c.polygon([(x + w - fold, y), (x + w - fold, y + fold), (x + w, y + fold)], rgba("#c9d2dd"))
    for i in range(3):
        c.rect(x + 2, y + 3 + 2 * i, w - 5 if i else w - 6, 1, line_colour)


def arrow_down(c, cx, top, bottom, colour, half=4.5, shaft=1.6):
    head = bottom - half - 0.5
    c.rect(cx - shaft, top, 2 * shaft, head - top + 0.5, colour)
    c.polygon([(cx - half, head), (cx + half, head), (cx, bottom)], colour)


def get_picture():
    # The selected files go into the list: a sheet and an arrow down onto a list.
    c = Canvas(16, 27)
    sheet(c, 2, 0, 12, 11, LINE)
    arrow_down(c, 8, 12, 20, BLUE)
    c.rect(1, 21, 14, 6, OUTLINE)
    c.rect(2, 22, 12, 4, PAPER)
    c.rect(3, 23, 10, 2, rgba("#b7cbe8"))
    return c


def ren_picture():
    # New names made from the old ones: a sheet, an arrow, a numbered sheet.
    c = Canvas(16, 27)
    sheet(c, 2, 0, 12, 10, LINE)
    arrow_down(c, 8, 11, 17, ORANGE, half=4, shaft=1.4)
    sheet(c, 2, 17, 12, 10, ORANGE)
    return c


def go_picture():
    # Start the run: a green disc with a white arrow head.
    c = Canvas(18, 18)
    c.circle(9, 9, 8.6, rgba("#1f7a3a"))
    c.circle(9, 9, 7.6, GREEN)
    c.polygon([(6.5, 4.5), (14, 9), (6.5, 13.5)], PAPER)
    return c


def desktop_picture():
    # A screen on its stand.
    c = Canvas(22, 18)
    c.round_rect(1, 1, 20, 13, 1.2, OUTLINE)
    c.rect(2.5, 2.5, 17, 10, rgba("#3a86e0"))
    c.rect(2.5, 9.5, 17, 3, rgba("#5fb760"))
    c.rect(9, 14, 4, 2, OUTLINE)
    c.rect(6, 16, 10, 1.5, OUTLINE)
    return c


def documents_picture():
    # A folder with a sheet sticking out.
    c = Canvas(22, 19)
    c.polygon([(1, 3), (8, 3), (10, 5), (21, 5), (21, 18), (1, 18)], rgba("#b8860b"))
    c.rect(4.5, 2, 13, 12, OUTLINE)
    c.rect(5.5, 3, 11, 11, PAPER)
    for i in range(3):
        c.rect(7, 5 + 2 * i, 8, 1, LINE)
    c.polygon([(1, 8), (21, 8), (21, 18), (1, 18)], rgba("#f2c14e"))
    c.rect(1, 8, 20, 1, rgba("#f8d77f"))
    return c


def read_xpm(path):
    """The pixels of a one-character-per-pixel XPM picture, as rows of RGBA tuples."""
    with open(path, encoding="ascii") as f:
        strings = [line.split('"')[1] for line in f if line.strip().startswith('"')]
    w, h, colours, _ = (int(v) for v in strings[0].split())
    palette = {}
    for entry in strings[1:1 + colours]:
        key, _, value = entry[0], entry[1:].split()[0], entry[1:].split()[1]
        palette[key] = (0, 0, 0, 0) if value.lower() == "none" else rgba(value)
    return [[palette[c] for c in row[:w]] for row in strings[1 + colours:1 + colours + h]]


def save_scaled(rows, factor, path):
    """Writes the picture enlarged by a whole factor, each pixel a square, so it stays sharp."""
    c = Canvas(len(rows[0]) * factor, len(rows) * factor)
    c.pixels = lambda: [[p for p in row for _ in range(factor)] for row in rows for _ in range(factor)]
    c.save(path)


def main():
    pictures = {
        "ui/icons/get.png": get_picture(),
        "ui/icons/ren.png": ren_picture(),
        "ui/icons/go.png": go_picture(),
        "ui/icons/desktop.png": desktop_picture(),
        "ui/icons/documents.png": documents_picture(),
    }
    for path, canvas in pictures.items():
        canvas.save(os.path.join(ROOT, path))
        print(path)
    # The desktop's menu shows the window's own icon, at sizes it is drawn sharp in.
    icon = read_xpm(os.path.join(ROOT, "ui/icons/pelmo.xpm"))
    for factor in (1, 2, 4):
        path = f"app/icons/{32 * factor}/pelmo.png"
        save_scaled(icon, factor, os.path.join(ROOT, path))
        print(path)


if __name__ == "__main__":
    main()
