#!/usr/bin/env bash
# glTF written by "motionblend export" and by "rc"/"li --format" passes the Khronos glTF
# validator without error or warning, and is read by three.js's GLTFLoader (in node, three
# from npm) and by Blender's glTF importer (headless), and every node's world position at
# several frames equals an independent reading of the BVH within 1e-5 of the figure's height:
# three.js's BVHLoader, and a few lines of forward kinematics in the Blender script. Frame
# counts and rates are checked too.
#
#   gltf_readers_test.sh MOTIONBLEND DATA_DIR WORK_DIR NODE_CACHE
#
# NODE_CACHE is the folder of the build tree where install_three.sh installed three and the
# validator.
set -euo pipefail
exe=$1
data=$2
work=$3
cache=$4
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
cd "$work"

"$exe" export "$data/16_35.bvh" walk.glb >/dev/null
"$exe" export "$data/16_35.bvh" walk.gltf --scale 0.0254 >/dev/null
# Mixed rotation orders (Z X Y and Z Y X joints).
"$exe" export "$data/131_01.bvh" dance.glb >/dev/null
# A blend result, written by the blend itself.
"$exe" li "$data/16_35.bvh" "$data/16_29.bvh" --rotations channels --feet off -o li \
  --format glb >/dev/null
# Position channels on inner joints and a root without them (three.js reads those channels
# as added to the OFFSET, the tool as replacing it: only Blender's check, whose reading
# follows the tool's, takes this file).
"$exe" export "$data/channels/mixed_channels.bvh" channels.gltf >/dev/null

# The Khronos validator finds nothing to say about the files.
cp "$here/validate_gltf.mjs" "$cache/"
node "$cache/validate_gltf.mjs" walk.glb walk.gltf dance.glb li/LI_Result.glb channels.gltf

# Node resolves "three" from the script's own folder.
cp "$here/three_check.mjs" "$cache/"
node "$cache/three_check.mjs" 1e-5 \
  "$data/16_35.bvh" walk.glb 1 \
  "$data/16_35.bvh" walk.gltf 0.0254 \
  "$data/131_01.bvh" dance.glb 1 \
  li/LI_Result.bvh li/LI_Result.glb 1

blender -b --factory-startup --python-exit-code 1 --python "$here/blender_gltf_check.py" -- 1e-5 \
  "$data/16_35.bvh" walk.glb 1 \
  "$data/16_35.bvh" walk.gltf 0.0254 \
  "$data/131_01.bvh" dance.glb 1 \
  li/LI_Result.bvh li/LI_Result.glb 1 \
  "$data/channels/mixed_channels.bvh" channels.gltf 1 2>&1 |
  grep -E "positions|error|Error|frames|keys|no bone" || { echo "Blender printed no result"; exit 1; }
