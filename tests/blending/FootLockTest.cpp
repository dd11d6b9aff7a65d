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

namespace motionblend::test {
namespace {

// Two legs (hip, knee, ankle, toe; thigh and shin 20 long) and a head on a root 42 high. Frame
// values: root x y z, then Z Y X angles of LeftUpLeg, LeftLeg, LeftFoot, LeftToe, RightUpLeg,
// RightLeg, RightFoot, RightToe, Head, and the root's own angles first.
std::string WalkerText(const std::vector<std::vector<double>>& frames) {
  std::ostringstream text;
  text << "HIERARCHY\nROOT Hips\n{\n\tOFFSET 0 0 0\n"
          "\tCHANNELS 6 Xposition Yposition Zposition Zrotation Yrotation Xrotation\n";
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
  text << "MOTION\nFrames: " << frames.size() << "\nFrame Time: 0.0166667\n";
  for (const auto& frame : frames) {
    for (size_t i = 0; i < frame.size(); ++i) text << (i ? " " : "") << frame[i];
    text << "\n";
  }
  return text.str();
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
        // Still, at the run's target, while the uncorrected foot slid with the root.
        ASSERT_LT((track[k] - track[run.FirstFrame]).norm(), 1e-6) << "frame " << k;
        // The pose evaluation measures heights from the root's height in frame 0.
        const Eigen::Vector3d target = run.Target + Eigen::Vector3d(0, base, 0);
        ASSERT_LT((track[k] - target).norm(), 1e-6) << "frame " << k;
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
    // Where the leg reaches its target the foot stands on it; a stance leg that is nearly
    // straight may not reach it all, so the figures are taken over the runs: the foot stays
    // close to its target and moves far less than the uncorrected one.
    const double base = ReferenceBaseHeight(original);
    double height = 0;
    for (const auto& p : ForwardKinematics(original, 0)) height = std::max(height, p.y() - base);
    double offTarget = 0, moved = 0, movedBefore = 0;
    int frames = 0;
    for (const TPlantedRun& run : report.Runs) {
      const int joint = jointOf[run.Foot];
      ASSERT_GE(joint, 0);
      for (int k = run.FirstFrame; k <= run.LastFrame; ++k, ++frames) {
        const Eigen::Vector3d foot = ForwardKinematics(reference, k)[joint];
        offTarget += (foot - (run.Target + Eigen::Vector3d(0, base, 0))).norm();
        if (k == run.FirstFrame) continue;
        moved += (foot - ForwardKinematics(reference, k - 1)[joint]).norm();
        movedBefore +=
            (ForwardKinematics(original, k)[joint] - ForwardKinematics(original, k - 1)[joint])
                .norm();
      }
    }
    EXPECT_LT(offTarget / frames, 0.01 * height);
    EXPECT_LT(moved, 0.15 * movedBefore);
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
