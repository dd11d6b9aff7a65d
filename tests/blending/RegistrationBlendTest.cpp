// The whole registration-curve pipeline on real motions, as the "Compute" button runs it.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <filesystem>
#include <memory>
#include <sstream>

#include "TestSupport.h"
#include "blending/LinearBlend.h"
#include "blending/RegistrationBlend.h"
#include "comparison/PointCloud.h"
#include "motion/BodyRoot.h"
#include "motion/FileBVH.h"

namespace motionblend::test {
namespace {

struct TPipeline {
  std::unique_ptr<TSkeleton> First;
  std::unique_ptr<TSkeleton> Second;
  TBlending Blending;
  TAlignmentState Alignment;
  TRgbImage Image;
  TBlendSettings Settings;
  TRecordingUi Ui;
  std::ostringstream Log;
  std::unique_ptr<TSkeleton> Result;
  TComputeInputs Inputs;
  int LogsClosed = 0;

  TPipeline(const std::string& firstFile, const std::string& secondFile, const TTempDir& dir) {
    First = TSkeleton::CreateFromFile(firstFile);
    Second = TSkeleton::CreateFromFile(secondFile);
    RecordFramePositions(*First, false);
    RecordFramePositions(*Second, true);
    Blending.Ui = &Ui;
    Inputs.First = First.get();
    Inputs.Second = Second.get();
    Inputs.FirstFileName = firstFile;
    Inputs.GridImageFile = dir.File("grid.bmp");
    Inputs.ResultFile = dir.File("RC_Result.bvh");
    Inputs.Log = &Log;
    Inputs.CloseLog = [this] { ++LogsClosed; };
  }

