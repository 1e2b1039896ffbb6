#!/usr/bin/env bash
# Installs the Debian packages the project needs: with apt-get when root, with
# sudo otherwise, or else prints the exact command. A quick no-op when
# everything is installed.
set -euo pipefail
pkgs=(
  build-essential cmake make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  clang libclang-rt-14-dev valgrind
  octave liboctave-dev gnuplot-nox
  python3-numpy python3-pybind11 pybind11-dev python3-pytest python3-matplotlib
  python3-pip python3-setuptools python3-wheel python3-venv
  python3-distributed python3-tqdm python3-pandas
  espeak-ng sox ffmpeg
  python3-scipy python3-soundfile python3-av
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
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
