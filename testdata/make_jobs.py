#!/usr/bin/env python3
"""Writes the marker job files of the draft-run tests and benchmarks into this folder.

The pieces come from the engine's own generator (seed x 214013 + 2531011, value
(seed >> 16) & 0x7fff; from seed 1 it gives 41, 18467, 6334, 26500), so the files can be made
again to the byte. Lengths are centimetres, as in every marker job file.
"""
import math
import os
import sys


class Draws:
    def __init__(self, seed):
        self.seed = seed & 0xFFFFFFFF

    def next(self):
        self.seed = (self.seed * 214013 + 2531011) & 0xFFFFFFFF
        return (self.seed >> 16) & 0x7FFF

    def between(self, low, high):
        """A whole number of tenths of a centimetre in low..high (centimetres)."""
        steps = int(round((high - low) * 10))
        return low + (self.next() % (steps + 1)) / 10.0


def number(v):
    text = ("%.4f" % v).rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def path_of(points):
    return "M " + " L ".join("%s %s" % (number(x), number(y)) for x, y in points) + " Z"


def polygon(piece_id, points, rotate, flip_x, flip_y, holes=(), section=None):
    path = path_of(points)
    flips = ("TRUE" if flip_x else "FALSE", "TRUE" if flip_y else "FALSE")
    inner = "".join('            <HOLE VERTEXS="%d">%s</HOLE>\n' % (len(h), path_of(h))
                    for h in holes)
    return (
        '      <STENCIL ID="%d">\n'
        '         <POLYGON ID="%d" SIZE="1" TYPE="0">\n'
        '            <CONTOUR VERTEXS="%d">%s</CONTOUR>\n'
        "%s"
        "            <ROTATE>%d</ROTATE>\n"
        '            <FLIPABLE X="%s" Y="%s"/>\n'
        "            <FOLDABLE>FALSE</FOLDABLE>\n"
        '            <POSITION X="0" Y="0"/>\n'
        "            <FIXPOSITION>FALSE</FIXPOSITION>\n"
        "            <PLACED>FALSE</PLACED>\n"
        "            <FLIPED>0</FLIPED>\n"
        "            <ANGLE>0</ANGLE>\n"
        "%s"
        "         </POLYGON>\n"
        "      </STENCIL>\n"
        % (piece_id + 1, piece_id, len(points), path, inner, rotate, flips[0], flips[1],
           "" if section is None else "            <SECTION_ID>%d</SECTION_ID>\n" % section)
    )


def job(width, time_limit, stencils, more=""):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        "<!DOCTYPE lumaex>\n"
        "<MARKER_DOCUMENT>\n"
        "   <FABRIC>\n"
        "      <WIDTH>%s</WIDTH>\n"
        "      <SPREAD>FACE_UP</SPREAD>\n"
        '      <GAP X="0.2" Y="0.2"/>\n'
        "      <SPACE_TOP>0.5</SPACE_TOP>\n"
        "      <SPACE_BOTTOM>0.5</SPACE_BOTTOM>\n"
        "      <SPACE_LEFT>1</SPACE_LEFT>\n"
        "   </FABRIC>\n"
        "   <PREFERENCES>\n"
        "      <TIME_LIMIT>%d</TIME_LIMIT>\n"
        "      <MAX_EFFICIENCY>95</MAX_EFFICIENCY>\n"
        "      <MAX_NOIMPROV>3</MAX_NOIMPROV>\n"
        "   </PREFERENCES>\n"
        "   <STENCILS>\n%s"
        "   </STENCILS>\n%s"
        "</MARKER_DOCUMENT>\n" % (number(width), time_limit, "".join(stencils), more)
    )


def rectangles():
    """60 rectangles, turning by 180 degrees."""
    d = Draws(1)
    out = []
    for i in range(60):
        w = d.between(8, 40)
        h = d.between(6, 30)
        out.append(polygon(i, [(0, 0), (w, 0), (w, h), (0, h)], 180, False, False))
    return job(150, 10, out)


def concave_outline(d, kind):
    """A concave piece of the given kind, sized by the draws."""
    w = d.between(12, 30)
    h = d.between(10, 26)
    a = d.between(0.3, 0.6)
    b = d.between(0.3, 0.6)
    if kind == 0:  # an L
        return [(0, 0), (w, 0), (w, h * b), (w * a, h * b), (w * a, h), (0, h)]
    if kind == 1:  # a T
        return [(0, 0), (w, 0), (w, h * b), (w * (0.5 + a / 2), h * b), (w * (0.5 + a / 2), h),
                (w * (0.5 - a / 2), h), (w * (0.5 - a / 2), h * b), (0, h * b)]
    if kind == 2:  # a U
        return [(0, 0), (w, 0), (w, h), (w * (0.5 + a / 2), h), (w * (0.5 + a / 2), h * b),
                (w * (0.5 - a / 2), h * b), (w * (0.5 - a / 2), h), (0, h)]
    # a star-like outline: radii drawn around the centre
    n = 7 + d.next() % 5
    r = min(w, h) / 2
    pts = []
    for k in range(n):
        t = 2 * math.pi * k / n
        rr = r * (1.0 if k % 2 == 0 else 0.45 + 0.3 * (d.next() % 100) / 100)
        pts.append((round(r + rr * math.cos(t), 1), round(r + rr * math.sin(t), 1)))
    return pts