  TComputeSummary Compute() {
    return ComputeRegistrationBlend(Inputs, Blending, Alignment, Image, Settings, Ui, Result);
  }
};

// Recurses through the children, so one call on the root scales the whole skeleton. Rotations need
// no change, because enlarging a figure evenly keeps its angles.
void ScaleJoint(TJoint& joint, double factor) {
  joint.OffsetX *= factor;
  joint.OffsetY *= factor;
  joint.OffsetZ *= factor;
  for (auto& child : joint.Children) ScaleJoint(*child, factor);
}

// A real motion enlarged ten times, so that neighbouring frames (120 per second) lie far
// enough apart for their rounded distance not to be 0.
std::string EnlargedMotion(const TTempDir& dir) {
  auto motion = TSkeleton::CreateFromFile(DataFile("16_46.bvh"));
  ScaleJoint(*motion->Root, 10);
  // The first three values of a frame get the same factor as the offsets, so the travel of the
  // root grows in step with the bones. The remaining values stay as read.
  for (TFrame& frame : motion->Animation->Frames) {
    for (int i = 0; i < 3; ++i) frame.Values[i] *= 10;
  }
  // TPipeline takes file names, and Inputs.FirstFileName is one of them, so the enlarged motion
  // has to exist on disk. It lies in the caller's folder, which must outlive its use.
  const std::string file = dir.File("enlarged.bvh");
  motion->SaveToFile(file);
  return file;
}

// With one motion on both sides, the zero-cost path is the grid's diagonal and each pair blends a
// frame with itself. Such a blend gives the same frame at any weight, so the 0.3 must leave no
// trace in the result.
TEST(RegistrationBlendTest, SameMotionTwiceGivesItsInnerFramesBack) {
  TTempDir dir;
  const std::string motion = EnlargedMotion(dir);
  TPipeline pipeline(motion, motion, dir);
  pipeline.Settings.BlendWeight = 0.3;
  const TComputeSummary summary = pipeline.Compute();

  const int n = pipeline.First->FrameCount;
  EXPECT_EQ(pipeline.Blending.StartRow, 2);
  EXPECT_EQ(pipeline.Blending.StartCol, 2);
  EXPECT_EQ(summary.PathCost, 0);
  // The computed diagonal runs from cell 2 to cell n - 4, which is n - 5 cells and so n - 6 steps.
  // For n = 137 that is 131 times "s" between the opening "z" and the closing "n".
  EXPECT_EQ(pipeline.Blending.EndCell->Path, "z" + std::string(n - 6, 's') + "n");

  const auto result = TSkeleton::CreateFromFile(dir.File("RC_Result.bvh"));
  ASSERT_EQ(result->FrameCount, n - 6);
  for (int k = 0; k < n - 6; ++k) {
    // The start cell (2, 2) gives no frame itself; the first step leads to cell 3. Result frame 0
    // is therefore source frame 3, and the last one, k = n - 7, is source frame n - 4.
    const auto& expected = pipeline.First->Animation->Frames[k + 3].Values;
    const auto& actual = result->Animation->Frames[k].Values;
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(Near(actual[i], expected[i], 1e-9)) << "frame " << k << " value " << i;
    }
  }
  EXPECT_EQ(pipeline.Ui.Progress,
            (std::vector<std::string>{"Computing 0%", "Computing 20%", "Computing 40%",
                                      "Computing 50%", "Computing 80%", "Computing 100%"}));
  // Calling back() on an empty vector is undefined, so the test has to stop here if no message
  // arrived.
  ASSERT_FALSE(pipeline.Ui.Messages.empty());
  EXPECT_EQ(pipeline.Ui.Messages.back(),
            "Elapsed time : 0:00:00 and the name of the blended motion is RC_Result");
}

// The first `frames` frames of a real motion, written to a file of the folder.
std::string CutMotion(const TTempDir& dir, const std::string& file, int frames) {
  // The frame list and FrameCount are separate and must be cut together. `frames` must not exceed
  // the length of the file, since resize would then append frames without values.
  auto motion = TSkeleton::CreateFromFile(DataFile(file));
  motion->Animation->Frames.resize(frames);
  motion->FrameCount = static_cast<uint16_t>(frames);
  const std::string cut = dir.File("cut_" + file);
  motion->SaveToFile(cut);
  return cut;
}

// On these walks at 90 % the path steps through many ties, with first-motion steps right
// next to second-motion steps: every "m" and "s" still gets its result frame, nothing is
// reported, and the ramp reaches its end.
TEST(RegistrationBlendTest, EveryPairedLetterGivesAFrameOnARealPair) {
  TTempDir dir;
  TPipeline pipeline(CutMotion(dir, "131_01.bvh", 120), CutMotion(dir, "131_03.bvh", 120), dir);
  // The text is a percentage of the largest grid value: with a largest value of 1000, "90" puts
  // the threshold at 900.
  pipeline.Inputs.AreaThresholdText = "90";
  pipeline.Settings.TranslationMode = true;
  pipeline.Settings.TranslationReversed = true;
  const TComputeSummary summary = pipeline.Compute();

  const std::string& path = pipeline.Blending.EndCell->Path;
  // The first and last letters stand for no pair and are cut off before counting. A path "zsmnsn"
  // leaves "smns", which makes three pairs, because "n" is not counted either.
  const std::string paired = path.substr(1, path.size() - 2);
  const auto count = [&paired](char letter) {
    return std::count(paired.begin(), paired.end(), letter);
  };
  const long long pairs = count('m') + count('s');
  int besideMerged = 0;
  // Compares each letter with the one before it, hence the start at 1. Both orders count, so "mnm"
  // adds two.
  for (size_t k = 1; k < path.size(); ++k) {
    besideMerged +=
        (path[k - 1] == 'm' && path[k] == 'n') || (path[k - 1] == 'n' && path[k] == 'm');
  }
  // Guards the test data rather than the blend: without enough such neighbours the frame counts
  // below would prove nothing about this case.
  EXPECT_GT(besideMerged, 20) << path;
  EXPECT_EQ(summary.ResultFrames, pairs) << path;
  EXPECT_EQ(TSkeleton::CreateFromFile(dir.File("RC_Result.bvh"))->FrameCount, pairs);
  // A successful run leaves its closing message in the list, so the check looks for a word instead
  // of expecting no messages.
  for (const std::string& message : pipeline.Ui.Messages) {
    EXPECT_EQ(message.find("chyba"), std::string::npos) << message;
  }
  // The ramp moves by 1 / (pairs - 1) after each pair, the last one included, so the setting ends
  // one step past 1. With 101 pairs the step is 0.01 and the value left behind is 1.01.
  EXPECT_TRUE(Near(pipeline.Settings.BlendWeight, 1 + 1.0 / static_cast<double>(pairs - 1), 1e-9));
}

TEST(RegistrationBlendTest, NoPathStopsBeforeAnyResultIsWritten) {
  TTempDir dir;
  TPipeline pipeline(DataFile("16_35.bvh"), DataFile("16_46.bvh"), dir);
  pipeline.Inputs.AreaThresholdText = "0";
  EXPECT_THROW(pipeline.Compute(), TNoPathError);
  EXPECT_FALSE(std::filesystem::exists(dir.File("RC_Result.bvh")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("grid.bmp")));
  EXPECT_EQ(pipeline.Result, nullptr);
  EXPECT_EQ(pipeline.Ui.Progress.back(), "Computing 80%");
  EXPECT_EQ(pipeline.LogsClosed, 1) << "the log is closed once the grid is written";
}

TEST(RegistrationBlendTest, RefusesMissingOrDissimilarMotionsBeforeChangingAnything) {
  TTempDir dir;
  TPipeline pipeline(DataFile("16_35.bvh"), DataFile("16_46.bvh"), dir);
  pipeline.Inputs.Second = nullptr;
  try {
    pipeline.Compute();
    FAIL() << "expected an error";
  } catch (const TMessageError& error) {
    EXPECT_STREQ(error.what(), "Firstly, both motions must be loaded");
  }
  pipeline.Inputs.Second = pipeline.Second.get();
  pipeline.Second->JointCount = 30;
  try {
    pipeline.Compute();
    FAIL() << "expected an error";
  } catch (const TMessageError& error) {
    EXPECT_STREQ(error.what(), "Different number of joints in skeletons, load another please.");
  }
  pipeline.Second->JointCount = pipeline.First->JointCount;
  pipeline.Second->Root->Children[1]->Children[0]->OrderZYX = false;  // RHipJoint's child
  try {
    pipeline.Compute();
    FAIL() << "expected an error";
  } catch (const TMessageError& error) {
    EXPECT_STREQ(error.what(), "Different channels at joint RightUpLeg");
  }
  pipeline.Second->Root->Children[1]->Children[0]->OrderZYX = true;
  // A first motion of 5 frames: the start lies on the last column, the path cannot step.
  pipeline.First->Animation->Frames.resize(5);
  pipeline.First->FrameCount = 5;
  try {
    pipeline.Compute();
    FAIL() << "expected an error";
  } catch (const TMessageError& error) {
    EXPECT_STREQ(error.what(),
                 "The blend produced no frames: the first motion has 5 frames, so the timewarp "
                 "path cannot take a step (it needs at least 6)");
  }
  EXPECT_EQ(pipeline.LogsClosed, 0);
  EXPECT_TRUE(pipeline.Log.str().empty());
  EXPECT_TRUE(pipeline.Blending.Grid.Empty());
  EXPECT_TRUE(pipeline.Ui.Progress.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.File("grid.bmp")));
}

