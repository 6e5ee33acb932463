#!/usr/bin/env bash
# Runs one fuzz target for a bounded time on its committed corpus (fuzz/corpus/<target>/) plus
# fresh mutations, which go to a scratch corpus beside the build, never into the committed one.
# Usage: fuzz/run.sh <target> <seconds> [build-dir]. Exits non-zero when the target crashed; the
# crashing input is left in <build-dir>/artifacts/<target>/. The last line reads
# "<target>: <executions> executions, <n> new inputs, <status>".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=$1
seconds=$2
build=${3:-${NAXO_FUZZ_BUILD:-$root/build/fuzz}}
bin=$build/fuzz/fuzz_$target
[ -x "$bin" ] || { echo "$target: no binary at $bin (run fuzz/build.sh)"; exit 2; }
seeds=$root/fuzz/corpus/$target
scratch=$build/corpus/$target
artifacts=$build/artifacts/$target
log=$build/fuzz-$target.log
mkdir -p "$scratch" "$artifacts" "$seeds"
before=$(find "$scratch" -type f | wc -l)
"$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$scratch" "$seeds" >"$log" 2>&1
rc=$?
after=$(find "$scratch" -type f | wc -l)
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
crashes=$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
if [ $rc -ne 0 ]; then
  grep -E -m1 -A12 'ERROR: |runtime error|deadly signal|ALARM' "$log" || tail -20 "$log"
  echo "$target: ${execs:-0} executions, $((after - before)) new inputs, FAILED (rc $rc; $crashes inputs in $artifacts)"
  exit 1
fi
echo "$target: ${execs:-0} executions, $((after - before)) new inputs, passed"
