// The quality figures of a motion: figure height, feet, contacts, skate and joint speeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "motion/FileBVH.h"
#include "motion/MotionQuality.h"
#include "motion/Pose.h"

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
  measured.ContactShare = 0.4;
  measured.FootSkate = 0.5;
  EXPECT_EQ(QualitySummaryLine(measured, unmeasured, measured),
            "quality: foot skate 0.500 / none / 0.500 H/s, fast steps 0 / 0 / 0 (first / second / "
            "result)");
}

// Motions evaluated together (each on its own thread) give each motion the positions it
// gives alone, also when one is listed twice; when some fail, the error is the one of the
// first failing motion in the list.
TEST(MotionQualityTest, MotionsEvaluatedTogetherGiveEachOnesOwnPositions) {
  const auto load = [] {
    std::vector<std::unique_ptr<TSkeleton>> motions;
    motions.push_back(TSkeleton::CreateFromFile(DataFile("131_01.bvh")));
    motions.push_back(TSkeleton::CreateFromFile(DataFile("16_35.bvh")));
    motions.push_back(TSkeleton::CreateFromText(
        FigureText({FigureFrame(0, 40, 0), FigureFrame(1, 41, 2, 30)}, 0.01), "figure"));
    return motions;
  };
  std::vector<TMotionPositions> alone;
  for (const auto& motion : load()) alone.push_back(EvaluateMotionPositions(*motion));
  const auto same = [](const TMotionPositions& a, const TMotionPositions& b) {
    return a.Nodes.size() == b.Nodes.size() && a.Positions == b.Positions &&
           a.FrameTime == b.FrameTime;
  };
  const auto motions = load();
  const std::vector<TMotionPositions> together =
      EvaluateMotionPositions({motions[0].get(), motions[1].get(), motions[2].get()});
  ASSERT_EQ(together.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(same(together[i], alone[i])) << i;
  const std::vector<TMotionPositions> twice =
      EvaluateMotionPositions({motions[1].get(), motions[2].get(), motions[1].get()});
  EXPECT_TRUE(same(twice[0], alone[1]) && same(twice[1], alone[2]) && same(twice[2], alone[1]));

  const auto broken = load();
  broken[1]->Animation->Frames[3].Values.resize(2);
  broken[2]->Animation->Frames[1].Values.resize(1);
  const auto message = [](TSkeleton& motion) {
    try {
      EvaluateMotionPositions(motion);
    } catch (const TMessageError& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  const std::string expected = message(*broken[1]);
  ASSERT_FALSE(expected.empty());
  ASSERT_NE(message(*broken[2]), expected);  // the two failures are told apart
  try {
    EvaluateMotionPositions({broken[0].get(), broken[1].get(), broken[2].get()});
    ADD_FAILURE() << "no error";
  } catch (const TMessageError& error) {
    EXPECT_EQ(error.what(), expected);
  }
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

// The figure of FigureText with its bones written along x, as exporters that orient every bone
// along its own x axis write it: a stand-in ROOT fixed at the origin (six zero channels), a
// six-channel Hips whose Z angle of -90 stands the figure up (local +x points down, local +y
// points to the figure's +x). Posed with Hips Z -90 the nodes stand exactly where FigureText's
// do; the rest pose lies on its side. Frame values: Hips x y z and Z Y X, then Z Y X of the
// feet and the head (the stand-in's zeros are written before them).
std::string SideLyingText(const std::vector<std::vector<double>>& frames) {
  std::ostringstream text;
  const char* channels = "CHANNELS 6 Xposition Yposition Zposition Zrotation Yrotation Xrotation";
  text << "HIERARCHY\nROOT joint_Root\n{\nOFFSET 0 0 0\n"
       << channels << "\nJOINT Hips\n{\n"
       << "OFFSET 0 0 0\n"
       << channels << "\n";
  for (const char* foot : {"LeftFoot", "RightFoot"}) {
    text << "JOINT " << foot << "\n{\nOFFSET 20 " << (foot[0] == 'L' ? -5 : 5)
         << " 0\nCHANNELS 3 Zrotation Yrotation Xrotation\nEnd Site\n{\nOFFSET 2 0 0\n}\n}\n";
  }
  text << "JOINT Head\n{\nOFFSET -10 0 0\nCHANNELS 3 Zrotation Yrotation Xrotation\n"
          "End Site\n{\nOFFSET -5 0 0\n}\n}\n}\n}\n";
  text << "MOTION\nFrames: " << frames.size() << "\nFrame Time: 0.01\n";
  for (const auto& frame : frames) {
    text << "0 0 0 0 0 0";
    for (const double value : frame) text << " " << value;
    text << "\n";
  }
  return text.str();
}

// A standing frame of the side-lying figure with Hips at (x, 22, 0).
std::vector<double> SideLyingFrame(double x) {
  return {x, 22, 0, -90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// Feet and figure height come from the skeleton, not from the poses: a figure upside down in
// every frame, or with its feet turned flat in every frame, still has its feet and its rest
// height (H = 37: the head's end site 15 above the root, the feet's 22 below); a rest pose
// that lies on its side gives way to the poses (the median frame's height span).
TEST(MotionQualityTest, FeetAndHeightComeFromTheSkeleton) {
  struct TCase {
    const char* Name;
    std::string Text;
    bool FromRestPose;
    double Height;
  };
  std::vector<std::vector<double>> upsideDown, flatFeet, standing;
  for (int f = 0; f < 5; ++f) {
    upsideDown.push_back({0.1 * f, 22, 0, 180, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Both feet turned a quarter turn about X: their end sites point forward, H posed 35.
    flatFeet.push_back({0.1 * f, 22, 0, 0, 0, 0, 0, 0, 90, 0, 0, 90, 0, 0, 0});
    standing.push_back(SideLyingFrame(0.1 * f));
  }
  const TCase cases[] = {
      {"upside down", FigureText(upsideDown, 0.01), true, 37},
      {"flat feet", FigureText(flatFeet, 0.01), true, 37},
      {"rest pose on its side", SideLyingText(standing), false, 37},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto motion = TSkeleton::CreateFromText(c.Text, "figure");
    const TMotionPositions positions = EvaluateMotionPositions(*motion);
    const TBodyMeasure body = MeasureBody(positions);
    EXPECT_EQ(body.FromRestPose, c.FromRestPose);
    EXPECT_TRUE(Near(body.FigureHeight, c.Height, 1e-9));
    std::vector<std::string> feet;
    for (const int node : body.Feet) feet.push_back(positions.Nodes[node]->Name);
    EXPECT_EQ(feet, (std::vector<std::string>{"LeftFoot", "RightFoot"}));
    const TMotionQuality quality = MeasureQuality(*motion);
    EXPECT_EQ(quality.Feet, feet);
    EXPECT_TRUE(Near(quality.FigureHeight, c.Height, 1e-9));
  }
}

// A blend's result is measured with its first motion's feet and height, whatever its own
// skeleton or poses say: here a result twice the size and upside down.
TEST(MotionQualityTest, TheResultIsMeasuredWithTheFirstMotionsBody) {
  std::vector<std::vector<double>> standing, upsideDown;
  for (int f = 0; f < 5; ++f) {
    standing.push_back(FigureFrame(0.5 * f, 22, 0));
    upsideDown.push_back({0.5 * f, 22, 0, 180, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  }
  std::string big = FigureText(upsideDown, 0.01);
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"OFFSET -5 -20 0", "OFFSET -10 -40 0"},
        {"OFFSET 5 -20 0", "OFFSET 10 -40 0"},
        {"OFFSET 0 10 0", "OFFSET 0 20 0"}}) {
    big.replace(big.find(from), from.size(), to);
  }
  auto first = TSkeleton::CreateFromText(FigureText(standing, 0.01), "first");
  auto second = TSkeleton::CreateFromText(FigureText(standing, 0.01), "second");
  auto result = TSkeleton::CreateFromText(big, "result");
  EXPECT_FALSE(Near(MeasureQuality(*result).FigureHeight, 37, 1));
  const TBlendQuality quality = MeasureBlendQuality(*first, *second, *result);
  EXPECT_TRUE(Near(quality.Result.FigureHeight, 37, 1e-9));
  EXPECT_EQ(quality.Result.Feet, (std::vector<std::string>{"LeftFoot", "RightFoot"}));
  // The whole figure slides 0.5 per frame: every step of the feet is a contact step.
  EXPECT_TRUE(Near(quality.Result.FootSkate, 0.5 / (37 * 0.01), 1e-9));

  // On one CPU every one of the three figures is measured just the same.
  const TBlendQuality alone = [&] {
    const test::TOneCpu pin(true);
    return MeasureBlendQuality(*first, *second, *result);
  }();
  const auto same = [](const TMotionQuality& a, const TMotionQuality& b) {
    return a.FigureHeight == b.FigureHeight && a.Feet == b.Feet &&
           a.ContactShare == b.ContactShare && a.FootSkate == b.FootSkate &&
           a.PeakSpeed == b.PeakSpeed && a.PeakFrame == b.PeakFrame && a.FastSteps == b.FastSteps;
  };
  EXPECT_TRUE(same(alone.First, quality.First));
  EXPECT_TRUE(same(alone.Second, quality.Second));
  EXPECT_TRUE(same(alone.Result, quality.Result));
}

// The body's root is the top-most node that moves: the ROOT of a walking figure, the Hips
// under a stand-in ROOT fixed at the origin, and the ROOT when nothing moves.
TEST(MotionQualityTest, TheBodysRootIsTheTopMostNodeThatMoves) {
  struct TCase {
    const char* Name;
    std::string Text;
    int Joint, Node;
  };
  const TCase cases[] = {
      {"walking", FigureText({FigureFrame(0, 22, 0), FigureFrame(1, 22, 0)}, 0.01), 0, 0},
      {"stand-in root", SideLyingText({SideLyingFrame(0), SideLyingFrame(1)}), 1, 1},
      // Only the head turns: no node's position changes but the head's end site's.
      {"standing still", FigureText({FigureFrame(0, 22, 0), FigureFrame(0, 22, 0, 30)}, 0.01), 0,
       0},
      {"stand-in, standing still", SideLyingText({SideLyingFrame(0), SideLyingFrame(0)}), 0, 0},
      {"one frame", FigureText({FigureFrame(0, 22, 0)}, 0.01), 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto motion = TSkeleton::CreateFromText(c.Text, "figure");
    EXPECT_EQ(BodyRootJoint(*motion), c.Joint);
    EXPECT_EQ(BodyRootNode(EvaluateMotionPositions(*motion)), c.Node);
  }
}

// The summary line says "none" for a motion without contact steps, never "nan".
TEST(MotionQualityTest, SummaryLineWithoutContactSaysNone) {
  TMotionQuality none, some;
  some.ContactShare = 0.5;
  some.FootSkate = 0.25;
  EXPECT_EQ(QualitySummaryLine(some, none, some),
            "quality: foot skate 0.250 / none / 0.250 H/s, fast steps 0 / 0 / 0 (first / second / "
            "result)");
  none.FootSkate = std::nan("");
  EXPECT_EQ(QualitySummaryLine(none, none, none).find("nan"), std::string::npos);
}

// The warning under the summary line: what the result has that its sources do not, and the
// options not yet used that help, named as the front end names them.
TEST(MotionQualityTest, WarningNamesWhatTheSourcesDoNotHaveAndWhatHelps) {
  auto quality = [](double skate, int fast) {
    TMotionQuality q;
    q.ContactShare = 0.4;
    q.FootSkate = skate;
    q.FastSteps = fast;
    return q;
  };
  const TMotionQuality first = quality(0.3, 0), second = quality(0.25, 1);
  struct TCase {
    const char* Name;
    TMotionQuality Result;
    TQualityAdvice Advice;
    std::string Warning;
  };
  const TCase cases[] = {
      {"like its sources", quality(0.32, 1), {}, ""},
      {"skate within the margin", quality(0.3 * (1 + SkateWarningMargin) - 1e-6, 0), {}, ""},
      {"skates, nothing used",
       quality(0.6, 0),
       {},
       "warning: foot skate 0.600 H/s (sources 0.300 / 0.250): try --feet lock, --rotations slerp"},
      {"skates with slerp",
       quality(0.6, 0),
       {true, false, TFrontEnd::CommandLine},
       "warning: foot skate 0.600 H/s (sources 0.300 / 0.250): try --feet lock"},
      {"pops and skates",
       quality(0.6, 12),
       {},
       "warning: 12 fast steps (sources 0 / 1), foot skate 0.600 H/s (sources 0.300 / 0.250): "
       "try --rotations slerp, --feet lock"},
      {"pops, in the window",
       quality(0.2, 3),
       {false, true, TFrontEnd::Window},
       "warning: 3 fast steps (sources 0 / 1): try \"slerp\""},
      {"skates with everything used",
       quality(0.6, 0),
       {true, true, TFrontEnd::Window},
       "warning: foot skate 0.600 H/s (sources 0.300 / 0.250)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(QualityWarning(first, second, c.Result, c.Advice), c.Warning);
  }
  // Without contact steps in the result there is no skate to compare.
  TMotionQuality airborne = quality(0, 0);
  airborne.ContactShare = 0;
  EXPECT_EQ(QualityWarning(first, second, airborne, {}), "");
}

}  // namespace
}  // namespace motionblend::test
