#!/usr/bin/env python3
"""Draws the layout of a draft_layout SVG (engine/tools/draft_layout --svg) as a PNG, without
libraries: the marker in grey, each placed piece filled, outlined and numbered by its row.

Usage: layout_png.py layout.svg layout.png [pixels per centimetre, 6 by default]
"""
import re, sys, zlib, struct, colorsys
src, dst = sys.argv[1], sys.argv[2]
scale = float(sys.argv[3]) if len(sys.argv) > 3 else 6.0
text = open(src).read()
m = re.search(r'<rect x="0" y="0" width="([\d.]+)" height="([\d.]+)"', text)
L, W = float(m.group(1)), float(m.group(2))
polys = []
for hue, pts in re.findall(r'hsl\((\d+),[^"]*"[^>]*points="([^"]*)"', text):
    p = [tuple(map(float, q.split(','))) for q in pts.split()]
    polys.append((int(hue), p))
labels = re.findall(r'<text x="([-\d.]+)" y="([-\d.]+)"[^>]*>(\d+)</text>', text)
pad = 2
w, h = int((L + 2 * pad) * scale), int((W + 2 * pad) * scale)
img = [[(255, 255, 255)] * w for _ in range(h)]
def px(x, y):  # marker cm -> pixel
    return (x + pad) * scale, (W + pad - y) * scale
# marker background
x0, y0 = px(0, W); x1, y1 = px(L, 0)
for r in range(int(y0), int(y1)):
    for c in range(int(x0), int(x1)):
        img[r][c] = (230, 230, 230)
for hue, p in polys:
    col = tuple(int(v * 255) for v in colorsys.hls_to_rgb(hue / 360.0, 0.7, 0.6))
    q = [px(x, y) for x, y in p]
    ymin, ymax = int(min(b for a, b in q)), int(max(b for a, b in q)) + 1
    for r in range(max(ymin, 0), min(ymax, h)):
        yc = r + 0.5
        xs = []
        for i in range(len(q)):
            (ax, ay), (bx, by) = q[i], q[(i + 1) % len(q)]
            if (ay <= yc) != (by <= yc):
                xs.append(ax + (yc - ay) * (bx - ax) / (by - ay))
        xs.sort()
        for i in range(0, len(xs) - 1, 2):
            for c in range(max(int(xs[i] + 0.5), 0), min(int(xs[i + 1] + 0.5), w)):
                img[r][c] = col
    for i in range(len(q)):  # outline
        (ax, ay), (bx, by) = q[i], q[(i + 1) % len(q)]
        n = int(max(abs(bx - ax), abs(by - ay))) + 1
        for k in range(n + 1):
            x, y = ax + (bx - ax) * k / n, ay + (by - ay) * k / n
            if 0 <= int(y) < h and 0 <= int(x) < w:
                img[int(y)][int(x)] = (40, 40, 40)
# digits 3x5 font for labels
F = {'0':'111101101101111','1':'010110010010111','2':'111001111100111','3':'111001111001111','4':'101101111001001',
     '5':'111100111001111','6':'111100111101111','7':'111001001001001','8':'111101111101111','9':'111101111001111'}
for lx, ly, s in labels:
    cx, cy = px(float(lx), -float(ly))
    sz = 2
    x = int(cx - len(s) * 4 * sz / 2); y = int(cy - 5 * sz / 2)
    for ch in s:
        for i, b in enumerate(F[ch]):
            if b == '1':
                for dy in range(sz):
                    for dx in range(sz):
                        rr, cc = y + (i // 3) * sz + dy, x + (i % 3) * sz + dx
                        if 0 <= rr < h and 0 <= cc < w:
                            img[rr][cc] = (0, 0, 0)
        x += 4 * sz
raw = b''.join(b'\0' + bytes(v for px_ in row for v in px_) for row in img)
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
open(dst, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                     chunk(b'IDAT', zlib.compress(raw, 6)) + chunk(b'IEND', b''))
