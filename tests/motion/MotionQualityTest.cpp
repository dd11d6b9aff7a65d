// The quality figures of a motion: figure height, feet, contacts, skate and joint speeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "motion/FileBVH.h"
#include "motion/MotionQuality.h"

namespace motionblend::test {
namespace {

// A figure with a root, two feet 20 below it (their end sites 2 lower still) and a head 10
// above (its end site 5 higher): standing straight, 37 tall, each foot's end site lowest.
// Frame values: root x, y, z, then Z Y X angles for the root, the feet and the head.
std::string FigureText(const std::vector<std::vector<double>>& frames, double frameTime) {
  std::ostringstream text;
  text << "HIERARCHY\nROOT Hips\n{\n\tOFFSET 0 0 0\n"
          "\tCHANNELS 6 Xposition Yposition Zposition Zrotation Yrotation Xrotation\n";
  for (const char* foot : {"LeftFoot", "RightFoot"}) {
    text << "\tJOINT " << foot << "\n\t{\n\t\tOFFSET " << (foot[0] == 'L' ? -5 : 5)
         << " -20 0\n\t\tCHANNELS 3 Zrotation Yrotation Xrotation\n"
            "\t\tEnd Site\n\t\t{\n\t\t\tOFFSET 0 -2 0\n\t\t}\n\t}\n";
  }
  text << "\tJOINT Head\n\t{\n\t\tOFFSET 0 10 0\n\t\tCHANNELS 3 Zrotation Yrotation Xrotation\n"
          "\t\tEnd Site\n\t\t{\n\t\t\tOFFSET 0 5 0\n\t\t}\n\t}\n}\n";
  text << "MOTION\nFrames: " << frames.size() << "\nFrame Time: " << frameTime << "\n";
  for (const auto& frame : frames) {
    for (size_t i = 0; i < frame.size(); ++i) text << (i ? " " : "") << frame[i];
    text << "\n";
  }
  return text.str();
}

// A frame of the figure: the root at (x, y, z) and the head turned by headX about X.
std::vector<double> FigureFrame(double x, double y, double z, double headX = 0) {
  return {x, y, z, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, headX};
}

TMotionQuality QualityOf(const std::vector<std::vector<double>>& frames, double frameTime) {
  auto motion = TSkeleton::CreateFromText(FigureText(frames, frameTime), "figure");
  return MeasureQuality(*motion);
}

// Hand-worked figures: H = 37 (the head's end site 15 above the root, the feet's 22 below).
TEST(MotionQualityTest, FiguresOfSyntheticMotions) {
  const double h = 37, dt = 0.01;
  struct TCase {
    const char* Name;
    std::vector<std::vector<double>> Frames;
    double ContactShare, FootSkate, PeakSpeed;
    int PeakFrame, FastSteps;
  };
  const TCase cases[] = {
      // The whole figure slides 0.5 along x per frame with its feet on the ground: every
      // step is a contact step and skates at 0.5 per frame; nothing moves against the root.
      {"sliding",
       {FigureFrame(0, 22, 0), FigureFrame(0.5, 22, 0), FigureFrame(1, 22, 0),
        FigureFrame(1.5, 22, 0)},
       1.0,
       0.5 / (h * dt),
       0,
       0,
       0},
      // Lifted by 5 (more than 3 % of H) in frame 2 and moved 3 along z there: only the
      // step 0 to 1 touches the ground at both ends, and it does not slide.
      {"lifted",
       {FigureFrame(0, 22, 0), FigureFrame(0, 22, 0), FigureFrame(0, 27, 3), FigureFrame(0, 27, 3)},
       // Both feet: 1 contact step of 3 each; the ground (5th percentile) stays at 0.
       1.0 / 3,
       0,
       0,
       0,
       0},
      // The head turns a quarter turn about X in one step: its end site (5 from the head)
      // moves 5 * sqrt(2) against the root, 19.1 H per second, faster than 15.
      {"popping head",
       {FigureFrame(0, 22, 0), FigureFrame(0, 22, 0), FigureFrame(0, 22, 0, 90),
        FigureFrame(0, 22, 0, 90)},
       1.0,
       0,
       5 * std::sqrt(2.0) / (h * dt),
       1,
       1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TMotionQuality quality = QualityOf(c.Frames, dt);
    EXPECT_TRUE(Near(quality.FigureHeight, h, 1e-9));
    EXPECT_EQ(quality.Feet, (std::vector<std::string>{"LeftFoot", "RightFoot"}));
    EXPECT_TRUE(Near(quality.ContactShare, c.ContactShare, 1e-12));
    EXPECT_TRUE(Near(quality.FootSkate, c.FootSkate, 1e-9));
    EXPECT_TRUE(Near(quality.PeakSpeed, c.PeakSpeed, 1e-9));
    if (c.PeakSpeed > 0) {
      EXPECT_EQ(quality.PeakFrame, c.PeakFrame);
      EXPECT_EQ(quality.PeakJoint, "HeadEnd");
    }
    EXPECT_EQ(quality.FastSteps, c.FastSteps);
  }
}

// A motion without frame steps, and one whose frame time is 0, report no speeds.
TEST(MotionQualityTest, NoStepsOrNoFrameTimeGiveNoSpeeds) {
  const TMotionQuality single = QualityOf({FigureFrame(0, 22, 0)}, 0.01);
  EXPECT_TRUE(Near(single.FigureHeight, 37, 1e-9));
  EXPECT_EQ(single.PeakFrame, -1);
  EXPECT_EQ(single.ContactShare, 0);
  EXPECT_EQ(single.FootSkate, 0);

  // The reader refuses a frame time of 0; a motion built in memory may hold one.
  auto motion = TSkeleton::CreateFromText(
      FigureText({FigureFrame(0, 22, 0), FigureFrame(3, 22, 0, 90)}, 0.01), "figure");
  motion->FrameTime = 0;
  const TMotionQuality timeless = MeasureQuality(*motion);
  EXPECT_EQ(timeless.FootSkate, 0);
  EXPECT_EQ(timeless.PeakSpeed, 0);
  EXPECT_EQ(timeless.FastSteps, 0);
}

// A figure that could not be measured prints as "none", never as "nan" or "-nan".
TEST(MotionQualityTest, UnmeasuredFiguresPrintAsNone) {
  EXPECT_EQ(FixedText(std::nan(""), 3), "none");
  EXPECT_EQ(FixedText(-std::nan(""), 1), "none");
  EXPECT_EQ(FixedText(0.4136, 3), "0.414");
  TMotionQuality unmeasured;
  unmeasured.FootSkate = -std::nan("");
  TMotionQuality measured;
  measured.FootSkate = 0.5;
  EXPECT_EQ(QualitySummaryLine(measured, unmeasured, measured),
            "quality: foot skate 0.500 / none / 0.500 H/s, fast steps 0 / 0 / 0 (first / second / "
            "result)");
}

// The positions the figures are made from are world positions: every ROOT and JOINT node
// equals the test's own forward kinematics (less the root's height in frame 0), on a file
// that mixes rotation orders; the feet of a real walk are its toes.
TEST(MotionQualityTest, PositionsAreTheWorldPositionsOfEveryNode) {
  const std::string file = DataFile("131_01.bvh");
  const TReferenceMotion reference = ReadReference(ReadBytes(file));
  auto motion = TSkeleton::CreateFromFile(file);
  const TMotionPositions positions = EvaluateMotionPositions(*motion);
  ASSERT_EQ(positions.Positions.size(), reference.Frames.size());
  const double base = ReferenceBaseHeight(reference);
  for (size_t f = 0; f < positions.Positions.size(); f += 37) {
    const std::vector<Eigen::Vector3d> expected = ForwardKinematics(reference, static_cast<int>(f));
    size_t joint = 0;
    for (size_t n = 0; n < positions.Nodes.size(); ++n) {
      if (positions.Nodes[n]->IsEndSite) continue;
      ASSERT_LT(joint, expected.size());
      const Eigen::Vector3d want = expected[joint++] - Eigen::Vector3d(0, base, 0);
      ASSERT_LE((positions.Positions[f][n] - want).norm(), 1e-9 * std::max(1.0, want.norm()))
          << "frame " << f << " node " << positions.Nodes[n]->Name;
    }
    EXPECT_EQ(joint, expected.size());
  }
  const TMotionQuality quality = MeasureQuality(positions);
  std::vector<std::string> feet = quality.Feet;
  std::sort(feet.begin(), feet.end());
  EXPECT_EQ(feet, (std::vector<std::string>{"LeftToe", "RightToe"}));
  EXPECT_GT(quality.ContactShare, 0.3);
  EXPECT_LT(quality.PeakSpeed, FastStepSpeed);
}

}  // namespace
}  // namespace motionblend::test
