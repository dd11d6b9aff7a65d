#!/usr/bin/env bash
# Builds the BVH reader fuzzer with the "fuzz" preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for SECONDS seconds (default 60) on a copy of the
# seed corpus. Exits non-zero on any crash, hang, leak or sanitizer report; the input that
# caused it is kept in build/fuzz/artifacts/.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target bvh_reader_fuzzer

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r tests/fuzz/corpus "$work/corpus"
artifacts="$root/build/fuzz/artifacts"
mkdir -p "$artifacts"

# A seed is a few frames of a real file (about 6 KB); 16 KB leaves room to grow.
status=0
"$root/build/fuzz/tests/fuzz/bvh_reader_fuzzer" "$work/corpus" \
  -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzzer found a problem (exit status $status); inputs are in $artifacts" >&2
  exit "$status"
fi
echo "no problem found in $seconds s"
