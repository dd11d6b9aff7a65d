#pragma once

#include <string>
#include <vector>

#include "motion/BvhImport.h"

namespace motionblend {

// Reading a skeleton and its animation from the files of other tools (FBX, glTF, COLLADA and
// the other formats assimp reads) into the tool's own BVH dialect, so that every command
// works on them as on a BVH file.
//
// The skeleton is the part of the file's node hierarchy that the animation moves: the
// deepest node above every animated node becomes the ROOT, animated nodes and the nodes
// between them become JOINTs, and the nodes below them that hold no mesh become End Sites.
// The transforms above the root (an FBX file's axis and unit conversion, an armature
// object's placement) and every pivot are folded into the joints, so that each joint's world
// position is the file's own. The animation is sampled at its frame rate (an FBX file's
// frame rate; for formats that store key times only, such as glTF, the smallest step between
// two keys), between keys linearly (rotations spherically). Each joint's rotation is written
// in the order "Zrotation Xrotation Yrotation", its translation as its OFFSET, or as six
// channels when the animation moves it away from its place in frame 0.

struct TSceneImportOptions {
  // The name of the animation (an FBX take, a glTF animation) to read; empty for the first.
  // Defaults to empty.
  std::string Take;
  // Scale and up axis, applied as for a BVH file (--scale, --up).
  TImportOptions Import;
};

// What was read, beside the BVH conversion's own report.
struct TSceneImportReport {
  // The name of the animation read, and of every animation of the file in file order.
  std::string Take;
  std::vector<std::string> Takes;
};

// True when the file's extension is one assimp reads, other than ".bvh" (which the tool reads
// itself): ".fbx", ".glb", ".gltf", ".dae" and more.
bool IsSceneFileName(const std::string& fileName);

// Reads the file with assimp and returns its skeleton and animation as BVH text in the tool's
// dialect (ImportBvhText's output). Throws TMessageError with a message for a file assimp
// cannot read, a file without animation, a take that is not there, an animation that moves
// no node, and a motion beyond the tool's frame and joint limits.
std::string ImportSceneFile(const std::string& fileName, const TSceneImportOptions& options = {},
                            TImportReport* report = nullptr,
                            TSceneImportReport* sceneReport = nullptr);

}  // namespace motionblend
