#!/usr/bin/env python3
"""Per-minute summary of a search from the engine's nesting log (draft_bench --log, or a run with
the timing log on): steps and the strategies chosen, layouts built and how many were new to the
run and the best of them (before compaction), compactions and their gains, the round budget and the best efficiency at the minute's end.

Usage: nesting_log_minutes.py [--width seconds] <qrv_nesting_*.log>
"""
import re
import sys
from collections import Counter

STEP = re.compile(r"step (\d+) at ([0-9.]+) s: strategy (\d) ([a-z ]+?)(?::|,) (.*?), gain ([0-9.]+), "
                  r"layouts (\d+) \(new (\d+), best ([-0-9.]+)\), budget ([-0-9.]+) ms, compactions (\d+) \(gain ([0-9.]+)\)")
STAMP = re.compile(r"at: \d+ / \d+ / \d+ - (\d+):(\d+):(\d+):(\d+)")
BEST = re.compile(r"update best callback started at: .*?\[eff: ([0-9.]+)")


def stamp_seconds(line):
    m = STAMP.search(line)
    if not m:
        return None
    h, mi, s, ms = (int(v) for v in m.groups())
    return h * 3600 + mi * 60 + s + ms / 1000.0


def main(argv):
    width = 60.0
    args = argv[1:]
    if len(args) >= 2 and args[0] == "--width":
        width = float(args[1])
        args = args[2:]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    start = None
    last_step = 0.0
    rows = {}
    best = []
    with open(args[0], encoding="utf-8", errors="replace") as log:
        for line in log:
            if start is None and "nesting thread" in line and "started at" in line:
                start = stamp_seconds(line)
                continue
            m = BEST.search(line)
            if m and start is not None:
                t = stamp_seconds(line)
                if t is not None:
                    best.append((t - start, float(m.group(1))))
                continue
            m = STEP.search(line)
            if not m:
                continue
            t = float(m.group(2))
            last_step = max(last_step, t)
            row = rows.setdefault(int(t // width), {"steps": 0, "strategies": Counter(), "layouts": 0,
                                                    "new": 0, "compactions": 0, "cgain": 0.0,
                                                    "gain": 0.0, "budget": None, "raw": -1.0})
            row["steps"] += 1
            row["strategies"][m.group(4).strip()] += 1
            row["gain"] += float(m.group(6))
            row["layouts"] += int(m.group(7))
            row["new"] += int(m.group(8))
            row["raw"] = max(row["raw"], float(m.group(9)))
            row["budget"] = float(m.group(10))
            row["compactions"] += int(m.group(11))
            row["cgain"] += float(m.group(12))
    if not rows:
        print("no step lines in the log", file=sys.stderr)
        return 1
    print("| from s | steps | strategies chosen | layouts | new | best layout built | step gain "
          "| compactions (gain) | budget ms | best eff at end |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for k in sorted(rows):
        row = rows[k]
        end = (k + 1) * width
        eff = max([e for t, e in best if t < end], default=0.0)
        chosen = ", ".join(f"{name} {n}" for name, n in row["strategies"].most_common())
        print(f"| {k * width:.0f} | {row['steps']} | {chosen} | {row['layouts']} | {row['new']} | "
              f"{row['raw']:.3f} | {row['gain']:.3f} | {row['compactions']} ({row['cgain']:.3f}) | {row['budget']:.0f} | "
              f"{eff:.3f} |")
    total = sum(row["layouts"] for row in rows.values())
    fresh = sum(row["new"] for row in rows.values())
    print(f"\nlayouts {total} ({fresh} new) in {last_step:.1f} s: {total / last_step:.1f} per second"
          if last_step > 0 else f"\nlayouts {total} ({fresh} new)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
