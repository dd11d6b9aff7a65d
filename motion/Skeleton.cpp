/*
 * Builds the joint tree, keeps the per-frame capture rows, blends frames and copies whole motions.
 * The tree's channel counts fix the layout of a frame: the counting walk here and the one in
 * RotationSlots visit nodes in the same order, so a value index means the same in both. Blending
 * works on flat value lists and needs that layout only as a mask of rotation angles. Capture rows
 * and their stored flags are two parallel lists that grow on demand, and the recorded check reads
 * both.
 */
#include "motion/Skeleton.h"

#include <algorithm>
#include <cmath>

#include "motion/Errors.h"
#include "motion/Rotation.h"

namespace motionblend {

std::unique_ptr<TJoint> TJoint::CreateRoot(std::string name) {
  auto joint = std::make_unique<TJoint>();
  joint->IsRoot = true;
  joint->Name = std::move(name);
  joint->ChannelCount = 6;
  return joint;
}

std::unique_ptr<TJoint> TJoint::CreateJoint(std::string name, TJoint* parent) {
  auto joint = std::make_unique<TJoint>();
  joint->Name = std::move(name);
  joint->Parent = parent;
  joint->ChannelCount = 3;
  return joint;
}

// The channel count must be reset after CreateJoint, which gives the node 3.
std::unique_ptr<TJoint> TJoint::CreateEndSite(std::string name, TJoint* parent) {
  auto joint = CreateJoint(std::move(name), parent);
  joint->IsEndSite = true;
  joint->ChannelCount = 0;
  return joint;
}

// Sets only the downward link; the child's Parent must already point here. The returned pointer
// survives later growth of Children, since the vector moves the owning pointers and not the nodes.
TJoint* TJoint::AddChild(std::unique_ptr<TJoint> child) {
  Children.push_back(std::move(child));
  return Children.back().get();
}

void TAnimation::EnsureRow(size_t frame, size_t length) {
  if (FramePositions.size() <= frame) FramePositions.resize(frame + 1);
  if (RowsStored.size() <= frame) RowsStored.resize(frame + 1, 0);
  if (FramePositions[frame].size() != length) {
    FramePositions[frame].assign(length, 0.0);
    RowsStored[frame] = 0;
  }
}

// A row longer than positions keeps its length and its old tail, so IsRowStored still fails for
// the shorter length.
void TAnimation::StoreRow(size_t frame, const std::vector<double>& positions) {
  if (FramePositions.size() <= frame) FramePositions.resize(frame + 1);
  if (RowsStored.size() <= frame) RowsStored.resize(frame + 1, 0);
  std::vector<double>& row = FramePositions[frame];
  if (row.size() < positions.size()) row.resize(positions.size(), 0.0);
  std::copy(positions.begin(), positions.end(), row.begin());
  RowsStored[frame] = 1;
}

bool TAnimation::IsRowStored(size_t frame, size_t length) const {
  return frame < FramePositions.size() && FramePositions[frame].size() == length &&
         frame < RowsStored.size() && RowsStored[frame] != 0;
}

bool TAnimation::IsRecorded(size_t length) const {
  const size_t frames = Frames.size();
  if (frames == 0 || FramePositions.size() < frames) return false;
  // Stops before the last row, whose length alone is tested below; a motion of one frame therefore
  // needs no stored row.
  for (size_t frame = 0; frame + 1 < frames; ++frame) {
    if (!IsRowStored(frame, length)) return false;
  }
  return FramePositions[frames - 1].size() == length;
}

namespace {

size_t ChannelsBelow(const TJoint& joint) {
  size_t count = joint.IsEndSite ? 0 : joint.ChannelCount;
  for (const auto& child : joint.Children) count += ChannelsBelow(*child);
  return count;
}

}  // namespace

size_t TSkeleton::ValueCount() const { return Root ? ChannelsBelow(*Root) : 0; }

// A six-channel root with one three-channel joint gives 0 0 0 1 1 1 1 1 1.
std::vector<uint8_t> TSkeleton::RotationChannels() const {
  std::vector<uint8_t> channels(ValueCount(), 0);
  for (const TRotationSlot& slot : RotationSlots(*this)) {
    std::fill_n(channels.begin() + static_cast<std::ptrdiff_t>(slot.Value), 3, 1);
  }
  return channels;
}

size_t TSkeleton::RootPositionCount() const { return Root && Root->ChannelCount == 6 ? 3 : 0; }

// The length of a decides the result, and surplus values of b are ignored.
TFrame TFrame::CreateBlend(const TFrame& a, const TFrame& b, double w) {
  const size_t count = a.Values.size();
  if (b.Values.size() < count) {
    // A caller error; refused rather than reading past the end of b.
    throw TMessageError("Cannot blend a frame of " + std::to_string(count) +
                        " values with a frame of " + std::to_string(b.Values.size()) + " values");
  }
  TFrame blend;
  blend.Values.resize(count);
  const double keep = 1 - w;
  for (size_t i = 0; i < count; ++i) blend.Values[i] = keep * a.Values[i] + w * b.Values[i];
  return blend;
}

TFrame TFrame::CreateBlend(const TFrame& a, const TFrame& b, double w,
                           const std::vector<uint8_t>& rotationChannels) {
  // The plain blend comes first: it rejects a b that is too short, which makes the indexing of b
  // below valid, and it fills every value the loop skips.
  TFrame blend = CreateBlend(a, b, w);
  const double keep = 1 - w;
  const size_t angles = std::min(blend.Values.size(), rotationChannels.size());
  for (size_t i = 0; i < angles; ++i) {
    if (rotationChannels[i] == 0) continue;
    const double difference = b.Values[i] - a.Values[i];
    // Only a pair more than half a turn apart changes; NaN and infinities compare false
    // or are left alone, so they blend as plain numbers.
    if (!(std::abs(difference) > 180) || !std::isfinite(difference)) continue;
    // The fewest whole turns that bring the difference within 180. For a = 170 and b = -170 the
    // difference is -340, so turns = ceil(160 / 360) = 1, moved = 190, and w = 0.5 gives 180 where
    // the plain blend gives 0. A difference of 540 also takes one turn and stays at 180.
    const double turns = std::ceil((std::abs(difference) - 180) / 360);
    const double moved = b.Values[i] - std::copysign(360 * turns, difference);
    blend.Values[i] = keep * a.Values[i] + w * moved;
  }
  return blend;
}

namespace {

// Parent links must lead into the new tree, so each child receives the copy's address, which stays
// fixed when the owning pointer is returned. The pose angles and local translation are not carried
// over and stay zero until the copy is evaluated.
std::unique_ptr<TJoint> CopyJoint(const TJoint& joint, TJoint* parent) {
  auto copy = std::make_unique<TJoint>();
  copy->IsRoot = joint.IsRoot;
  copy->IsEndSite = joint.IsEndSite;
  copy->Name = joint.Name;
  copy->Parent = parent;
  copy->OffsetX = joint.OffsetX;
  copy->OffsetY = joint.OffsetY;
  copy->OffsetZ = joint.OffsetZ;
  copy->ChannelCount = joint.ChannelCount;
  copy->OrderZYX = joint.OrderZYX;
  for (const auto& child : joint.Children) copy->AddChild(CopyJoint(*child, copy.get()));
  return copy;
}

}  // namespace

// CurrentFrame and the captured Positions start at their defaults in the copy.
std::unique_ptr<TSkeleton> CopyMotion(const TSkeleton& motion) {
  auto copy = std::make_unique<TSkeleton>();
  if (motion.Root) copy->Root = CopyJoint(*motion.Root, nullptr);
  copy->Separator = motion.Separator;
  copy->OrderZYX = motion.OrderZYX;
  copy->DepthOffset = motion.DepthOffset;
  copy->JointCount = motion.JointCount;
  copy->FrameTime = motion.FrameTime;
  copy->FrameCount = motion.FrameCount;
  copy->BaseHeight = motion.BaseHeight;
  if (motion.Animation) {
    copy->Animation = std::make_unique<TAnimation>(motion.Animation->SourceName);
    copy->Animation->Frames = motion.Animation->Frames;
    copy->Animation->FramePositions = motion.Animation->FramePositions;
    copy->Animation->SourceFrames = motion.Animation->SourceFrames;
  }
  return copy;
}

}  // namespace motionblend
