#!/usr/bin/env bash
# Builds the Debian package from a built tree (cpack -G DEB) and checks it: both programs,
# the desktop entry and the icon are in it, every shared library the programs load comes
# from a package it declares, and the packaged command-line tool runs.
# Usage: package_test.sh BUILD_DIR SAMPLE_BVH
set -euo pipefail
build=$1
sample=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" ||
  { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -c "$deb" | awk '{print $NF}' | sort | tee "$out/contents"

for file in ./usr/bin/motionblend ./usr/bin/motionblend-viewer \
  ./usr/share/applications/motionblend-viewer.desktop \
  ./usr/share/icons/hicolor/scalable/apps/motionblend-viewer.svg; do
  grep -qx "$file" "$out/contents" || { echo "missing from the package: $file"; exit 1; }
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
IFS=',' read -ra packages <<<"${depends//, /,}"
dpkg-deb -x "$deb" "$out/root"
# Every library a program names (NEEDED) must belong to a declared package.
for program in "$out/root/usr/bin/motionblend" "$out/root/usr/bin/motionblend-viewer"; do
  for library in $(objdump -p "$program" | awk '/NEEDED/ {print $2}'); do
    # awk reads to the end: leaving early would end ldconfig with SIGPIPE, which pipefail
    # turns into a failure of the whole test whenever ldconfig had more to write.
    path=$(ldconfig -p | awk -v name="$library" '$1 == name && !found {print $NF; found = 1}')
    [[ -n $path ]] || { echo "$library of $program is not installed"; exit 1; }
    owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null || dpkg -S "$path")
    owner=${owner%%:*}
    declared=no
    for package in "${packages[@]}"; do [[ ${package%% *} == "$owner" ]] && declared=yes; done
    [[ $declared == yes ]] ||
      { echo "$library of $(basename "$program") comes from $owner, not declared"; exit 1; }
  done
done
grep -q "qt6-qpa-plugins" <<<"$depends" || { echo "the Qt platform plugins are not declared"; exit 1; }

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$out/root/usr/share/applications/motionblend-viewer.desktop"
fi
"$out/root/usr/bin/motionblend" info "$sample" | grep "frames:" >/dev/null
# The packaged tool blends with the grid kernel chosen for this processor and with the
# baseline x86-64 build forced, and both write the same files.
for kernel in "" baseline; do
  MOTIONBLEND_GRID_KERNEL=$kernel "$out/root/usr/bin/motionblend" rc "$sample" "$sample" \
    -o "$out/rc$kernel" --png --json >"$out/rc$kernel.json"
done
diff -r "$out/rc" "$out/rcbaseline" >/dev/null ||
  { echo "the baseline grid kernel wrote other files"; exit 1; }
echo "package ok"
