#!/usr/bin/env bash
# Configures and builds the clang fuzzing directory (see fuzz/CMakeLists.txt).
#   build.sh <source dir> <build dir> <clang++> <module>...
set -euo pipefail
src=$1 dir=$2 cxx=$3
shift 3
targets=()
for m in "$@"; do targets+=(--target "fuzz_$m"); done
cmake -S "$src" -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSOMRI_FUZZ=ON -DSOMRI_OCTAVE=OFF -DSOMRI_PYTHON=OFF -DSOMRI_BENCH=OFF -DSOMRI_MATLAB=OFF \
  > "$dir.cmake.log" 2>&1 || { cat "$dir.cmake.log"; exit 1; }
cmake --build "$dir" -j"$(nproc 2>/dev/null || echo 2)" "${targets[@]}"
