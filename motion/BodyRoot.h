#pragma once

#include <cstddef>
#include <vector>

#include "motion/Rotation.h"
#include "motion/Skeleton.h"

namespace motionblend {

// The node that carries a motion's travel, and where its values lie in a frame.
struct TBodyRoot {
  // The node (not owning; it belongs to the motion). Null for a motion without joints.
  const TJoint* Joint = nullptr;
  // Index of its X position value in a frame (then Y and Z), or -1 when it has no position
  // channels (a root that stands at its OFFSET).
  long long PositionValue = -1;
  // Its three rotation values and their order; Rotation.Joint is null without rotation
  // channels.
  TRotationSlot Rotation;
  // The frame values of the nodes above it (a stand-in root fixed in the world), in frame
  // order. Empty when it is the motion's ROOT.
  std::vector<size_t> AncestorValues;
};

// The body's own root of one or two motions of one hierarchy: the top-most node with position
// channels whose values, or whose ancestors' values, change over the frames of either motion.
// Several exporters write a stand-in ROOT that never moves, with the motion on a six-channel
// child ("Hips"); the child is the body root then. The ROOT itself when no node qualifies (a
// motion that never moves, or a root without position channels).
TBodyRoot BodyRootOf(const TSkeleton& first, const TSkeleton* second = nullptr);

}  // namespace motionblend
