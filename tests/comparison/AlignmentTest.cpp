#include <cmath>
#include <numbers>

#include "TestSupport.h"
#include "comparison/MotionBlending.h"

namespace motionblend {
namespace {

using test::Near;
using test::TRecordingUi;

// A cloud of two window frames' worth of points with a spread in all three axes.
std::unique_ptr<TPointCloud> SampleCloud() {
  auto cloud = std::make_unique<TPointCloud>(2);
  cloud->PointsPerFrame = 3;
  for (int i = 0; i < CloudWindow * 3; ++i) {
    cloud->Points.push_back(10.0 * std::sin(0.7 * i) + 3.0 * i);
    cloud->Points.push_back(90.0 + 5.0 * std::cos(1.3 * i));
    cloud->Points.push_back(-20.0 + 7.0 * std::cos(0.4 * i) - 2.0 * i);
  }
  return cloud;
}

// The moved cloud's points under the alignment (theta, x0, z0), lifted by h.
std::unique_ptr<TPointCloud> Transformed(const TPointCloud& moved, double theta, double x0,
                                         double z0, double h) {
  auto cloud = std::make_unique<TPointCloud>(moved);
  const double t = theta * std::numbers::pi / 180.0;
  for (size_t i = 0; i < moved.Points.size(); i += 3) {
    const double x = moved.Points[i], y = moved.Points[i + 1], z = moved.Points[i + 2];
    cloud->Points[i] = std::cos(t) * x + std::sin(t) * z + x0;
    cloud->Points[i + 1] = y + h;
    cloud->Points[i + 2] = -std::sin(t) * x + std::cos(t) * z + z0;
  }
  return cloud;
}

// Weighted floor-plane spread of a cloud about its mean (weights 1/n).
double FloorSpread(const TPointCloud& cloud) {
  const size_t n = cloud.Points.size() / 3;
  double mx = 0, mz = 0, squares = 0;
  for (size_t i = 0; i < n; ++i) {
    mx += cloud.Points[3 * i] / n;
    mz += cloud.Points[3 * i + 2] / n;
    squares += (cloud.Points[3 * i] * cloud.Points[3 * i] +
                cloud.Points[3 * i + 2] * cloud.Points[3 * i + 2]) /
               n;
  }
  return squares - mx * mx - mz * mz;
}

TEST(AlignmentTest, AlignCloudsRecoversFloorPlaneMotion) {
  struct TCase {
    const char* Name;
    double Theta, X0, Z0, Lift;  // how the target is made from the moved cloud
    double ExpectTheta, ExpectX0, ExpectZ0;
    bool HalfTurn;  // the one-argument arctangent lands half a turn away
  };
  const TCase cases[] = {
      {"identical clouds", 0, 0, 0, 0, 0, 0, 0, false},
      {"known alignment", 30, 10, -5, 0, 30, 10, -5, false},
      {"vertical shift only", 0, 0, 0, 4, 0, 0, 0, false},
      {"true angle outside (-90, 90)", 120, 10, -5, 0, -60, NAN, NAN, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBlending engine;
    engine.Clouds[1] = SampleCloud();
    engine.Clouds[0] = Transformed(*engine.Clouds[1], c.Theta, c.X0, c.Z0, c.Lift);
    TAlignmentState state;
    const double distance = engine.AlignClouds(state);

    ASSERT_EQ(state.PointWeights.size(), 15u);
    EXPECT_DOUBLE_EQ(state.PointWeights[0], 1.0 / 15);
    EXPECT_TRUE(Near(state.AlignTheta, c.ExpectTheta, 1e-9));
    if (!std::isnan(c.ExpectX0)) {
      EXPECT_TRUE(Near(state.AlignX0, c.ExpectX0, 1e-9));
      EXPECT_TRUE(Near(state.AlignZ0, c.ExpectZ0, 1e-9));
    }
    // A half-turn off a perfect fit leaves four times the floor spread; heights are never
    // aligned, so a lift h leaves h^2.
    const double expected = c.HalfTurn ? 4 * FloorSpread(*engine.Clouds[1]) : c.Lift * c.Lift;
    EXPECT_TRUE(Near(distance, expected, 1e-8));
    if (c.HalfTurn) {
      EXPECT_GT(distance, 100.0);
    }
    EXPECT_DOUBLE_EQ(distance,
                     engine.CloudDistance(state.PointWeights, state.AlignTheta, state.AlignX0,
                                          state.AlignZ0, *engine.Clouds[0], *engine.Clouds[1]));
  }
}

TEST(AlignmentTest, OptimalAngleWithZeroDenominator) {
  // Moved points (1, 0) and (-1, 0); the targets are them turned by a quarter turn either
  // way (D == 0), or all points sit at one floor position (N == D == 0).
  struct TCase {
    std::vector<double> Xt, Zt, Xm, Zm;
    double Expected;
  };
  const std::vector<double> w = {0.5, 0.5};
  const TCase cases[] = {
      {{0, 0}, {-1, 1}, {1, -1}, {0, 0}, 90},
      {{0, 0}, {1, -1}, {1, -1}, {0, 0}, -90},
      {{3, 3}, {4, 4}, {3, 3}, {4, 4}, 0},
  };
  for (const TCase& c : cases) {
    TBlending engine;
    EXPECT_EQ(engine.OptimalAngle(w, c.Xt, c.Zt, c.Xm, c.Zm), c.Expected);
  }
}

TEST(AlignmentTest, OptimalTranslationArgumentOrders) {
  TBlending engine;
  const std::vector<double> w = {0.5, 0.5};
  const std::vector<double> xt = {4, 6}, zt = {-1, -3}, xm = {1, 2}, zm = {7, 9};
  // mXT 5, mZT -2, mXM 1.5, mZM 8; at 90 degrees cos = 0 and sin = 1.
  EXPECT_TRUE(Near(engine.OptimalX0(w, xt, xm, zm, 0), 5 - 1.5, 1e-12));
  EXPECT_TRUE(Near(engine.OptimalX0(w, xt, xm, zm, 90), 5 - 8, 1e-12));
  EXPECT_TRUE(Near(engine.OptimalZ0(w, xm, zt, zm, 0), -2 - 8, 1e-12));
  EXPECT_TRUE(Near(engine.OptimalZ0(w, xm, zt, zm, 90), -2 + 1.5, 1e-12));
}

TEST(AlignmentTest, WeightedSumReportsMismatchedLengthsAndGoesOn) {
  TRecordingUi ui;
  TBlending engine;
  engine.Ui = &ui;
  EXPECT_DOUBLE_EQ(engine.WeightedSum({0.5, 0.25}, {2, 4}), 2.0);
  EXPECT_TRUE(ui.Messages.empty());
  EXPECT_DOUBLE_EQ(engine.WeightedSum({0.5, 0.25}, {2, 4, 8}), 2.0);
  EXPECT_DOUBLE_EQ(engine.WeightedSum({0.5, 0.25, 1}, {2}), 1.0);
  EXPECT_EQ(ui.Messages, std::vector<std::string>(
                             {"Incorrect number of weights", "Incorrect number of weights"}));
  engine.Ui = nullptr;
  EXPECT_DOUBLE_EQ(engine.WeightedSum({1}, {3, 4}), 3.0);
}

TEST(AlignmentTest, BuildPointCloudCopiesTheWindow) {
  TSkeleton motion;
  motion.JointCount = 2;
  motion.Animation = std::make_unique<TAnimation>("m");
  for (int f = 0; f < 7; ++f) {
    motion.Animation->FramePositions.push_back(
        {f + 0.1, f + 0.2, f + 0.3, f + 0.4, f + 0.5, f + 0.6});
  }
  motion.Animation->FramePositions[6].resize(3);  // a short row: its missing joint is zeros
  auto cloud = BuildPointCloud(motion, 4);
  EXPECT_EQ(cloud->CenterFrame, 4);
  EXPECT_EQ(cloud->PointsPerFrame, 2);
  ASSERT_EQ(cloud->Points.size(), 30u);
  EXPECT_DOUBLE_EQ(cloud->Points[0], 2.1);   // joint 0 of frame 2
  EXPECT_DOUBLE_EQ(cloud->Points[5], 2.6);   // joint 1 of frame 2
  EXPECT_DOUBLE_EQ(cloud->Points[24], 6.1);  // joint 0 of frame 6
  EXPECT_DOUBLE_EQ(cloud->Points[29], 0.0);  // joint 1 of frame 6 was never recorded
}

}  // namespace
}  // namespace motionblend