TEST(RegistrationBlendTest, BSplinePathWritesFramesCountPlusOneFrames) {
  TTempDir dir;
  TPipeline pipeline(DataFile("16_35.bvh"), DataFile("16_46.bvh"), dir);
  pipeline.Settings.PathIsBSpline = true;
  pipeline.Settings.BlendWeight = 0.9;
  // The result has one frame more than the text asks for, here 51 for "50".
  pipeline.Inputs.FramesCountText = "50";
  const TComputeSummary summary = pipeline.Compute();
  EXPECT_EQ(summary.ResultFrames, 51);
  // The run overwrites the weight in the caller's settings: 0.9 went in and 0.5 comes out.
  EXPECT_EQ(pipeline.Settings.BlendWeight, 0.5);
  EXPECT_EQ(TSkeleton::CreateFromFile(dir.File("RC_Result.bvh"))->FrameCount, 51);
}

// Angles (degrees, Z Y X order) of a rotation matrix: r = Rz(a) Ry(b) Rx(c).
Eigen::Vector3d ZyxAngles(const Eigen::Matrix3d& r) {
  const double degrees = 180 / std::numbers::pi;
  return {std::atan2(r(1, 0), r(0, 0)) * degrees, std::asin(-r(2, 0)) * degrees,
          std::atan2(r(2, 1), r(2, 2)) * degrees};
}

Eigen::Matrix3d AxisTurn(double degrees, int axis) {
  return Eigen::AngleAxisd(degrees * std::numbers::pi / 180, Eigen::Vector3d::Unit(axis))
      .toRotationMatrix();
}

