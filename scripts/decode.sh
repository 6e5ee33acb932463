#!/usr/bin/env bash
# The main job: decodes a compressed audio file through the DirectShow filter naxo.ax, in Wine's
# filter graph manager, with tools/naxo-decode.exe (built in build/mingw when needed; the Wine
# prefix is made on first use). OUT is a WAV file, or headerless 16-bit LE PCM when it ends in .raw.
#   bash scripts/decode.sh [naxo-decode options] IN OUT
# NAXO_DECODE_EXE names a naxo-decode.exe to use as it is (nothing is built).
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: bash scripts/decode.sh [--lpcm RATE:CHANNELS:BITS | --aes3 RATE:CHANNELS:BITS] IN OUT" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
args=("$@")
n=${#args[@]}
in=${args[$((n - 2))]}
out=${args[$((n - 1))]}
options=("${args[@]:0:$((n - 2))}")

exe=${NAXO_DECODE_EXE:-}
if [ -z "$exe" ]; then
  bash "$root/scripts/setup.sh" >&2 || exit 1
  tree=$root/build/mingw
  exe=$tree/tools/naxo-decode.exe
  mkdir -p "$root/build"
  if [ ! -f "$tree/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$tree" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >"$root/build/mingw.decode-configure.log" 2>&1 \
      || { cat "$root/build/mingw.decode-configure.log" >&2; exit 1; }
  fi
  if [ ! -f "$exe" ] || [ -n "$(find "$root/umc" "$root/tools" "$root/primitives" "$root/filter" "$root/base" \
       "$root/platform" "$root/module_config" -newer "$exe" \( -name '*.[ch]*' -o -name CMakeLists.txt \) -print -quit \
       2>/dev/null)" ]; then
    cmake --build "$tree" --target naxo_decode -j"$(nproc)" >"$root/build/mingw.decode-build.log" 2>&1 \
      || { tail -40 "$root/build/mingw.decode-build.log" >&2; exit 1; }
  fi
fi
# Wine maps drive Z: to /: the program gets absolute paths on it.
winpath() { printf 'Z:%s' "$(realpath -m -- "$1")"; }
exec bash "$root/scripts/wine-run.sh" "$exe" "${options[@]}" "$(winpath "$in")" "$(winpath "$out")"
