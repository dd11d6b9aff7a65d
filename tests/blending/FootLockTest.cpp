// Foot-skate cleanup: planted feet stay still, bones keep their lengths, nothing else moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "blending/FootLock.h"
#include "blending/LinearBlend.h"
#include "blending/RegistrationBlend.h"
#include "motion/FileBVH.h"
#include "motion/MotionQuality.h"
#include "motion/Pose.h"

namespace motionblend::test {
namespace {

// Two legs (hip, knee, ankle, toe; thigh and shin 20 long) and a head on a root 42 high. Frame
// values: root x y z, then Z Y X angles of LeftUpLeg, LeftLeg, LeftFoot, LeftToe, RightUpLeg,
// RightLeg, RightFoot, RightToe, Head, and the root's own angles first. With standIn the body
// hangs below a top node "joint_Root" fixed at the origin (six channels, all zero in every
// frame, written before each frame's values) and "Hips" is a six-channel joint under it, as
// some exporters write it.
std::string WalkerText(const std::vector<std::vector<double>>& frames, bool standIn = false) {
  std::ostringstream text;
  const char* channels = "CHANNELS 6 Xposition Yposition Zposition Zrotation Yrotation Xrotation\n";
  text << "HIERARCHY\n";
  if (standIn) text << "ROOT joint_Root\n{\n\tOFFSET 0 0 0\n\t" << channels << "JOINT Hips\n";
  if (!standIn) text << "ROOT Hips\n";
  text << "{\n\tOFFSET 0 0 0\n\t" << channels;
  for (const char* side : {"Left", "Right"}) {
    const int x = side[0] == 'L' ? -5 : 5;
    text << "\tJOINT " << side << "UpLeg\n\t{\n\t\tOFFSET " << x << " 0 0\n"
         << "\t\tCHANNELS 3 Zrotation Yrotation Xrotation\n"
         << "\t\tJOINT " << side << "Leg\n\t\t{\n\t\t\tOFFSET 0 -20 0\n"
         << "\t\t\tCHANNELS 3 Zrotation Yrotation Xrotation\n"
         << "\t\t\tJOINT " << side << "Foot\n\t\t\t{\n\t\t\t\tOFFSET 0 -20 0\n"
         << "\t\t\t\tCHANNELS 3 Zrotation Yrotation Xrotation\n"
         << "\t\t\t\tJOINT " << side << "Toe\n\t\t\t\t{\n\t\t\t\t\tOFFSET 0 -2 4\n"
         << "\t\t\t\t\tCHANNELS 3 Zrotation Yrotation Xrotation\n"
         << "\t\t\t\t\tEnd Site\n\t\t\t\t\t{\n\t\t\t\t\t\tOFFSET 0 0 2\n\t\t\t\t\t}\n"
         << "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n";
  }
  text << "\tJOINT Head\n\t{\n\t\tOFFSET 0 10 0\n\t\tCHANNELS 3 Zrotation Yrotation Xrotation\n"
          "\t\tEnd Site\n\t\t{\n\t\t\tOFFSET 0 5 0\n\t\t}\n\t}\n}\n";
  if (standIn) text << "}\n";
  text << "MOTION\nFrames: " << frames.size() << "\nFrame Time: 0.0166667\n";
  for (const auto& frame : frames) {
    if (standIn) text << "0 0 0 0 0 0 ";
    for (size_t i = 0; i < frame.size(); ++i) text << (i ? " " : "") << frame[i];
    text << "\n";
  }
  return text.str();
}

// A walker frame with the root at (x, 42, 0) and both legs bent alike: the thigh forward by
// hipX degrees, the knee back by twice that, the foot forward again (the sole stays level).
std::vector<double> WalkerFrame(double x, double hipX) {
  std::vector<double> v(33, 0.0);
  v[0] = x;
  v[1] = 42;
  for (const int hip : {6, 18}) {
    v[hip + 2] = -hipX;
    v[hip + 5] = 2 * hipX;
    v[hip + 8] = -hipX;
  }
  return v;
}

// Steps on the spot while the root slides 0.1 along x and turns a little each frame: the
// left foot is lifted in frames 20 to 39, the right in 60 to 79 (hip and knee bent), and
// each planted foot slides with the root.
std::vector<std::vector<double>> SteppingFrames() {
  std::vector<std::vector<double>> frames;
  for (int f = 0; f < 100; ++f) {
    std::vector<double> v(33, 0.0);
    v[0] = 0.1 * f;
    v[1] = 42;
    v[3] = 0.05 * f;  // the root's Z angle: the body sways
    // Knees a little bent, so that a planted foot can be reached as the root slides.
    for (const int hip : {6, 18}) {
      v[hip + 2] = -20;
      v[hip + 5] = 40;
      v[hip + 8] = -20;
    }
    auto lift = [&](int first, int hip) {
      if (f < first || f >= first + 20) return;
      const double s = std::sin((f - first + 1) * 3.14159265358979 / 21);
      v[hip + 2] -= 40 * s;  // hip X: the thigh swings forward
      v[hip + 5] += 70 * s;  // knee X: the shin bends back
    };
    lift(20, 6);
    lift(60, 18);
    frames.push_back(v);
  }
  return frames;
}

// The blend of a motion with itself, frame k with frame k: the motion, with its source
// frames.
std::unique_ptr<TSkeleton> SelfBlend(const TSkeleton& motion) {
  auto result = CopyMotion(motion);
  result->Animation->SourceFrames.clear();
  for (int k = 0; k < static_cast<int>(motion.Animation->Frames.size()); ++k) {
    result->Animation->SourceFrames.push_back({k, k});
  }
  return result;
}

// The world position of node `name` (a ROOT or JOINT node) in every frame, by the test's
// own forward kinematics.
std::vector<Eigen::Vector3d> Track(const std::string& text, int node) {
  const TReferenceMotion reference = ReadReference(text);
  std::vector<Eigen::Vector3d> track;
  for (size_t f = 0; f < reference.Frames.size(); ++f) {
    track.push_back(ForwardKinematics(reference, static_cast<int>(f))[node]);
  }
  return track;
}

// The distance of two points over the floor.
double FloorDistance(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::hypot(a.x() - b.x(), a.z() - b.z());
}

// The fade of the walker's 60 frames per second, in frames (FootFadeSeconds).
constexpr int Fade = 6;

// ROOT and JOINT nodes in file order: Hips 0, LeftUpLeg 1, LeftLeg 2, LeftFoot 3, LeftToe 4,
// RightUpLeg 5, RightLeg 6, RightFoot 7, RightToe 8, Head 9. Node indexes of the report count
// end sites too: LeftToe is 4, RightToe 9.
TEST(FootLockTest, PlantedFeetOfASlidingWalkerStayStill) {
  auto motion = TSkeleton::CreateFromText(WalkerText(SteppingFrames()), "walker");
  auto result = SelfBlend(*motion);
  const TFootLockReport report = LockFeet(*result, *motion, *motion);
  ASSERT_GE(report.Runs.size(), 4u);

  const std::string before = motion->SaveToText(), after = result->SaveToText();
  const double base = ReferenceBaseHeight(ReadReference(after));
  struct TFoot {
    int ReportNode, JointNode;
  };
  for (const TFoot foot : {TFoot{4, 4}, TFoot{9, 8}}) {
    SCOPED_TRACE(foot.JointNode);
    const auto track = Track(after, foot.JointNode);
    const auto original = Track(before, foot.JointNode);
    int runs = 0;
    for (const TPlantedRun& run : report.Runs) {
      if (run.Foot != foot.ReportNode) continue;
      ++runs;
      EXPECT_GE(run.LastFrame - run.FirstFrame + 1, MinPlantFrames);
      for (int k = run.FirstFrame; k <= run.LastFrame; ++k) {
        // Still over the run's target, while the uncorrected foot slid with the root.
        const Eigen::Vector3d target = run.Target + Eigen::Vector3d(0, base, 0);
        ASSERT_LT(FloorDistance(track[k], target), 1e-6) << "frame " << k;
        // At its height away from the run's ends (the pose evaluation measures heights from
        // the root's height in frame 0); nearer them between that and the uncorrected height.
        if (std::min(k - run.FirstFrame, run.LastFrame - k) >= Fade) {
          ASSERT_LT((track[k] - target).norm(), 1e-6) << "frame " << k;
        }
        ASSERT_LE(std::min(track[k].y() - target.y(), track[k].y() - original[k].y()), 1e-9);
        ASSERT_GE(std::max(track[k].y() - target.y(), track[k].y() - original[k].y()), -1e-9);
      }
      EXPECT_GT((original[run.LastFrame] - original[run.FirstFrame]).norm(), 0.5);
    }
    EXPECT_EQ(runs, 2);
  }

  // Bones keep their lengths in every frame; the root and the head are untouched.
  const TReferenceMotion reference = ReadReference(after);
  for (size_t f = 0; f < reference.Frames.size(); ++f) {
    const auto p = ForwardKinematics(reference, static_cast<int>(f));
    for (const int hip : {1, 5}) {
      EXPECT_NEAR((p[hip + 1] - p[hip]).norm(), 20, 1e-9);
      EXPECT_NEAR((p[hip + 2] - p[hip + 1]).norm(), 20, 1e-9);
      EXPECT_NEAR((p[hip + 3] - p[hip + 2]).norm(), std::sqrt(20.0), 1e-9);
    }
    const auto& a = result->Animation->Frames[f].Values;
    const auto& b = motion->Animation->Frames[f].Values;
    for (const int i : {0, 1, 2, 3, 4, 5, 30, 31, 32}) ASSERT_EQ(a[i], b[i]) << f;
  }
}

// Real pairs through both blends: with the cleanup the planted feet stand still, every bone
// keeps its length, and every frame the cleanup reports untouched, and every joint outside
// the legs, is exactly the blend without it.
TEST(FootLockTest, RealBlendsKeepPlantedFeetAndChangeOnlyLegs) {
  TTempDir dir;
  auto first = TSkeleton::CreateFromFile(DataFile("131_01.bvh"));
  auto second = TSkeleton::CreateFromFile(DataFile("131_02.bvh"));
  RecordFramePositions(*first, false);
  RecordFramePositions(*second, true);
  struct TCase {
    const char* Name;
    bool Registration;
  };
  for (const TCase c : {TCase{"linear", false}, TCase{"registration", true}}) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TSkeleton> plain, locked;
    for (const bool lock : {false, true}) {
      TBlendSettings settings;
      settings.LockFeet = lock;
      std::unique_ptr<TSkeleton>& result = lock ? locked : plain;
      if (c.Registration) {
        TBlending blending;
        TRecordingUi ui;
        blending.Ui = &ui;
        TAlignmentState alignment;
        TRgbImage image;
        TComputeInputs inputs;
        inputs.First = first.get();
        inputs.Second = second.get();
        inputs.FirstFileName = DataFile("131_01.bvh");
        inputs.AreaThresholdText = "70";
        inputs.GridImageFile = dir.File("grid.bmp");
        inputs.ResultFile = dir.File("RC_Result.bvh");
        inputs.Search = TSearchKind::Optimal;
        ComputeRegistrationBlend(inputs, blending, alignment, image, settings, ui, result);
      } else {
        TResultOutput output;
        output.TemplateFile = DataFile("131_02.bvh");
        LinearBlend(*first, *second, settings, output, result);
      }
    }
    // The report of the same cleanup, run again on the plain result.
    auto again = CopyMotion(*plain);
    const TFootLockReport report = LockFeet(*again, *first, *second);
    ASSERT_FALSE(report.Runs.empty());
    ASSERT_EQ(again->SaveToText(), locked->SaveToText());

    const std::string text = locked->SaveToText();
    const TReferenceMotion reference = ReadReference(text);
    const TReferenceMotion original = ReadReference(plain->SaveToText());
    // ROOT and JOINT nodes of the report's node indexes (which count end sites).
    std::vector<int> jointOf(2 * reference.Nodes.size() + 1, -1);
    {
      const auto copy = CopyMotion(*plain);
      const TMotionPositions positions = EvaluateMotionPositions(*copy);
      int joint = 0;
      for (size_t n = 0; n < positions.Nodes.size(); ++n) {
        if (!positions.Nodes[n]->IsEndSite) jointOf[n] = joint++;
      }
    }
    // Over the floor the foot stands on its target in every frame of a run (the root moves
    // where a leg cannot reach); its height lies between its uncorrected height and the
    // target's, and is the target's away from the run's ends.
    const double base = ReferenceBaseHeight(original);
    const int fade = static_cast<int>(std::round(FootFadeSeconds / first->FrameTime));
    double worstFloor = 0, worstCore = 0, worstBetween = 0, moved = 0, movedBefore = 0;
    for (const TPlantedRun& run : report.Runs) {
      const int joint = jointOf[run.Foot];
      ASSERT_GE(joint, 0);
      const Eigen::Vector3d target = run.Target + Eigen::Vector3d(0, base, 0);
      for (int k = run.FirstFrame; k <= run.LastFrame; ++k) {
        const Eigen::Vector3d foot = ForwardKinematics(reference, k)[joint];
        const Eigen::Vector3d uncorrected = ForwardKinematics(original, k)[joint];
        worstFloor = std::max(worstFloor, FloorDistance(foot, target));
        if (std::min(k - run.FirstFrame, run.LastFrame - k) >= fade) {
          worstCore = std::max(worstCore, (foot - target).norm());
        }
        worstBetween = std::max(worstBetween, std::min(std::abs(foot.y() - target.y()),
                                                       std::abs(foot.y() - uncorrected.y())) -
                                                  std::abs(target.y() - uncorrected.y()));
        if (k == run.FirstFrame) continue;
        moved += FloorDistance(foot, ForwardKinematics(reference, k - 1)[joint]);
        movedBefore += FloorDistance(uncorrected, ForwardKinematics(original, k - 1)[joint]);
      }
    }
    EXPECT_LT(worstFloor, 1e-6);
    EXPECT_LT(worstCore, 1e-6);
    EXPECT_LE(worstBetween, 1e-9);
    EXPECT_LT(moved, 1e-5 * movedBefore);
    for (size_t f = 0; f < reference.Frames.size(); ++f) {
      const auto p = ForwardKinematics(reference, static_cast<int>(f));
      const auto q = ForwardKinematics(original, static_cast<int>(f));
      for (size_t n = 1; n < p.size(); ++n) {
        const int parent = reference.Nodes[n].Parent;
        ASSERT_NEAR((p[n] - p[parent]).norm(), (q[n] - q[parent]).norm(), 1e-9);
      }
      if (!report.ChangedFrames[f]) {
        ASSERT_EQ(locked->Animation->Frames[f].Values, plain->Animation->Frames[f].Values) << f;
      }
    }
  }
}

// Two footsteps on a floor the blend never leaves: the walker skates slowly (0.05 per frame,
// 0.05 H/s) in frames 0 to 29, then its root, and both feet with it, rushes 3 per frame (3.2
// H/s, a step's pace) in frames 30 to 49 with the feet still low, then skates slowly again.
// Each foot gets two plants, one per footstep, each held where the result itself put the foot
// over it: the mean of the uncorrected foot's floor positions over the plant, from the test's
// own forward kinematics. A plant over both, held at their mean, would pull the foot 30 away.
TEST(FootLockTest, TwoFootstepsOnALowFootAreTwoPlants) {
  std::vector<std::vector<double>> frames;
  double x = 0;
  for (int f = 0; f < 80; ++f) {
    frames.push_back(WalkerFrame(x, 20));
    x += f >= 30 && f < 50 ? 3 : 0.05;
  }
  const std::string text = WalkerText(frames);
  auto motion = TSkeleton::CreateFromText(text, "walker");
  auto result = SelfBlend(*motion);
  const TFootLockReport report = LockFeet(*result, *motion, *motion);
  const std::string after = result->SaveToText();
  const double base = ReferenceBaseHeight(ReadReference(text));
  struct TFoot {
    int ReportNode, JointNode;
  };
  for (const TFoot foot : {TFoot{4, 4}, TFoot{9, 8}}) {
    SCOPED_TRACE(foot.JointNode);
    const auto original = Track(text, foot.JointNode);
    const auto track = Track(after, foot.JointNode);
    std::vector<TPlantedRun> runs;
    for (const TPlantedRun& run : report.Runs) {
      if (run.Foot == foot.ReportNode) runs.push_back(run);
    }
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_LE(runs[0].LastFrame, 30);
    EXPECT_GE(runs[1].FirstFrame, 50);
    for (const TPlantedRun& run : runs) {
      Eigen::Vector3d mean = Eigen::Vector3d::Zero();
      for (int k = run.FirstFrame; k <= run.LastFrame; ++k) mean += original[k];
      mean /= run.LastFrame - run.FirstFrame + 1;
      const Eigen::Vector3d target = run.Target + Eigen::Vector3d(0, base, 0);
      EXPECT_LT(FloorDistance(target, mean), 1e-9);
      // The feet never leave the floor, so the target's height is the foot's own.
      EXPECT_NEAR(target.y(), original[run.FirstFrame].y(), 1e-9);
      for (int k = run.FirstFrame; k <= run.LastFrame; ++k) {
        ASSERT_LT((track[k] - target).norm(), 1e-6) << "frame " << k;
      }
    }
    EXPECT_GT(FloorDistance(runs[1].Target, runs[0].Target), 55);
  }
}

// The sources stand with both feet down in every frame (every result frame is paired with
// their frame 0), but the result lifts its left foot in frames 20 to 39 and its right in 60
// to 79: no plant holds a lifted foot, and where a foot is lifted, beyond the fades, its leg
// is exactly as the blend made it.
TEST(FootLockTest, AFootTheResultLiftsIsNotHeld) {
  std::vector<std::vector<double>> standing(100, WalkerFrame(0, 20));
  auto sources = TSkeleton::CreateFromText(WalkerText(standing), "standing");
  auto stepping = TSkeleton::CreateFromText(WalkerText(SteppingFrames()), "stepping");
  auto result = CopyMotion(*stepping);
  result->Animation->SourceFrames.assign(100, {0, 0});
  const TFootLockReport report = LockFeet(*result, *sources, *sources);
  ASSERT_FALSE(report.Runs.empty());

  struct TLift {
    int ReportNode, FirstValue, First, Last;
  };
  for (const TLift lift : {TLift{4, 6, 20, 39}, TLift{9, 18, 60, 79}}) {
    SCOPED_TRACE(lift.ReportNode);
    const auto lifted = TSkeleton::CreateFromText(WalkerText(SteppingFrames()), "stepping");
    const auto positions = EvaluateMotionPositions(*CopyMotion(*stepping));
    std::vector<bool> held(100, false);
    for (const TPlantedRun& run : report.Runs) {
      if (run.Foot != lift.ReportNode) continue;
      for (int k = std::max(0, run.FirstFrame - Fade); k <= std::min(99, run.LastFrame + Fade);
           ++k) {
        held[k] = true;
      }
      for (int k = run.FirstFrame; k <= run.LastFrame; ++k) {
        // Every held frame is one where the result's foot is down (H = 57): low against its
        // lowest height within GroundWindowSeconds (36 frames) either side.
        double ground = positions.Positions[k][lift.ReportNode].y();
        for (int j = std::max(0, k - 36); j <= std::min(99, k + 36); ++j) {
          ground = std::min(ground, positions.Positions[j][lift.ReportNode].y());
        }
        ASSERT_LE(positions.Positions[k][lift.ReportNode].y() - ground, PlantHeightShare * 57)
            << "frame " << k;
      }
    }
    int free = 0;
    for (int k = lift.First; k <= lift.Last; ++k) {
      if (held[k]) continue;
      ++free;
      const auto& a = result->Animation->Frames[k].Values;
      const auto& b = lifted->Animation->Frames[k].Values;
      for (int v = lift.FirstValue; v < lift.FirstValue + 12; ++v) ASSERT_EQ(a[v], b[v]) << k;
    }
    EXPECT_GE(free, 4);
  }
}

// Straight legs under a body that skates 0.25 per frame: over each plant the foot is held at
// its mean place, which a straight leg reaches only if the body comes to it. The body's root
// is "Hips" under a stand-in top node fixed at the origin; the cleanup moves Hips (never the
// stand-in) by the least that lets the leg reach: the hip ends exactly a leg's length (40) from
// where the ankle must go, by the test's own forward kinematics, and the foot is on target.
TEST(FootLockTest, ATargetOutOfReachMovesTheBodysRoot) {
  std::vector<std::vector<double>> frames;
  // 10 in all, less than MaxPlantDrift of H (57): one plant per foot.
  for (int f = 0; f < 41; ++f) frames.push_back(WalkerFrame(0.25 * f, 0));
  const std::string text = WalkerText(frames, true);
  auto motion = TSkeleton::CreateFromText(text, "walker");
  EXPECT_EQ(BodyRootJoint(*motion), 1);
  auto result = SelfBlend(*motion);
  const TFootLockReport report = LockFeet(*result, *motion, *motion);
  ASSERT_EQ(report.Runs.size(), 2u);
  const std::string after = result->SaveToText();
  const TReferenceMotion before = ReadReference(text), reference = ReadReference(after);
  const double base = ReferenceBaseHeight(before);

  // Joints: joint_Root 0, Hips 1, LeftUpLeg 2, LeftLeg 3, LeftFoot 4, LeftToe 5, RightUpLeg 6,
  // RightLeg 7, RightFoot 8, RightToe 9. Report nodes count end sites: LeftToe 5, RightToe 10.
  double largest = 0;
  for (int k = 0; k < 41; ++k) {
    SCOPED_TRACE(k);
    const auto p = ForwardKinematics(before, k), q = ForwardKinematics(reference, k);
    for (int v = 0; v < 6; ++v) ASSERT_EQ(result->Animation->Frames[k].Values[v], 0);
    const Eigen::Vector3d move = q[1] - p[1];
    EXPECT_LT((move - report.RootMoves[k]).norm(), 1e-9);
    largest = std::max(largest, move.norm());
    for (const TPlantedRun& run : report.Runs) {
      const int toe = run.Foot == 5 ? 5 : 9, ankle = toe - 1, hip = toe - 3;
      const Eigen::Vector3d target = run.Target + Eigen::Vector3d(0, base, 0);
      ASSERT_LT((q[toe] - target).norm(), 1e-6);
      // Where the ankle must go for the toe to stand on target, the foot keeping its turn.
      const Eigen::Vector3d wanted = p[ankle] + (target - p[toe]);
      const double reach = (wanted - p[hip]).norm();
      if (reach > 40 + 1e-6) {
        // The least move: exactly what the leg falls short by (both legs fall short alike).
        EXPECT_NEAR((wanted - q[hip]).norm(), 40, 1e-6);
        EXPECT_NEAR(move.norm(), reach - 40, 1e-6);
      } else {
        // Where the leg reaches (the middle frame), only the easing between its neighbours.
        EXPECT_LT(move.norm(), 0.01);
      }
    }
    if (k > 0) {
      // Eased: the body moves smoothly, no faster than the skate it takes up.
      const Eigen::Vector3d previous = report.RootMoves[k - 1];
      EXPECT_LT((report.RootMoves[k] - previous).norm(), 0.5);
    }
  }
  // At the ends the foot is 5 ahead of or behind the hip: the leg falls short by 0.31.
  EXPECT_GT(largest, 0.3);
}

// A walker that skates and turns on the spot (its root turns 0.5 degrees a frame about the
// vertical, so its planted feet twist and slide with it): over each plant the foot neither
// slides nor twists. Its heading (the floor direction from the ankle to the toe, by the
// test's own forward kinematics) stays at the mean of the uncorrected headings over the plant
// away from the plant's ends, and the toe stays on target throughout.
TEST(FootLockTest, APlantedFootDoesNotTwist) {
  std::vector<std::vector<double>> frames;
  for (int f = 0; f < 60; ++f) {
    std::vector<double> v = WalkerFrame(0.05 * f, 20);
    v[4] = 0.5 * f;  // the root's Y angle
    frames.push_back(v);
  }
  const std::string text = WalkerText(frames);
  auto motion = TSkeleton::CreateFromText(text, "walker");
  auto result = SelfBlend(*motion);
  const TFootLockReport report = LockFeet(*result, *motion, *motion);
  ASSERT_EQ(report.Runs.size(), 2u);
  const std::string after = result->SaveToText();
  const double base = ReferenceBaseHeight(ReadReference(text));
  auto heading = [](const Eigen::Vector3d& ankle, const Eigen::Vector3d& toe) {
    return std::atan2(toe.x() - ankle.x(), toe.z() - ankle.z());
  };
  for (const TPlantedRun& run : report.Runs) {
    const int toe = run.Foot == 4 ? 4 : 8;
    SCOPED_TRACE(toe);
    const auto ankleBefore = Track(text, toe - 1), toeBefore = Track(text, toe);
    const auto ankleAfter = Track(after, toe - 1), toeAfter = Track(after, toe);
    double x = 0, z = 0;
    for (int k = run.FirstFrame; k <= run.LastFrame; ++k) {
      const double h = heading(ankleBefore[k], toeBefore[k]);
      x += std::sin(h);
      z += std::cos(h);
    }
    const double mean = std::atan2(x, z);
    // The uncorrected foot turns through about 30 degrees over the plant.
    EXPECT_GT(std::abs(heading(ankleBefore[run.LastFrame], toeBefore[run.LastFrame]) -
                       heading(ankleBefore[run.FirstFrame], toeBefore[run.FirstFrame])),
              0.4);
    for (int k = run.FirstFrame; k <= run.LastFrame; ++k) {
      const Eigen::Vector3d target = run.Target + Eigen::Vector3d(0, base, 0);
      ASSERT_LT(FloorDistance(toeAfter[k], target), 1e-6) << "frame " << k;
      if (std::min(k - run.FirstFrame, run.LastFrame - k) < Fade) continue;
      ASSERT_NEAR(heading(ankleAfter[k], toeAfter[k]), mean, 1e-6) << "frame " << k;
    }
  }
}

// Frames of a walker standing at x = 0 that lifts its left foot in frames [first, first + 20)
// of each lift in `lifts` (hip and knee bent as SteppingFrames lifts them).
std::vector<std::vector<double>> LiftingFrames(int count, const std::vector<int>& lifts) {
  std::vector<std::vector<double>> frames;
  for (int f = 0; f < count; ++f) {
    std::vector<double> v = WalkerFrame(0, 20);
    for (const int first : lifts) {
      if (f < first || f >= first + 20) continue;
      const double s = std::sin((f - first + 1) * 3.14159265358979 / 21);
      v[8] -= 40 * s;
      v[11] += 70 * s;
    }
    frames.push_back(v);
  }
  return frames;
}

// Where a plant ends although the result's foot stays down. The result's left foot is down in
// every frame; "taking turns": the first source lifts its left foot in frames 30 to 49, the
// second in 60 to 79, so that in every frame one of them is down, but the first comes down on
// a new footstep at frame 50: two plants, not one chained across footsteps, with a fade's gap
// between them. "sliding": both sources stand, the result skates 0.8 a
// frame (0.84 H/s, slow enough to be down) for 80 frames, 1.1 H in all: the plants end where
// the foot has slid MaxPlantDrift of H. Either way the cleanup adds no fast step.
TEST(FootLockTest, APlantEndsAtASourcesNextFootstepAndWhereTheFootHasSlidFar) {
  std::vector<std::vector<double>> sliding;
  for (int f = 0; f < 80; ++f) sliding.push_back(WalkerFrame(0.8 * f, 20));
  struct TCase {
    const char* Name;
    std::vector<std::vector<double>> Result, First, Second;
    size_t Plants;
  };
  const TCase cases[] = {
      {"taking turns", LiftingFrames(80, {}), LiftingFrames(80, {30}), LiftingFrames(80, {60}), 2},
      // 63.2 of slide at most 28.5 (0.5 H) per plant: three plants.
      {"sliding", sliding, LiftingFrames(80, {}), LiftingFrames(80, {}), 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto first = TSkeleton::CreateFromText(WalkerText(c.First), "first");
    auto second = TSkeleton::CreateFromText(WalkerText(c.Second), "second");
    const std::string text = WalkerText(c.Result);
    auto result = SelfBlend(*TSkeleton::CreateFromText(text, "result"));
    const TFootLockReport report = LockFeet(*result, *first, *second);
    std::vector<TPlantedRun> left;
    for (const TPlantedRun& run : report.Runs) {
      if (run.Foot == 4) left.push_back(run);
    }
    ASSERT_EQ(left.size(), c.Plants);
    const auto original = Track(text, 4);
    for (const TPlantedRun& run : left) {
      EXPECT_LE(FloorDistance(original[run.LastFrame], original[run.FirstFrame]),
                MaxPlantDrift * 57 + 1e-9);
    }
    for (size_t r = 0; r + 1 < left.size(); ++r) {
      EXPECT_GE(left[r + 1].FirstFrame - left[r].LastFrame - 1, Fade);
    }
    if (std::string(c.Name) == "taking turns") {
      EXPECT_LT(left[0].LastFrame, 50);
      EXPECT_GE(left[1].FirstFrame, 50);
    }
    const TMotionQuality before = MeasureQuality(*TSkeleton::CreateFromText(text, "before"));
    EXPECT_EQ(MeasureQuality(*result).FastSteps, before.FastSteps);
    EXPECT_LT(MeasureQuality(*result).PeakSpeed, FastStepSpeed / 2);
  }
}

// A result without source frames, or with a hierarchy unlike its sources', is left alone.
TEST(FootLockTest, NothingToMatchChangesNothing) {
  auto motion = TSkeleton::CreateFromText(WalkerText(SteppingFrames()), "walker");
  auto result = CopyMotion(*motion);
  const TFootLockReport report = LockFeet(*result, *motion, *motion);
  EXPECT_TRUE(report.Runs.empty());
  EXPECT_EQ(result->SaveToText(), motion->SaveToText());

  auto other = TSkeleton::CreateFromFile(DataFile("16_35.bvh"));
  auto blend = SelfBlend(*motion);
  EXPECT_TRUE(LockFeet(*blend, *other, *other).Runs.empty());
  EXPECT_EQ(blend->SaveToText(), motion->SaveToText());
}

}  // namespace
}  // namespace motionblend::test
