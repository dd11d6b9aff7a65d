#!/usr/bin/env bash
# Installs the Debian packages motionblend needs to build and test, when any is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev
  libeigen3-dev libcli11-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev libopenblas-dev
  qt6-base-dev libgl-dev libglu1-mesa-dev libgl1-mesa-dri xvfb xauth xdotool
  libassimp-dev pybind11-dev python3-dev python3-numpy blender
  python3-distributed
)
# The glTF tests read the files with three.js in node (three comes from npm at test time); a
# machine without node gets Debian's.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then packages+=(nodejs npm); fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends \
    "${missing[@]}"
fi
