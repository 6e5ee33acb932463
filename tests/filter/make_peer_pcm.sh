#!/usr/bin/env bash
# Native step before the filter tests: mpg123 --no-gapless decodes of the streams they play, as
# raw 16-bit PCM in the build folder, and a 48 kHz Layer III stream (sox and lame) that follows a
# 44.1 kHz one in the sample-rate change test.
set -euo pipefail
src=$1 out=$2
for tool in mpg123 sox lame; do
  command -v $tool >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 1; }
done
mkdir -p "$out"
for f in mp3dec/l1_48k_joint_crc.mp1 mp3dec/l1_22k_mono.mp1 mp3dec/l2_44k_joint_crc.mp2 mp3dec/l2_24k_mono.mp2 \
         mp3dec/l2_48k_free.mp2 layer3/l3_44k_joint_vbr.mp3 layer3/l3_44k_stereo_crc.mp3 layer3/l3_22k_mono_crc.mp3 \
         layer3/l3_8k_dual.mp3; do
  mpg123 -q --no-gapless -e s16 -s "$src/tests/fixtures/$f" > "$out/$(basename "$f").raw"
done
sox -q -n -r 48000 -c 2 -b 16 "$out/tone_48k.wav" synth 0.5 sine 523 sine 659
lame --quiet -t --cbr -b 128 "$out/tone_48k.wav" "$out/l3_48k_tone.mp3"
mpg123 -q --no-gapless -e s16 -s "$out/l3_48k_tone.mp3" > "$out/l3_48k_tone.mp3.raw"
