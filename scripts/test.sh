#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds motionblend and runs every unit test, in an
# optimised build and again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
for preset in release asan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" --label-regex unit
done
