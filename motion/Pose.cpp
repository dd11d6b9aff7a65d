#include "motion/Pose.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "motion/BodyRoot.h"
#include "motion/Errors.h"
#include "motion/MotionQuality.h"
#include "motion/WorkerCount.h"

namespace motionblend {

namespace {

constexpr double DegreesToRadians = std::numbers::pi / 180.0;

// Sphere drawn at every joint origin: radius 1, 5 slices, 5 stacks.
constexpr double JointSphereRadius = 1.0;
constexpr int JointSphereSlices = 5;
constexpr int JointSphereStacks = 5;
constexpr float BonePointSize = 3.0f;

// The refusal for a frame or value index the motion does not hold.
[[noreturn]] void ThrowIndexOutOfBounds(long long index) {
  throw TMessageError("List index out of bounds (" + std::to_string(index) + ")");
}

// The matrix stack of one pose walk. Every operation is the same product OpenGL's
// glTranslate / glRotate make (right multiplication of the current matrix), in double
// precision, and is forwarded to the painter when there is one.
class TJointWalk {
 public:
  TJointWalk(const Eigen::Matrix4d& camera, TPosePainter* painter)
      : Current(camera), painter_(painter) {}

  Eigen::Matrix4d Current;

  void PushMatrix() {
    stack_.push_back(Current);
    if (painter_) painter_->PushMatrix();
  }

  void PopMatrix() {
    Current = stack_.back();
    stack_.pop_back();
    if (painter_) painter_->PopMatrix();
  }

  // Current = Current * translate(x, y, z): only the translation column changes.
  void Translate(double x, double y, double z) {
    Current.col(3) += x * Current.col(0) + y * Current.col(1) + z * Current.col(2);
    if (painter_) painter_->Translate(x, y, z);
  }

  // Current = Current * rotate(angle about Z).
  void RotateZ(double angle) {
    if (painter_) painter_->Rotate(angle, 0, 0, 1);
    RotateColumns(angle, 0, 1);
  }

  // Current = Current * rotate(angle about X).
  void RotateX(double angle) {
    if (painter_) painter_->Rotate(angle, 1, 0, 0);
    RotateColumns(angle, 1, 2);
  }

  // Current = Current * rotate(angle about Y).
  void RotateY(double angle) {
    if (painter_) painter_->Rotate(angle, 0, 1, 0);
    RotateColumns(angle, 2, 0);
  }

  void Sphere() {
    if (painter_) painter_->Sphere(JointSphereRadius, JointSphereSlices, JointSphereStacks);
  }

  void Line(double x1, double y1, double z1, double x2, double y2, double z2) {
    if (painter_) painter_->Line(x1, y1, z1, x2, y2, z2);
  }

  void MaterialColor(float red, float green, float blue) {
    if (painter_) painter_->MaterialColor(red, green, blue, 1.0f);
  }

  void PointSize(float size) {
    if (painter_) painter_->PointSize(size);
  }

 private:
  // A rotation about one axis mixes the two other basis columns a and b (in the right
  // handed order a, b): a' = c a + s b, b' = -s a + c b.
  void RotateColumns(double angle, int a, int b) {
    const double radians = angle * DegreesToRadians;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    const Eigen::Vector4d colA = Current.col(a);
    const Eigen::Vector4d colB = Current.col(b);
    Current.col(a) = c * colA + s * colB;
    Current.col(b) = -s * colA + c * colB;
  }

