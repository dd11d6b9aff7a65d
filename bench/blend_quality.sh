#!/usr/bin/env bash
# Reports the quality figures of blends of the bundled pairs, with the root as a path and on
# the first motion's path (--root path|first), with and without the foot cleanup (--feet
# lock|off), on both path types: the result's foot skate against its two sources', and its fast
# steps (frame steps in which some joint moves faster than 15 figure heights per second)
# against theirs. The B-spline path samples as many frames as the discrete path pairs, so
# that both play at the speed of their sources.
#   bench/blend_quality.sh [extra rc options...]   (for example --rotations slerp)
# DATA names the folder of the clips (default: tests/data and data).
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${MOTIONBLEND:-build/release/app/motionblend}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clip() {
  for folder in ${DATA:-tests/data data}; do
    if [[ -f $folder/$1.bvh ]]; then
      echo "$folder/$1.bvh"
      return
    fi
  done
  echo "missing clip $1" >&2
  exit 1
}

# first second threshold
pairs=("131_01 131_02 70" "131_01 131_03 70" "16_35 16_29 40" "16_29 16_31 35")
printf '%-18s %-9s %-8s %-6s %-26s %s\n' pair path root feet "skate first/second/result" \
  "fast steps first/second/result"
for entry in "${pairs[@]}"; do
  read -r first second threshold <<<"$entry"
  for root in path first; do
    frames=$("$tool" rc "$(clip "$first")" "$(clip "$second")" --threshold "$threshold" --root "$root" \
      -o "$work" --json "$@" 2>/dev/null | sed -E 's/.*"result":\{"file":"[^"]*","frames":([0-9]+).*/\1/')
    for path in discrete bspline; do
      for feet in off lock; do
        line=$("$tool" rc "$(clip "$first")" "$(clip "$second")" --threshold "$threshold" --root "$root" \
          --path "$path" --frames "$((frames - 1))" --feet "$feet" -o "$work" "$@" 2>/dev/null |
          grep '^quality:')
        skate=$(sed -E 's/quality: foot skate ([^H]*) H\/s.*/\1/' <<<"$line" | tr -d ' ')
        fast=$(sed -E 's/.*fast steps ([0-9 \/]*) \(.*/\1/' <<<"$line" | tr -d ' ')
        printf '%-18s %-9s %-8s %-6s %-26s %s\n' "$first x $second" "$path" "$root" \
          "$feet" "$skate" "$fast"
      done
    done
  done
done
