#!/usr/bin/env python3
"""Writes the Layer III decoder's constant tables as C++ from the standard's tables in tables/.

usage: gen_layer3.py <tables dir> <output .cpp>

From layer3_huffman.txt: the sign-folded code lists of the built Huffman tables and the linbits of
every table_select value. From layer3_sfb_bands.csv: the long and short scale-factor band
boundaries of the nine sampling rates. The remaining tables are the standard's formulas (IMDCT
windows, intensity ratios) and its alias-reduction coefficients, evaluated here in double
precision and rounded once to single precision, so that every build gets the same bits.
"""
import csv
import math
import struct
import sys

# Tables built by the decoder, in build order, with the widths of their lookup levels.
BUILT = [
    (1, [5]), (2, [8]), (3, [8]), (5, [5, 5]), (6, [5, 4]), (7, [6, 6]), (8, [5, 4, 4]),
    (9, [6, 5]), (10, [5, 4, 4]), (11, [5, 4, 4]), (12, [6, 6]), (13, [7, 7, 7]),
    (15, [5, 5, 5]), (16, [7, 6, 6]), (24, [5, 5, 4]), (32, [5, 5]), (33, [8]),
]
FOLDED_COUNTS = {1: 9, 2: 25, 3: 25, 5: 49, 6: 49, 7: 121, 8: 121, 9: 121, 10: 225, 11: 225,
                 12: 225, 13: 961, 15: 961, 16: 961, 24: 961, 32: 81, 33: 81}
ALIAS_C = [-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037]


def fail(msg):
    sys.exit("gen_layer3.py: " + msg)


def f32(x):
    """A C++ float literal that is exactly the nearest single-precision value."""
    v = struct.unpack("<f", struct.pack("<f", x))[0]
    if v == 0.0:
        return "0.0f"
    return float.hex(v) + "f"


