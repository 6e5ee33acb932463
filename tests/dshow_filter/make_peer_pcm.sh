#!/usr/bin/env bash
# Decodes the MPEG fixtures the filter tests play with mpg123 --no-gapless into raw 16-bit PCM in
# the build folder (run natively, before the Windows test program reads them).
set -euo pipefail
src=$1 out=$2
command -v mpg123 >/dev/null || { echo "mpg123 is missing: run scripts/setup.sh" >&2; exit 1; }
mkdir -p "$out"
for f in mp3dec/l1_48k_joint_crc.mp1 mp3dec/l2_44k_joint_crc.mp2 layer3/l3_44k_joint_vbr.mp3 layer3/l3_22k_mono_crc.mp3; do
  mpg123 -q --no-gapless -e s16 -s "$src/tests/fixtures/$f" > "$out/$(basename "$f").raw"
done
