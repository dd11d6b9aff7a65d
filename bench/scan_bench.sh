#!/usr/bin/env bash
# The library scan's speed against the single-pair grid's, on 1, 2 and all cores, and its
# memory: a library of CLIPS clips of 1,000 frames tiled from the bundled 131 takes.
#   bench/scan_bench.sh [BUILD_FOLDER] [CLIPS]
# Prints cells per second for each run and the scan's peak memory (GNU time's maximum
# resident size). Not a test: the figures depend on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
clips=${2:-200}
exe=$build/app/motionblend
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

# Clip k is frames 37k ... 37k + 999 of the three takes played one after the other.
/usr/bin/python3 - "$work" "$clips" tests/data/131_01.bvh tests/data/131_02.bvh \
  tests/data/131_03.bvh <<'PY'
import sys
work, count, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
header, frames = None, []
for name in files:
    text = open(name, newline="").read().replace("\r\n", "\n")
    head, motion = text.split("MOTION\n", 1)
    lines = motion.split("\n")
    header = header or head
    frames += [line for line in lines[2:] if line.strip()]
with open(f"{work}/clips.txt", "w") as listing:
    for k in range(count):
        start = (37 * k) % (len(frames) - 1000)
        name = f"{work}/clip{k:04d}.bvh"
        with open(name, "w") as out:
            out.write(header + "MOTION\nFrames: 1000\nFrame Time: 0.0083333\n")
            out.write("\n".join(frames[start:start + 1000]) + "\n")
        listing.write(name + "\n")
PY

cells_per_pair=$((1000 * 1000))
# scan CORES THREADS CLIPS SHARD [SCAN OPTIONS]: pairs of the first CLIPS clips, on cores
# 0 ... CORES - 1.
scan() {
  head -n "$3" "$work/clips.txt" >"$work/list.txt"
  local start end pairs
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$work/rss.txt" taskset -c "0-$(($1 - 1))" \
    "$exe" scan --list "$work/list.txt" --threads "$2" --shard "$4" --no-progress "${@:5}" \
    >"$work/out.jsonl" 2>/dev/null
  end=$(date +%s.%N)
  pairs=$(wc -l <"$work/out.jsonl")
  /usr/bin/python3 -c "import sys; p, s, e, r = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]); \
print(f'scan  cores {sys.argv[5]:>3}: {p} pairs of {sys.argv[6]} clips in {e - s:.1f} s, \
{p * $cells_per_pair / (e - s) / 1e6:.0f} M cells/s, peak memory {r / 1024:.0f} MiB {sys.argv[7]}')" \
    "$pairs" "$start" "$end" "$(cat "$work/rss.txt")" "$1" "$3" "${*:5}"
}
# The single-pair grid: the grid benchmark's 2,000 x 2,000 grid on the same cores.
grid() {
  taskset -c "0-$(($1 - 1))" "$build/bench/DistanceGridBench" --benchmark_filter='BM_FastGrid/2000' \
    --benchmark_format=csv 2>/dev/null | /usr/bin/python3 -c "
import csv, sys
rows = [r for r in csv.reader(sys.stdin) if r and r[0].startswith('BM_FastGrid/2000')]
ms = float(rows[0][2])
print(f'grid  cores {sys.argv[1]:>3}: 2000 x 2000 grid in {ms:.0f} ms, {4e6 / ms / 1e3:.0f} M cells/s')
" "$1"
}

for c in 1 2 "$cores"; do grid "$c"; done
scan 1 1 "${SCAN_ONE:-12}" 0/1
scan 2 2 "${SCAN_TWO:-16}" 0/1
scan "$cores" "$cores" "$clips" "${SCAN_SHARD:-0/4}"
scan "$cores" "$cores" "$clips" "${SCAN_SHARD:-0/4}" --memory 512
