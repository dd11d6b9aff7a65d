#include <cmath>
#include <numbers>
#include <vector>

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

TEST(AlignmentTest, AlignCloudsRecoversFloorPlaneMotion) {
  struct TCase {
    const char* Name;
    double Theta, X0, Z0, Lift;  // how the target is made from the moved cloud
  };
  // Turns over the whole circle are found, those beyond a quarter turn (where the
  // denominator D is negative) included.
  const TCase cases[] = {
      {"identical clouds", 0, 0, 0, 0},
      {"known alignment", 30, 10, -5, 0},
      {"vertical shift only", 0, 0, 0, 4},
      {"beyond a quarter turn", 120, 10, -5, 0},
      {"negative, beyond a quarter turn", -150, 60, -40, 0},
      {"almost a half turn", 179, -3, 8, 0},
      {"a half turn", 180, 60, -40, 0},
      {"just past a quarter turn", 91, 0, 0, 2},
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
    // A half turn may come out as -180 + rounding: the same turn.
    EXPECT_GT(state.AlignTheta, -180.0);
    EXPECT_LE(state.AlignTheta, 180.0);
    EXPECT_TRUE(Near(std::remainder(state.AlignTheta - c.Theta, 360.0), 0, 1e-9))
        << state.AlignTheta;
    EXPECT_TRUE(Near(state.AlignX0, c.X0, 1e-9));
    EXPECT_TRUE(Near(state.AlignZ0, c.Z0, 1e-9));
    // Heights are never aligned, so a lift h leaves h^2 (the weights sum to 1).
    EXPECT_TRUE(Near(distance, c.Lift * c.Lift, 1e-8)) << distance;
    EXPECT_DOUBLE_EQ(distance,
                     engine.CloudDistance(state.PointWeights, state.AlignTheta, state.AlignX0,
                                          state.AlignZ0, *engine.Clouds[0], *engine.Clouds[1]));
  }
}

TEST(AlignmentTest, TheFoundTurnIsTheBestOverTheWholeCircle) {
  // Against a brute-force scan of the circle in tenths of a degree: no turn (with its best
  // translation) leaves the clouds closer than the one found, for targets made by turns
  // in every quadrant.
  for (const double theta : {-170.0, -100.0, -45.0, 10.0, 95.0, 135.0, 175.0}) {
    SCOPED_TRACE(theta);
    TBlending engine;
    engine.Clouds[1] = SampleCloud();
    engine.Clouds[0] = Transformed(*engine.Clouds[1], theta, 5, 5, 0);
    // Noise on the target, so that no turn fits exactly.
    for (size_t i = 0; i < engine.Clouds[0]->Points.size(); ++i) {
      engine.Clouds[0]->Points[i] += 3.0 * std::sin(2.1 * static_cast<double>(i));
    }
    TAlignmentState state;
    const double found = engine.AlignClouds(state);
    std::vector<double> xt, zt, xm, zm;
    for (size_t i = 0; i < 15; ++i) {
      xt.push_back(engine.Clouds[0]->Points[3 * i]);
      zt.push_back(engine.Clouds[0]->Points[3 * i + 2]);
      xm.push_back(engine.Clouds[1]->Points[3 * i]);
      zm.push_back(engine.Clouds[1]->Points[3 * i + 2]);
    }
    for (int tenth = -1800; tenth < 1800; ++tenth) {
      const double t = tenth / 10.0;
      const double x0 = engine.OptimalX0(state.PointWeights, xt, xm, zm, t);
      const double z0 = engine.OptimalZ0(state.PointWeights, xm, zt, zm, t);
      ASSERT_GE(engine.CloudDistance(state.PointWeights, t, x0, z0, *engine.Clouds[0],
                                     *engine.Clouds[1]),
                found - 1e-9)
          << "turn " << t;
    }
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
      // N == 0 and D < 0: the targets are the moved points turned by a half turn, which is
      // reported as 180, never -180.
      {{-1, 1}, {0, 0}, {1, -1}, {0, 0}, 180},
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
