#!/usr/bin/env bash
# Checks that the program runs on a baseline x86-64 processor whatever the build machine:
# only the grid kernel's builds for newer instruction sets hold AVX code, and those builds
# define no symbol outside their own Eigen namespace except their entry points, so that the
# linker can never take one of their copies of shared code for the baseline's.
# Usage: kernel_builds_test.sh BUILD_DIR
set -euo pipefail
build=$1
cd "$build"
# Other tests make and remove folders in the build tree meanwhile; find's complaint about one
# that vanished under it is not this test's concern.
objects=$(find . -name '*.o' -path '*CMakeFiles*' ! -path './tests/*' ! -path './bench/*' \
  2>/dev/null || true)
[[ -n $objects ]] || { echo "no object files under $build"; exit 1; }
failures=0
kernels=0
for object in $objects; do
  name=$(basename "$object")
  if [[ $name == GridKernelX86_64_V*.cpp.o ]]; then
    kernels=$((kernels + 1))
    build_name=${name%.cpp.o}
    build_name=${build_name#GridKernel}
    # Defined symbols that are not the entry points, the renamed Eigen, or the exception
    # personality's reference.
    stray=$(nm -C --defined-only "$object" | awk '$2 ~ /[TWVRDBu]/' |
      grep -v -e "EigenGridKernel$build_name" -e "motionblend::GridKernel$build_name(" \
        -e "motionblend::SearchRow$build_name(" -e "motionblend::WideSearchRow$build_name(" \
        -e "DW.ref.__gxx_personality_v0" || true)
    if [[ -n $stray ]]; then
      echo "$name defines symbols the rest of the program could link to:"
      echo "$stray"
      failures=$((failures + 1))
    fi
  elif objdump -d --no-show-raw-insn "$object" | grep -qE '%[yz]mm'; then
    echo "$name holds AVX instructions, which a baseline processor cannot run"
    failures=$((failures + 1))
  fi
done
if [[ $(uname -m) == x86_64 && $kernels -ne 2 ]]; then
  echo "expected the x86-64-v3 and x86-64-v4 kernel builds, found $kernels"
  failures=$((failures + 1))
fi
echo "$failures problems"
[[ $failures -eq 0 ]]
