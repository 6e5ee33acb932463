#!/bin/bash
# Runs one fuzz target for a bounded time; exits non-zero on any crash, leak, timeout or
# sanitizer report (libFuzzer's own exit status), leaving the reproducer in build/fuzz/artifacts/.
# Usage: bash fuzz/run.sh <target> <seconds>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
t=${1:?usage: fuzz/run.sh <target> <seconds>}
secs=${2:?usage: fuzz/run.sh <target> <seconds>}
bash "$root/fuzz/build.sh" "$t"
work=$root/build/fuzz/corpus/$t
art=$root/build/fuzz/artifacts/$t
mkdir -p "$work" "$art"
seeds=$root/fuzz/corpus/$t
[ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
exec "$root/build/fuzz/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$art/" -print_final_stats=1 "$work"
