#include "motion/Rotation.h"

#include <cmath>

namespace motionblend {

namespace {

// Below this cosine of the middle angle the first angle is not determined by the matrix (the
// first and third rotations turn about the same axis); the previous frame's first angle is
// kept. The rotation then differs from the exact one by about this much, far below what the
// 15-digit output resolves on a bone.
constexpr double GimbalLimit = 1e-12;

// value moved by whole turns to lie within half a turn of target.
double NearestTurn(double value, double target) {
  return value + 360.0 * std::round((target - value) / 360.0);
}

double SquaredDistance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  double sum = 0;
  for (int n = 0; n < 3; ++n) sum += (a[n] - b[n]) * (a[n] - b[n]);
  return sum;
}

}  // namespace

Eigen::Matrix3d AxisRotation(int axis, double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const int p = (axis + 1) % 3;
  const int q = (axis + 2) % 3;
  Eigen::Matrix3d r = Eigen::Matrix3d::Zero();
  r(axis, axis) = 1;
  r(p, p) = c;
  r(p, q) = -s;
  r(q, p) = s;
  r(q, q) = c;
  return r;
}

Eigen::Matrix3d EulerRotation(const std::array<double, 3>& angles, const TOrder& o) {
  return AxisRotation(o[0], angles[0] / DegreesPerRadian) *
         AxisRotation(o[1], angles[1] / DegreesPerRadian) *
         AxisRotation(o[2], angles[2] / DegreesPerRadian);
}

namespace {

// Whether the first angle of r in order o is not determined by the matrix.
bool IsLocked(const Eigen::Matrix3d& r, const TOrder& o) {
  return std::hypot(r(o[2], o[2]), r(o[1], o[2])) <= GimbalLimit;
}

// X Y Z, Y Z X and Z X Y are the even orders; the others flip the signs below.
double OrderSign(const TOrder& o) { return (o[1] - o[0] + 3) % 3 == 1 ? 1.0 : -1.0; }

// The three angles (degrees) of r in order o with the first angle a (radians): the other two
// from what remains once the first rotation is taken off.
std::array<double, 3> AnglesWithFirst(const Eigen::Matrix3d& r, const TOrder& o, double a) {
  const int i = o[0], j = o[1], k = o[2];
  const double s = OrderSign(o);
  const Eigen::Matrix3d m = AxisRotation(i, -a) * r;
  const double b = std::atan2(s * m(i, k), std::hypot(m(i, i), m(i, j)));
  const double c = std::atan2(s * m(j, i), m(j, j));
  return {a * DegreesPerRadian, b * DegreesPerRadian, c * DegreesPerRadian};
}

// The first and third angles moved by whole turns towards the previous frame's.
void TurnTowards(std::array<double, 3>& angles, const std::array<double, 3>& previous) {
  for (const int n : {0, 2}) angles[n] = NearestTurn(angles[n], previous[n]);
}

// Of the solution `primary` (b in [-90, 90], a and c already moved towards the reference) and
// the other one, the one nearest the reference.
std::array<double, 3> NearestOfTheTwo(const std::array<double, 3>& primary,
                                      const std::array<double, 3>& reference) {
  // The same rotation with the middle angle beyond +-90: R(i, a + 180) R(j, 180 - b)
  // R(k, c + 180) = R(i, a) R(j, b) R(k, c) for any order of three different axes.
  std::array<double, 3> other = {primary[0] + 180, 180 - primary[1], primary[2] + 180};
  for (int n = 0; n < 3; ++n) other[n] = NearestTurn(other[n], reference[n]);
  std::array<double, 3> best = primary;
  best[1] = NearestTurn(best[1], reference[1]);
  return SquaredDistance(other, reference) < SquaredDistance(best, reference) ? other : best;
}

}  // namespace

std::array<double, 3> EulerAngles(const Eigen::Matrix3d& r, const TOrder& o,
                                  const std::array<double, 3>* previous) {
  const int i = o[0], j = o[1], k = o[2];
  const double s = OrderSign(o);
  const bool locked = IsLocked(r, o);
  double a = 0;
  if (!locked) {
    a = std::atan2(-s * r(j, k), r(k, k));
  } else if (previous) {
    a = (*previous)[0] / DegreesPerRadian;
  }
  std::array<double, 3> angles = AnglesWithFirst(r, o, a);
  if (previous) {
    TurnTowards(angles, *previous);
    if (locked) {
      // R(i, a) R(j, +-90) R(k, c) = R(i, a + sigma * c) R(j, +-90), where R(j, +-90) turns
      // axis k into sigma times axis i. a kept its previous value; split the change.
      const double b = angles[1] / DegreesPerRadian;
      const double sigma = AxisRotation(j, b)(i, k) > 0 ? 1.0 : -1.0;
      const double t = sigma * (angles[2] - (*previous)[2]) / 2;
      angles[0] += t;
      angles[2] -= sigma * t;
    }
  }
  return angles;
}

std::array<double, 3> NearestEulerAngles(const Eigen::Matrix3d& r, const TOrder& o,
                                         const std::array<double, 3>& reference) {
  return NearestOfTheTwo(EulerAngles(r, o, &reference), reference);
}

TEulerBase EulerBaseAngles(const Eigen::Matrix3d& r, const TOrder& o) {
  TEulerBase base;
  base.Locked = IsLocked(r, o);
  if (base.Locked) return base;
  const int j = o[1], k = o[2];
  base.Angles = AnglesWithFirst(r, o, std::atan2(-OrderSign(o) * r(j, k), r(k, k)));
  return base;
}

std::array<double, 3> NearestEulerAngles(const TEulerBase& base,
                                         const std::array<double, 3>& reference) {
  std::array<double, 3> primary = base.Angles;
  TurnTowards(primary, reference);
  return NearestOfTheTwo(primary, reference);
}

namespace {

void AddRotationSlots(const TJoint& joint, size_t& cursor, std::vector<TRotationSlot>& slots) {
  if (!joint.IsEndSite) {
    if (joint.ChannelCount >= 3) {
      slots.push_back(
          {&joint, cursor + joint.ChannelCount - 3, joint.OrderZYX ? OrderZYX : OrderZXY});
    }
    cursor += joint.ChannelCount;
  }
  for (const auto& child : joint.Children) AddRotationSlots(*child, cursor, slots);
}

}  // namespace

std::vector<TRotationSlot> RotationSlots(const TSkeleton& motion) {
  std::vector<TRotationSlot> slots;
  size_t cursor = 0;
  if (motion.Root) AddRotationSlots(*motion.Root, cursor, slots);
  return slots;
}

}  // namespace motionblend
