#!/usr/bin/env bash
# Foot skate of blends of the development pairs with and without the foot cleanup: for each
# pair the lowest area threshold from 35 % up (in steps of 5) at which a path exists, then the
# result's skate and fast steps against its sources', with --feet lock and with --feet off.
#   bench/foot_plants.sh [extra rc options...]   (default: the tool's own defaults)
# DEV names the folder of the development clips (default ../shared/data/bvh/dev).
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${MOTIONBLEND:-build/release/app/motionblend}
dev=${DEV:-../shared/data/bvh/dev}
[[ -d $dev ]] || dev=/work/shared/data/bvh/dev
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
options=("$@")
[[ ${#options[@]} -gt 0 ]] || options=(--root path)

pairs=("bandai1_walk_normal_001 bandai1_walk-back_happy_001"
  "bandai1_walk_normal_001 bandai1_walk-left_normal_001"
  "bandai1_walk-left_normal_001 bandai1_walk-right_normal_001"
  "xia_angry_01_000 xia_childlike_01_000" "xia_old_01_000 xia_sexy_01_001"
  "xia_depressed_01_000 xia_depressed_13_000" "xia_proud_01_000 xia_sexy_01_001"
  "xia_angry_01_000 xia_old_01_000")
printf '%-52s %-4s %-26s %-12s %s\n' pair "thr" "skate first/second" "lock / off" \
  "fast first/second, lock / off"
for entry in "${pairs[@]}"; do
  read -r first second <<<"$entry"
  a=$dev/$first.bvh b=$dev/$second.bvh
  for threshold in 35 40 45 50 55 60 65 70 75 80 85 90 95 100; do
    "$tool" rc "$a" "$b" --threshold "$threshold" "${options[@]}" --feet off -o "$work" \
      >"$work/off.txt" 2>/dev/null && break
  done
  "$tool" rc "$a" "$b" --threshold "$threshold" "${options[@]}" --feet lock -o "$work" \
    >"$work/lock.txt" 2>/dev/null
  figures() { sed -nE 's/^quality: foot skate (.*) H\/s, fast steps (.*) \(first.*/\1|\2/p' "$1"; }
  IFS='|' read -r skateOff fastOff <<<"$(figures "$work/off.txt")"
  IFS='|' read -r skateLock fastLock <<<"$(figures "$work/lock.txt")"
  read -r s1 _ s2 _ so <<<"$skateOff"
  read -r _ _ _ _ sl <<<"$skateLock"
  read -r f1 _ f2 _ fo <<<"$fastOff"
  read -r _ _ _ _ fl <<<"$fastLock"
  printf '%-52s %-4s %-26s %-12s %s\n' "$first x $second" "$threshold" "$s1 / $s2" "$sl / $so" \
    "$f1 / $f2, $fl / $fo"
done