// The motion turned by `turn` degrees about the vertical axis and moved by (dx, dz), written
// with rotation matrices in the test: the root's position turned and shifted, its
// orientation turned. The motion's root has the Z Y X order.
std::string TurnedMotion(const TTempDir& dir, const std::string& file, double turn, double dx,
                         double dz, size_t base = 0) {
  auto motion = TSkeleton::CreateFromFile(file);
  EXPECT_TRUE(motion->Root->OrderZYX);
  const Eigen::Matrix3d ry = AxisTurn(turn, 1);
  for (TFrame& frame : motion->Animation->Frames) {
    double* v = frame.Values.data() + base;
    const Eigen::Vector3d position = ry * Eigen::Vector3d(v[0], v[1], v[2]);
    v[0] = position.x() + dx;
    v[2] = position.z() + dz;
    const Eigen::Matrix3d r = ry * AxisTurn(v[3], 2) * AxisTurn(v[4], 1) * AxisTurn(v[5], 0);
    const Eigen::Vector3d angles = ZyxAngles(r);
    v[3] = angles[0];
    v[4] = angles[1];
    v[5] = angles[2];
  }
  const std::string turned = dir.File("turned_" + std::to_string(static_cast<int>(turn)) + ".bvh");
  motion->SaveToFile(turned);
  return turned;
}

// World positions of every joint in every frame of a BVH file, by the test's own forward
// kinematics.
std::vector<std::vector<Eigen::Vector3d>> WorldPoses(const std::string& file) {
  const TReferenceMotion motion = ReadReference(ReadBytes(file));
  std::vector<std::vector<Eigen::Vector3d>> poses;
  for (size_t f = 0; f < motion.Frames.size(); ++f) {
    poses.push_back(ForwardKinematics(motion, static_cast<int>(f)));
  }
  return poses;
}

// The largest distance between corresponding joints of two equally long sequences of poses.
double LargestJointDistance(const std::vector<std::vector<Eigen::Vector3d>>& a,
                            const std::vector<std::vector<Eigen::Vector3d>>& b) {
  EXPECT_EQ(a.size(), b.size());
  double largest = 0;
  for (size_t f = 0; f < a.size() && f < b.size(); ++f) {
    for (size_t j = 0; j < a[f].size(); ++j) largest = std::max(largest, (a[f][j] - b[f][j]).norm());
  }
  return largest;
}

double FigureHeight(const std::vector<Eigen::Vector3d>& pose) {
  double low = pose[0].y(), high = pose[0].y();
  for (const auto& p : pose) {
    low = std::min(low, p.y());
    high = std::max(high, p.y());
  }
  return high - low;
}

// A motion blended with a copy of itself turned about the vertical axis and moved gives,
// with the aligned blend, the motion blended with itself (joint positions within 1e-6 of
// the figure's height), on both path types and at any weight; without it the copy's turn
// and shift show in the result.
TEST(RegistrationBlendTest, AlignedBlendOfATurnedCopyGivesTheMotionBack) {
  TTempDir dir;
  // Enlarged, so that the cheapest path of the motion with itself is the diagonal (the
  // rounded distance of neighbouring frames is not 0) and each pair holds one frame twice.
  const std::string motion = EnlargedMotion(dir);
  const double height = FigureHeight(WorldPoses(motion)[0]);
  struct TCase {
    double Turn;
    bool BSpline;
    double Weight;
  };
  const TCase cases[] = {{30, false, 0.5},  {150, false, 0.3}, {-120, true, 0.5},
                         {180, true, 0.5},  {180, false, 0.8}, {-120, false, 0.1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "turn " << c.Turn << (c.BSpline ? " B-spline" : " discrete")
                                    << " weight " << c.Weight);
    TTempDir selfDir, turnedDir, plainDir;
    TPipeline self(motion, motion, selfDir);
    const std::string turned = TurnedMotion(turnedDir, motion, c.Turn, 60, -40);
    TPipeline aligned(motion, turned, turnedDir);
    TPipeline plain(motion, turned, plainDir);
    for (TPipeline* run : {&self, &aligned, &plain}) {
      run->Settings.PathIsBSpline = c.BSpline;
      run->Settings.BlendWeight = c.Weight;
      run->Inputs.FramesCountText = "60";
      run->Inputs.AreaThresholdText = "90";
    }
    aligned.Settings.Root = TRootMode::First;
    self.Compute();
    aligned.Compute();
    plain.Compute();
    EXPECT_EQ(aligned.Blending.EndCell->Path, self.Blending.EndCell->Path);

    const auto expected = WorldPoses(selfDir.File("RC_Result.bvh"));
    EXPECT_LT(LargestJointDistance(WorldPoses(turnedDir.File("RC_Result.bvh")), expected),
              1e-6 * height);
    EXPECT_GT(LargestJointDistance(WorldPoses(plainDir.File("RC_Result.bvh")), expected),
              0.1 * height);
  }
}

