#!/usr/bin/env bash
# The main job as a user runs it: bash scripts/decode.sh IN OUT with this tree's naxo-decode.exe,
# WAV and .raw output against mpg123 --no-gapless (within 1 LSB, the same sample count), and a
# message with a non-zero exit for input that is not MPEG audio.
set -uo pipefail
src=$1 refs=$2 exe=$3 scratch=$4
mkdir -p "$scratch"
export NAXO_DECODE_EXE=$exe
status=0
compare() {  # pcm-or-wav reference name
  python3 - "$1" "$2" "$3" <<'PY' || status=1
import array, sys
got, ref, name = sys.argv[1:]
b = open(got, 'rb').read()
if got.endswith('.wav'):
    assert b[:4] == b'RIFF' and b[8:12] == b'WAVE', name + ': not a WAV file'
    assert int.from_bytes(b[4:8], 'little') == len(b) - 8, name + ': RIFF size'
    at = b.index(b'data')
    b = b[at + 8:at + 8 + int.from_bytes(b[at + 4:at + 8], 'little')]
a = array.array('h', b); r = array.array('h', open(ref, 'rb').read())
if len(a) != len(r):
    sys.exit('%s: %d samples, mpg123 %d' % (name, len(a), len(r)))
d = max((abs(x - y) for x, y in zip(a, r)), default=0)
if d > 1:
    sys.exit('%s: differs from mpg123 by %d' % (name, d))
print('%s: %d samples, within %d LSB of mpg123' % (name, len(a), d))
PY
}
for f in l1_48k_joint_crc.mp1 l2_48k_free.mp2 l3_44k_joint_vbr.mp3 l3_8k_dual.mp3; do
  for ext in wav raw; do
    if bash "$src/scripts/decode.sh" "$refs/$f" "$scratch/$f.$ext" >"$scratch/$f.$ext.log" 2>&1; then
      compare "$scratch/$f.$ext" "$refs/$f.raw" "$f -> .$ext"
    else
      echo "$f -> .$ext: decode.sh failed"; cat "$scratch/$f.$ext.log"; status=1
    fi
  done
done
grep -q "input type:" "$scratch/l3_44k_joint_vbr.mp3.wav.log" || { echo "no input type printed"; status=1; }
head -c 20000 /dev/urandom > "$scratch/noise.bin"
bash "$src/scripts/decode.sh" "$scratch/noise.bin" "$scratch/noise.wav" >"$scratch/noise.log" 2>&1
rc=$?
if [ $rc -eq 0 ] || ! grep -q "not MPEG audio" "$scratch/noise.log" || [ -e "$scratch/noise.wav" ]; then
  echo "noise: exit $rc, expected a message and a failure"; cat "$scratch/noise.log"; status=1
fi
exit $status
