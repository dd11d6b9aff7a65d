/*
 * Checks how BSplineTimewarp turns a path of letters across two motions into a smooth curve and
 * blends the frames read along it, and checks BSplineBasis and SampleFrame on their own. The
 * fixture's synthetic motions hold their own frame indices as values, so a result frame reveals
 * the curve point and the weight behind it. The last test rebuilds the curve independently for two
 * motions loaded from files and demands identical values. In the fixture, SetPath must come before
 * Run, because it creates the end cell that carries the path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "blending/BSplineTimewarp.h"
#include "motion/Errors.h"
#include "motion/Skeleton.h"

namespace motionblend {
namespace {

using test::DataFile;
using test::Near;
using test::TTempDir;

// A motion of `frames` frames of `valueCount` values whose channel `channel` holds the
// frame index, channel 2 the marker and every other value 0: read at a fractional
// position p, that channel gives p back.
std::unique_ptr<TSkeleton> IndexMotion(int frames, size_t valueCount, int channel, double marker) {
  auto motion = std::make_unique<TSkeleton>();
  motion->Animation = std::make_unique<TAnimation>("index");
  for (int k = 0; k < frames; ++k) {
    TFrame frame;
    frame.Values.assign(valueCount, 0.0);
    frame.Values[channel] = k;
    // Written after the index, so the marker would win if channel were 2. valueCount must be at
    // least 3.
    frame.Values[2] = marker;
    motion->Animation->Frames.push_back(frame);
  }
  motion->FrameCount = static_cast<uint16_t>(frames);
  return motion;
}

class BSplineTimewarpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    output_.TemplateFile = DataFile("16_46.bvh");
    output_.ResultFile = dir_.File("RC_Result.bvh");
    // Channel 0 of a result frame is (1 - w) x and channel 1 is w y, where (x, y) is the
    // curve point: the second motion read at row x, the first at column y.
    first_ = IndexMotion(300, 96, 1, 1.0);
    second_ = IndexMotion(300, 96, 0, 0.0);
  }

  void SetPath(const std::string& path, int startRow, int startCol) {
    blending_.EndCell = std::make_unique<TCell>(0);
    blending_.EndCell->Path = path;
    blending_.StartRow = static_cast<uint16_t>(startRow);
    blending_.StartCol = static_cast<uint16_t>(startCol);
  }

  // framesCount is passed as text because parsing it is part of what is tested. A count of n gives
  // n + 1 result frames.
  void Run(const std::string& framesCount) {
    BSplineTimewarp(blending_, *first_, *second_, framesCount, settings_, output_, result_);
  }

  const std::vector<TFrame>& Result() const { return result_->Animation->Frames; }

  TTempDir dir_;
  std::unique_ptr<TSkeleton> first_, second_, result_;
  TBlending blending_;
  TBlendSettings settings_;
  TResultOutput output_;
};

TEST_F(BSplineTimewarpTest, DiagonalPathStartsAtTheStartCellAndKeepsItsDistance) {
  // The leading letter is not a step. Each of the 60 's' letters advances row and column by one,
  // so the path runs from (12, 40) to (72, 100), well inside the 300 frames.
  SetPath("z" + std::string(60, 's'), 12, 40);
  settings_.BlendWeight = 0.9;  // "10%": ignored by this path type
  Run("200");

  ASSERT_EQ(Result().size(), 201u);
  EXPECT_EQ(result_->FrameCount, 201);
  EXPECT_EQ(settings_.BlendWeight, 0.5);
  // At weight 0.5 each motion contributes half its index, so doubling the value recovers the
  // coordinate.
  EXPECT_TRUE(Near(2 * Result()[0].Values[0], 12, 1e-12));
  EXPECT_TRUE(Near(2 * Result()[0].Values[1], 40, 1e-12));
  double previous = -1;
  for (const TFrame& frame : Result()) {
    const double x = 2 * frame.Values[0];
    const double y = 2 * frame.Values[1];
    // Every control point has row minus column equal to -28, and a weighted mean of such points
    // keeps that difference.
    ASSERT_TRUE(Near(x - y, 12 - 40, 1e-9));
    ASSERT_GE(x, previous);  // the samples move forward along the path
    ASSERT_LE(x, 72);
    previous = x;
  }
}

TEST_F(BSplineTimewarpTest, TranslationRampRunsFromSecondToFirst) {
  SetPath("zssdsrsss", 5, 7);
  settings_ = {0.3, true, false, true, false};
  Run("200");
  ASSERT_EQ(Result().size(), 201u);
  // Channel 2 is 0 in the second motion and 1 in the first: it shows the weight.
  double w = 0;
  for (const TFrame& frame : Result()) {
    ASSERT_TRUE(Near(frame.Values[2], w, 1e-12));
    // The weight is built up by repeated addition, not as i / 200, so that it gathers the same
    // rounding as the value compared exactly at the end.
    w += 1.0 / 200;
  }
  EXPECT_TRUE(Near(Result()[0].Values[0], 5, 1e-12));  // w = 0: all second motion
  EXPECT_EQ(Result()[0].Values[1], 0);
  EXPECT_TRUE(Near(Result()[200].Values[0], 0, 1e-9));  // w = 1 up to rounding
  // The loop adds a step after the last frame too, so the stored weight ends one step past 1, at
  // about 1.005.
  EXPECT_EQ(settings_.BlendWeight, w);
}

TEST_F(BSplineTimewarpTest, SingleSampleInTranslationMode) {
  SetPath("zss", 5, 7);
  settings_ = {0.3, true, true, false, false};
  Run("0");
  ASSERT_EQ(Result().size(), 1u);
  EXPECT_TRUE(Near(Result()[0].Values[0], 5, 1e-12));  // weight 0
  // The ramp's step is 1 / count, which is infinite for a count of 0. The only frame is blended
  // with weight 0 before that step is added.
  EXPECT_EQ(settings_.BlendWeight, std::numeric_limits<double>::infinity());
}

TEST_F(BSplineTimewarpTest, BadFramesCountsAreRefusedBeforeAnythingChanges) {
  struct TCase {
    std::string text, message;
  };
  // The first two texts fail as integers, the others by range. 65534 is the largest count because
  // it gives 65535 frames, the most a 16-bit FrameCount can hold.
  const TCase cases[] = {
      {"abc", "'abc' is not a valid integer value"},
      {"", "'' is not a valid integer value"},
      {"-1", "Frames count must lie between 0 and 65534"},
      {"65535", "Frames count must lie between 0 and 65534"},
      {"2147483647", "Frames count must lie between 0 and 65534"},
  };
  SetPath("zss", 5, 7);
  for (const TCase& c : cases) {
    // Set again for each case, so that a change made by one refused call cannot hide behind the
    // next.
    settings_.BlendWeight = 0.9;
    try {
      Run(c.text);
      ADD_FAILURE() << "no error for '" << c.text << "'";
    } catch (const TMessageError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_EQ(result_, nullptr);
    EXPECT_EQ(settings_.BlendWeight, 0.9);
  }
}

TEST(BSplineBasisTest, CubicBasisAtTheStartOfTheRange) {
  std::vector<double> knots(12);
  for (size_t i = 0; i < knots.size(); ++i) knots[i] = static_cast<double>(i);
  struct TCase {
    int degree, index;
    double t, expected;
  };
  // On whole-number knots, cubic basis i is nonzero only between i and i + 4. At t = 3 the bases
  // 0, 1 and 2 share the weight as 1/6 + 4/6 + 1/6 = 1, while basis 3 is just starting at 0.
  // Degree 0 covers a half-open interval: index 3 counts at t = 3 but no longer at t = 4. Half a
  // knot inside either end of its support, a cubic basis is 0.5 cubed / 6 = 0.125 / 6.
  const TCase cases[] = {
      {3, 0, 3, 1.0 / 6}, {3, 1, 3, 4.0 / 6},     {3, 2, 3, 1.0 / 6},
      {3, 3, 3, 0},       {0, 3, 3, 1},           {0, 2, 3, 0},
      {0, 3, 4, 0},       {3, 4, 4.5, 0.125 / 6}, {3, 2, 5.5, 0.125 / 6},
  };
  for (const TCase& c : cases) {
    EXPECT_TRUE(Near(BSplineBasis(c.degree, c.index, c.t, knots), c.expected, 1e-15))
        << c.degree << " " << c.index << " " << c.t;
  }
}

TEST(SampleFrameTest, ReadsBetweenNeighboursAndClampsToTheMotion) {
  const auto motion = TSkeleton::CreateFromFile(DataFile("16_46.bvh"));
  const std::vector<TFrame>& frames = motion->Animation->Frames;
  const int last = static_cast<int>(frames.size()) - 1;
  struct TCase {
    double p;
    int a, b;
    double w;
  };
  // Position 2.25 takes 0.75 of frame 2 and 0.25 of frame 3. From the last frame onwards, and
  // below 0, both neighbours are the same end frame, so nothing outside the motion is read.
  const TCase cases[] = {
      {2.25, 2, 3, 0.25},
      {0, 0, 1, 0},
      {last - 0.5, last - 1, last, 0.5},
      {static_cast<double>(last), last, last, 0},
      {last + 5.0, last, last, 0},
      {-3, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    // Exact equality is possible because the fractions 0.25 and 0.5 have no rounding error in
    // binary.
    EXPECT_EQ(SampleFrame(*motion, c.p).Values,
              TFrame::CreateBlend(frames[c.a], frames[c.b], c.w).Values)
        << c.p;
  }
}

// The curve point summed over every control point, as the definition reads.
void FullCurvePoint(const std::vector<TBod>& points, const std::vector<double>& knots, double t,
                    double& x, double& y) {
  x = 0;
  y = 0;
  // Points whose basis is 0 at t leave the sum unchanged, so a sum over just the nearby points can
  // match this one exactly.
  for (size_t j = 0; j < points.size(); ++j) {
    const double basis = BSplineBasis(3, static_cast<int>(j), t, knots);
    x += basis * points[j].X;
    y += basis * points[j].Y;
  }
}

TEST(BSplineTimewarpRealTest, EqualsTheFullBasisSumBitForBit) {
  TTempDir dir;
  const auto first = TSkeleton::CreateFromFile(DataFile("16_35.bvh"));
  const auto second = TSkeleton::CreateFromFile(DataFile("16_46.bvh"));
  const std::string path = "zssdsrsssdssrssssdsssrsssssdssssrssdsssssss";
  TBlending blending;
  blending.EndCell = std::make_unique<TCell>(0);
  blending.EndCell->Path = path;
  blending.StartRow = 5;
  blending.StartCol = 9;
  TBlendSettings settings;
  const TResultOutput output{DataFile("16_35.bvh"), dir.File("RC_Result.bvh"), {}};
  std::unique_ptr<TSkeleton> result;
  BSplineTimewarp(blending, *first, *second, "333", settings, output, result);

  // Control points and knots as the path defines them.
  std::vector<TBod> points;
  int r = 5, c = 9;
  points.emplace_back(r, c, -1);
  points.emplace_back(r, c, -1);
  // Each point is stored before its step is taken, so the start appears three times and the end
  // twice. "zss" from (5, 7) gives (5, 7) three times, (6, 8) once and (7, 9) twice. The letter
  // 'd' moves the column only, 'r' the row only, and 's' both.
  for (size_t k = 1; k < path.size(); ++k) {
    points.emplace_back(r, c, -1);
    if (path[k] != 'r') ++c;
    if (path[k] != 'd') ++r;
  }
  points.emplace_back(r, c, -1);
  points.emplace_back(r, c, -1);
  const int len = static_cast<int>(points.size()) - 1;
  // A cubic curve needs four more knots than control points. There are len + 1 points, hence len +
  // 5 knots.
  std::vector<double> knots(len + 5);
  for (int i = 0; i <= len + 4; ++i) knots[i] = i;

  ASSERT_EQ(result->Animation->Frames.size(), 334u);
  for (int sample = 0; sample < 334; ++sample) {
    // The count 333 gives 334 samples, but the divisor is 335, so the last sample at 333 / 335
    // stops short of the end of the range. The expression must keep this form, because the
    // comparison below allows no rounding difference.
    const double t = knots[3] + sample / 335.0 * (knots[len + 1] - knots[3]);
    double x = 0, y = 0;
    FullCurvePoint(points, knots, t, x, y);
    const TFrame expected =
        TFrame::CreateBlend(SampleFrame(*second, x), SampleFrame(*first, y), 0.5);
    ASSERT_EQ(result->Animation->Frames[sample].Values, expected.Values) << "sample " << sample;
  }
  EXPECT_EQ(blending.EndCell->Path, path);  // the letters stay as they were
}

}  // namespace
}  // namespace motionblend
