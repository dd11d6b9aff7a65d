#!/usr/bin/env bash
# Runs "motionblend rc" on two long motions (5,000 frames each by default) built by
# concatenating real clips (by default 131_01, 131_02 and 131_03, in two different orders),
# and reports the elapsed time, the peak memory and the search's call count.
#   bench/long_rc.sh [FRAMES] [extra rc options...]
# FIRST_ORDER and SECOND_ORDER (blank-separated BVH files of one skeleton) choose the clips;
# WRAP runs the tool under another command (for example WRAP="perf record -o perf.data --").
# The user and system times tell the work done when other programs share the cores.
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-5000}
shift || true
tool=${MOTIONBLEND:-build/release/app/motionblend}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source bench/concatenate.sh
concatenate "$frames" "$work/first.bvh" ${FIRST_ORDER:-tests/data/131_01.bvh tests/data/131_02.bvh tests/data/131_03.bvh}
concatenate "$frames" "$work/second.bvh" ${SECOND_ORDER:-tests/data/131_02.bvh tests/data/131_03.bvh tests/data/131_01.bvh}

${WRAP:-} /usr/bin/time -v "$tool" rc "$work/first.bvh" "$work/second.bvh" -o "$work/out" "$@" \
  2>"$work/time.txt" || status=$?
grep -E "Elapsed \(wall|Maximum resident|User time|System time" "$work/time.txt"
grep -vE "^\s" "$work/time.txt" | grep -v "chyba je v skeletone" | head -5 || true
exit "${status:-0}"
