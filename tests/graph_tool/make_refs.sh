#!/usr/bin/env bash
# Natively, before the Windows tests read them: mpg123 --no-gapless decodes (raw 16-bit PCM) of
# the committed MPEG fixtures, two-rate concatenations, and the streams of the real-player graph
# (a few seconds of Layer II and Layer III made with sox, twolame and lame, so that Wine's
# splitter loses no frame at the end), each with its decode.
set -euo pipefail
src=$1 out=$2
for tool in mpg123 sox twolame lame; do
  command -v $tool >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 1; }
done
mkdir -p "$out"
fx=$src/tests/fixtures
for f in mp3dec/l1_48k_joint_crc.mp1 mp3dec/l1_22k_mono.mp1 mp3dec/l2_44k_joint_crc.mp2 mp3dec/l2_24k_mono.mp2 \
         mp3dec/l2_48k_free.mp2 layer3/l3_44k_joint_vbr.mp3 layer3/l3_22k_mono_crc.mp3 layer3/l3_8k_dual.mp3; do
  cp "$fx/$f" "$out/"
done
# Another rate (and channel count) in the middle of a stream.
cat "$fx/mp3dec/l2_44k_joint_crc.mp2" "$fx/mp3dec/l2_24k_mono.mp2" > "$out/l2_rate_change.mp2"
cat "$fx/layer3/l3_44k_stereo_crc.mp3" "$fx/layer3/l3_22k_mono_crc.mp3" > "$out/l3_rate_change.mp3"
# Real-player streams: a chord with a sweep, 6 s, 44.1 kHz stereo.
sox -q -n -r 44100 -c 2 -b 16 "$out/tone.wav" synth 6 sine 440 sine 660-1320 remix 1,2 1,2 gain -6
twolame --quiet -b 192 "$out/tone.wav" "$out/player_l2.mp2"
lame --quiet --cbr -b 128 "$out/tone.wav" "$out/player_l3.mp3"
rm -f "$out/tone.wav"
for f in "$out"/*.mp1 "$out"/*.mp2 "$out"/*.mp3; do
  mpg123 -q --no-gapless -e s16 -s "$f" > "$f.raw"
done
# The first part of each rate change alone: what its output must hold.
mpg123 -q --no-gapless -e s16 -s "$fx/mp3dec/l2_44k_joint_crc.mp2" > "$out/l2_rate_change.mp2.first.raw"
mpg123 -q --no-gapless -e s16 -s "$fx/layer3/l3_44k_stereo_crc.mp3" > "$out/l3_rate_change.mp3.first.raw"
