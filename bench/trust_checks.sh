#!/usr/bin/env bash
# Five trust checks of blends of real pairs, measured independently of motionblend's code:
# three.js's BVHLoader reads the inputs and the result, and bench/trust_checks.mjs places the
# joints and measures them. For each development pair (SOURCES.md of the development clips)
# and the bundled pairs 131_01 x 131_03 and 16_35 x 16_29, it blends with the tool's default
# options and with each option set given, and prints one row per pair and set:
#   bench/trust_checks.sh [rc|li] [--json] [--pairs dev|bundled|all] [--only TEXT]
#                         [--no-default] [--keep DIR] [TOOL OPTIONS...] [, TOOL OPTIONS...]...
# for example
#   bench/trust_checks.sh --feet off , --rotations slerp --align --feet lock
#   bench/trust_checks.sh li --rotations slerp
# rc runs "rc FIRST SECOND --json --threshold T": T starts at 35 and rises by 5 until the grid
# has a path (found with the first option set, then kept for the pair's other sets); the
# table's "thr" column says which. li runs "li FIRST SECOND --json". --json prints every figure
# as one JSON object instead of the table; --pairs and --only choose pairs (--only: those whose
# "FIRST x SECOND" holds TEXT); --no-default leaves out the run without options; --keep copies
# every result into DIR.
#
# The checks (H = the mean of the two inputs' figure heights; every clip of a pair, the result
# too, is measured with it):
#   fast    frame steps in which some joint moves faster than 15 H/s relative to the pelvis
#           (Hips); the result's no more than the more popping input's
#   height  figure height (mean over frames of highest minus lowest point) within
#           [0.9 x the lower input's, 1.1 x the higher input's]
#   speed   the pelvis's mean floor (x, z) speed within [0.8 x the slower input's, 1.2 x the
#           faster input's]; not applied to the walk forward x walk back pair (a sanity case)
#   turn    the pelvis's total heading change (unwrapped; heading from the left-right hip
#           joints) within [the less turning input's - 30 deg, the more turning input's + 30 deg]
#   skate   mean horizontal speed of the foot and toe points in contact (within 0.08 H of the
#           clip's ground and slower than 1 H/s); no more than the less skating input's when the
#           tool reports the foot cleanup on, the more skating input's when it reports it off;
#           a result whose feet touch the ground in under half the lower input's share of steps
#           fails
# bench/trust_checks.mjs's header gives the exact definitions.
#
# MOTIONBLEND names the tool (default build/release/app/motionblend); DEV_CLIPS and
# BUNDLED_CLIPS the clip folders (default ../shared/data/bvh/dev and tests/data); JOBS how many
# pairs run at once (default 4); CONTACT_HEIGHT and CONTACT_SPEED the foot contact's limits
# (default 0.08 H and 1 H/s; CONTACT_SPEED=Infinity judges contact by height alone). Needs
# Node.js and npm: three.js is installed on first use into build/bench-node (BENCH_NODE),
# outside the sources.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
three_version=0.188.0
cache=${BENCH_NODE:-$root/build/bench-node}
three=$cache/node_modules/three

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "trust_checks: needs Node.js and npm (Debian: apt-get install nodejs npm)" >&2
  exit 2
fi
if [[ ! -f $three/package.json ]] ||
  ! grep -q "\"version\": \"$three_version\"" "$three/package.json"; then
  mkdir -p "$cache"
  [[ -f $cache/package.json ]] || echo '{ "private": true }' >"$cache/package.json"
  npm install --prefix "$cache" --no-audit --no-fund --silent "three@$three_version" >&2
fi
THREE_DIR=$three exec node "$root/bench/trust_checks.mjs" "$@"
