#!/usr/bin/env bash
# The main job: decodes an MPEG audio file to PCM (WAV, or headerless 16-bit LE when OUT ends in .raw).
#   bash scripts/decode.sh IN OUT
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: bash scripts/decode.sh IN OUT" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
in=$1
out=$2
bash "$root/scripts/setup.sh" >&2 || exit 1
mkdir -p "$root/build"
tool=$root/build/native/tools/decode
if [ ! -x "$tool" ] || [ -n "$(find "$root/umc" "$root/tools" "$root/primitives" -newer "$tool" -name '*.[ch]*' -print -quit 2>/dev/null)" ]; then
  cmake -S "$root" -B "$root/build/native" -DCMAKE_BUILD_TYPE=Release >"$root/build/native.decode-configure.log" 2>&1 \
    || { cat "$root/build/native.decode-configure.log" >&2; exit 1; }
  cmake --build "$root/build/native" --target decode -j"$(nproc)" >"$root/build/native.decode-build.log" 2>&1 \
    || { tail -40 "$root/build/native.decode-build.log" >&2; exit 1; }
fi
exec "$tool" "$in" "$out"
