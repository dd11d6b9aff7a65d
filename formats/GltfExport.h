#pragma once

#include <string>

#include "motion/Skeleton.h"

namespace motionblend {

// Writing a motion as glTF 2.0: a skinned skeleton that game engines, three.js and Blender
// read as a skeleton (Blender makes an armature of it), with one animation that holds every
// frame of the motion.
//
// Every node of the hierarchy (ROOT, JOINT and end sites, in file order) becomes a glTF node
// with the node's name, its parent's child; end sites stay as leaf nodes. All of them are the
// skin's joints, skinning one small triangle to the root (glTF readers only make a skeleton
// of a skin). Rotations are written as quaternions, one key per frame at time frame x frame
// time (the Euler order of the BVH channels is not kept: the rotation matrix is); the root's
// position and the position channels of inner joints are translation keys, every other node
// stands at its OFFSET. Lengths are multiplied by Scale; glTF's unit is the metre and its up
// axis Y, as the BVH files the tool reads are. The nodes' own transforms and the skin's bind
// pose are those of frame 0.

struct TGltfExportOptions {
  // Multiplies every length (offsets and positions). glTF readers take lengths as metres:
  // 0.0254 for a motion in inches, 0.01 for centimetres. Positive and finite. Defaults to 1.
  double Scale = 1;
  // true: a binary .glb file; false: a .gltf JSON text with the binary data embedded as a
  // base64 data URI, so that it is one file too. Defaults to true.
  bool Binary = true;
};

// The bytes of the glTF file of motion. Throws TMessageError for a scale that is not a
// positive finite number and for a motion whose values are not finite.
std::string GltfFileBytes(const TSkeleton& motion, const TGltfExportOptions& options);

// True when fileName ends in ".glb" or ".gltf" (any case).
bool IsGltfFileName(const std::string& fileName);

// Writes motion as fileName through TOutputFile (the whole file or nothing): binary for a
// name ending in ".glb", JSON text otherwise; options.Binary is set from the name. Throws as
// GltfFileBytes and as TOutputFile does ("Cannot create file ...").
void SaveGltfFile(const TSkeleton& motion, const std::string& fileName,
                  TGltfExportOptions options = {});

}  // namespace motionblend