  std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>> stack_;
  TPosePainter* painter_;
};

// The rotation a joint hands to its children's bones: its three angles and its order.
struct TJointRotation {
  double Z = 0, X = 0, Y = 0;
  bool OrderZYX = false;
};

TJointRotation RotationOf(const TJoint& joint) {
  return {joint.RotZ, joint.RotX, joint.RotY, joint.OrderZYX};
}

// Current = Current * Rz * Rx * Ry, or Current * Rz * Ry * Rx for the Z Y X order: the
// order the joint's channel line names, as right multiplications.
void Rotate(TJointWalk& walk, const TJointRotation& rotation) {
  walk.RotateZ(rotation.Z);
  if (rotation.OrderZYX) {
    walk.RotateY(rotation.Y);
    walk.RotateX(rotation.X);
  } else {
    walk.RotateX(rotation.X);
    walk.RotateY(rotation.Y);
  }
}

// Where a node stands relative to its parent's origin: the position values of the pose for
// an inner joint with position channels, its OFFSET otherwise.
Eigen::Vector3d LocalTranslation(const TJoint& joint) {
  if (joint.HasPositionChannels()) return {joint.PosX, joint.PosY, joint.PosZ};
  return {joint.OffsetX, joint.OffsetY, joint.OffsetZ};
}

// The capture state of one DrawPose: the next Positions index, the skip flag and the
// colour of the call.
struct TCapture {
  TSkeleton& Skeleton;
  float Red, Green, Blue;
  int Index = 0;
  bool Skip = false;
  // When set, receives the posed origin of every node (ROOT, JOINT and end site) in file
  // order.
  std::vector<Eigen::Vector3d>* Nodes = nullptr;
};

// Draws joint and its subtree. point is the parent's origin in rest coordinates (the root
// translation for the root) and rotation the parent's rotation (zeros for the root). With a
// capture this is the capturing variant: it draws in the call's colour and stores the posed
// origin of the parent; without one it draws blue (red for "Hips") and captures nothing.
void DrawJoint(TJointWalk& walk, const TJoint& joint, const Eigen::Vector3d& point,
               const TJointRotation& rotation, TCapture* capture) {
  if (capture) {
    walk.MaterialColor(capture->Red, capture->Green, capture->Blue);
  } else if (joint.Name == "Hips") {
    walk.MaterialColor(255, 0, 0);
  } else {
    walk.MaterialColor(0, 0, 255);
  }
  walk.PushMatrix();
  walk.Translate(point.x(), point.y(), point.z());

  if (capture) {
    std::vector<double>& positions = capture->Skeleton.Positions;
    const int length = static_cast<int>(positions.size());
    if (capture->Index < length && !joint.IsRoot && !capture->Skip) {
      positions[capture->Index] = walk.Current(0, 3);
      positions[capture->Index + 1] = walk.Current(1, 3);
      positions[capture->Index + 2] = walk.Current(2, 3) - capture->Skeleton.DepthOffset;
      capture->Index += 3;
    }
    // The node visited right after an end site starts at an origin that has been stored
    // already (by its parent's first child), so it is skipped.
    if (joint.IsEndSite) capture->Skip = true;
    if (capture->Index == length) capture->Skeleton.CaptureComplete = true;
    if (!joint.IsEndSite && capture->Skip) capture->Skip = false;
  }

  walk.Sphere();
  Rotate(walk, rotation);
  walk.Translate(-point.x(), -point.y(), -point.z());
  if (joint.Children.empty()) walk.MaterialColor(255, 255, 0);

  const Eigen::Vector3d end = point + LocalTranslation(joint);
  // The walk now holds the parent's full transform, and end is this node's origin in rest
  // coordinates.
  if (capture && capture->Nodes) {
    capture->Nodes->push_back((walk.Current * end.homogeneous()).head<3>());
  }
  walk.PointSize(BonePointSize);
  walk.Line(point.x(), point.y(), point.z(), end.x(), end.y(), end.z());
  const TJointRotation own = RotationOf(joint);
  for (const auto& child : joint.Children) DrawJoint(walk, *child, end, own, capture);
  walk.PopMatrix();
}

// The frame at index, refused when the motion does not hold it.
const TFrame& FrameAt(const TSkeleton& skeleton, long long index) {
  if (!skeleton.Animation || index < 0 ||
      index >= static_cast<long long>(skeleton.Animation->Frames.size())) {
    ThrowIndexOutOfBounds(index);
  }
  return skeleton.Animation->Frames[static_cast<size_t>(index)];
}

// Evaluates frame frameIndex with capture. storeRow is the FramePositions row that
// receives the positions, or -1 for none. A row shorter than 3 x JointCount is enlarged
// first (zeros), and so is the list of rows when it does not reach storeRow.
void EvaluatePose(TSkeleton& skeleton, long long frameIndex, uint8_t red, uint8_t green,
                  uint8_t blue, long long storeRow, const Eigen::Matrix4d& camera,
                  TPosePainter* painter, std::vector<Eigen::Vector3d>* nodes = nullptr) {
  const TFrame& frame = FrameAt(skeleton, frameIndex);
  const size_t rootPositions = skeleton.RootPositionCount();
  if (frame.Values.size() < rootPositions) {
    ThrowIndexOutOfBounds(static_cast<long long>(frame.Values.size()));
  }
  skeleton.CaptureComplete = false;

  // A root without position channels stands at its OFFSET.
  skeleton.RootX = rootPositions ? frame.Values[0] : 0;
  skeleton.RootY = rootPositions ? frame.Values[1] : 0;
  skeleton.RootZ = rootPositions ? frame.Values[2] : 0;
  if (frameIndex == 0) skeleton.BaseHeight = skeleton.RootY;

  skeleton.ValueCursor = static_cast<uint16_t>(rootPositions);
  if (skeleton.Root) ApplyFrameValues(skeleton, *skeleton.Root, frame);

  const size_t length = 3 * static_cast<size_t>(skeleton.JointCount);
  skeleton.Positions.resize(length);
  TCapture capture{skeleton, static_cast<float>(red), static_cast<float>(green),
                   static_cast<float>(blue)};
  capture.Nodes = nodes;
  TJointWalk walk(camera, painter);
  if (skeleton.Root) {
    DrawJoint(walk, *skeleton.Root,
              {skeleton.RootX, skeleton.RootY - skeleton.BaseHeight, skeleton.RootZ}, {}, &capture);
  }

  if (storeRow < 0) return;
  skeleton.Animation->StoreRow(static_cast<size_t>(storeRow), skeleton.Positions);
}

}  // namespace

Eigen::Matrix4d CameraMatrix(float cameraX, float cameraZ, float viewYaw, float viewPitch) {
  TJointWalk walk(Eigen::Matrix4d::Identity(), nullptr);
  walk.Translate(cameraX, 0, cameraZ);
  walk.RotateY(-viewYaw);
  walk.RotateX(-viewPitch);
  return walk.Current;
}

void ApplyFrameValues(TSkeleton& skeleton, TJoint& joint, const TFrame& frame) {
  if (joint.Children.empty()) return;
  size_t cursor = skeleton.ValueCursor;
  // The root's position values are taken before the distribution starts (RootX ...); an
  // inner joint with six channels takes its own first.
  const size_t taken = joint.HasPositionChannels() ? 6 : 3;
  if (cursor + taken > frame.Values.size()) {
    ThrowIndexOutOfBounds(static_cast<long long>(cursor + taken - 1));
  }
  if (joint.HasPositionChannels()) {
    joint.PosX = frame.Values[cursor];
    joint.PosY = frame.Values[cursor + 1];
    joint.PosZ = frame.Values[cursor + 2];
    cursor += 3;
  }
  joint.RotZ = frame.Values[cursor];
  if (joint.OrderZYX) {
    joint.RotY = frame.Values[cursor + 1];
    joint.RotX = frame.Values[cursor + 2];
  } else {
    joint.RotX = frame.Values[cursor + 1];
    joint.RotY = frame.Values[cursor + 2];
  }
  skeleton.ValueCursor = static_cast<uint16_t>(cursor + 3);
  for (auto& child : joint.Children) ApplyFrameValues(skeleton, *child, frame);
}

void TSkeleton::DrawPose(int frameIndex, uint8_t red, uint8_t green, uint8_t blue, bool noStore,
                         const Eigen::Matrix4d& camera, TPosePainter* painter) {
  const long long storeRow = (noStore || CurrentFrame < 0) ? -1 : CurrentFrame;
  EvaluatePose(*this, frameIndex, red, green, blue, storeRow, camera, painter);
}

void TSkeleton::DrawInterpolatedPose(float position, const Eigen::Matrix4d& camera,
                                     TPosePainter* painter) {
  if (!Animation || Animation->Frames.empty()) ThrowIndexOutOfBounds(0);
  const long long last = static_cast<long long>(Animation->Frames.size()) - 1;
  const double t = position;
  const double whole = std::floor(t);
  const double f = t - whole;
  // Frames k and k + 1 around the position, both the last frame beyond the end and both
  // frame 0 before the start.
  long long k = 0;
  long long next = 0;
  if (whole >= static_cast<double>(last)) {
    k = next = last;
  } else if (whole >= 0) {
    k = static_cast<long long>(whole);
    next = k + 1;
  }
  const TFrame& a = Animation->Frames[static_cast<size_t>(k)];
  const TFrame& b = Animation->Frames[static_cast<size_t>(next)];

  const size_t valueCount = ValueCount();
  if (a.Values.size() < valueCount) ThrowIndexOutOfBounds(static_cast<long long>(a.Values.size()));
  if (b.Values.size() < valueCount) ThrowIndexOutOfBounds(static_cast<long long>(b.Values.size()));

  TFrame blended;
  blended.Values.resize(valueCount);
  for (size_t i = 0; i < valueCount; ++i) {
    blended.Values[i] = (1 - f) * a.Values[i] + f * b.Values[i];
  }
  const size_t rootPositions = RootPositionCount();
  RootX = rootPositions ? blended.Values[0] : 0;
  RootY = rootPositions ? blended.Values[1] : 0;
  RootZ = rootPositions ? blended.Values[2] : 0;
  if (t == 0) BaseHeight = RootY;

  ValueCursor = static_cast<uint16_t>(rootPositions);
  if (!Root) return;
  ApplyFrameValues(*this, *Root, blended);
  TJointWalk walk(camera, painter);
  DrawJoint(walk, *Root, {RootX, RootY - BaseHeight, RootZ}, {}, nullptr);
}

namespace {

// Where one node's pose values lie in a frame, as ApplyFrameValues distributes them: a node
// with children takes its three position values (an inner joint with six channels) and its
// three rotation values in channel order; a node without children takes none and keeps
// the values it holds.
struct TNodeValues {
  const TJoint* Joint = nullptr;
  int Position = -1;  // first position value, or -1
  int Rotation = -1;  // the Z value, then X and Y (or Y and X for the Z Y X order); or -1
};

// The nodes in file order with their value places; `cursor` ends at the number of values a
// frame must hold.
void PlanNodeValues(const TJoint& joint, size_t& cursor, std::vector<TNodeValues>& plan) {
  TNodeValues node{&joint};
  if (!joint.Children.empty()) {
    if (joint.HasPositionChannels()) {
      node.Position = static_cast<int>(cursor);
      cursor += 3;
    }
    node.Rotation = static_cast<int>(cursor);
    cursor += 3;
  }
  plan.push_back(node);
  for (const auto& child : joint.Children) PlanNodeValues(*child, cursor, plan);
}

// The rotation a node hands to its children's bones, from the frame's values; a node that
// takes none has no children to hand one to.
TJointRotation RotationIn(const TNodeValues& node, const double* values) {
  if (node.Rotation < 0) return {};
  const double* r = values + node.Rotation;
  const bool zyx = node.Joint->OrderZYX;
  return {r[0], zyx ? r[2] : r[1], zyx ? r[1] : r[2], zyx};
}

// What a capture walk stores besides the node origins: the joints' captured positions,
// as DrawJoint's capture stores them into Positions.
struct TWalkCapture {
  double* Positions = nullptr;
  int Length = 0;
  double DepthOffset = 0;
  int Index = 0;
  bool Skip = false;
};

// The walk of DrawJoint's capture, step for step, reading the pose from the frame's values
// instead of the joints. Either output may be null.
void WalkNodes(const std::vector<TNodeValues>& plan, size_t& index, const double* values,
               const Eigen::Vector3d& point, const TJointRotation& rotation, TJointWalk& walk,
               TWalkCapture* capture, std::vector<Eigen::Vector3d>* nodes) {
  const TNodeValues& node = plan[index++];
  const TJoint& joint = *node.Joint;
  walk.PushMatrix();
  walk.Translate(point.x(), point.y(), point.z());
  if (capture) {
    if (capture->Index < capture->Length && !joint.IsRoot && !capture->Skip) {
      capture->Positions[capture->Index] = walk.Current(0, 3);
      capture->Positions[capture->Index + 1] = walk.Current(1, 3);
      capture->Positions[capture->Index + 2] = walk.Current(2, 3) - capture->DepthOffset;
      capture->Index += 3;
    }
    if (joint.IsEndSite) capture->Skip = true;
    if (!joint.IsEndSite && capture->Skip) capture->Skip = false;
  }
  Rotate(walk, rotation);
  walk.Translate(-point.x(), -point.y(), -point.z());
  const Eigen::Vector3d local =
      node.Position >= 0 ? Eigen::Vector3d(values[node.Position], values[node.Position + 1],
                                           values[node.Position + 2])
                         : LocalTranslation(joint);
  const Eigen::Vector3d end = point + local;
  if (nodes) nodes->push_back((walk.Current * end.homogeneous()).head<3>());
  const TJointRotation own = RotationIn(node, values);
  for (size_t c = 0; c < joint.Children.size(); ++c) {
    WalkNodes(plan, index, values, end, own, walk, capture, nodes);
  }
  walk.PopMatrix();
}

// The pose walk of one motion's frames without posing the motion: every frame's walk reads
// only the hierarchy and that frame's values, so frames can be walked on any thread.
class TFrameWalker {
 public:
  explicit TFrameWalker(const TSkeleton& motion)
      : motion_(motion), rootPositions_(motion.RootPositionCount()) {
    size_t needed = rootPositions_;
    if (motion.Root) PlanNodeValues(*motion.Root, needed, plan_);
    needed_ = needed;
    const std::vector<TFrame>* frames = motion.Animation ? &motion.Animation->Frames : nullptr;
    // Heights are taken less the root's height in frame 0, as the drawing walk does.
    if (frames && !frames->empty() && rootPositions_ && (*frames)[0].Values.size() >= 2) {
      baseHeight_ = (*frames)[0].Values[1];
    }
  }

