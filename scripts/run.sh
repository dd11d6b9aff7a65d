#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds motionblend and starts the viewer on two bundled
# sample motions that blend at the window's default settings. Without a display it says so
# and runs the same blend with the command-line tool instead.
set -euo pipefail
cd "$(dirname "$0")/.."

first=data/16_35.bvh
second=data/16_46.bvh

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target motionblend motionblend-viewer

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  echo "Starting the viewer on $first and $second."
  echo "Press \"Creation of pointclouds\", then \"Compute\" or \"Compute LI\"; the results are"
  echo "written to build/release/app/stream/. Escape closes the window."
  exec build/release/app/motionblend-viewer "$first" "$second"
fi

out=build/release/run-output
echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): the viewer cannot open a window."
echo "Running the same registration-curve blend with the command-line tool instead."
build/release/app/motionblend rc "$first" "$second" --search depth-first -o "$out"
echo
echo "Results in $out/: RC_Result.bvh (the blended motion), grid.bmp (the distance grid with"
echo "the path), subor.txt (the grid values)."
