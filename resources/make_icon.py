#!/usr/bin/env python3
"""Draws the control's application icon, a document page with a padlock over its lower right
corner, and writes it as a Windows icon file of eight sizes, 32-bit colour with alpha.

Every size is drawn from the same shapes, described by signed distance functions in a 0..1
square; a pixel's coverage of a shape comes from its distance to the edge, which gives
anti-aliased edges without supersampling. Sizes up to 64 are stored as bottom-up BGRA bitmaps
with an AND mask (what every Windows version reads), 256 as a PNG (what Windows reads for the
large size). Plain python3, no imaging library; the output is the same bytes on every run.

    python3 resources/make_icon.py [OUTPUT.ico]        (default: control.ico beside this script)
    python3 resources/make_icon.py --png SIZE OUT.png  (one size alone, to look at)
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
PNG_SIZES = (256,)

# Colours, straight (not premultiplied) RGBA.
PAGE = (250, 251, 253, 255)
PAGE_EDGE = (70, 86, 107, 255)
FOLD = (208, 217, 228, 255)
TEXT_LINE = (150, 166, 186, 255)
SHACKLE = (96, 107, 120, 255)
SHACKLE_EDGE = (52, 60, 70, 255)
LOCK_BODY = (240, 176, 36, 255)
LOCK_EDGE = (138, 88, 8, 255)
KEYHOLE = (92, 58, 6, 255)


# Signed distances in canvas units (negative inside).

def sd_polygon(px, py, points):
    """Distance to a simple polygon, with the sign from the even-odd rule."""
    d = float("inf")
    inside = False
    n = len(points)
    for i in range(n):
        ax, ay = points[i]
        bx, by = points[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        wx, wy = px - ax, py - ay
        t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
        dx, dy = wx - ex * t, wy - ey * t
        d = min(d, dx * dx + dy * dy)
        if (ay > py) != (by > py) and px < ax + (py - ay) * ex / ey:
            inside = not inside
    d = math.sqrt(d)
    return -d if inside else d


def sd_round_box(px, py, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def sd_segment(px, py, ax, ay, bx, by, r):
    ex, ey = bx - ax, by - ay
    wx, wy = px - ax, py - ay
    t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
    return math.hypot(wx - ex * t, wy - ey * t) - r


def sd_circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def sd_shackle(px, py, cx, cy, radius, legs, half_width):
    """The padlock's U: the upper half of a ring of `radius` around (cx, cy), continued by two
    straight legs `legs` long."""
    if py <= cy:
        ring = abs(math.hypot(px - cx, py - cy) - radius) - half_width
    else:
        ring = float("inf")
    left = sd_segment(px, py, cx - radius, cy, cx - radius, cy + legs, half_width)
    right = sd_segment(px, py, cx + radius, cy, cx + radius, cy + legs, half_width)
    return min(ring, left, right)


# The drawing: a list of layers, back to front, each a (distance function, colour) pair. An
# outlined shape is two layers: the edge colour over the whole shape, then the fill inset by the
# stroke width.

def layers(size):
    px = 1.0 / size
    small = size <= 64

    def edge(v):
        """At the small sizes an edge falls on a pixel boundary, so that it stays crisp."""
        return round(v * size) * px if small else v

    def width(v):
        """A stroke or line width, whole pixels at the small sizes, never below one pixel."""
        return max(1, round(v * size)) * px if small else v

    def centre(v, w):
        """Where a line of width w is centred so that its edges fall on pixel boundaries."""
        if not small:
            return v
        return edge(v - w / 2) + w / 2

    stroke = width(0.034)
    left, top, right, bottom = edge(0.17), edge(0.05), edge(0.75), edge(0.93)
    fold = edge(right - 0.18 - left) + left
    fold_depth = right - fold
    page = [(left, top), (fold, top), (right, top + fold_depth), (right, bottom), (left, bottom)]
    corner = [(fold, top), (fold, top + fold_depth), (right, top + fold_depth)]
    out = [
        (lambda x, y: sd_polygon(x, y, page), PAGE_EDGE),
        (lambda x, y: sd_polygon(x, y, page) + stroke, PAGE),
        (lambda x, y: sd_polygon(x, y, corner) - stroke / 2, PAGE_EDGE),
        (lambda x, y: sd_polygon(x, y, corner) + stroke / 2, FOLD),
    ]
    # Text lines; fewer at the small sizes, where three would blur into one grey field.
    line = width(0.044)
    if size >= 32:
        rows = ((0.33, 0.64), (0.45, 0.62), (0.57, 0.50))
    else:
        rows = ((0.35, 0.62), (0.55, 0.47))
    for row, end in rows:
        y0 = centre(row, line)
        x0, x1 = edge(0.28) + line / 2, edge(end) - line / 2
        out.append((lambda x, y, y0=y0, x0=x0, x1=x1: sd_segment(x, y, x0, y0, x1, y0, line / 2),
                    TEXT_LINE))
    # The padlock: its shackle behind its body.
    box = (edge(0.49), edge(0.62), edge(0.95), edge(0.97))
    lock_stroke = width(0.03)
    cx = (box[0] + box[2]) / 2
    shackle = width(0.08)
    # The legs are placed as lines of their own, so that at the small sizes they stay sharp.
    left_leg = centre(cx - 0.115, shackle)
    radius = cx - left_leg  # box edges are whole pixels, so the right leg is as sharp
    cy = box[1] - edge(0.04)
    legs = box[1] + 0.05 - cy

    def shackle_shape(x, y):
        return sd_shackle(x, y, cx, cy, radius, legs, shackle / 2)

    out.append((shackle_shape, SHACKLE_EDGE))
    if size > 24:  # below that a one-pixel shackle has no room for an edge
        out.append((lambda x, y: shackle_shape(x, y) + lock_stroke * 0.8, SHACKLE))
    out += [
        (lambda x, y: sd_round_box(x, y, *box, 0.07), LOCK_EDGE),
        (lambda x, y: sd_round_box(x, y, *box, 0.07) + lock_stroke, LOCK_BODY),
    ]
    hole_y = (box[1] + box[3]) / 2 - 0.02
    if size > 24:
        slot = width(0.04)
        out.append((lambda x, y: min(sd_circle(x, y, cx, hole_y, 0.045),
                                     sd_segment(x, y, cx, hole_y, cx, hole_y + 0.09, slot / 2)),
                    KEYHOLE))
    else:
        # A round hole does not fit in a few pixels: a slot one pixel wide, two high.
        slot_x = centre(cx, px)
        slot_top = edge(hole_y - px)
        out.append((lambda x, y: sd_round_box(x, y, slot_x - px / 2, slot_top, slot_x + px / 2,
                                              slot_top + 2 * px, 0.0), KEYHOLE))
    return out


def render(size):
    """Returns the image as rows of straight RGBA tuples, top row first."""
    px = 1.0 / size
    drawing = layers(size)
    rows = []
    for j in range(size):
        row = []
        y = (j + 0.5) * px
        for i in range(size):
            x = (i + 0.5) * px
            # Premultiplied "over" compositing, back to front.
            r = g = b = a = 0.0
            for distance, colour in drawing:
                coverage = min(1.0, max(0.0, 0.5 - distance(x, y) / px))
                if coverage <= 0.0:
                    continue
                alpha = coverage * colour[3] / 255.0
                r = colour[0] / 255.0 * alpha + r * (1 - alpha)
                g = colour[1] / 255.0 * alpha + g * (1 - alpha)
                b = colour[2] / 255.0 * alpha + b * (1 - alpha)
                a = alpha + a * (1 - alpha)
            if a > 0:
                row.append((round(r / a * 255), round(g / a * 255), round(b / a * 255),
                            round(a * 255)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png_bytes(rows):
    size = len(rows)
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for pixel in row:
            raw.extend(pixel)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def dib_bytes(rows):
    """An icon image as Windows stores it: a BITMAPINFOHEADER of twice the height, the BGRA
    rows bottom-up, then the 1-bit AND mask (set where the pixel is fully transparent)."""
    size = len(rows)
    mask_stride = (size + 31) // 32 * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for i, (r, g, b, a) in enumerate(row):
            pixels.extend((b, g, r, a))
            if a == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask.extend(bits)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask),
                         0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def icon_bytes(sizes=SIZES):
    images = []
    for size in sizes:
        rows = render(size)
        images.append((size, png_bytes(rows) if size in PNG_SIZES else dib_bytes(rows)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 stands for 256 in an icon directory
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(data for _, data in images)


def main(argv):
    if len(argv) == 4 and argv[1] == "--png":
        with open(argv[3], "wb") as out:
            out.write(png_bytes(render(int(argv[2]))))
        return 0
    if len(argv) > 2:
        sys.stderr.write(__doc__)
        return 2
    target = argv[1] if len(argv) == 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                         "control.ico")
    with open(target, "wb") as out:
        out.write(icon_bytes())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
