#include "comparison/PointCloud.h"

#include <algorithm>

namespace motionblend {

std::unique_ptr<TPointCloud> BuildPointCloud(const TSkeleton& motion, int centerFrame) {
  auto cloud = std::make_unique<TPointCloud>(static_cast<uint16_t>(centerFrame));
  cloud->PointsPerFrame = motion.JointCount;
  const size_t frameValues = size_t{3} * motion.JointCount;
  cloud->Points.assign(CloudWindow * frameValues, 0.0);
  if (!motion.Animation) return cloud;
  const auto& rows = motion.Animation->FramePositions;
  const int half = CloudWindow / 2;
  // Window frame w is frame centerFrame - 2 + w; frames outside the motion and the missing
  // tail of short rows stay zero, so a cloud never reads beyond what was recorded.
  for (int w = 0; w < CloudWindow; ++w) {
    const long frame = static_cast<long>(centerFrame) - half + w;
    if (frame < 0 || frame >= static_cast<long>(rows.size())) continue;
    const auto& row = rows[static_cast<size_t>(frame)];
    const size_t count = std::min(row.size(), frameValues);
    std::copy_n(row.begin(), count, cloud->Points.begin() + w * frameValues);
  }
  return cloud;
}

}  // namespace motionblend
