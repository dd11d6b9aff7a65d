#!/usr/bin/env bash
# FBX and glTF files that Blender writes (an armature it builds, turned and moved as an object,
# animated in rotation and root position) are read by "motionblend import", and every joint and
# end site of every frame stands where Blender puts it, within 1e-5 of the figure's height;
# frame count and rate are kept. Then the imported motions blend and export like any BVH file.
#
#   scene_import_test.sh MOTIONBLEND WORK_DIR
set -euo pipefail
exe=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3

rm -rf "$work"
mkdir -p "$work"
cd "$work"

blender -b --factory-startup --python-exit-code 1 --python "$here/blender_scene_files.py" -- \
  "$work" >blender.log 2>&1 || { cat blender.log; exit 1; }

# Blender's FBX files hold centimetres (its unit scale 100); its leaf bones become end sites.
"$exe" import walker.fbx fbx.bvh
"$python" "$here/scene_import_check.py" 1e-5 walker.json fbx.bvh 100 --tails
# The take by name; --scale as for BVH files.
"$exe" import walker.glb glb.bvh --take Walk --scale 100
"$python" "$here/scene_import_check.py" 1e-5 walker.json glb.bvh 100

# A take the file does not hold is refused with the names it does hold, and nothing is written.
if "$exe" import walker.glb missing.bvh --take Run 2>error.txt; then
  echo "a missing take was read"
  exit 1
fi
grep -qx "motionblend: walker.glb: The file holds no animation named 'Run'; it holds 'Walk'" error.txt
[[ ! -e missing.bvh ]]

# The imported motions blend and export like any other.
"$exe" li fbx.bvh glb.bvh --rotations channels --feet off -o li >/dev/null
"$exe" export walker.fbx walker_again.glb >/dev/null
"$exe" import walker_again.glb again.bvh >/dev/null
"$python" "$here/scene_import_check.py" 1e-5 walker.json again.bvh 100 --tails

# A public file (tests/data/formats/SOURCES.md): unnamed skin joints, one of which the
# animation leaves still, and key times in seconds.
"$exe" import "$here/../data/formats/SimpleSkin.gltf" simple_skin.bvh >/dev/null
"$python" "$here/simple_skin_check.py" "$here/../data/formats/SimpleSkin.gltf" simple_skin.bvh