def concave():
    """25 concave pieces with quarter turns and flips; among them a frame around a hole (reached
    by a slit 1 cm wide, since a job file's outline is one ring) and a square fitting the hole."""
    d = Draws(2)
    out = []
    frame = [(0, 0), (19.5, 0), (19.5, 8), (8, 8), (8, 32), (32, 32), (32, 8), (20.5, 8),
             (20.5, 0), (40, 0), (40, 40), (0, 40)]
    out.append(polygon(0, frame, 90, True, True))
    out.append(polygon(1, [(0, 0), (20, 0), (20, 20), (0, 20)], 90, True, True))
    for i in range(2, 25):
        out.append(polygon(i, concave_outline(d, i % 4), 90, True, True))
    return job(150, 10, out)


def free_rotation():
    """20 pieces for free rotation. ROTATE 360 is no value the job reader knows (the auto-marker
    imports such pieces unturned); the engine tests' reader takes it as free rotation."""
    d = Draws(3)
    out = []
    for i in range(20):
        w = d.between(10, 30)
        h = d.between(4, 12)
        skew = d.between(0, 8)
        # slanted strips and triangles, which a free turn packs better than quarter turns
        if i % 2 == 0:
            pts = [(0, 0), (w, 0), (w + skew, h), (skew, h)]
        else:
            pts = [(0, 0), (w, 0), (skew, h + 6)]
        out.append(polygon(i, pts, 360, False, False))
    return job(120, 10, out)


def holed_frame():
    """A 60 cm frame around a true hole of 40 cm, given as a HOLE of the frame's polygon (which
    only the engine tests' reader knows), and 9 small pieces that fit into the hole together, on
    a fabric hardly wider than the frame: laid beside the frame they lengthen the marker."""
    d = Draws(4)
    out = [polygon(0, [(0, 0), (60, 0), (60, 60), (0, 60)], 90, False, False,
                   holes=[[(10, 10), (10, 50), (50, 50), (50, 10)]])]
    for i in range(1, 10):
        w = d.between(8, 12)
        h = d.between(6, 11)
        out.append(polygon(i, [(0, 0), (w, 0), (w, h), (0, h)], 90, True, True))
    return job(64, 10, out)


def sections(interlock, count, width):
    """Sections across the fabric (not vertical), ranked 1..count, each a band of the width."""
    step = width / count
    return ('   <SECTIONS INTERLOCK="%s" VERTICAL="FALSE">\n%s   </SECTIONS>\n'
            % (number(interlock), "".join(
                '      <SECTION><RANG>%d</RANG><ZONE FROM="%s" TO="%s"/></SECTION>\n'
                % (k + 1, number(k * step), number((k + 1) * step)) for k in range(count))))


def sections_shared():
    """Three sections of the same four shapes (the sections share their piece classes), no
    interlock: each section is laid after the one before, which its pieces may reach back into
    by twice the gap."""
    d = Draws(5)
    shapes = []
    for _ in range(4):
        w = d.between(10, 30)
        h = d.between(8, 24)
        shapes.append([(0, 0), (w, 0), (w, h), (0, h * 0.6)])
    out = []
    for s in range(3):
        for k in range(4):
            out.append(polygon(len(out), shapes[k], 180, False, False, section=s + 1))
    return job(150, 10, out, sections(0, 3, 150))


def sections_sizes():
    """Two sections of distinct sizes (large rectangles, small triangles: no class in both),
    with an interlock of twice the gap: the sections are laid apart and joined end to end."""
    d = Draws(6)
    out = []
    for _ in range(6):
        w = d.between(25, 40)
        h = d.between(20, 35)
        out.append(polygon(len(out), [(0, 0), (w, 0), (w, h), (0, h)], 90, False, False,
                           section=1))
    for _ in range(8):
        w = d.between(6, 12)
        h = d.between(5, 10)
        out.append(polygon(len(out), [(0, 0), (w, 0), (w / 2, h)], 90, True, True, section=2))
    return job(150, 10, out, sections(0.4, 2, 150))


def main():
    folder = os.path.dirname(os.path.abspath(__file__))
    d = Draws(1)
    first = [d.next() for _ in range(4)]
    if first != [41, 18467, 6334, 26500]:
        sys.exit("the generator does not match the engine's: %s" % first)
    for name, text in (("rectangles_60.xml", rectangles()), ("concave_25.xml", concave()),
                       ("free_rotation_20.xml", free_rotation()),
                       ("holed_frame_10.xml", holed_frame()),
                       ("sections_shared_12.xml", sections_shared()),
                       ("sections_sizes_14.xml", sections_sizes())):
        with open(os.path.join(folder, name), "w", newline="\n") as f:
            f.write(text)


if __name__ == "__main__":
    main()
