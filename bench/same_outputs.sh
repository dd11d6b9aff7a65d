#!/usr/bin/env bash
# Runs "rc" with two builds of the tool on the bundled pairs and on long takes and checks
# that every output is byte for byte the same: subor.txt, grid.bmp, grid.png, RC_Result.bvh
# and the JSON summary (its elapsed time left out). Each run is repeated on 2 cores and on
# all cores, and with the grid kernel forced to the baseline instruction set; every run is
# made with the default blend and with the blend of channels, stored root and no foot
# cleanup.
#   bench/same_outputs.sh OLD_TOOL NEW_TOOL [LONG_FRAMES...]
# LONG_FRAMES default to 5000 and 10000 (frames of each long take; 0 skips them).
set -euo pipefail
cd "$(dirname "$0")/.."
old=$1
new=$2
shift 2
longFrames=("$@")
[ ${#longFrames[@]} -gt 0 ] || longFrames=(5000 10000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
all=$(($(nproc) - 1))

source bench/concatenate.sh

pairs=("data/131_01.bvh data/131_02.bvh" "data/131_02.bvh data/131_01.bvh"
       "data/16_29.bvh data/16_31.bvh" "data/16_35.bvh data/16_46.bvh")
for frames in "${longFrames[@]}"; do
  [ "$frames" -gt 0 ] || continue
  concatenate "$frames" "$work/first$frames.bvh" tests/data/131_01.bvh tests/data/131_02.bvh tests/data/131_03.bvh
  concatenate "$frames" "$work/second$frames.bvh" tests/data/131_02.bvh tests/data/131_03.bvh tests/data/131_01.bvh
  pairs+=("$work/first$frames.bvh $work/second$frames.bvh")
done

# One run: tool, cpus, extra environment, output folder, rc options.
run() {
  local tool=$1 cpus=$2 environment=$3 out=$4
  shift 4
  mkdir -p "$out"
  env $environment taskset -c "$cpus" "$tool" rc "$@" -o "$out" --json --png \
    >"$out/summary.json" 2>"$out/stderr.txt" || echo "exit $?" >>"$out/summary.json"
  sed -i 's/"elapsedSeconds":[^,}]*//' "$out/summary.json"
  # The progress line and the elapsed-time message carry times.
  grep -v -e "Elapsed time" -e "Computing" "$out/stderr.txt" >"$out/messages.txt" || true
  rm "$out/stderr.txt"
}

failures=0
case=0
for pair in "${pairs[@]}"; do
  for options in "" "--search depth-first" "--path bspline --threshold 50" \
                 "--rotations channels --root stored --feet off" \
                 "--search depth-first --rotations channels --root stored --feet off" \
                 "--path bspline --threshold 50 --rotations channels --root stored --feet off"; do
    # Depth-first searches of long takes take minutes: only the optimal search there.
    if [[ $pair == *"$work"* && $options == *--search* ]]; then continue; fi
    if [[ $pair == *"$work"* && $options == *--path* ]]; then continue; fi
    case=$((case + 1))
    # The summary names the output folder: every run writes into the same one.
    rm -rf "$work/out"
    run "$old" "0-$all" "" "$work/out" $pair $options
    mv "$work/out" "$work/old$case"
    for variant in "0-1|" "0-$all|" "0-1|MOTIONBLEND_GRID_KERNEL=baseline" \
                   "0-$all|MOTIONBLEND_GRID_KERNEL=baseline"; do
      cpus=${variant%%|*}
      environment=${variant#*|}
      rm -rf "$work/out"
      run "$new" "$cpus" "$environment" "$work/out" $pair $options
      if diff -r "$work/old$case" "$work/out" >/dev/null; then
        echo "same: $(basename ${pair% *}) $(basename ${pair#* }) $options [cpus $cpus $environment]"
      else
        echo "DIFFERENT: $pair $options [cpus $cpus $environment]"
        diff -rq "$work/old$case" "$work/out" || true
        failures=$((failures + 1))
      fi
    done
    rm -rf "$work/old$case"
  done
done
echo "$failures different"
[ "$failures" -eq 0 ]