// The linear blend pairs frame k with frame k: with the aligned blend, a turned and moved
// copy blends with the motion into the motion itself, at any weight.
TEST(RegistrationBlendTest, AlignedLinearBlendOfATurnedCopyGivesTheMotionBack) {
  TTempDir dir;
  const std::string motion = CutMotion(dir, "16_46.bvh", 60);
  const auto expected = WorldPoses(motion);
  const double height = FigureHeight(expected[0]);
  for (const double turn : {30.0, -120.0, 180.0}) {
    SCOPED_TRACE(turn);
    const std::string turned = TurnedMotion(dir, motion, turn, 60, -40);
    auto first = TSkeleton::CreateFromFile(motion);
    auto second = TSkeleton::CreateFromFile(turned);
    RecordFramePositions(*first, false);
    RecordFramePositions(*second, true);
    TBlendSettings settings;
    settings.BlendWeight = 0.3;
    settings.Root = TRootMode::First;
    TResultOutput output;
    output.TemplateFile = motion;
    std::unique_ptr<TSkeleton> result;
    LinearBlend(*first, *second, settings, output, result);
    const std::string file = dir.File("li.bvh");
    result->SaveToFile(file);
    EXPECT_LT(LargestJointDistance(WorldPoses(file), expected), 1e-6 * height);
  }
}

// The source frames of every result frame: on the discrete path of a motion with itself,
// result frame k comes from frame k + 3 of both; the B-spline samples round to frames that
// never step back.
TEST(RegistrationBlendTest, ResultFramesNameTheirSourceFrames) {
  TTempDir dir;
  const std::string motion = EnlargedMotion(dir);
  TPipeline discrete(motion, motion, dir);
  discrete.Compute();
  const auto& pairs = discrete.Result->Animation->SourceFrames;
  ASSERT_EQ(pairs.size(), discrete.Result->Animation->Frames.size());
  for (size_t k = 0; k < pairs.size(); ++k) {
    ASSERT_EQ(pairs[k], (std::array<int, 2>{static_cast<int>(k) + 3, static_cast<int>(k) + 3}));
  }

  TTempDir bsplineDir;
  TPipeline bspline(DataFile("16_35.bvh"), DataFile("16_46.bvh"), bsplineDir);
  bspline.Settings.PathIsBSpline = true;
  bspline.Inputs.FramesCountText = "80";
  bspline.Compute();
  const auto& samples = bspline.Result->Animation->SourceFrames;
  ASSERT_EQ(samples.size(), 81u);
  for (size_t k = 1; k < samples.size(); ++k) {
    EXPECT_GE(samples[k][0], samples[k - 1][0]);
    EXPECT_GE(samples[k][1], samples[k - 1][1]);
  }
  EXPECT_LE(samples.back()[0], bspline.First->FrameCount - 1);
  EXPECT_LE(samples.back()[1], bspline.Second->FrameCount - 1);
}

// The settings both front ends start with: rotations as rotations, the root as a path.
TBlendSettings TrustedSettings(double weight) {
  TBlendSettings settings;
  settings.BlendWeight = weight;
  settings.SlerpRotations = true;
  settings.Root = TRootMode::Path;
  return settings;
}

std::unique_ptr<TSkeleton> LinearResult(const std::string& firstFile, const std::string& secondFile,
                                        const TBlendSettings& settings) {
  auto first = TSkeleton::CreateFromFile(firstFile);
  auto second = TSkeleton::CreateFromFile(secondFile);
  TResultOutput output;
  output.TemplateFile = firstFile;
  std::unique_ptr<TSkeleton> result;
  LinearBlend(*first, *second, settings, output, result);
  return result;
}

std::vector<std::vector<Eigen::Vector3d>> SavedPoses(const TSkeleton& motion, const TTempDir& dir) {
  const std::string file = dir.File("saved.bvh");
  motion.SaveToFile(file);
  return WorldPoses(file);
}

