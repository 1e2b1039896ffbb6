#!/usr/bin/env bash
# Demo of the modules on speech: three synthetic speakers (espeak-ng) say
# different sentences that share one phrase at nearly the same time. Each
# recording becomes a sequence of per-frame spectral band energies; somri2
# finds the most alike segment pairs of the first two recordings, somri3
# the most alike triple of all three. The found segments are printed next
# to where the shared phrase really is, and drawn into a PNG.
#
#   bash examples/demo.sh [BUILD_DIR]      (what `make demo` runs)
#
# Needs the Octave modules in BUILD_DIR/octave (`make` builds them),
# espeak-ng, sox and octave-cli. Writes into examples/out/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_arg=${1:-build}
case "$build_arg" in
  /*) build=$build_arg ;;
  *) build=$root/$build_arg ;;
esac
mexdir=$build/octave
if [ ! -f "$mexdir/somri2.mex" ]; then
  echo "demo: $mexdir/somri2.mex not found; build first (make)" >&2
  exit 1
fi
for tool in espeak-ng sox soxi octave-cli; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "demo: $tool not found; install it (bash scripts/deps.sh)" >&2
    exit 1
  fi
done

out=$root/examples/out
work=$out/audio
rm -rf "$work"
mkdir -p "$work"

rate=16000
gap=0.25          # pause between the parts of a recording, seconds
shared="the quick brown fox jumps over the lazy dog"

# Recording r: voice options, sentence before and after the shared phrase,
# and the shift (seconds) of its shared phrase against recording 1's.
voices=("-v en-us -s 150 -p 40" "-v en-us+m3 -s 170 -p 70" "-v en-us+m7 -s 140 -p 55")
before=("good morning, here is the weather report for the northern region"
        "hello everyone, welcome back to our evening sports programme"
        "in other news, the city council met again on tuesday night")
after=("rain is expected later in the afternoon"
       "our next guest is a famous tennis player"
       "the meeting ended without any decision")
shift_s=(0 0.10 -0.08)

# Speaks text with the given voice into a 16 kHz mono file without leading
# or trailing silence.
speak() {  # voice-options text outfile
  local raw=$work/raw.wav
  # shellcheck disable=SC2086
  espeak-ng $1 -w "$raw" "$2"
  sx "$raw" -r $rate -c 1 -b 16 "$3" silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse
  rm -f "$raw"
}
dur() { soxi -D "$1"; }
# No dither and repeatable choices: the same recordings on every run.
sx() { sox -D -R "$@"; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

sx -n -r $rate -c 1 -b 16 "$work/gap.wav" trim 0 $gap

echo "+ Synthesising three recordings with espeak-ng"
truth=$out/shared_phrase.txt
: > "$truth"
for r in 0 1 2; do
  n=$((r + 1))
  speak "${voices[$r]}" "${before[$r]}" "$work/a$n.wav"
  speak "${voices[$r]}" "$shared" "$work/s$n.wav"
  speak "${voices[$r]}" "${after[$r]}" "$work/b$n.wav"
  if [ $r -eq 0 ]; then
    target=$(dur "$work/a1.wav")
  else
    # Stretch the sentence before the shared phrase so that the phrase
    # starts shift seconds after recording 1's.
    target=$(calc "$(dur "$work/a1.wav") + ${shift_s[$r]}")
    factor=$(calc "$(dur "$work/a$n.wav") / $target")
    sx "$work/a$n.wav" "$work/a${n}t.wav" tempo -s "$factor"
    mv "$work/a${n}t.wav" "$work/a$n.wav"
  fi
  sx "$work/a$n.wav" "$work/gap.wav" "$work/s$n.wav" "$work/gap.wav" "$work/b$n.wav" "$work/rec$n.wav"
  # Where the shared phrase really is, from the measured durations.
  start=$(calc "$(dur "$work/a$n.wav") + $gap")
  end=$(calc "$start + $(dur "$work/s$n.wav")")
  echo "rec$n $start $end ${voices[$r]}" >> "$truth"
done

# The modules compare sequences of equal length: pad the shorter
# recordings with silence at the end.
max=0
for n in 1 2 3; do
  s=$(soxi -s "$work/rec$n.wav"); [ "$s" -gt "$max" ] && max=$s
done
for n in 1 2 3; do
  s=$(soxi -s "$work/rec$n.wav")
  if [ "$s" -lt "$max" ]; then
    sx "$work/rec$n.wav" "$work/recp.wav" pad 0 "$((max - s))s"
    mv "$work/recp.wav" "$work/rec$n.wav"
  fi
done
echo "  recordings: $work/rec1.wav rec2.wav rec3.wav ($(calc "$max / $rate") s each)"

octave-cli --norc --no-history --no-window-system --eval \
  "addpath('$mexdir'); addpath('$root/examples'); somriDemo('$work', '$truth', '$out');"
