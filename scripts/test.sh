#!/usr/bin/env bash
# Builds the three trees (native, native with sanitizers, Windows x64) and runs all their tests.
# The Windows tree's tests run under Wine in a prefix inside build/.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh || exit 1
jobs=$(nproc)
export NAXO_WINEPREFIX=$root/build/wineprefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
# CI runs on a machine with all four builds' instructions: a build a test leaves out fails it
# there, and so does any skipped test (ctest_total.py --fail-on-skip).
skip_flag=
if [ "${CI:-}" = true ]; then export NAXO_REQUIRE_ALL_BUILDS=1; skip_flag=--fail-on-skip; fi

status=0
configure_build() {  # name, cmake args...
  local name=$1; shift
  cmake -S . -B "build/$name" -G "Unix Makefiles" "$@" >"build/$name.configure.log" 2>&1 \
    || { cat "build/$name.configure.log"; return 1; }
  cmake --build "build/$name" -j"$jobs" >"build/$name.build.log" 2>&1 \
    || { grep -E -A3 'error|Error' "build/$name.build.log" | head -80; return 1; }
}

mkdir -p build
# Wine prefix and a persistent wineserver up front, while the native trees build.
( scripts/wine-run.sh cmd /c exit >/dev/null 2>&1; WINEPREFIX=$NAXO_WINEPREFIX wineserver -p ) &
wine_pid=$!

configure_build native -DCMAKE_BUILD_TYPE=Release || status=1
configure_build asan -DCMAKE_BUILD_TYPE=Release -DNAXO_SANITIZE=ON || status=1
configure_build mingw -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" || status=1
wait $wine_pid

# The fuzz targets run beside the test trees (each is one single-threaded process).
bash scripts/robustness.sh >build/robustness.log 2>&1 &
fuzz_pid=$!

summary=()
for t in native asan mingw; do
  [ -f "build/$t/CTestTestfile.cmake" ] || { status=1; continue; }
  echo "=== tests: $t"
  if ctest --test-dir "build/$t" -j"$jobs" --output-on-failure --timeout 1200 >"build/$t.ctest.log" 2>&1; then
    :
  else
    status=1
  fi
  grep -E '^[0-9]+% tests passed' "build/$t.ctest.log" || true
  grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Exception|Not Run|Subprocess aborted)' "build/$t.ctest.log" | sort -u | head -40 || true
  grep -E '^\s+[0-9]+ - .*\((Skipped|Disabled)\)' "build/$t.ctest.log" | sort -u | head -40 || true
  if [ "$t" = mingw ]; then
    echo "Windows tests run under Wine, e.g.:"
    ctest --test-dir "build/$t" -N -V 2>/dev/null | grep -m2 'Test command' || true
  fi
  summary+=("$t: $(grep -E '^[0-9]+% tests passed' "build/$t.ctest.log")")
done
WINEPREFIX=$NAXO_WINEPREFIX wineserver -k 2>/dev/null || true

# ThreadSanitizer: the decoder engine and its two-thread tests in a small tree of their own.
echo "=== tests: tsan (engine)"
if cmake -S . -B build/tsan -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DNAXO_TSAN=ON >build/tsan.configure.log 2>&1 \
  && cmake --build build/tsan -j"$jobs" --target engine_tests engine_thread_tests >build/tsan.build.log 2>&1 \
  && build/tsan/tests/engine/engine_thread_tests --gtest_brief=1 >build/tsan.log 2>&1 \
  && build/tsan/tests/engine/engine_tests --gtest_brief=1 >>build/tsan.log 2>&1; then
  grep -E '^\[  PASSED  \]' build/tsan.log || true
else
  tail -40 build/tsan.log build/tsan.build.log 2>/dev/null; status=1
fi

echo "=== fuzzing"
wait $fuzz_pid || status=1
grep -E '^[a-z0-9_]+: |^fuzz: ' build/robustness.log | grep -v '^fuzz: [0-9]* passed' || true
grep -E '^fuzz: [0-9]+ passed' build/robustness.log || { tail -20 build/robustness.log; status=1; }

echo "=== summary"
for s in "${summary[@]}"; do echo "$s"; done
# One CTest summary line over all three trees, last.
python3 "$root/scripts/ctest_total.py" $skip_flag build/native.ctest.log build/asan.ctest.log build/mingw.ctest.log \
  || status=1
exit $status