// The largest distance of the poses `b` from `a` once `a` is moved by the one turn about the
// vertical axis and shift in the floor plane that best fits the first poses (least squares over
// the joints of frame 0): zero when b is a moved copy of a, large when b walks elsewhere. The
// first `skip` nodes (a stand-in fixed in the world) are left out.
double DistanceAfterFloorFit(const std::vector<std::vector<Eigen::Vector3d>>& a,
                             const std::vector<std::vector<Eigen::Vector3d>>& b, size_t skip = 0) {
  Eigen::Vector2d ca = Eigen::Vector2d::Zero(), cb = Eigen::Vector2d::Zero();
  const size_t n = a[0].size();
  const double count = static_cast<double>(n - skip);
  for (size_t j = skip; j < n; ++j) {
    ca += Eigen::Vector2d(a[0][j].x(), a[0][j].z()) / count;
    cb += Eigen::Vector2d(b[0][j].x(), b[0][j].z()) / count;
  }
  double sine = 0, cosine = 0;
  for (size_t j = skip; j < n; ++j) {
    const Eigen::Vector2d p = Eigen::Vector2d(a[0][j].x(), a[0][j].z()) - ca;
    const Eigen::Vector2d q = Eigen::Vector2d(b[0][j].x(), b[0][j].z()) - cb;
    cosine += p.dot(q);
    sine += p.x() * q.y() - p.y() * q.x();
  }
  // The turn about y that carries a's floor offsets onto b's: (x, z) -> rotated by -angle.
  const double angle = std::atan2(-sine, cosine);
  const Eigen::Matrix3d turn = AxisTurn(angle * 180 / std::numbers::pi, 1);
  double largest = 0;
  for (size_t f = 0; f < a.size() && f < b.size(); ++f) {
    for (size_t j = skip; j < n; ++j) {
      Eigen::Vector3d moved = turn * Eigen::Vector3d(a[f][j].x() - ca.x(), a[f][j].y(),
                                                     a[f][j].z() - ca.y());
      moved.x() += cb.x();
      moved.z() += cb.y();
      largest = std::max(largest, (moved - b[f][j]).norm());
    }
  }
  return largest;
}

// Two copies of one walk that start apart and head different ways (up to half a turn): with the
// root as a path their blend is the same walk, turned and moved as a whole (it travels as far and
// turns as much); blending the stored roots walks in place or drifts instead. On the linear blend
// and on both path types of the registration curve.
TEST(RegistrationBlendTest, PathRootOfATurnedCopyWalksAsTheMotion) {
  TTempDir dir;
  const std::string motion = EnlargedMotion(dir);
  const double height = FigureHeight(WorldPoses(motion)[0]);
  struct TCase {
    const char* Blend;
    double Turn;
    double Weight;
    // The weight ramps over the result instead ("1 --> 2 (rev)", li --ramp).
    bool Ramp = false;
  };
  const TCase cases[] = {{"li", 180, 0.5},      {"li", -120, 0.3},          {"discrete", 180, 0.5},
                         {"bspline", 150, 0.5}, {"discrete", 90, 0.7},      {"li", 150, 0, true},
                         {"discrete", -90, 0, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Blend << " turn " << c.Turn << " weight " << c.Weight
                                    << (c.Ramp ? " ramp" : ""));
    TTempDir runDir;
    const std::string turned = TurnedMotion(runDir, motion, c.Turn, 300, -200);
    std::vector<std::vector<Eigen::Vector3d>> path, stored, source;
    for (const TRootMode root : {TRootMode::Path, TRootMode::Stored}) {
      TBlendSettings settings = TrustedSettings(c.Weight);
      settings.Root = root;
      settings.TranslationMode = settings.TranslationReversed = c.Ramp;
      std::vector<std::vector<Eigen::Vector3d>> poses;
      if (std::string(c.Blend) == "li") {
        poses = SavedPoses(*LinearResult(motion, turned, settings), runDir);
        source = WorldPoses(motion);
      } else {
        TPipeline pipeline(motion, turned, runDir);
        pipeline.Settings = settings;
        pipeline.Settings.PathIsBSpline = std::string(c.Blend) == "bspline";
        pipeline.Inputs.FramesCountText = "60";
        pipeline.Inputs.AreaThresholdText = "90";
        pipeline.Compute();
        poses = WorldPoses(runDir.File("RC_Result.bvh"));
        // The motion blended with itself on the same path: what the pair should give, moved.
        TTempDir selfDir;
        TPipeline self(motion, motion, selfDir);
        self.Settings = pipeline.Settings;
        self.Settings.Root = TRootMode::Path;
        self.Inputs.FramesCountText = "60";
        self.Inputs.AreaThresholdText = "90";
        self.Compute();
        source = WorldPoses(selfDir.File("RC_Result.bvh"));
      }
      (root == TRootMode::Path ? path : stored) = poses;
    }
    EXPECT_LT(DistanceAfterFloorFit(source, path), 1e-6 * height);
    EXPECT_GT(DistanceAfterFloorFit(source, stored), 0.1 * height);
  }
}