def read_huffman(path):
    headers, codes = {}, {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            p = line.split(" ")
            if p[0] == "header":
                headers[int(p[1])] = (p[2], int(p[3]), int(p[4]), p[5])
            else:
                t = int(p[0])
                vals = tuple(int(v) for v in p[1:-1])
                word = p[-1]
                if any(ch not in "01" for ch in word) or not word:
                    fail(f"bad codeword in table {t}: {word}")
                codes.setdefault(t, []).append((vals, word))
    if sorted(headers) != list(range(34)):
        fail("layer3_huffman.txt: expected headers for tables 0..33")
    return headers, codes


def fold(table, entries, kind):
    """The sign-folded list: (value, code bits as a string)."""
    out = []
    for vals, word in entries:
        nz = [i for i, v in enumerate(vals) if v != 0]
        for signs in range(1 << len(nz)):
            bits = word
            signed = list(vals)
            for k, i in enumerate(nz):
                neg = (signs >> (len(nz) - 1 - k)) & 1
                bits += "1" if neg else "0"
                if neg:
                    signed[i] = -signed[i]
            if kind == "pair":
                x, y = signed
                value = 256 * x + (y + 128)
            else:
                v, w, x, y = signed
                value = 64 * v + 16 * (w + 2) + 4 * (x + 2) + (y + 2)
            out.append((value, bits))
    return out


def check_code(table, folded):
    words = sorted(b for _, b in folded)
    for a, b in zip(words, words[1:]):
        if b.startswith(a):
            fail(f"table {table} is not a prefix code ({a}, {b})")
    kraft = sum(2.0 ** -len(b) for b in words)
    if abs(kraft - 1.0) > 1e-12:
        fail(f"table {table} is not complete (Kraft sum {kraft})")
    if len(set(v for v, _ in folded)) != len(folded):
        fail(f"table {table} repeats a value")


def read_bands(path):
    with open(path, newline="") as f:
        lines = [l for l in f if l.strip() and not l.startswith("#")]
    long_rows, short_rows = {}, {}
    for r in csv.DictReader(lines):
        row = int(r["spec_row"])
        n = int(r["count"])
        vals = [int(r[f"b{i}"]) for i in range(n)]
        if r["block"] == "long":
            if n != 23 or vals[0] != 0 or vals[-1] != 576:
                fail(f"long row {row} malformed")
            long_rows[row] = vals
        else:
            if n != 14 or vals[0] != 0 or vals[-1] != 192:
                fail(f"short row {row} malformed")
            short_rows[row] = vals
    if sorted(long_rows) != list(range(9)) or sorted(short_rows) != list(range(9)):
        fail("layer3_sfb_bands.csv: expected rows 0..8 of both kinds")
    for row in range(9):
        for vals in (long_rows[row], short_rows[row]):
            if any(b <= a for a, b in zip(vals, vals[1:])):
                fail(f"row {row}: boundaries do not rise")
    return long_rows, short_rows


def windows():
    w = [[0.0] * 36 for _ in range(4)]
    for i in range(36):
        w[0][i] = math.sin(math.pi / 36 * (i + 0.5))
    for i in range(36):
        if i < 18:
            w[1][i] = math.sin(math.pi / 36 * (i + 0.5))
        elif i < 24:
            w[1][i] = 1.0
        elif i < 30:
            w[1][i] = math.sin(math.pi / 12 * (i - 18 + 0.5))
        else:
            w[1][i] = 0.0
    for i in range(36):
        if i < 6:
            w[3][i] = 0.0
        elif i < 12:
            w[3][i] = math.sin(math.pi / 12 * (i - 6 + 0.5))
        elif i < 18:
            w[3][i] = 1.0
        else:
            w[3][i] = math.sin(math.pi / 36 * (i + 0.5))
    for i in range(36):
        w[2][i] = math.sin(math.pi / 12 * (i % 12 + 0.5))
    # The transform delivers 2/N of the standard's inverse MDCT: N/2 puts it back.
    scale = [18.0, 18.0, 6.0, 18.0]
    return [[v * scale[t] for v in w[t]] for t in range(4)]


def main():
    tables_dir, out_path = sys.argv[1], sys.argv[2]
    headers, codes = read_huffman(f"{tables_dir}/layer3_huffman.txt")
    long_rows, short_rows = read_bands(f"{tables_dir}/layer3_sfb_bands.csv")

    out = []
    w = out.append
    w("// Generated by tables/gen_layer3.py from tables/layer3_huffman.txt and tables/layer3_sfb_bands.csv.")
    w('#include "umc/mp3dec/layer3_tables.h"')
    w("")
    w("namespace mp3dec {")
    w("")

    lists = []
    w("const dsp_huff_code kLayer3Codes[] = {")
    offset = 0
    for table, widths in BUILT:
        kind = headers[table][0]
        if kind not in ("pair", "quad") or headers[table][3] != str(table):
            fail(f"table {table} is not a coded table")
        folded = fold(table, codes.get(table, []), kind)
        if len(folded) != FOLDED_COUNTS[table]:
            fail(f"table {table}: {len(folded)} folded codes, expected {FOLDED_COUNTS[table]}")
        check_code(table, folded)
        w(f"    // table {table}")
        for value, bits in folded:
            w(f"    {{{value}, 0x{int(bits, 2):x}u, {len(bits)}u}},")
        lists.append((table, offset, len(folded), widths))
        offset += len(folded)
    w("};")
    w("")
    w(f"const Layer3CodeList kLayer3CodeLists[{len(lists)}] = {{")
    for table, off, n, widths in lists:
        ws = widths + [0] * (3 - len(widths))
        w(f"    {{{table}, {off}, {n}, {{{', '.join(str(x) for x in ws)}}}, {len(widths)}}},")
    w("};")
    w("")

    w("const uint8_t kLayer3Linbits[34] = {" + ", ".join(str(headers[t][2]) for t in range(34)) + "};")
    w("")

    w("const int32_t kLayer3LongBounds[9][23] = {")
    for row in range(9):
        w("    {" + ", ".join(str(v) for v in long_rows[row]) + "},")
    w("};")
    w("const int32_t kLayer3ShortBounds[9][14] = {")
    for row in range(9):
        w("    {" + ", ".join(str(v) for v in short_rows[row]) + "},")
    w("};")
    w("")

    w("alignas(16) const float kLayer3Window[4][36] = {")
    for row in windows():
        w("    {" + ", ".join(f32(v) for v in row) + "},")
    w("};")
    w("")
    cs = [1.0 / math.sqrt(1.0 + c * c) for c in ALIAS_C]
    ca = [c / math.sqrt(1.0 + c * c) for c in ALIAS_C]
    w("const float kLayer3AliasCs[8] = {" + ", ".join(f32(v) for v in cs) + "};")
    w("const float kLayer3AliasCa[8] = {" + ", ".join(f32(v) for v in ca) + "};")
    w("")
    ratios = []
    for p in range(7):
        t = math.tan(p * math.pi / 12)
        ratios.append(1.0 if p == 6 else t / (1.0 + t))
    w("const float kLayer3IntensityRatio[7] = {" + ", ".join(f32(v) for v in ratios) + "};")
    w("const float kLayer3LsfIntensity[2][16] = {")
    w("    {" + ", ".join(f32(2.0 ** (-k / 4.0)) for k in range(16)) + "},")
    w("    {" + ", ".join(f32(2.0 ** (-k / 2.0)) for k in range(16)) + "},")
    w("};")
    w("")
    w("}  // namespace mp3dec")
    with open(out_path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
