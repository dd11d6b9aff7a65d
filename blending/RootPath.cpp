#include "blending/RootPath.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

#include "motion/BodyRoot.h"
#include "motion/Rotation.h"

namespace motionblend {

namespace {

constexpr double Pi = 3.14159265358979323846;

// Where a motion's body root stands on the floor and which way it heads (radians about the
// vertical axis, unwrapped along the frames).
struct TPlacement {
  double X = 0;
  double Z = 0;
  double Heading = 0;
};

// The angle moved by whole turns into (-pi, pi].
double Wrapped(double angle) {
  const double turned = angle - 2 * Pi * std::round(angle / (2 * Pi));
  return turned <= -Pi ? turned + 2 * Pi : turned;
}

Eigen::Matrix3d SlotRotation(const TFrame& frame, const TRotationSlot& slot) {
  if (frame.Values.size() < slot.Value + 3) return Eigen::Matrix3d::Identity();
  const double* v = frame.Values.data() + slot.Value;
  return EulerRotation({v[0], v[1], v[2]}, slot.Order);
}

// The heading of an orientation: the turn about the vertical axis of its `forward` axis
// projected on the floor. Any fixed local axis serves, as long as both motions use the same:
// a constant offset cancels in the steps and in the tilts.
double HeadingOf(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& forward) {
  const Eigen::Vector3d direction = rotation * forward;
  return std::atan2(direction.x(), direction.z());
}

// The body root's orientation in every frame of a motion.
std::vector<Eigen::Matrix3d> Orientations(const TSkeleton& motion, const TRotationSlot& slot) {
  std::vector<Eigen::Matrix3d> orientations;
  if (!motion.Animation) return orientations;
  orientations.reserve(motion.Animation->Frames.size());
  for (const TFrame& frame : motion.Animation->Frames) {
    orientations.push_back(SlotRotation(frame, slot));
  }
  return orientations;
}

// The local axis of the body root that stays nearest the floor over both motions' frames,
// so that its floor direction, and the heading read from it, is well defined.
Eigen::Vector3d ForwardAxis(const std::vector<Eigen::Matrix3d>& first,
                            const std::vector<Eigen::Matrix3d>& second) {
  double lift[3] = {0, 0, 0};
  for (const std::vector<Eigen::Matrix3d>* orientations : {&first, &second}) {
    for (const Eigen::Matrix3d& r : *orientations) {
      for (int axis = 0; axis < 3; ++axis) lift[axis] += std::abs(r(1, axis));
    }
  }
  // On a tie the Z axis (the usual facing direction), then X.
  int best = 2;
  for (const int axis : {0, 1}) {
    if (lift[axis] < lift[best]) best = axis;
  }
  return Eigen::Vector3d::Unit(best);
}

std::vector<TPlacement> Track(const TSkeleton& motion, const TBodyRoot& body,
                              const std::vector<Eigen::Matrix3d>& orientations,
                              const Eigen::Vector3d& forward) {
  std::vector<TPlacement> track;
  if (!motion.Animation) return track;
  const size_t position = static_cast<size_t>(std::max(0LL, body.PositionValue));
  const std::vector<TFrame>& frames = motion.Animation->Frames;
  for (size_t f = 0; f < frames.size(); ++f) {
    const TFrame& frame = frames[f];
    TPlacement placement;
    if (body.PositionValue >= 0 && frame.Values.size() >= position + 3) {
      placement.X = frame.Values[position];
      placement.Z = frame.Values[position + 2];
    }
    placement.Heading = HeadingOf(orientations[f], forward);
    if (!track.empty()) {
      placement.Heading = track.back().Heading + Wrapped(placement.Heading - track.back().Heading);
    }
    track.push_back(placement);
  }
  return track;
}

// The placement at time t (frames), between the two frames around it; clamped to the track.
TPlacement PlacementAt(const std::vector<TPlacement>& track, double t) {
  if (track.empty()) return {};
  const double last = static_cast<double>(track.size() - 1);
  if (!(t > 0)) return track.front();
  if (t >= last) return track.back();
  const double whole = std::floor(t);
  const double f = t - whole;
  const TPlacement& a = track[static_cast<size_t>(whole)];
  const TPlacement& b = track[static_cast<size_t>(whole) + 1];
  if (f == 0) return a;
  return {a.X + f * (b.X - a.X), a.Z + f * (b.Z - a.Z), a.Heading + f * (b.Heading - a.Heading)};
}

// The second motion's share in the pair's blend.
double SecondShare(const TFramePair& pair) {
  return pair.SecondMotionFirst ? 1 - pair.Weight : pair.Weight;
}

// A motion's step from placement `from` to `to`: its move in the heading frame of `from`
// (sideways x, forward z) and its turn.
TPlacement StepBetween(const TPlacement& from, const TPlacement& to) {
  const double dx = to.X - from.X;
  const double dz = to.Z - from.Z;
  const double c = std::cos(from.Heading);
  const double s = std::sin(from.Heading);
  // The inverse of the turn by the heading about the vertical axis.
  return {c * dx - s * dz, s * dx + c * dz, to.Heading - from.Heading};
}

// The result's orientation: the path's heading times the blend of the two tilts.
Eigen::Matrix3d PlacedRotation(const TFramePair& pair, const TRotationSlot& slot,
                               const Eigen::Vector3d& forward, double heading, double w) {
  const auto tilt = [&](const TFrame& frame) {
    const Eigen::Matrix3d r = SlotRotation(frame, slot);
    return Eigen::Quaterniond(AxisRotation(1, -HeadingOf(r, forward)) * r);
  };
  const Eigen::Quaterniond blended = tilt(pair.FirstMotion).slerp(w, tilt(pair.SecondMotion));
  return AxisRotation(1, heading) * blended.toRotationMatrix();
}

}  // namespace

void BuildRootPath(std::vector<TFrame>& frames, const std::vector<TFramePair>& pairs,
                   const TSkeleton& first, const TSkeleton& second) {
  const TBodyRoot body = BodyRootOf(first, &second);
  if (!body.Rotation.Joint || frames.size() != pairs.size() || frames.empty()) return;
  const std::vector<Eigen::Matrix3d> firstOrientations = Orientations(first, body.Rotation);
  const std::vector<Eigen::Matrix3d> secondOrientations = Orientations(second, body.Rotation);
  const Eigen::Vector3d forward = ForwardAxis(firstOrientations, secondOrientations);
  const std::vector<TPlacement> firstTrack = Track(first, body, firstOrientations, forward);
  const std::vector<TPlacement> secondTrack = Track(second, body, secondOrientations, forward);
  const size_t position = static_cast<size_t>(std::max(0LL, body.PositionValue));
  const size_t angles = body.Rotation.Value;

  TPlacement placed;
  for (size_t k = 0; k < frames.size(); ++k) {
    const TFramePair& pair = pairs[k];
    const double w = SecondShare(pair);
    const TPlacement a = PlacementAt(firstTrack, pair.FirstTime);
    const TPlacement b = PlacementAt(secondTrack, pair.SecondTime);
    if (k == 0) {
      placed = {a.X + w * (b.X - a.X), a.Z + w * (b.Z - a.Z),
                a.Heading + w * Wrapped(b.Heading - a.Heading)};
    } else {
      const TFramePair& before = pairs[k - 1];
      const TPlacement stepA = StepBetween(PlacementAt(firstTrack, before.FirstTime), a);
      const TPlacement stepB = StepBetween(PlacementAt(secondTrack, before.SecondTime), b);
      const double side = stepA.X + w * (stepB.X - stepA.X);
      const double ahead = stepA.Z + w * (stepB.Z - stepA.Z);
      const double c = std::cos(placed.Heading);
      const double s = std::sin(placed.Heading);
      placed.X += c * side + s * ahead;
      placed.Z += -s * side + c * ahead;
      placed.Heading += stepA.Heading + w * (stepB.Heading - stepA.Heading);
    }

    TFrame& frame = frames[k];
    if (frame.Values.size() < angles + 3) continue;
    if (body.PositionValue >= 0 && frame.Values.size() >= position + 3) {
      frame.Values[position] = placed.X;
      frame.Values[position + 2] = placed.Z;
    }
    const double* near = (k > 0 ? frames[k - 1] : frame).Values.data() + angles;
    const std::array<double, 3> written =
        NearestEulerAngles(PlacedRotation(pair, body.Rotation, forward, placed.Heading, w),
                           body.Rotation.Order, {near[0], near[1], near[2]});
    std::copy(written.begin(), written.end(), frame.Values.begin() + static_cast<long>(angles));
    for (const size_t value : body.AncestorValues) {
      if (value < frame.Values.size() && value < pair.FirstMotion.Values.size()) {
        frame.Values[value] = pair.FirstMotion.Values[value];
      }
    }
  }
}

}  // namespace motionblend
