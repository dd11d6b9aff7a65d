#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds motionblend and runs every unit test, in an
# optimised build and again under AddressSanitizer and UndefinedBehaviorSanitizer; the
# optimised build also runs the viewer's GUI tests in a virtual X display (xvfb-run, Mesa)
# and builds the Debian package and checks what it holds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
for preset in release asan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" --label-regex unit
  if [[ $preset == release ]]; then
    ctest --test-dir build/release --label-regex gui --output-on-failure
    ctest --test-dir build/release --label-regex package --output-on-failure
  fi
done
