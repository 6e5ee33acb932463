#!/bin/bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# into build/fuzz/. The libraries come from a CMake tree of their own (build/fuzz/lib).
# Usage: bash fuzz/build.sh [target...]   (default: every fuzz/targets/*.cpp)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/fuzz
lib=$out/lib
mkdir -p "$out"

san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
# Code that fuzz/coverage_ignore.txt names runs sanitized but without coverage instrumentation.
san="$san -fsanitize-coverage-ignorelist=$root/fuzz/coverage_ignore.txt"
if [ ! -f "$lib/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$lib" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS="$san -fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="$san -fsanitize=fuzzer-no-link" >/dev/null
fi

# Libraries each target needs, in link order: fuzz/targets/<target>.libs.
libs_for() { [ -f "$root/fuzz/targets/$1.libs" ] && cat "$root/fuzz/targets/$1.libs" || true; }
archive_of() { find "$lib" -name "lib$1.a" | head -1; }

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for f in "$root"/fuzz/targets/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
for t in "${targets[@]}"; do
    deps=$(libs_for "$t")
    [ -n "$deps" ] || { echo "fuzz/build.sh: fuzz/targets/$t.libs lists no libraries" >&2; exit 2; }
    cmake --build "$lib" --target $deps -j8 >/dev/null
    archives=()
    for d in $deps; do archives+=("$(archive_of "$d")"); done
    clang++ -std=c++20 $san -fsanitize=fuzzer -I"$root" "$root/fuzz/targets/$t.cpp" "${archives[@]}" \
        -lpthread -o "$out/$t"
    echo "built $out/$t"
done
