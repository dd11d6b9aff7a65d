// Frame distance and floor-plane alignment of two point clouds: the moved cloud is turned
// about the vertical axis and shifted along x and z; heights are never moved.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "comparison/MotionBlending.h"

namespace motionblend {

namespace {

// Fits one point cloud onto another with a closed-form solution instead of a search. AlignClouds
// takes Clouds[0] as the fixed target and Clouds[1] as the moved cloud, derives the angle first,
// then the two shifts that depend on it, and finally measures the distance with all three. Angles
// pass between the methods in degrees and become radians only inside them. The formulas treat
// weighted sums as means, so the weights must add up to 1.
constexpr double DegreesToRadians = std::numbers::pi / 180.0;
constexpr double RadiansToDegrees = 180.0 / std::numbers::pi;

// Copies coordinate `axis` (0 x, 1 y, 2 z) of the first `count` points of a cloud.
std::vector<double> Coordinates(const TPointCloud* cloud, size_t count, int axis) {
  std::vector<double> values;
  if (cloud == nullptr) return values;
  // Capping at the cloud's whole points keeps the reads in bounds; a shorter list then shortens
  // the sums built on it.
  count = std::min(count, cloud->Points.size() / 3);
  values.resize(count);
  for (size_t i = 0; i < count; ++i) values[i] = cloud->Points[3 * i + axis];
  return values;
}

}  // namespace

double TBlending::WeightedSum(const std::vector<double>& weights,
                              const std::vector<double>& values) {
  // A length mismatch is only reported, and the sum still covers the common leading part: 3
  // weights and 2 values give two products.
  if (weights.size() != values.size() && Ui != nullptr) {
    Ui->ShowMessage("Incorrect number of weights");
  }
  const size_t count = std::min(weights.size(), values.size());
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += weights[i] * values[i];
  return sum;
}

double TBlending::CloudDistance(const std::vector<double>& weights, double theta, double x0,
                                double z0, const TPointCloud& target, const TPointCloud& moved) {
  const double t = theta * DegreesToRadians;
  const double cosT = std::cos(t);
  const double sinT = std::sin(t);
  // The point count comes from the weights; points missing from either cloud are skipped.
  const size_t count =
      std::min({weights.size(), target.Points.size() / 3, moved.Points.size() / 3});
  const double* tp = target.Points.data();
  const double* mp = moved.Points.data();
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const double x = mp[3 * i], y = mp[3 * i + 1], z = mp[3 * i + 2];
    // At theta = 90 the point (1, y, 0) lands on (x0, y, z0 - 1). OptimalAngle, OptimalX0 and
    // OptimalZ0 assume this same turning sense, so the signs must change together.
    const double xMoved = cosT * x + sinT * z + x0;
    const double zMoved = -sinT * x + cosT * z + z0;
    const double dx = tp[3 * i] - xMoved;
    const double dy = tp[3 * i + 1] - y;
    const double dz = tp[3 * i + 2] - zMoved;
    sum += weights[i] * (dx * dx + dy * dy + dz * dz);
  }
  return sum;
}

double TBlending::OptimalAngle(const std::vector<double>& weights, const std::vector<double>& xt,
                               const std::vector<double>& zt, const std::vector<double>& xm,
                               const std::vector<double>& zm) {
  const size_t count = std::min({weights.size(), xt.size(), zt.size(), xm.size(), zm.size()});
  double s1 = 0;
  for (size_t i = 0; i < count; ++i) s1 += weights[i] * (xt[i] * zm[i] - xm[i] * zt[i]);
  double s2 = 0;
  for (size_t i = 0; i < count; ++i) s2 += weights[i] * (xt[i] * xm[i] + zt[i] * zm[i]);
  const double mxt = WeightedSum(weights, xt);
  const double mzt = WeightedSum(weights, zt);
  const double mxm = WeightedSum(weights, xm);
  const double mzm = WeightedSum(weights, zm);
  const double numerator = s1 - (mxt * mzm - mxm * mzt);
  const double denominator = s2 - (mxm * mxt + mzt * mzm);
  // The distance at angle t is a constant minus 2 (cos t * D + sin t * N), smallest where
  // (cos t, sin t) points along (D, N): the two-argument arctangent, over the whole circle
  // (-180, 180]. The one-argument arctangent of N / D would give the turn half a circle
  // away, the worst one, whenever D < 0. All points at one floor position give N = D = 0,
  // taken as no rotation.
  if (denominator == 0 && numerator == 0) return 0;
  const double theta = std::atan2(numerator, denominator) * RadiansToDegrees;
  // atan2 gives -180 for N = -0 and D < 0; the same turn is reported as 180.
  return theta == -180 ? 180 : theta;
}

double TBlending::OptimalX0(const std::vector<double>& weights, const std::vector<double>& xt,
                            const std::vector<double>& xm, const std::vector<double>& zm,
                            double theta) {
  const double t = theta * DegreesToRadians;
  // Puts the turned moved cloud's mean x on the target's: at theta = 90, target mean x 5 and moved
  // mean z 3 give 5 - 0 - 3 = 2.
  return WeightedSum(weights, xt) - std::cos(t) * WeightedSum(weights, xm) -
         std::sin(t) * WeightedSum(weights, zm);
}

double TBlending::OptimalZ0(const std::vector<double>& weights, const std::vector<double>& xm,
                            const std::vector<double>& zt, const std::vector<double>& zm,
                            double theta) {
  const double t = theta * DegreesToRadians;
  // The sine term is added here because the rotation subtracts sin * x from z.
  return WeightedSum(weights, zt) + std::sin(t) * WeightedSum(weights, xm) -
         std::cos(t) * WeightedSum(weights, zm);
}

double TBlending::AlignClouds(TAlignmentState& alignment) {
  const TPointCloud* target = Clouds[0].get();
  const TPointCloud* moved = Clouds[1].get();
  const size_t n = target != nullptr ? target->Points.size() / 3 : 0;
  // Equal weights adding up to 1; with n = 0 the list stays empty and the quotient is never
  // stored.
  alignment.PointWeights.assign(n, 1.0 / static_cast<double>(n));
  const std::vector<double> xt = Coordinates(target, n, 0);
  const std::vector<double> zt = Coordinates(target, n, 2);
  const std::vector<double> xm = Coordinates(moved, n, 0);
  const std::vector<double> zm = Coordinates(moved, n, 2);
  alignment.AlignTheta = OptimalAngle(alignment.PointWeights, xt, zt, xm, zm);
  alignment.AlignX0 = OptimalX0(alignment.PointWeights, xt, xm, zm, alignment.AlignTheta);
  alignment.AlignZ0 = OptimalZ0(alignment.PointWeights, xm, zt, zm, alignment.AlignTheta);
  // By now the alignment fields are already overwritten, even when a cloud is absent and the
  // distance is reported as 0.
  if (target == nullptr || moved == nullptr) return 0;
  return CloudDistance(alignment.PointWeights, alignment.AlignTheta, alignment.AlignX0,
                       alignment.AlignZ0, *target, *moved);
}

}  // namespace motionblend
