#!/usr/bin/env python3
"""Ranks the tests of a CTest log (<build>/Testing/Temporary/LastTest.log) by their test time,
the runs of a repeated test summed, and sums them per test program.

    tools/test-times.py build/tsan/Testing/Temporary/LastTest.log [how many, 40 unless given]
"""
import collections
import re
import signal
import sys


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    total = collections.Counter()
    runs = collections.Counter()
    program = {}
    name = None
    with open(sys.argv[1], errors='replace') as log:
        for line in log:
            m = re.match(r'^\d+/\d+ Test: (\S+)', line)
            if m:
                name = m.group(1)
                continue
            m = re.match(r'^Command: "([^"]+)"', line)
            if m and name:
                program[name] = m.group(1).rsplit('/', 1)[-1]
                continue
            m = re.match(r'^Test time =\s*([\d.]+) sec', line)
            if m and name:
                total[name] += float(m.group(1))
                runs[name] += 1
                name = None
    print(f'{sum(total.values()):.0f} s of test time, {len(total)} tests, '
          f'{sum(runs.values())} runs')
    print(f'{"seconds":>9} {"runs":>4}  program / test')
    for test, seconds in total.most_common(top):
        print(f'{seconds:9.1f} {runs[test]:4d}  {program.get(test, "?")} / {test}')
    per_program = collections.Counter()
    for test, seconds in total.items():
        per_program[program.get(test, '?')] += seconds
    print('\nper program')
    for name, seconds in per_program.most_common(top):
        print(f'{seconds:9.1f}  {name}')


if __name__ == '__main__':
    main()
