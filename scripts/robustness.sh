#!/usr/bin/env bash
# Fuzzing in CI: builds the libFuzzer targets (fuzz/build.sh) and runs each for a bounded time
# (NAXO_FUZZ_SECONDS, 60 by default) on its committed corpus plus fresh mutations. Any crash, hang
# or sanitizer report fails the run; copy the reported input into tests/fixtures/regress/ as
# <target>-<name> so that the ordinary test suite replays it. Last line: "fuzz: N passed, M failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${NAXO_FUZZ_SECONDS:-60}
build=${NAXO_FUZZ_BUILD:-$root/build/fuzz}
export NAXO_FUZZ_BUILD=$build
if ! "$root/fuzz/build.sh" "$build" >/dev/null; then
  echo "fuzz: the fuzz targets do not build"
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi
targets=$(sed -n 's/^naxo_add_fuzzer(\([A-Za-z0-9_]*\).*/\1/p' "$root/fuzz/targets.cmake")
passed=0
failed=0
for t in $targets; do
  if [ ! -x "$build/fuzz/fuzz_$t" ]; then
    echo "$t: not built (its libraries are missing)"
    failed=$((failed + 1))
    continue
  fi
  # The committed regression inputs of this target first: each must run clean.
  regress=$(find "$root/tests/fixtures/regress" -maxdepth 1 -type f -name "$t-*" 2>/dev/null | sort)
  if [ -n "$regress" ]; then
    # shellcheck disable=SC2086
    if ! "$build/fuzz/fuzz_$t" -timeout=10 $regress >"$build/fuzz-$t-regress.log" 2>&1; then
      tail -30 "$build/fuzz-$t-regress.log"
      echo "$t: a committed regression input fails"
      failed=$((failed + 1))
      continue
    fi
  fi
  if "$root/fuzz/run.sh" "$t" "$seconds" "$build"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
