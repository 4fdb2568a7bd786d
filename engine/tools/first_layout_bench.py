#!/usr/bin/env python3
"""first_layout_bench: timed runs of jobs holding one detailed piece, through the auto-marker
program as a user starts it (`LumTivora -f job`), each beside a square and a triangle:

  hide-20000, hide-32767  a 120 x 90 cm digitised hide whose radius is a closed random walk (each
                          point's radius within 0.4 % of the last), quarter turns and both flips;
  hide-20000-gap0         the same at GAP 0 (grown by the least gap, 0.01 cm, past the 32,767
                          points a piece may have, and thinned back under them);
  star                    a star 7 m across of 3,500 spikes 20 cm deep (7,000 points);
  koch                    a Koch outline of 12,288 points, 60 cm across (a control).

Each job runs with TIME_LIMIT 5 (the limit counts from the start of the run, the import
excluded) on the processors given by --cpus (taskset, 0-3 by default); the program's wall time
is printed, and the result file is checked with result_check (every piece laid, none
overlapping, all inside the fabric). The jobs are written into a temporary folder. Exits with 1
when a run fails, the check fails or a run passes --budget seconds (30).

  first_layout_bench.py [--bin <build>/bin] [--cpus 0-3] [--budget 30] [--keep] [job ...]
"""
import argparse
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time


def hide(points, seed=2024):
    rng = random.Random(seed)
    walk = [0.0]
    for _ in range(points):
        walk.append(walk[-1] + rng.uniform(-0.0038, 0.0038))
    xs, ys = [], []
    for i in range(points):
        a = -2 * math.pi * i / points
        r = math.exp(walk[i] - walk[points] * i / points)
        xs.append(r * math.cos(a))
        ys.append(r * math.sin(a))
    min_x, max_x, min_y, max_y = min(xs), max(xs), min(ys), max(ys)
    return [((x - min_x) * 120 / (max_x - min_x), (y - min_y) * 90 / (max_y - min_y))
            for x, y in zip(xs, ys)]


def star(spikes=3500, outer=350.0, inner=330.0):
    out = []
    for i in range(spikes):
        tip, valley = -2 * math.pi * i / spikes, -2 * math.pi * (i + 0.5) / spikes
        out.append((outer + outer * math.cos(tip), outer + outer * math.sin(tip)))
        out.append((outer + inner * math.cos(valley), outer + inner * math.sin(valley)))
    return out


def koch(level=6, size=60.0):
    h = size * math.sqrt(3) / 2
    points = [(0.0, 0.0), (size / 2, h), (size, 0.0)]  # clockwise: the bumps point outward
    for _ in range(level):
        grown = []
        for k, (ax, ay) in enumerate(points):
            bx, by = points[(k + 1) % len(points)]
            dx, dy = (bx - ax) / 3, (by - ay) / 3
            p1, p3 = (ax + dx, ay + dy), (ax + 2 * dx, ay + 2 * dy)
            # the bump to the left of the walk, outward of a clockwise outline
            c, s = math.cos(math.pi / 3), math.sin(math.pi / 3)
            p2 = (p1[0] + dx * c - dy * s, p1[1] + dx * s + dy * c)
            grown += [(ax, ay), p1, p2, p3]
        points = grown
    return points


SQUARE = [(0, 0), (0, 30), (30, 30), (30, 0)]
TRIANGLE = [(0, 0), (15, 26), (30, 0)]


def polygon(index, points, rotate=90, flips=True):
    path = " L ".join("%.4f %.4f" % p for p in points)
    flag = "TRUE" if flips else "FALSE"
    return ("""      <STENCIL ID="%d">
         <POLYGON ID="%d" SIZE="1" TYPE="0">
            <CONTOUR VERTEXS="%d">M %s Z</CONTOUR>
            <ROTATE>%d</ROTATE>
            <FLIPABLE X="%s" Y="%s"/>
            <FOLDABLE>FALSE</FOLDABLE>
            <POSITION X="0" Y="0"/>
            <FIXPOSITION>FALSE</FIXPOSITION>
            <PLACED>FALSE</PLACED>
            <FLIPED>0</FLIPED>
            <ANGLE>0</ANGLE>
         </POLYGON>
      </STENCIL>
""" % (index, index, len(points), path, rotate, flag, flag))


def job_text(detailed, width, gap, flips):
    stencils = (polygon(1, detailed, flips=flips) + polygon(2, SQUARE) + polygon(3, TRIANGLE))
    return """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE lumaex>
<MARKER_DOCUMENT>
   <FABRIC>
      <WIDTH>%g</WIDTH>
      <SPREAD>FACE_UP</SPREAD>
      <GAP X="%g" Y="%g"/>
      <SPACE_TOP>0</SPACE_TOP>
      <SPACE_BOTTOM>0</SPACE_BOTTOM>
      <SPACE_LEFT>0</SPACE_LEFT>
   </FABRIC>
   <PREFERENCES>
      <TIME_LIMIT>5</TIME_LIMIT>
      <MAX_EFFICIENCY>100</MAX_EFFICIENCY>
      <MAX_NOIMPROV>0</MAX_NOIMPROV>
   </PREFERENCES>
   <STENCILS>
%s   </STENCILS>
</MARKER_DOCUMENT>
""" % (width, gap, gap, stencils)


JOBS = {
    "hide-20000": lambda: (hide(20000), 150, 0.2, True),
    "hide-32767": lambda: (hide(32767), 150, 0.2, True),
    "hide-20000-gap0": lambda: (hide(20000), 150, 0, True),
    "star": lambda: (star(), 760, 0.5, False),
    "koch": lambda: (koch(), 150, 0.2, True),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "..",
                                                      "build", "release", "bin"))
    parser.add_argument("--cpus", default="0-3")
    parser.add_argument("--budget", type=float, default=30.0)
    parser.add_argument("--keep", action="store_true", help="keep the job folder")
    parser.add_argument("jobs", nargs="*", default=list(JOBS))
    args = parser.parse_args()
    program = os.path.join(args.bin, "LumTivora")
    checker = os.path.join(args.bin, "result_check")
    folder = tempfile.mkdtemp(prefix="first_layout_bench_")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    failed = False
    for name in args.jobs:
        detailed, width, gap, flips = JOBS[name]()
        path = os.path.join(folder, name + ".xml")
        with open(path, "w") as f:
            f.write(job_text(detailed, width, gap, flips))
        start = time.monotonic()
        run = subprocess.run(["taskset", "-c", args.cpus, program, "-f", path], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             timeout=3600)
        seconds = time.monotonic() - start
        result = os.path.join(folder, name + "_Res.xml")
        check = subprocess.run([checker, path, result], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
        said = [line for line in run.stderr.splitlines() if line.startswith("qrv:")]
        ok = run.returncode == 0 and check.returncode == 0 and seconds <= args.budget
        failed = failed or not ok
        print("%-11s %6d points  %7.1f s  exit %d  check %s%s" %
              (name, len(detailed), seconds, run.returncode,
               "passed" if check.returncode == 0 else "FAILED",
               "" if seconds <= args.budget else "  OVER %g s" % args.budget))
        for line in said:
            print("            " + line)
        if check.returncode != 0:
            print("            " + check.stdout.strip().replace("\n", "\n            "))
    if args.keep:
        print("jobs in " + folder)
    else:
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
