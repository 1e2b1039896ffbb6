#!/usr/bin/env bash
# The benchmarks (what `make bench` runs): the bounds and the searches with
# their exhaustive baseline (somri_bench), then the peak memory of a long
# search (somri_bench_memory). Prints the short tables only; pass
# --verbose in BENCH_ARGS for Google Benchmark's own report as well.
#
#   bash bench/run.sh [BUILD_DIR]
#   BENCH_ARGS="--quick" bash bench/run.sh build     # only the n = 2000 searches
#   BENCH_ARGS="--full"  bash bench/run.sh build     # the exhaustive baseline over every candidate
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_arg=${1:-build}
case "$build_arg" in
  /*) build=$build_arg ;;
  *) build=$root/$build_arg ;;
esac
bench=$build/bench/somri_bench
memory=$build/bench/somri_bench_memory
for b in "$bench" "$memory"; do
  if [ ! -x "$b" ]; then
    echo "bench: $b not found; it is built when Google Benchmark is installed" \
         "(libbenchmark-dev; bash scripts/deps.sh), then make build" >&2
    exit 1
  fi
done

cpu=$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //' || true)
echo "somri benchmarks on ${cpu:-an unknown processor}, $(nproc 2>/dev/null || echo '?') logical CPUs;" \
     "one thread; $(date -u '+%Y-%m-%d %H:%M UTC')"
start=$(date +%s)
# The speech workload of the exact search's table: two espeak-ng recordings
# sharing a phrase (installed by scripts/deps.sh); without it those rows are
# left out.
speech=$build/bench/speech_pair.bin
if command -v espeak-ng >/dev/null 2>&1 && /usr/bin/python3 "$root/bench/speech_pair.py" "$speech" 2000; then
  speech_arg="--speech=$speech"
else
  echo "bench: espeak-ng or numpy missing: no speech rows" >&2
  speech_arg=""
fi
# shellcheck disable=SC2086
"$bench" ${BENCH_ARGS:-} $speech_arg
echo
"$memory"
"$memory" exact 8000 60 l1 4
"$memory" exact 8000 60 X2 4
echo
offset=$build/bench/somri_bench_offset
if [ -x "$offset" ]; then
  case " ${BENCH_ARGS:-} " in *" --quick "*) "$offset" --quick ;; *) "$offset" ;; esac
fi
# The index's table: speech recordings (bench/speech_recordings.py), the
# 60-minute pair with BENCH_LONG=1.
index=$build/bench/somri_bench_index
if [ -x "$index" ] && command -v espeak-ng >/dev/null 2>&1; then
  rec=$build/bench/recordings
  mkdir -p "$rec"
  gen() { [ -s "$rec/$1" ] || /usr/bin/python3 "$root/bench/speech_recordings.py" "$rec/$1" "${@:2}"; }
  gen copy.bin 3000 2500 --copy 500 --at 1800 --shift 1500 --seed 1
  gen none.bin 3000 2500 --seed 2
  gen two.bin 12000 12000 --rate 100 --bands 64 --copy 700 --at 5000 --shift 3000 --seed 3
  gen half.bin 6000 6000 --rate 100 --bands 64 --copy 700 --at 5000 --shift 3000 --seed 3
  gen ten.bin 30000 30000 --copy 1500 --at 20000 --shift 7000 --seed 4
  long_arg=""
  if [ "${BENCH_LONG:-0}" = 1 ]; then
    gen sixty.bin 180000 180000 --copy 1500 --at 120000 --shift 50000 --seed 5
    gen sixty-none.bin 180000 180000 --seed 6
    long_arg="--long"
  fi
  echo
  "$index" --dir="$rec" $long_arg
fi
echo "bench: $(( $(date +%s) - start )) s in all"
