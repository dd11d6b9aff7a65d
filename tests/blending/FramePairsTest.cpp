// Blending the two motions' frames as rotations (slerp) rather than angle by angle.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <numbers>
#include <vector>

#include "TestSupport.h"
#include "blending/FramePairs.h"
#include "motion/FileBVH.h"

namespace motionblend::test {
namespace {

// R = Rz(z) Ry(y) Rx(x), the Z Y X channel order, from the test's own axis rotations.
Eigen::Matrix3d ZyxRotation(double z, double y, double x) {
  auto turn = [](double degrees, int axis) {
    return Eigen::AngleAxisd(degrees * std::numbers::pi / 180, Eigen::Vector3d::Unit(axis))
        .toRotationMatrix();
  };
  return turn(z, 2) * turn(y, 1) * turn(x, 0);
}

// The angle (degrees) of the rotation between two rotations.
double AngleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return Eigen::AngleAxisd(a.transpose() * b).angle() * 180 / std::numbers::pi;
}

// A root with position channels and one Z Y X joint: slots at values 3 and 6.
std::unique_ptr<TSkeleton> TwoJoints() {
  return TSkeleton::CreateFromText(
      "HIERARCHY\nROOT Hips\n{\n\tOFFSET 0 0 0\n\tCHANNELS 6 Xposition Yposition Zposition "
      "Zrotation Yrotation Xrotation\n\tJOINT Leg\n\t{\n\t\tOFFSET 0 -10 0\n\t\tCHANNELS 3 "
      "Zrotation Yrotation Xrotation\n\t\tEnd Site\n\t\t{\n\t\t\tOFFSET 0 -10 0\n\t\t}\n\t}\n}\n"
      "MOTION\nFrames: 1\nFrame Time: 0.01\n0 0 0 0 0 0 0 0 0\n",
      "two joints");
}

TFrame Frame(std::vector<double> values) { return TFrame{std::move(values)}; }

// Every joint's blended rotation is the geodesic interpolation of the two, whatever Euler
// solutions the two frames are written in; positions blend as plain numbers.
TEST(FramePairsTest, SlerpFollowsTheShortestTurnBetweenTheRotations) {
  const auto motion = TwoJoints();
  const std::vector<TRotationSlot> slots = RotationSlots(*motion);
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0].Value, 3u);
  EXPECT_EQ(slots[1].Value, 6u);
  struct TCase {
    const char* Name;
    std::vector<double> A, B;
    double W;
  };
  const TCase cases[] = {
      {"small turns", {1, 2, 3, 10, 20, 30, 5, -5, 15}, {3, 2, 1, 20, 10, 40, -5, 5, 25}, 0.3},
      // The same root orientation written in the other Euler solution (z + 180, 180 - y,
      // x + 180): the blend is that orientation, not a half-turn average.
      {"other solution", {0, 0, 0, 30, 80, 20, 0, 0, 0}, {0, 0, 0, 210, 100, 200, 0, 0, 0}, 0.5},
      // Near gimbal lock, where channel by channel gives nonsense.
      {"near gimbal lock",
       {0, 0, 0, 161.9, -87.6, -160, 0, 0, 0},
       {0, 0, 0, -0.5, -3.8, 2.4, 0, 0, 0},
       0.5},
      {"half way round", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 170, 0, 0, 0, 0, 0}, 0.25},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TFrame a = Frame(c.A), b = Frame(c.B);
    TFrame blended = TFrame::CreateBlend(a, b, c.W, motion->RotationChannels());
    SlerpFrame(a, b, c.W, slots, nullptr, blended);
    for (int i = 0; i < 3; ++i)
      EXPECT_DOUBLE_EQ(blended.Values[i], (1 - c.W) * c.A[i] + c.W * c.B[i]);
    for (const size_t v : {size_t{3}, size_t{6}}) {
      const Eigen::Matrix3d ra = ZyxRotation(c.A[v], c.A[v + 1], c.A[v + 2]);
      const Eigen::Matrix3d rb = ZyxRotation(c.B[v], c.B[v + 1], c.B[v + 2]);
      const Eigen::AngleAxisd between(ra.transpose() * rb);
      const Eigen::Matrix3d expected =
          ra * Eigen::AngleAxisd(c.W * between.angle(), between.axis()).toRotationMatrix();
      const Eigen::Matrix3d actual =
          ZyxRotation(blended.Values[v], blended.Values[v + 1], blended.Values[v + 2]);
      EXPECT_LT(AngleBetween(actual, expected), 1e-9) << "value " << v;
    }
  }
}

// Along a sequence where one motion's root passes near gimbal lock and its angles swing
// through a half turn, the slerped root turns smoothly and its angles never jump, while the
// channel-by-channel blend flips.
TEST(FramePairsTest, SlerpedAnglesStayContinuousWhereChannelsFlip) {
  const auto motion = TwoJoints();
  const std::vector<TRotationSlot> slots = RotationSlots(*motion);
  const std::vector<uint8_t> channels = motion->RotationChannels();
  std::vector<TFrame> slerped, plain;
  for (int k = 0; k <= 40; ++k) {
    const double t = k / 40.0;
    const TFrame a = Frame({0, 0, 0, 160 + 30 * t, -87.6, -158 - 30 * t, 0, 0, 0});
    const TFrame b = Frame({0, 0, 0, -0.5, -3.8, 2.4, 0, 0, 0});
    plain.push_back(TFrame::CreateBlend(a, b, 0.5, channels));
    TFrame s = plain.back();
    SlerpFrame(a, b, 0.5, slots, slerped.empty() ? nullptr : &slerped.back(), s);
    slerped.push_back(s);
  }
  double largestTurn = 0, largestAngleStep = 0, largestPlainTurn = 0;
  for (size_t k = 1; k < slerped.size(); ++k) {
    auto rotation = [](const TFrame& f) {
      return ZyxRotation(f.Values[3], f.Values[4], f.Values[5]);
    };
    largestTurn =
        std::max(largestTurn, AngleBetween(rotation(slerped[k - 1]), rotation(slerped[k])));
    largestPlainTurn =
        std::max(largestPlainTurn, AngleBetween(rotation(plain[k - 1]), rotation(plain[k])));
    for (int v = 3; v < 6; ++v) {
      largestAngleStep =
          std::max(largestAngleStep, std::abs(slerped[k].Values[v] - slerped[k - 1].Values[v]));
    }
  }
  EXPECT_LT(largestTurn, 2.0);
  EXPECT_LT(largestAngleStep, 10.0);
  EXPECT_GT(largestPlainTurn, 45.0);
}

}  // namespace
}  // namespace motionblend::test
