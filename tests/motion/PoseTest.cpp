#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "motion/Errors.h"
#include "motion/Pose.h"
#include "motion/Skeleton.h"

namespace motionblend {
namespace {

using test::DataFile;
using test::ForwardKinematics;
using test::Near;
using test::ReadReference;
using test::ReferenceBaseHeight;
using test::TReferenceMotion;

constexpr double Tolerance = 1e-9;

// A small figure with two branches, so that the node after an end site is met:
//   Hips (root, offset 1, 2, 3)
//     Spine (0, 10, 0) -> Head (0, 5, 0) -> HeadEnd (0, 3, 0)
//     LeftLeg (2, 0, 0) -> LeftFoot (0, -8, 0) -> LeftFootEnd (0, 0, 2)
// Five ROOT and JOINT nodes: 18 values per frame.
std::unique_ptr<TSkeleton> MakeFigure(std::vector<std::vector<double>> frames) {
  auto skeleton = std::make_unique<TSkeleton>();
  skeleton->Root = TJoint::CreateRoot("Hips");
  TJoint* hips = skeleton->Root.get();
  hips->OffsetX = 1;
  hips->OffsetY = 2;
  hips->OffsetZ = 3;
  auto add = [](TJoint* parent, const std::string& name, double x, double y, double z) {
    TJoint* joint = parent->AddChild(TJoint::CreateJoint(name, parent));
    joint->OffsetX = x;
    joint->OffsetY = y;
    joint->OffsetZ = z;
    return joint;
  };
  auto end = [](TJoint* parent, double x, double y, double z) {
    TJoint* joint = parent->AddChild(TJoint::CreateEndSite(parent->Name + "End", parent));
    joint->OffsetX = x;
    joint->OffsetY = y;
    joint->OffsetZ = z;
  };
  end(add(add(hips, "Spine", 0, 10, 0), "Head", 0, 5, 0), 0, 3, 0);
  end(add(add(hips, "LeftLeg", 2, 0, 0), "LeftFoot", 0, -8, 0), 0, 0, 2);
  skeleton->JointCount = 5;
  skeleton->Animation = std::make_unique<TAnimation>("figure");
  for (auto& values : frames) skeleton->Animation->Frames.push_back(TFrame{std::move(values)});
  skeleton->FrameCount = static_cast<uint16_t>(skeleton->Animation->Frames.size());
  skeleton->Animation->FramePositions.resize(skeleton->Animation->Frames.size());
  skeleton->Animation->FramePositions[0].assign(15, 0.0);
  return skeleton;
}

std::vector<double> ZeroFrame(double x, double y, double z) {
  std::vector<double> values(18, 0.0);
  values[0] = x;
  values[1] = y;
  values[2] = z;
  return values;
}

Eigen::Vector3d Point(const std::vector<double>& positions, int node) {
  return {positions[3 * node], positions[3 * node + 1], positions[3 * node + 2]};
}

void ExpectPoint(const std::vector<double>& positions, int node, const Eigen::Vector3d& expected) {
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_TRUE(Near(positions[3 * node + axis], expected[axis], Tolerance))
        << "node " << node << " axis " << axis;
  }
}

TEST(PoseTest, RestPoseStoresEveryJointOriginOnceInFileOrder) {
  // Root translation (1, 2, 3) at frame 0: the height 2 is cancelled by BaseHeight.
  auto figure = MakeFigure({ZeroFrame(1, 2, 3)});
  figure->DrawPose(0, 0, 0, 255, true, Eigen::Matrix4d::Identity());

  EXPECT_EQ(figure->BaseHeight, 2);
  EXPECT_TRUE(figure->CaptureComplete);
  ASSERT_EQ(figure->Positions.size(), 15u);
  const Eigen::Vector3d hips(1 + 1, 0 + 2, 3 + 3);
  ExpectPoint(figure->Positions, 0, hips);
  ExpectPoint(figure->Positions, 1, hips + Eigen::Vector3d(0, 10, 0));  // Spine
  ExpectPoint(figure->Positions, 2, hips + Eigen::Vector3d(0, 15, 0));  // Head
  ExpectPoint(figure->Positions, 3, hips + Eigen::Vector3d(2, 0, 0));   // LeftLeg
  ExpectPoint(figure->Positions, 4, hips + Eigen::Vector3d(2, -8, 0));  // LeftFoot
}

TEST(PoseTest, TwentyThreeJointsGiveSixtyNineValues) {
  // A root with two chains of 11 joints, each ending in an end site.
  auto skeleton = std::make_unique<TSkeleton>();
  skeleton->Root = TJoint::CreateRoot("Root");
  skeleton->Root->OffsetY = 4;
  for (int chain = 0; chain < 2; ++chain) {
    TJoint* parent = skeleton->Root.get();
    for (int i = 0; i < 11; ++i) {
      TJoint* joint = parent->AddChild(TJoint::CreateJoint("J", parent));
      joint->OffsetX = chain == 0 ? 1 : -1;
      parent = joint;
    }
    parent->AddChild(TJoint::CreateEndSite("JEnd", parent));
  }
  skeleton->JointCount = 23;
  skeleton->Animation = std::make_unique<TAnimation>("chains");
  skeleton->Animation->Frames.push_back(TFrame{std::vector<double>(72, 0.0)});
  skeleton->Animation->Frames[0].Values[0] = 7;

  skeleton->DrawPose(0, 255, 0, 0, true, Eigen::Matrix4d::Identity());
  ASSERT_EQ(skeleton->Positions.size(), 69u);
  EXPECT_TRUE(skeleton->CaptureComplete);
  ExpectPoint(skeleton->Positions, 0, {7, 4, 0});    // root translation plus root offset
  ExpectPoint(skeleton->Positions, 1, {8, 4, 0});    // first inner joint of the file
  ExpectPoint(skeleton->Positions, 11, {18, 4, 0});  // last joint of the first chain
  ExpectPoint(skeleton->Positions, 12, {6, 4, 0});   // first joint of the second chain
  ExpectPoint(skeleton->Positions, 22, {-4, 4, 0});
}

TEST(PoseTest, ParentRotationTurnsTheChildBone) {
  // Hips rotated 90 degrees about Z: Spine (offset 0, 10, 0) ends at (-10, 0, 0) from Hips.
  std::vector<double> values = ZeroFrame(0, 0, 0);
  values[3] = 90;
  auto figure = MakeFigure({values});
  figure->DrawPose(0, 0, 0, 255, true, Eigen::Matrix4d::Identity());
  const Eigen::Vector3d offset = Point(figure->Positions, 1) - Point(figure->Positions, 0);
  EXPECT_TRUE(offset.isApprox(Eigen::Vector3d(-10, 0, 0), 1e-12)) << offset.transpose();
}

TEST(PoseTest, RotationValuesArePlacedByAxis) {
  struct TCase {
    bool orderZYX;
    double rotZ, rotX, rotY;
  };
  // Stored values 10, 20, 30 for the root.
  for (const TCase& c : {TCase{false, 10, 20, 30}, TCase{true, 10, 30, 20}}) {
    std::vector<double> values = ZeroFrame(0, 0, 0);
    values[3] = 10;
    values[4] = 20;
    values[5] = 30;
    auto figure = MakeFigure({values});
    figure->Root->OrderZYX = c.orderZYX;
    figure->ValueCursor = 3;
    ApplyFrameValues(*figure, *figure->Root, figure->Animation->Frames[0]);
    EXPECT_EQ(figure->Root->RotZ, c.rotZ) << c.orderZYX;
    EXPECT_EQ(figure->Root->RotX, c.rotX) << c.orderZYX;
    EXPECT_EQ(figure->Root->RotY, c.rotY) << c.orderZYX;
    EXPECT_EQ(figure->ValueCursor, 18);
  }
}

TEST(PoseTest, StoringWritesOnlyTheCurrentFrameRow) {
  auto figure = MakeFigure({ZeroFrame(0, 0, 0), ZeroFrame(5, 0, 0), ZeroFrame(9, 0, 0)});
  figure->Animation->FramePositions[2] = {42.0};  // too short: enlarged before the copy
  const auto before = figure->Animation->FramePositions;

  figure->CurrentFrame = 1;
  figure->DrawPose(1, 0, 0, 255, true, Eigen::Matrix4d::Identity());
  EXPECT_EQ(figure->Animation->FramePositions, before);

  figure->CurrentFrame = 2;
  figure->DrawPose(2, 0, 0, 255, false, Eigen::Matrix4d::Identity());
  EXPECT_EQ(figure->Animation->FramePositions[0], before[0]);
  EXPECT_EQ(figure->Animation->FramePositions[1], before[1]);
  EXPECT_EQ(figure->Animation->FramePositions[2], figure->Positions);
  EXPECT_EQ(figure->Positions[0], 10);  // frame 2's root x plus the root offset
}

// "Recorded" is decided by the rows a drawing stored, not by their length: a row a recording
// step created holds zeros and does not count, except the last row, which the pass leaves
// as zeros for the motion it records second.
TEST(PoseTest, RecordedMeansEveryRowButTheLastStoredByADrawing) {
  constexpr size_t Length = 15;
  struct TCase {
    const char* what;
    std::vector<int> stored;   // rows drawn with storing on
    std::vector<int> created;  // rows only created (zeros)
    bool recorded;
  };
  const TCase cases[] = {
      {"every row stored", {0, 1, 2}, {}, true},
      {"the last row only created", {0, 1}, {2}, true},
      {"an inner row only created", {0, 2}, {1}, false},
      {"the last row missing", {0, 1}, {}, false},
      {"nothing recorded", {}, {}, false},
  };
  for (const TCase& c : cases) {
    auto figure = MakeFigure({ZeroFrame(0, 0, 0), ZeroFrame(5, 0, 0), ZeroFrame(9, 0, 0)});
    for (int row : c.created) figure->Animation->EnsureRow(static_cast<size_t>(row), Length);
    for (int row : c.stored) {
      figure->CurrentFrame = row;
      figure->DrawPose(row, 0, 0, 255, false, Eigen::Matrix4d::Identity());
    }
    EXPECT_EQ(figure->Animation->IsRecorded(Length), c.recorded) << c.what;
    for (int row : c.created) {
      EXPECT_FALSE(figure->Animation->IsRowStored(static_cast<size_t>(row), Length)) << c.what;
    }
    for (int row : c.stored) {
      EXPECT_TRUE(figure->Animation->IsRowStored(static_cast<size_t>(row), Length)) << c.what;
    }
  }
  // A row of another length is made anew: zeros, no longer stored.
  auto figure = MakeFigure({ZeroFrame(0, 0, 0)});
  figure->DrawPose(0, 0, 0, 255, false, Eigen::Matrix4d::Identity());
  EXPECT_TRUE(figure->Animation->IsRowStored(0, Length));
  figure->Animation->EnsureRow(0, Length);
  EXPECT_TRUE(figure->Animation->IsRowStored(0, Length));
  figure->Animation->EnsureRow(0, 3);
  EXPECT_FALSE(figure->Animation->IsRowStored(0, 3));
  EXPECT_EQ(figure->Animation->FramePositions[0], std::vector<double>(3, 0.0));
}

TEST(PoseTest, InterpolatedPoseBlendsNeighboursAndCapturesNothing) {
  auto figure = MakeFigure({ZeroFrame(0, 4, 0), ZeroFrame(10, 8, 0), ZeroFrame(30, 0, 0)});
  figure->DrawPose(0, 0, 0, 255, true, Eigen::Matrix4d::Identity());
  const std::vector<double> captured = figure->Positions;
  figure->BaseHeight = 99;

  struct TCase {
    float position;
    double rootX, rootY;
  };
  for (const TCase& c :
       {TCase{0.5f, 5, 6}, TCase{1.25f, 15, 6}, TCase{2.5f, 30, 0}, TCase{-0.5f, 0, 4}}) {
    figure->CaptureComplete = false;
    figure->DrawInterpolatedPose(c.position, Eigen::Matrix4d::Identity());
    EXPECT_EQ(figure->RootX, c.rootX) << c.position;
    EXPECT_EQ(figure->RootY, c.rootY) << c.position;
    EXPECT_EQ(figure->Positions, captured);
    EXPECT_FALSE(figure->CaptureComplete);
  }
  EXPECT_EQ(figure->BaseHeight, 99);  // only position 0 sets it
  figure->DrawInterpolatedPose(0.0f, Eigen::Matrix4d::Identity());
  EXPECT_EQ(figure->BaseHeight, 4);
}

TEST(PoseTest, MissingFramesAndValuesAreRefused) {
  struct TCase {
    int16_t frame;
    size_t valueCount;
    std::string message;
  };
  const TCase cases[] = {
      {3, 18, "List index out of bounds (3)"},
      {-1, 18, "List index out of bounds (-1)"},
      {0, 2, "List index out of bounds (2)"},
      {0, 10, "List index out of bounds (11)"},
  };
  for (const TCase& c : cases) {
    std::vector<double> values = ZeroFrame(0, 0, 0);
    values.resize(c.valueCount);
    auto figure = MakeFigure({values});
    try {
      figure->DrawPose(c.frame, 0, 0, 255, false, Eigen::Matrix4d::Identity());
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const TMessageError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// Replays the forwarded operations on its own matrix stack (Eigen's affine transforms) and
// records the origin at every sphere, the colours and the stack depth.
class TReplayPainter : public TPosePainter {
 public:
  explicit TReplayPainter(const Eigen::Matrix4d& camera) { current_.matrix() = camera; }

  std::vector<Eigen::Vector3d> Spheres;
  std::vector<Eigen::Vector4f> Colors;
  int Depth = 0;
  int MaxDepth = 0;
  int Lines = 0;

  void PushMatrix() override {
    stack_.push_back(current_);
    MaxDepth = std::max(MaxDepth, ++Depth);
  }
  void PopMatrix() override {
    current_ = stack_.back();
    stack_.pop_back();
    --Depth;
  }
  void Translate(double x, double y, double z) override {
    current_ = current_ * Eigen::Translation3d(x, y, z);
  }
  void Rotate(double angle, double x, double y, double z) override {
    current_ =
        current_ * Eigen::AngleAxisd(angle * std::numbers::pi / 180, Eigen::Vector3d(x, y, z));
  }
  void Sphere(double radius, int slices, int stacks) override {
    EXPECT_EQ(radius, 1.0);
    EXPECT_EQ(slices, 5);
    EXPECT_EQ(stacks, 5);
    Spheres.push_back(current_.translation());
  }
  void Line(double, double, double, double, double, double) override { ++Lines; }
  void MaterialColor(float red, float green, float blue, float alpha) override {
    Colors.emplace_back(red, green, blue, alpha);
  }
  void PointSize(float size) override { EXPECT_EQ(size, 3.0f); }

 private:
  Eigen::Affine3d current_;
  std::vector<Eigen::Affine3d, Eigen::aligned_allocator<Eigen::Affine3d>> stack_;
};

TEST(PoseTest, ForwardedTransformsReproduceTheCapturedPositions) {
  std::vector<double> values = ZeroFrame(3, 7, -2);
  for (size_t i = 3; i < values.size(); ++i) values[i] = 11.0 * static_cast<double>(i) - 95;
  auto figure = MakeFigure({values});
  figure->DepthOffset = -50;
  const Eigen::Matrix4d camera = CameraMatrix(5, -50, 30, 10);
  TReplayPainter painter(camera);
  figure->DrawPose(0, 0, 255, 0, true, camera, &painter);

  // Seven nodes are visited; the root's own visit and the visit after HeadEnd capture
  // nothing, the others capture their parent's origin.
  ASSERT_EQ(painter.Spheres.size(), 7u);
  EXPECT_EQ(painter.Depth, 0);
  EXPECT_EQ(painter.MaxDepth, 4);
  EXPECT_EQ(painter.Lines, 7);
  const int capturingVisits[] = {1, 2, 3, 5, 6};
  for (int node = 0; node < 5; ++node) {
    Eigen::Vector3d expected = painter.Spheres[capturingVisits[node]];
    expected.z() -= figure->DepthOffset;
    ExpectPoint(figure->Positions, node, expected);
  }
  EXPECT_TRUE(painter.Spheres[4].isApprox(painter.Spheres[1], 1e-12));  // LeftLeg at Hips

  // Joints draw in the call's colour; bones ending in an end site are yellow.
  ASSERT_EQ(painter.Colors.size(), 9u);
  EXPECT_EQ(painter.Colors[0], Eigen::Vector4f(0, 255, 0, 1));
  EXPECT_EQ(painter.Colors[4], Eigen::Vector4f(255, 255, 0, 1));

  // The interpolated pose draws the root Hips red and its other joints blue.
  TReplayPainter plain(camera);
  figure->DrawInterpolatedPose(0.0f, camera, &plain);
  EXPECT_EQ(plain.Colors[0], Eigen::Vector4f(255, 0, 0, 1));
  EXPECT_EQ(plain.Colors[1], Eigen::Vector4f(0, 0, 255, 1));
  ASSERT_EQ(plain.Spheres.size(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_TRUE(plain.Spheres[i].isApprox(painter.Spheres[i], 1e-12));
}

// Every ROOT and JOINT node's captured position equals the forward kinematics of the file,
// on Z Y X files (16_35), files that mix Z Y X and Z X Y joints (131_01), a Z X Y fixture,
// and a fixture with a three-channel root and six-channel joints.
TEST(PoseTest, PosesEqualAnIndependentForwardKinematics) {
  const struct {
    const char* file;
    int frameStep;
  } cases[] = {
      {"16_35.bvh", 1},
      {"131_01.bvh", 7},
      {"channels/zxy_chain.bvh", 1},
      {"channels/mixed_channels.bvh", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const TReferenceMotion reference = ReadReference(test::ReadBytes(DataFile(c.file)));
    auto motion = TSkeleton::CreateFromFile(DataFile(c.file));
    ASSERT_EQ(reference.Nodes.size(), size_t{motion->JointCount});
    ASSERT_EQ(reference.Frames.size(), size_t{motion->FrameCount});
    const double baseHeight = ReferenceBaseHeight(reference);
    double largest = 0;
    for (int f = 0; f < motion->FrameCount; f += c.frameStep) {
      motion->DrawPose(static_cast<int16_t>(f), 0, 0, 255, true, Eigen::Matrix4d::Identity());
      const std::vector<Eigen::Vector3d> expected = ForwardKinematics(reference, f);
      for (size_t n = 0; n < expected.size(); ++n) {
        const Eigen::Vector3d actual = Point(motion->Positions, static_cast<int>(n));
        const Eigen::Vector3d want = expected[n] - Eigen::Vector3d(0, baseHeight, 0);
        largest = std::max(largest, want.norm());
        ASSERT_LE((actual - want).norm(), 1e-9 * std::max(1.0, want.norm()))
            << "frame " << f << " node " << n << ": " << actual.transpose() << " instead of "
            << want.transpose();
      }
    }
    EXPECT_GT(largest, 1.0);  // the poses are not trivially small
  }
}

// A root without position channels stands at its OFFSET, and no frame value moves it.
TEST(PoseTest, RootWithoutPositionChannelsStandsAtItsOffset) {
  auto motion = TSkeleton::CreateFromFile(DataFile("channels/mixed_channels.bvh"));
  for (int16_t f = 0; f < motion->FrameCount; ++f) {
    motion->DrawPose(f, 0, 0, 255, true, Eigen::Matrix4d::Identity());
    EXPECT_EQ(motion->BaseHeight, 0);
    EXPECT_EQ(Point(motion->Positions, 0), Eigen::Vector3d(1, 2, 3)) << "frame " << f;
  }
}

TEST(PoseTest, CameraMatrixTranslatesThenTurns) {
  const Eigen::Matrix4d camera = CameraMatrix(5, -126, 30, 10);
  const Eigen::Affine3d expected =
      Eigen::Translation3d(5, 0, -126) *
      Eigen::AngleAxisd(-30 * std::numbers::pi / 180, Eigen::Vector3d::UnitY()) *
      Eigen::AngleAxisd(-10 * std::numbers::pi / 180, Eigen::Vector3d::UnitX());
  EXPECT_TRUE(camera.isApprox(expected.matrix(), 1e-12));
}

TEST(PoseTest, RecordingPassFillsEveryRowWithTheWorldPositions) {
  for (bool keepLastRowEmpty : {false, true}) {
    auto motion = TSkeleton::CreateFromFile(DataFile("16_46.bvh"));
    const size_t frames = motion->Animation->Frames.size();
    const size_t length = 3 * motion->JointCount;
    motion->CurrentFrame = 5;
    RecordFramePositions(*motion, keepLastRowEmpty);

    EXPECT_EQ(motion->CurrentFrame, 0);
    ASSERT_EQ(motion->Animation->FramePositions.size(), frames);
    for (const auto& row : motion->Animation->FramePositions) ASSERT_EQ(row.size(), length);
    // The start-up camera's depth is taken out again: frame 0's root point lies at the
    // root translation plus the root offset, its height less BaseHeight.
    const std::vector<double>& first = motion->Animation->Frames[0].Values;
    EXPECT_TRUE(
        Near(motion->Animation->FramePositions[0][0], first[0] + motion->Root->OffsetX, 1e-9));
    EXPECT_TRUE(Near(motion->Animation->FramePositions[0][1], motion->Root->OffsetY, 1e-9));
    EXPECT_TRUE(
        Near(motion->Animation->FramePositions[0][2], first[2] + motion->Root->OffsetZ, 1e-9));

    // Every recorded row equals a direct evaluation of its frame with the same camera.
    const std::vector<double> lastRow = motion->Animation->FramePositions[frames - 1];
    motion->DrawPose(static_cast<int16_t>(frames - 2), 0, 0, 255, true,
                     CameraMatrix(0, StartupCameraZ, 0, 0));
    EXPECT_EQ(motion->Positions, motion->Animation->FramePositions[frames - 2]);
    EXPECT_EQ(lastRow == std::vector<double>(length, 0.0), keepLastRowEmpty);
  }
}

// The walks that read the frames without posing the motion (on many threads) give exactly
// what posing every frame in turn gives: the recorded rows, the node positions and the pose
// state left behind. Files with inner joints of six channels, both rotation orders and end
// sites followed by further branches, compared with the frame-by-frame drawing walk.
TEST(PoseTest, WalksWithoutPosingEqualThePosingWalkExactly) {
  const Eigen::Matrix4d camera = CameraMatrix(0, StartupCameraZ, 0, 0);
  for (const char* file :
       {"16_46.bvh", "131_01.bvh", "channels/mixed_channels.bvh", "channels/zxy_chain.bvh"}) {
    for (bool keepLastRowEmpty : {false, true}) {
      auto posed = TSkeleton::CreateFromFile(DataFile(file));
      auto walked = TSkeleton::CreateFromFile(DataFile(file));
      const size_t frames = posed->Animation->Frames.size();
      const size_t length = 3 * static_cast<size_t>(posed->JointCount);
      // The recording pass, frame by frame through the drawing walk.
      posed->DepthOffset = StartupCameraZ;
      posed->Animation->FramePositions.assign(frames, std::vector<double>(length, 0.0));
      posed->Animation->RowsStored.assign(frames, 0);
      const size_t recorded = keepLastRowEmpty ? frames - 1 : frames;
      for (size_t f = 0; f < recorded; ++f) {
        posed->CurrentFrame = static_cast<int32_t>(f);
        posed->DrawPose(static_cast<int>(f), 0, 0, 255, false, camera);
      }
      posed->CurrentFrame = 0;
      RecordFramePositions(*walked, keepLastRowEmpty);
      EXPECT_EQ(walked->Animation->FramePositions, posed->Animation->FramePositions) << file;
      EXPECT_EQ(walked->Animation->RowsStored, posed->Animation->RowsStored) << file;
      EXPECT_EQ(walked->Positions, posed->Positions) << file;
      EXPECT_EQ(walked->BaseHeight, posed->BaseHeight) << file;
      EXPECT_EQ(walked->CaptureComplete, posed->CaptureComplete) << file;
      EXPECT_EQ(walked->CurrentFrame, posed->CurrentFrame) << file;
      EXPECT_EQ(walked->DepthOffset, posed->DepthOffset) << file;
    }
    auto posed = TSkeleton::CreateFromFile(DataFile(file));
    const std::vector<std::vector<Eigen::Vector3d>> walked = NodePositionsOf(*posed);
    ASSERT_EQ(walked.size(), posed->Animation->Frames.size()) << file;
    std::vector<Eigen::Vector3d> nodes;
    for (size_t f = 0; f < walked.size(); ++f) {
      EvaluateNodePositions(*posed, static_cast<long long>(f), nodes);
      ASSERT_EQ(walked[f], nodes) << file << " frame " << f;
    }
  }
  // A frame too short is refused with the drawing walk's message for that frame.
  const auto message = [](const std::function<void()>& work) {
    try {
      work();
    } catch (const TMessageError& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  for (size_t size : {size_t{1}, size_t{4}, size_t{40}}) {
    auto broken = TSkeleton::CreateFromFile(DataFile("16_46.bvh"));
    broken->Animation->Frames[6].Values.resize(size);
    std::vector<Eigen::Vector3d> nodes;
    const std::string expected = message([&] {
      for (long long f = 0; f < 10; ++f) EvaluateNodePositions(*broken, f, nodes);
    });
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(message([&] { NodePositionsOf(*broken); }), expected) << size;
    EXPECT_EQ(message([&] { RecordFramePositions(*broken, false); }), expected) << size;
  }
}

// The pair's recording on two threads leaves each motion as its own pass leaves it; the
// first motion's failure is the one reported when both fail.
TEST(PoseTest, PairRecordingIsEachMotionsOwnPass) {
  const auto load = [] {
    return std::pair{TSkeleton::CreateFromFile(DataFile("16_46.bvh")),
                     TSkeleton::CreateFromFile(DataFile("131_01.bvh"))};
  };
  auto [first, second] = load();
  RecordFramePositions(*first, false);
  RecordFramePositions(*second, true);
  auto [pairFirst, pairSecond] = load();
  RecordPairPositions(*pairFirst, *pairSecond);
  for (const auto& [alone, paired] :
       {std::pair{first.get(), pairFirst.get()}, std::pair{second.get(), pairSecond.get()}}) {
    EXPECT_EQ(paired->Animation->FramePositions, alone->Animation->FramePositions);
    EXPECT_EQ(paired->Animation->RowsStored, alone->Animation->RowsStored);
    EXPECT_EQ(paired->CurrentFrame, alone->CurrentFrame);
    EXPECT_EQ(paired->DepthOffset, alone->DepthOffset);
  }

  const auto message = [](TSkeleton& a, TSkeleton& b) {
    try {
      RecordPairPositions(a, b);
    } catch (const TMessageError& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  auto [brokenFirst, brokenSecond] = load();
  brokenFirst->Animation->Frames[4].Values.resize(2);
  brokenSecond->Animation->Frames[7].Values.resize(1);
  auto [goodFirst, goodSecond] = load();
  const std::string firstMessage = message(*brokenFirst, *goodSecond);
  const std::string secondMessage = message(*goodFirst, *brokenSecond);
  ASSERT_FALSE(firstMessage.empty());
  ASSERT_FALSE(secondMessage.empty());
  ASSERT_NE(firstMessage, secondMessage);
  auto [bothFirst, bothSecond] = load();
  bothFirst->Animation->Frames[4].Values.resize(2);
  bothSecond->Animation->Frames[7].Values.resize(1);
  EXPECT_EQ(message(*bothFirst, *bothSecond), firstMessage);
}

}  // namespace
}  // namespace motionblend
