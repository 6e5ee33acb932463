#!/usr/bin/env python3
"""Prints one CTest-style summary line for several CTest logs, skipped tests counted apart.

CTest counts a skipped test as passed in its own line; here it is not: the skipped tests are
listed, and the line says how many. With --fail-on-skip (CI) a skip makes the exit status 1.
"""
import re
import sys

args = sys.argv[1:]
fail_on_skip = '--fail-on-skip' in args
paths = [a for a in args if a != '--fail-on-skip']

passed = failed = 0
skipped = []
for path in paths:
    try:
        text = open(path, errors='replace').read()
    except OSError:
        failed += 1
        continue
    m = re.search(r'(\d+)% tests passed, (\d+) tests failed out of (\d+)', text)
    if not m:
        failed += 1
        continue
    failed += int(m.group(2))
    passed += int(m.group(3)) - int(m.group(2))
    # "The following tests did not run:" lists them as "<n> - <name> (Skipped)".
    tree = path.rsplit('/', 1)[-1].split('.')[0]
    for name in re.findall(r'^\s*\d+ - (.+?) \((?:Skipped|Disabled)\)\s*$', text, re.M):
        skipped.append(f'{tree}: {name}')
passed -= len(skipped)
total = passed + failed + len(skipped)
for s in skipped:
    print(f'skipped: {s}')
pct = (100 * passed // total) if total else 0
print(f'{pct}% tests passed, {failed} tests failed, {len(skipped)} tests skipped out of {total}')
sys.exit(1 if fail_on_skip and skipped else 0)
