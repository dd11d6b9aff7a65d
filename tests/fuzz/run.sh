#!/usr/bin/env bash
# Builds the libFuzzer targets with the "fuzz" preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS seconds (default 60) on a copy of its
# seed corpus:
#   tests/fuzz/run.sh [SECONDS] [reader|import|pipeline|all]
# "reader" fuzzes the BVH reader (corpus tests/fuzz/corpus/), "import" the import of other
# exporters' files (corpus tests/fuzz/corpus/ and tests/data/import/), "pipeline" the whole
# headless pipeline from two motions to the written results (corpus
# tests/fuzz/pipeline_corpus/); "all" (the default) runs the three, one after the other. Exits non-zero on any crash, hang,
# leak, broken invariant or sanitizer report; the input that caused it is kept in
# build/fuzz/artifacts/.
set -euo pipefail

seconds="${1:-60}"
which="${2:-all}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

case "$which" in
  reader) targets=(bvh_reader_fuzzer) ;;
  import) targets=(bvh_import_fuzzer) ;;
  pipeline) targets=(pipeline_fuzzer) ;;
  all) targets=(bvh_reader_fuzzer bvh_import_fuzzer pipeline_fuzzer) ;;
  *) echo "usage: tests/fuzz/run.sh [SECONDS] [reader|import|pipeline|all]" >&2; exit 2 ;;
esac

# Any sanitizer report ends the run with an error, whatever the build recovers from; the
# caller's own options come after these and may add to them.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
artifacts="$root/build/fuzz/artifacts"
mkdir -p "$artifacts"

for target in "${targets[@]}"; do
  if [ "$target" = bvh_reader_fuzzer ]; then
    corpus=tests/fuzz/corpus
    # A seed is a few frames of a real file (about 6 KB); 16 KB leaves room to grow.
    maxLen=16384
  elif [ "$target" = bvh_import_fuzzer ]; then
    mkdir -p "$work/import-seeds"
    cp tests/fuzz/corpus/* tests/data/import/*.bvh "$work/import-seeds/"
    corpus="$work/import-seeds"
    maxLen=16384
  else
    corpus=tests/fuzz/pipeline_corpus
    # Two motions of up to 4 joints and 60 frames take about 3 KB of input.
    maxLen=4096
  fi
  cp -r "$corpus" "$work/$target"
  echo "fuzzing $target for $seconds s" >&2
  status=0
  "$root/build/fuzz/tests/fuzz/$target" "$work/$target" \
    -max_total_time="$seconds" -max_len="$maxLen" -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/$target-" -print_final_stats=1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$target found a problem (exit status $status); inputs are in $artifacts" >&2
    exit "$status"
  fi
  echo "$target: no problem found in $seconds s"
done
