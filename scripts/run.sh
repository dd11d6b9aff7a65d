#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds motionblend and runs it on the bundled samples.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target motionblend

tool=build/release/app/motionblend
"$tool" info data/*.bvh