// At a weight of 0 or 1 the result is that source, its placement included.
TEST(RegistrationBlendTest, PathRootAtAnEndWeightIsThatSource) {
  TTempDir dir;
  // The linear blend's weight is the shorter motion's partner's share: the shorter comes first.
  const std::string first = DataFile("16_46.bvh");
  const std::string second = DataFile("16_35.bvh");
  const double height = FigureHeight(WorldPoses(first)[0]);
  for (const double weight : {0.0, 1.0}) {
    SCOPED_TRACE(weight);
    const auto result = SavedPoses(*LinearResult(first, second, TrustedSettings(weight)), dir);
    auto source = WorldPoses(weight == 0 ? first : second);
    source.resize(result.size());
    EXPECT_LT(LargestJointDistance(result, source), 1e-9 * height);
  }
  TPipeline pipeline(second, first, dir);
  pipeline.Settings = TrustedSettings(0);
  pipeline.Compute();
  const auto result = WorldPoses(dir.File("RC_Result.bvh"));
  const auto source = WorldPoses(second);
  const auto& pairs = pipeline.Result->Animation->SourceFrames;
  ASSERT_EQ(result.size(), pairs.size());
  for (size_t k = 0; k < pairs.size(); ++k) {
    for (size_t j = 0; j < result[k].size(); ++j) {
      ASSERT_LT((result[k][j] - source[static_cast<size_t>(pairs[k][0])][j]).norm(), 1e-9 * height)
          << "frame " << k;
    }
  }
}

// Two motions hold nearly one root orientation in the two Euler solutions half a turn apart, as
// exporters write them when they switch branches near gimbal lock. Blended as rotations the root
// keeps that orientation; blended channel by channel it turns far away.
TEST(RegistrationBlendTest, RootsInEulerSolutionsHalfATurnApartBlendAsRotations) {
  TTempDir dir;
  const auto write = [&](const std::string& name, const std::array<double, 3>& zxy) {
    std::string text =
        "HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0 0\n  CHANNELS 6 Xposition Yposition Zposition "
        "Zrotation Xrotation Yrotation\n  JOINT Chest\n  {\n    OFFSET 0 10 0\n    CHANNELS 3 "
        "Zrotation Xrotation Yrotation\n    End Site\n    {\n      OFFSET 0 10 0\n    }\n  }\n}\n"
        "MOTION\nFrames: 3\nFrame Time: 0.0333333\n";
    for (int f = 0; f < 3; ++f) {
      std::ostringstream line;
      line.precision(17);
      line << f << " 90 0 " << zxy[0] << " " << zxy[1] + f << " " << zxy[2] << " 0 0 0\n";
      text += line.str();
    }
    WriteBytes(dir.File(name), text);
    return dir.File(name);
  };
  // (z, x, y) and (z + 180, 180 - x, y + 180) are one rotation; the second is turned 3 degrees.
  const std::string a = write("a.bvh", {1.4, 45.0, 5.0});
  const std::string b = write("b.bvh", {1.4 + 180 + 3, 180 - 45.0, 5.0 + 180});
  const auto orientation = [](const std::vector<double>& v) {
    return Eigen::Matrix3d(AxisTurn(v[3], 2) * AxisTurn(v[4], 0) * AxisTurn(v[5], 1));
  };
  const auto reference = TSkeleton::CreateFromFile(a);
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "as rotations" : "channel by channel");
    TBlendSettings settings = trusted ? TrustedSettings(0.5) : TBlendSettings{};
    const auto result = LinearResult(a, b, settings);
    for (int f = 0; f < 3; ++f) {
      const Eigen::Matrix3d got = orientation(result->Animation->Frames[f].Values);
      const Eigen::Matrix3d want = orientation(reference->Animation->Frames[f].Values);
      const double degrees =
          Eigen::AngleAxisd(got.transpose() * want).angle() * 180 / std::numbers::pi;
      if (trusted) {
        EXPECT_LT(degrees, 3.0) << "frame " << f;
      } else {
        EXPECT_GT(degrees, 15.0) << "frame " << f;
      }
    }
  }
}

