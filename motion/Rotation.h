#pragma once

#include <Eigen/Core>
#include <array>
#include <cstddef>
#include <vector>

#include "motion/Skeleton.h"

namespace motionblend {

// A rotation order: the axes of the three rotations as a channel line names them (0 X,
// 1 Y, 2 Z). The joint's rotation matrix is R(first) * R(second) * R(third).
using TOrder = std::array<int, 3>;
inline constexpr TOrder OrderZXY = {2, 0, 1};
inline constexpr TOrder OrderZYX = {2, 1, 0};

inline constexpr double DegreesPerRadian = 180.0 / 3.14159265358979323846;

// The rotation by angle radians about an axis (0 X, 1 Y, 2 Z), the matrix a GL rotation of
// that angle about the axis makes.
Eigen::Matrix3d AxisRotation(int axis, double angle);

// R(o[0], angles[0]) R(o[1], angles[1]) R(o[2], angles[2]), the angles in degrees in the
// order o names them.
Eigen::Matrix3d EulerRotation(const std::array<double, 3>& angles, const TOrder& o);

// The Euler angles (degrees) of r in order o: r = R(o[0], a) R(o[1], b) R(o[2], c) with b in
// [-90, 90]. The first angle comes from the matrix, the other two from what remains once
// the first rotation is taken off, which keeps them accurate near gimbal lock. With a
// previous frame's angles, a and c are moved by whole turns to lie nearest to them, and at
// gimbal lock, where only a + sigma * c is fixed (sigma = +-1), the pair nearest to the
// previous one is taken: both move halfway.
std::array<double, 3> EulerAngles(const Eigen::Matrix3d& r, const TOrder& o,
                                  const std::array<double, 3>* previous);

// The Euler angles of r in order o nearest to `reference`: of the two solutions (b in
// [-90, 90], and a + 180, 180 - b, c + 180), each moved by whole turns towards the
// reference, the one with the smaller sum of squared differences.
std::array<double, 3> NearestEulerAngles(const Eigen::Matrix3d& r, const TOrder& o,
                                         const std::array<double, 3>& reference);

// The Euler angles of a rotation as the matrix alone gives them, for choosing the solution
// nearest a reference later (NearestEulerAngles below), when the reference is not yet known.
struct TEulerBase {
  // The angles (degrees) with b in [-90, 90]; unset when Locked.
  std::array<double, 3> Angles{};
  // At gimbal lock the first angle depends on the reference: use the matrix form then.
  bool Locked = false;
};

// The matrix's part of NearestEulerAngles (the trigonometry).
TEulerBase EulerBaseAngles(const Eigen::Matrix3d& r, const TOrder& o);

// NearestEulerAngles(r, o, reference) from EulerBaseAngles(r, o) of a rotation not at gimbal
// lock: the same angles, bit for bit.
std::array<double, 3> NearestEulerAngles(const TEulerBase& base,
                                         const std::array<double, 3>& reference);

// Where a joint's three rotation values lie in a frame and in which order they turn.
struct TRotationSlot {
  // The ROOT or JOINT node (not owning; it belongs to the motion).
  const TJoint* Joint = nullptr;
  // Index of the first of the three values in a frame.
  size_t Value = 0;
  TOrder Order{};
};

// The rotation slots of every ROOT and JOINT node with rotation channels, in file order: its
// last three values (after the position values of a node with six channels).
std::vector<TRotationSlot> RotationSlots(const TSkeleton& motion);

}  // namespace motionblend
