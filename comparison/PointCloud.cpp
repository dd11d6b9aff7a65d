/*
 * Turns recorded joint positions into the flat arrays that two motions are compared on. Joints
 * that stand at one place throughout both motions are found first; the marks then steer a reduced
 * copy of each motion, and a window of frames from a motion is copied into a cloud. The reduced
 * copy is itself a skeleton, so the cloud builder takes it like a full motion, reading just its
 * joint count and recorded rows.
 */
#include "comparison/PointCloud.h"

#include <algorithm>

namespace motionblend {

std::unique_ptr<TPointCloud> BuildPointCloud(const TSkeleton& motion, int centerFrame) {
  auto cloud = std::make_unique<TPointCloud>(static_cast<uint16_t>(centerFrame));
  cloud->PointsPerFrame = motion.JointCount;
  // Widened before multiplying. With 20 joints a frame takes 60 values and the cloud 300, and
  // window frame 3 starts at index 180.
  const size_t frameValues = size_t{3} * motion.JointCount;
  cloud->Points.assign(CloudWindow * frameValues, 0.0);
  if (!motion.Animation) return cloud;
  const auto& rows = motion.Animation->FramePositions;
  const int half = CloudWindow / 2;
  // Window frame w is frame centerFrame - 2 + w; frames outside the motion and the missing
  // tail of short rows stay zero, so a cloud never reads beyond what was recorded.
  for (int w = 0; w < CloudWindow; ++w) {
    // Signed, so that centre 1 gives frame -1 for w = 0, which is skipped, instead of wrapping to
    // a huge index.
    const long frame = static_cast<long>(centerFrame) - half + w;
    if (frame < 0 || frame >= static_cast<long>(rows.size())) continue;
    const auto& row = rows[static_cast<size_t>(frame)];
    const size_t count = std::min(row.size(), frameValues);
    std::copy_n(row.begin(), count, cloud->Points.begin() + w * frameValues);
  }
  return cloud;
}

}  // namespace motionblend

namespace motionblend {

namespace {

// Whether joint j of every stored row of the motion lies at `place` (taken from the first
// stored row when still unset).
bool StaysAt(const TAnimation& animation, size_t j, bool& placeSet, double place[3]) {
  const auto& rows = animation.FramePositions;
  for (size_t f = 0; f < rows.size(); ++f) {
    if (f >= animation.RowsStored.size() || !animation.RowsStored[f]) continue;
    const std::vector<double>& row = rows[f];
    if (row.size() < 3 * j + 3) return false;
    // The caller passes the same place for both motions, so the second is held to the position
    // found in the first. The comparison is exact, without a tolerance.
    if (!placeSet) {
      std::copy_n(row.begin() + static_cast<long>(3 * j), 3, place);
      placeSet = true;
    } else if (row[3 * j] != place[0] || row[3 * j + 1] != place[1] || row[3 * j + 2] != place[2]) {
      return false;
    }
  }
  return true;
}

// StaysAt is also true when it finds no stored row to check, so FixedJoints asks this first.
bool HasStoredRow(const TAnimation& animation) {
  for (const uint8_t stored : animation.RowsStored) {
    if (stored) return true;
  }
  return false;
}

}  // namespace

std::vector<bool> FixedJoints(const TSkeleton& first, const TSkeleton& second) {
  const size_t joints = first.JointCount;
  std::vector<bool> fixed(joints, false);
  if (!first.Animation || !second.Animation || second.JointCount != first.JointCount ||
      !HasStoredRow(*first.Animation) || !HasStoredRow(*second.Animation)) {
    return fixed;
  }
  size_t count = 0;
  for (size_t j = 0; j < joints; ++j) {
    bool placeSet = false;
    double place[3] = {0, 0, 0};
    fixed[j] = StaysAt(*first.Animation, j, placeSet, place) &&
               StaysAt(*second.Animation, j, placeSet, place);
    count += fixed[j] ? 1 : 0;
  }
  // Leaving out every joint would give empty clouds, so then none is left out.
  if (count == joints) fixed.assign(joints, false);
  return fixed;
}

std::unique_ptr<TSkeleton> CloudMotion(const TSkeleton& motion, const std::vector<bool>& leaveOut) {
  size_t kept = 0;
  // Joints beyond the end of leaveOut count as kept, here and in the copy loop below.
  for (size_t j = 0; j < motion.JointCount; ++j) kept += j < leaveOut.size() && leaveOut[j] ? 0 : 1;
  if (kept == motion.JointCount) return nullptr;
  auto cloud = std::make_unique<TSkeleton>();
  cloud->JointCount = static_cast<uint8_t>(kept);
  cloud->FrameCount = motion.FrameCount;
  cloud->FrameTime = motion.FrameTime;
  cloud->Animation = std::make_unique<TAnimation>(
      motion.Animation ? motion.Animation->SourceName : std::string());
  if (!motion.Animation) return cloud;
  const TAnimation& source = *motion.Animation;
  TAnimation& target = *cloud->Animation;
  // Gives the copy the same number of frames, each without values.
  target.Frames.resize(source.Frames.size());
  target.RowsStored = source.RowsStored;
  target.FramePositions.resize(source.FramePositions.size());
  for (size_t f = 0; f < source.FramePositions.size(); ++f) {
    const std::vector<double>& row = source.FramePositions[f];
    std::vector<double>& reduced = target.FramePositions[f];
    reduced.reserve(3 * kept);
    // A short row ends the copying at its last complete x, y, z triple.
    for (size_t j = 0; j < motion.JointCount && 3 * j + 2 < row.size(); ++j) {
      if (j < leaveOut.size() && leaveOut[j]) continue;
      reduced.insert(reduced.end(), row.begin() + static_cast<long>(3 * j),
                     row.begin() + static_cast<long>(3 * j + 3));
    }
  }
  return cloud;
}

}  // namespace motionblend
