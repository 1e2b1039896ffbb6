#!/usr/bin/env bash
# Installs the Debian packages the project needs: with apt-get when root, with
# sudo otherwise, or else prints the exact command. When everything is
# installed it is one dpkg-query and nothing else.
#
# What needs each: the build (build-essential, cmake, make); the C++ tests
# (libgtest-dev, nlohmann-json3-dev); the benchmarks (libbenchmark-dev); the
# fuzz runs (clang, libclang-rt-14-dev); the Octave modules and suites (octave,
# liboctave-dev; gnuplot-nox for the plotting helper's test); the Python
# extension and package (pybind11-dev, python3-numpy; python3-matplotlib for
# plots, python3-distributed, python3-tqdm and python3-pandas for the corpus
# layer), its tests (python3-pytest; python3-pip, python3-setuptools and
# python3-wheel for the `pip install .` test) and `make lint`
# (python3-flake8); the demo and the bench's speech pairs (espeak-ng, sox); media
# input of the package (python3-soundfile, python3-av, ffmpeg; python3-scipy).
set -euo pipefail
pkgs=(
  build-essential cmake make
  libgtest-dev libbenchmark-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  octave liboctave-dev gnuplot-nox
  python3-numpy pybind11-dev python3-pytest python3-matplotlib
  python3-pip python3-setuptools python3-wheel
  python3-distributed python3-tqdm python3-pandas
  espeak-ng sox ffmpeg
  python3-scipy python3-soundfile python3-av
  python3-flake8
)
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${pkgs[@]}" 2>/dev/null || true)
missing=()
for p in "${pkgs[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
cmd=(apt-get install -y "${missing[@]}")
echo "deps: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  "${cmd[@]}"
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo apt-get update -q
  sudo env DEBIAN_FRONTEND=noninteractive "${cmd[@]}"
else
  echo "deps: missing packages; run as root:" >&2
  echo "  apt-get update && ${cmd[*]}" >&2
  exit 1
fi
