#!/usr/bin/env python3
"""Writes the matched marker jobs that `draft_bench` times into this folder.

Garment-like pieces (trapezoids, notched rectangles, pentagons) 12-45 cm long, from a seeded
generator of this script's own, so the files can be made again to the byte. Lengths are
centimetres. The pieces are joined at their seams by matchings (a right edge to the next piece's
left edge) on a striped or checked fabric:

- stripes_pairs_40.xml: stripes along the marker (repeat in y only); 16 pairs of TYPE 1 (the
  pair keeps one phase in y), 4 pieces matched to the fabric's lines, 4 unmatched;
- plaid_pairs_44.xml: a check 7.3 x 5.1 cm with an offset; 18 pairs of TYPE 11 (one phase on
  both axes), 4 pairs of TYPE 0 (both pieces on the lines);
- chains_shared_48.xml: a check 6 x 4 cm; 12 chains of four pieces, of TYPE 11 and TYPE 2 (one
  phase in x, the lines in y).

Every piece turns by half turns.
"""
import os
import sys

sys.dont_write_bytecode = True  # no cache beside the job files
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from make_jobs import Draws, number, path_of  # noqa: E402

HEADER = "<!-- made by testdata/bench/make_matched_jobs.py -->\n"


class MatchedDraws(Draws):
    """The draws of these jobs: a generator of their own, so the files stay as they were made."""

    def next(self):
        self.seed = (self.seed * 1103515245 + 12345) & 0x7FFFFFFF
        return self.seed >> 8


def outline(draws, kind):
    w, h = draws.between(12, 45), draws.between(10, 35)
    if kind == 0:
        s = draws.between(1, w / 4)
        points = [(0, 0), (w, 0), (w - s, h), (s, h)]
    elif kind == 1:
        n = draws.between(2, h / 3)
        points = [(0, 0), (w, 0), (w, h / 2 - n / 2), (w - n, h / 2 - n / 2),
                  (w - n, h / 2 + n / 2), (w, h / 2 + n / 2), (w, h), (0, h)]
    else:
        t = draws.between(2, h / 3)
        points = [(0, 0), (w, 0), (w, h - t), (w / 2, h), (0, h - t)]
    return w, h, points


def stencil(piece_id, points):
    path = path_of(points)
    return (
        '    <STENCIL ID="%d">\n'
        '      <POLYGON ID="%d" SIZE="0" TYPE="0">\n'
        '        <CONTOUR VERTEXS="%d">%s</CONTOUR>\n'
        "        <ROTATE>180</ROTATE>\n"
        "        <FOLDABLE>FALSE</FOLDABLE>\n"
        "      </POLYGON>\n"
        "    </STENCIL>\n" % (piece_id, piece_id, len(points), path)
    )


def matching(kind, one, another, first, second):
    return (
        "    <MATCHING><TYPE>%d</TYPE><REFERENCE_STENCIL_ONE_ID>%d</REFERENCE_STENCIL_ONE_ID>"
        "<REFERENCE_STENCIL_ANOTHER_ID>%d</REFERENCE_STENCIL_ANOTHER_ID>"
        '<MATCH_POINT_ONE X="%s" Y="%s"/><MATCH_POINT_ANOTHER X="%s" Y="%s"/>'
        '<MATCH_OFFSET X="0" Y="0"/></MATCHING>\n'
        % (kind, one, another, number(first[0]), number(first[1]), number(second[0]),
           number(second[1]))
    )


def job(name, seed, repeat, offset, groups):
    """groups: (types, size) per chain of `size` pieces joined by matchings of `types` (a
    type per seam, cycled); size 1 with a type matches the piece to the fabric; no type, none."""
    draws = MatchedDraws(seed)
    stencils, matchings, piece = [], [], 0
    for types, size in groups:
        shapes = [outline(draws, (piece + k) % 3) for k in range(size)]
        for k, (w, h, points) in enumerate(shapes):
            stencils.append(stencil(piece + k, points))
        if types and size == 1:
            w, h, _ = shapes[0]
            matchings.append(matching(types[0], piece, -1, (w / 2, h / 2), (0, 0)))
        for k in range(size - 1):
            w, h, _ = shapes[k]
            w2, h2, _ = shapes[k + 1]
            matchings.append(matching(types[k % len(types)], piece + k, piece + k + 1,
                                      (w, h / 2), (0, h2 / 2)))
        piece += size
    text = (
        '<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE lumaex>\n' + HEADER +
        "<MARKER_DOCUMENT>\n  <FABRIC>\n    <WIDTH>150</WIDTH>\n"
        '    <GAP X="0.1" Y="0.1"/>\n'
        '    <REPETITION X="%s" Y="%s"/>\n    <REP_OFFSET X="%s" Y="%s"/>\n'
        "  </FABRIC>\n  <PREFERENCES>\n    <TIME_LIMIT>60</TIME_LIMIT>\n"
        "    <MAX_NOIMPROV>0</MAX_NOIMPROV>\n  </PREFERENCES>\n  <STENCILS>\n"
        % (number(repeat[0]), number(repeat[1]), number(offset[0]), number(offset[1]))
        + "".join(stencils) + "  </STENCILS>\n  <MATCHINGS>\n" + "".join(matchings)
        + "  </MATCHINGS>\n</MARKER_DOCUMENT>\n"
    )
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name), "w") as f:
        f.write(text)
    return piece


if __name__ == "__main__":
    job("stripes_pairs_40.xml", 1, (0, 4.5), (0, 1.2),
        [([1], 2)] * 16 + [([1], 1)] * 4 + [([], 1)] * 4)
    job("plaid_pairs_44.xml", 2, (7.3, 5.1), (1.3, 2.2), [([11], 2)] * 18 + [([0], 2)] * 4)
    job("chains_shared_48.xml", 3, (6, 4), (0, 0), [([11], 4), ([2], 4)] * 6)
