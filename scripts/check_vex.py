#!/usr/bin/env python3
"""Looks for VEX/EVEX-encoded instructions where none may be.

--objects F...  : no such instruction anywhere in these object files (build A).
--present F...  : such instructions in at least MIN_PRESENT functions of these object files
                  (build D): the positive control, so a search that finds nothing fails.
--linked  F     : in a linked program, such instructions only inside functions of build D
                  (namespace dsp_vD), so no AVX code stands in for a baseline routine; and in
                  at least MIN_PRESENT of those, so that the search is seen to work.
"""
import os
import re
import subprocess
import sys

# Build D's vector routines number in the hundreds; far fewer means the search is blind.
MIN_PRESENT = 50

FUNC = re.compile(r'^[0-9a-f]+ <(.*)>:$')


def objdump_tool():
    return os.environ.get('OBJDUMP', 'objdump')


def vex_functions(path):
    out = subprocess.run([objdump_tool(), '-d', '-C', '-w', path], check=True,
                         capture_output=True, text=True).stdout
    found = {}
    func = '?'
    for line in out.splitlines():
        m = FUNC.match(line)
        if m:
            func = m.group(1)
            continue
        parts = line.split('\t')
        if len(parts) < 3:
            continue
        raw = parts[1].split()
        if not raw:
            continue
        # In 64-bit mode C4/C5 (VEX) and 62 (EVEX) can only start a vector instruction;
        # no legacy prefix may stand before them.
        if raw[0] in ('c4', 'c5', '62'):
            found.setdefault(func, parts[2].strip())
    return found


def main(argv):
    if len(argv) >= 2 and argv[0] == '--objects':
        bad = 0
        # CTest hands a generator-expression list over as one ';'-joined argument.
        files = [f for a in argv[1:] for f in a.split(';') if f]
        for f in files:
            for func, insn in vex_functions(f).items():
                print(f'{f}: {func}: {insn}')
                bad += 1
        print(f'{len(files)} objects checked, {bad} functions with VEX code')
        return 1 if bad else 0
    if len(argv) >= 2 and argv[0] == '--present':
        files = [f for a in argv[1:] for f in a.split(';') if f]
        found = sum(len(vex_functions(f)) for f in files)
        print(f'{len(files)} objects checked, {found} functions with VEX code (at least {MIN_PRESENT} expected)')
        return 0 if found >= MIN_PRESENT else 1
    if len(argv) == 2 and argv[0] == '--linked':
        bad = in_d = 0
        for func, insn in vex_functions(argv[1]).items():
            if 'dsp_vD::' not in func:
                print(f'outside build D: {func}: {insn}')
                bad += 1
            else:
                in_d += 1
        print(f'{bad} functions outside build D with VEX code; {in_d} in build D (at least {MIN_PRESENT} expected)')
        return 1 if bad or in_d < MIN_PRESENT else 0
    print(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
