#!/usr/bin/env bash
# One short fuzz run of one module (see fuzz/CMakeLists.txt).
#   run.sh <fuzzer> <seed corpus dir> <work dir>
# New inputs go to <work dir>/corpus (the seed corpus in the tree is only
# read); a failing input is written to <work dir>/artifacts/.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3
cores=$(nproc 2>/dev/null || echo 2)
default=60
[ "$cores" -lt 4 ] && default=30
secs=${SOMRI_FUZZ_SECONDS:-$default}
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# -timeout: one input running longer is a failure (the decoder keeps every
# search short); -rss_limit_mb: so is one that needs this much memory.
"$fuzzer" -max_total_time="$secs" -timeout=30 -rss_limit_mb=2048 -max_len=4096 \
  -error_exitcode=1 -timeout_exitcode=1 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" 2>"$work/log" || {
  tail -n 80 "$work/log"
  echo "fuzz run failed; inputs in $work/artifacts/:"; ls -l "$work/artifacts/"
  exit 1
}
grep -E "^stat::number_of_executed_units|^Done|cov:" "$work/log" | tail -n 3
