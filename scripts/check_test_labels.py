#!/usr/bin/env python3
"""Fails when a CTest case of the build tree has no label (every test names its subsystem).

ctest reads the tree from a scratch folder (a CTestTestfile.cmake naming it), so that the tree's
own Testing/ logs, which the running ctest writes, are left alone.
"""
import json
import os
import subprocess
import sys
import tempfile

tree = os.path.abspath(sys.argv[1])
with tempfile.TemporaryDirectory(prefix='naxo-labels-') as scratch:
    with open(os.path.join(scratch, 'CTestTestfile.cmake'), 'w') as f:
        f.write(f'subdirs("{tree}")\n')
    out = subprocess.run(['ctest', '--show-only=json-v1'], cwd=scratch, capture_output=True, text=True,
                         check=True).stdout
tests = json.loads(out).get('tests', [])
bare = []
for t in tests:
    if t['name'].endswith('_NOT_BUILT'):  # a program not built yet: that case fails on its own
        continue
    labels = [p['value'] for p in t.get('properties', []) if p.get('name') == 'LABELS']
    if not labels or not any(labels[0]):
        bare.append(t['name'])
for name in bare:
    print(f'no label: {name}')
print(f'{len(tests)} tests, {len(bare)} without a label')
sys.exit(1 if bare or not tests else 0)
