#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds motionblend and runs every unit test and the
# viewer's GUI tests (in a virtual X display: xvfb-run, Mesa), in an optimised build and
# again under AddressSanitizer and UndefinedBehaviorSanitizer; the optimised build also
# builds the Debian package and checks what it holds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
for preset in release asan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" --label-regex unit
  ctest --test-dir "build/$preset" --label-regex gui --output-on-failure
  if [[ $preset == release ]]; then
    ctest --test-dir build/release --label-regex package --output-on-failure
  fi
done
