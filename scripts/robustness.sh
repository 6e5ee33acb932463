#!/usr/bin/env bash
# Fuzzing in CI: builds every fuzz target (fuzz/targets/*.cpp, fuzz/build.sh) and runs each for a
# bounded time (NAXO_FUZZ_SECONDS, 60 by default) on its committed corpus plus fresh mutations
# (fuzz/run.sh). Any crash, hang or sanitizer report fails the run. The committed regression
# inputs of a target (tests/fixtures/regress/<target>-*) are replayed first. A found input goes
# into tests/fixtures/regress/ under that name, so that the test suite replays it too.
# Last line: "fuzz: N passed, M failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${NAXO_FUZZ_SECONDS:-60}
out=$root/build/fuzz
targets=()
for f in "$root"/fuzz/targets/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
passed=0
failed=0
total_execs=0
total_new=0
mkdir -p "$out"
for t in "${targets[@]}"; do
  log=$out/$t.log
  if ! bash "$root/fuzz/build.sh" "$t" >"$log" 2>&1; then
    tail -20 "$log"
    echo "$t: does not build"
    failed=$((failed + 1))
    continue
  fi
  regress=()
  for f in "$root"/tests/fixtures/regress/"$t"-*; do [ -f "$f" ] && regress+=("$f"); done
  if [ ${#regress[@]} -gt 0 ] && ! "$out/$t" -timeout=10 "${regress[@]}" >"$out/$t.regress.log" 2>&1; then
    grep -E -m1 -A15 'ERROR|runtime error|deadly signal' "$out/$t.regress.log" || tail -20 "$out/$t.regress.log"
    echo "$t: a committed regression input fails"
    failed=$((failed + 1))
    continue
  fi
  work=$out/corpus/$t
  before=$( (ls "$work" 2>/dev/null; ls "$root/fuzz/corpus/$t" 2>/dev/null) | sort -u | wc -l)
  if bash "$root/fuzz/run.sh" "$t" "$seconds" >"$log" 2>&1; then
    status=passed
    passed=$((passed + 1))
  else
    status=FAILED
    failed=$((failed + 1))
    grep -E -m1 -A20 'ERROR|runtime error|deadly signal|ALARM' "$log" || tail -20 "$log"
    ls "$out/artifacts/$t" 2>/dev/null | sed "s|^|  artifact: $out/artifacts/$t/|"
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  after=$(ls "$work" 2>/dev/null | wc -l)
  new=$((after > before ? after - before : 0))
  total_execs=$((total_execs + ${execs:-0}))
  total_new=$((total_new + new))
  echo "$t: ${execs:-0} executions in ${seconds} s, $new new inputs, $status"
done
echo "fuzz: $total_execs executions, $total_new new inputs in all"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