// A real motion with a stand-in ROOT above its hips, fixed at the origin with six zero channels,
// as several exporters write it.
std::string WithStandInRoot(const TTempDir& dir, const std::string& file, const std::string& name) {
  std::string text = ReadBytes(file);
  const std::string standIn =
      "ROOT joint_Root\r\n{\r\n  OFFSET 0 0 0\r\n  CHANNELS 6 Xposition Yposition Zposition "
      "Zrotation Yrotation Xrotation\r\n  JOINT Hips";
  text.replace(text.find("ROOT Hips"), 9, standIn);
  const size_t motion = text.find("MOTION");
  text.insert(motion, "}\r\n");
  size_t line = text.find("Frame Time:");
  line = text.find('\n', line) + 1;
  while (line < text.size()) {
    text.insert(line, "0 0 0 0 0 0 ");
    line = text.find('\n', line);
    if (line == std::string::npos) break;
    ++line;
  }
  const std::string out = dir.File(name);
  WriteBytes(out, text);
  return out;
}

// The stand-in is neither the body root nor part of the comparison: a turned and moved copy
// aligns onto the motion exactly (the copy's hips move, the stand-in stays), the aligned blend
// moves the hips rather than the stand-in, and the path root keeps the stand-in's channels.
TEST(RegistrationBlendTest, AStandInRootFixedInTheWorldIsLeftOut) {
  TTempDir dir;
  const std::string motion = WithStandInRoot(dir, EnlargedMotion(dir), "stand_in.bvh");
  const auto loaded = TSkeleton::CreateFromFile(motion);
  EXPECT_EQ(BodyRootOf(*loaded).Joint->Name, "Hips");
  EXPECT_EQ(BodyRootOf(*loaded).PositionValue, 6);
  const auto plain = TSkeleton::CreateFromFile(DataFile("16_46.bvh"));
  EXPECT_EQ(BodyRootOf(*plain).Joint->Name, "Hips");
  EXPECT_EQ(BodyRootOf(*plain).PositionValue, 0);

  const double height = FigureHeight(WorldPoses(motion)[0]);
  TTempDir selfDir, turnedDir;
  TPipeline self(motion, motion, selfDir);
  const std::string turned = TurnedMotion(turnedDir, motion, 150, 60, -40, 6);
  TPipeline aligned(motion, turned, turnedDir);
  for (TPipeline* run : {&self, &aligned}) {
    run->Settings.BlendWeight = 0.3;
    run->Inputs.AreaThresholdText = "90";
  }
  const std::vector<bool> fixed = FixedJoints(*aligned.First, *aligned.Second);
  ASSERT_EQ(fixed.size(), aligned.First->JointCount);
  EXPECT_TRUE(fixed[0]);
  EXPECT_EQ(std::count(fixed.begin(), fixed.end(), true), 1);
  aligned.Settings.Root = TRootMode::First;
  self.Compute();
  aligned.Compute();
  // Every cell on the diagonal compares a frame with its own moved copy.
  for (int k = 2; k < aligned.Blending.Grid.Rows - 4; ++k) {
    ASSERT_EQ(aligned.Blending.Grid[k][k], 0) << "cell " << k;
  }
  EXPECT_EQ(aligned.Blending.EndCell->Path, self.Blending.EndCell->Path);
  EXPECT_LT(LargestJointDistance(WorldPoses(turnedDir.File("RC_Result.bvh")),
                                 WorldPoses(selfDir.File("RC_Result.bvh"))),
            1e-6 * height);
  for (const TFrame& frame : aligned.Result->Animation->Frames) {
    for (int v = 0; v < 6; ++v) ASSERT_EQ(frame.Values[v], 0);
  }

  TTempDir pathDir, pathSelfDir;
  TPipeline path(motion, turned, pathDir);
  TPipeline pathSelf(motion, motion, pathSelfDir);
  for (TPipeline* run : {&path, &pathSelf}) {
    run->Settings = TrustedSettings(0.3);
    run->Inputs.AreaThresholdText = "90";
    run->Compute();
  }
  for (const TFrame& frame : path.Result->Animation->Frames) {
    for (int v = 0; v < 6; ++v) ASSERT_EQ(frame.Values[v], 0);
  }
  EXPECT_LT(DistanceAfterFloorFit(WorldPoses(pathSelfDir.File("RC_Result.bvh")),
                                  WorldPoses(pathDir.File("RC_Result.bvh")), 1),
            1e-6 * height);
}

}  // namespace
}  // namespace motionblend::test