  // Whether the motion has a hierarchy and every frame holds the values the walk reads.
  bool FramesFit() const {
    if (!motion_.Root || !motion_.Animation) return false;
    for (const TFrame& frame : motion_.Animation->Frames) {
      if (frame.Values.size() < needed_) return false;
    }
    return true;
  }

  size_t NodeCount() const { return plan_.size(); }

  // Walks frame f (FramesFit must hold) from `camera`.
  void Walk(size_t f, const Eigen::Matrix4d& camera, TJointWalk& walk, TWalkCapture* capture,
            std::vector<Eigen::Vector3d>* nodes) const {
    const double* values = motion_.Animation->Frames[f].Values.data();
    const Eigen::Vector3d root =
        rootPositions_ ? Eigen::Vector3d(values[0], values[1] - baseHeight_, values[2])
                       : Eigen::Vector3d(0, 0.0 - baseHeight_, 0);
    walk.Current = camera;
    size_t index = 0;
    WalkNodes(plan_, index, values, root, {}, walk, capture, nodes);
  }

 private:
  const TSkeleton& motion_;
  const size_t rootPositions_;
  std::vector<TNodeValues> plan_;
  size_t needed_ = 0;
  double baseHeight_ = 0;
};

// Frames per piece of work when a motion's frames are walked on several threads.
constexpr size_t FramesPerWalkPiece = 256;

}  // namespace

void RecordFramePositions(TSkeleton& motion, bool keepLastRowEmpty) {
  if (!motion.Animation) return;
  const Eigen::Matrix4d camera = CameraMatrix(0, StartupCameraZ, 0, 0);
  motion.DepthOffset = StartupCameraZ;
  const size_t frameCount = motion.Animation->Frames.size();
  const size_t length = 3 * static_cast<size_t>(motion.JointCount);
  motion.Animation->FramePositions.resize(frameCount);
  for (auto& row : motion.Animation->FramePositions) row.assign(length, 0.0);
  motion.Animation->RowsStored.assign(frameCount, 0);

  const size_t recorded = (keepLastRowEmpty && frameCount > 0) ? frameCount - 1 : frameCount;
  const auto record = [&](size_t frame) {
    motion.CurrentFrame = static_cast<int32_t>(frame);
    EvaluatePose(motion, static_cast<long long>(frame), 0, 0, 255, static_cast<long long>(frame),
                 camera, nullptr);
  };
  const TFrameWalker walker(motion);
  if (!walker.FramesFit()) {
    // Frame by frame: a frame too short is refused where the walk meets it.
    for (size_t frame = 0; frame < recorded; ++frame) record(frame);
    motion.CurrentFrame = 0;
    return;
  }
  // The rows are walked on the CPUs the process may use, without posing the motion, with
  // the same arithmetic as the posing walk; the first and the last recorded frame are then
  // posed, which leaves the motion's pose state as recording every frame in turn does.
  ForEachPiece(recorded, FramesPerWalkPiece, [&](size_t from, size_t to) {
    TJointWalk walk(camera, nullptr);
    for (size_t frame = from; frame < to; ++frame) {
      TWalkCapture capture{motion.Animation->FramePositions[frame].data(), static_cast<int>(length),
                           StartupCameraZ};
      walker.Walk(frame, camera, walk, &capture, nullptr);
      motion.Animation->RowsStored[frame] = 1;
    }
  });
  if (recorded > 0) record(0);
  if (recorded > 1) record(recorded - 1);
  motion.CurrentFrame = 0;
}

void RecordPairPositions(TSkeleton& first, TSkeleton& second) {
  std::exception_ptr secondFailure;
  std::thread secondPass([&] {
    try {
      RecordFramePositions(second, true);
    } catch (...) {
      secondFailure = std::current_exception();
    }
  });
  try {
    RecordFramePositions(first, false);
  } catch (...) {
    secondPass.join();
    throw;
  }
  secondPass.join();
  if (secondFailure) std::rethrow_exception(secondFailure);
}

void EvaluateNodePositions(TSkeleton& motion, long long frameIndex,
                           std::vector<Eigen::Vector3d>& nodes) {
  nodes.clear();
  EvaluatePose(motion, frameIndex, 0, 0, 0, -1, Eigen::Matrix4d::Identity(), nullptr, &nodes);
}

std::vector<std::vector<Eigen::Vector3d>> NodePositionsOf(const TSkeleton& motion) {
  std::vector<std::vector<Eigen::Vector3d>> positions;
  if (!motion.Animation) return positions;
  const size_t frameCount = motion.Animation->Frames.size();
  positions.resize(frameCount);
  if (!motion.Root || frameCount == 0) return positions;
  const TFrameWalker walker(motion);
  if (!walker.FramesFit()) {
    // A frame too short is refused as the drawing walk refuses it, at the first such frame
    // (on a copy, which that walk poses).
    const std::unique_ptr<TSkeleton> probe = CopyMotion(motion);
    std::vector<Eigen::Vector3d> nodes;
    for (size_t f = 0; f < frameCount; ++f) {
      EvaluateNodePositions(*probe, static_cast<long long>(f), nodes);
    }
    ThrowIndexOutOfBounds(static_cast<long long>(frameCount));
  }
  // The rows are allocated here, so that the workers do not wait on the allocator's locks.
  for (std::vector<Eigen::Vector3d>& row : positions) row.reserve(walker.NodeCount());
  ForEachPiece(frameCount, FramesPerWalkPiece, [&](size_t from, size_t to) {
    TJointWalk walk(Eigen::Matrix4d::Identity(), nullptr);
    for (size_t f = from; f < to; ++f) {
      walker.Walk(f, Eigen::Matrix4d::Identity(), walk, nullptr, &positions[f]);
    }
  });
  return positions;
}

int BodyRootJoint(const TSkeleton& motion) {
  const TJoint* body = BodyRootOf(motion).Joint;
  int joint = 0;
  bool found = false;
  const std::function<void(const TJoint&)> walk = [&](const TJoint& node) {
    if (found || node.IsEndSite) return;
    if (&node == body) {
      found = true;
      return;
    }
    ++joint;
    for (const auto& child : node.Children) walk(*child);
  };
  if (motion.Root) walk(*motion.Root);
  return found ? joint : 0;
}

}  // namespace motionblend
