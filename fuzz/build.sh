#!/usr/bin/env bash
# Builds the libFuzzer targets: the whole library in a clang tree with
# -fsanitize=fuzzer-no-link,address,undefined, and each target of fuzz/targets.cmake linked with
# the fuzzer's main. Usage: fuzz/build.sh [build-dir]; prints the targets' paths.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${NAXO_FUZZ_BUILD:-$root/build/fuzz}}
jobs=${NAXO_FUZZ_JOBS:-8}
flags="-fsanitize=fuzzer-no-link -g"
CC=${CC:-clang-14} CXX=${CXX:-clang++-14} cmake -S "$root" -B "$build" -G "Unix Makefiles" \
  -DCMAKE_BUILD_TYPE=Release -DNAXO_SANITIZE=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_PROJECT_naxo_INCLUDE="$root/fuzz/hook.cmake" >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
targets=$(sed -n 's/^naxo_add_fuzzer(\([A-Za-z0-9_]*\).*/fuzz_\1/p' "$root/fuzz/targets.cmake")
# shellcheck disable=SC2086
cmake --build "$build" -j"$jobs" --target $targets >"$build.build.log" 2>&1 \
  || { grep -E -A3 'error|Error' "$build.build.log" | head -60; exit 1; }
for t in $targets; do echo "$build/fuzz/$t"; done
