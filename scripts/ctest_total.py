#!/usr/bin/env python3
"""Prints one CTest-style summary line for several CTest logs."""
import re
import sys

passed = failed = 0
for path in sys.argv[1:]:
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
total = passed + failed
pct = (100 * passed // total) if total else 0
print(f'{pct}% tests passed, {failed} tests failed out of {total}')
