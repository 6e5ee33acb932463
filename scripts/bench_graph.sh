#!/usr/bin/env bash
# The filter path's cost: a 3-minute Layer III stream decoded by naxo-decode.exe --bench under Wine
# through the graph (file source -> naxo.ax -> null sink) beside the codec alone in the same
# process (CPU time, best of the runs), and the peak memory at two stream lengths (3 and 9 minutes).
#   bash scripts/bench_graph.sh [--runs N] [--keep DIR]
# NAXO_DECODE_EXE names the naxo-decode.exe to use (default: build/mingw, built when needed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=3 keep=
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    *) echo "usage: bash scripts/bench_graph.sh [--runs N] [--keep DIR]" >&2; exit 2 ;;
  esac
done
bash "$root/scripts/setup.sh" >&2
exe=${NAXO_DECODE_EXE:-}
if [ -z "$exe" ]; then
  tree=$root/build/mingw
  exe=$tree/tools/naxo-decode.exe
  [ -f "$tree/CMakeCache.txt" ] || cmake -S "$root" -B "$tree" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build "$tree" --target naxo_decode -j"$(nproc)" >/dev/null
fi
dir=${keep:-$(mktemp -d)}
mkdir -p "$dir"
[ -n "$keep" ] || trap 'rm -rf "$dir"' EXIT
# Music-like material: a chord, a sweep and pink noise, stereo 44.1 kHz, 128 kbit/s CBR.
for minutes in 3 9; do
  f=$dir/l3_${minutes}min.mp3
  if [ ! -f "$f" ]; then
    sox -q -n -r 44100 -c 2 -b 16 "$dir/t.wav" synth $((minutes * 60)) sine 220 sine 330-3300 pinknoise \
      remix 1,2,3 2,3 gain -9
    lame --quiet --cbr -b 128 "$dir/t.wav" "$f"
    rm -f "$dir/t.wav"
  fi
done
for minutes in 3 9; do
  echo "== $minutes-minute Layer III stream"
  bash "$root/scripts/wine-run.sh" "$exe" --bench --runs "$runs" "Z:$dir/l3_${minutes}min.mp3" | grep '^bench:'
done
