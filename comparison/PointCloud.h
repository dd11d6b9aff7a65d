#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "motion/Skeleton.h"

namespace motionblend {

// Number of frames in one point cloud: the window c - 2 ... c + 2 around centre frame c.
inline constexpr uint8_t CloudWindow = 5;

// The joint positions of a motion over a window of CloudWindow consecutive frames.
class TPointCloud {
 public:
  explicit TPointCloud(uint16_t centerFrame) : CenterFrame(centerFrame) {}

  // Index of the frame the window is centred on.
  uint16_t CenterFrame = 0;
  // Points per window frame: the JointCount of the motion the cloud was taken from.
  uint8_t PointsPerFrame = 0;
  // x, y, z per point, window frame by window frame: window frame w, joint k at
  // 3 * (w * PointsPerFrame + k). Length CloudWindow * PointsPerFrame * 3.
  std::vector<double> Points;
};

// A new cloud centred on centerFrame, copied from the motion's recorded FramePositions.
// The centre must satisfy 2 <= centerFrame <= last frame index - 2 and the five rows must
// have been recorded; rows that are shorter than 3 x JointCount give zeros.
std::unique_ptr<TPointCloud> BuildPointCloud(const TSkeleton& motion, int centerFrame);

}  // namespace motionblend

namespace motionblend {

// Per ROOT and JOINT node (file order): whether its recorded position is the same in every
// recorded frame of both motions, as a stand-in root fixed at the origin is. Such nodes say
// nothing about how alike two poses are, yet the floor-plane shift of the alignment moves
// them off their place, so they are left out of the clouds. All false when every node would
// be left out or a motion holds no recorded row.
std::vector<bool> FixedJoints(const TSkeleton& first, const TSkeleton& second);

// A stand-in for `motion` in the comparison: the same frame count, its recorded rows without
// the nodes marked in `leaveOut`, and JointCount the number of nodes kept. Holds no
// hierarchy and no frame values. Null when no node is left out.
std::unique_ptr<TSkeleton> CloudMotion(const TSkeleton& motion, const std::vector<bool>& leaveOut);

}  // namespace motionblend
