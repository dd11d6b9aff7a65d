#include "viewer/ViewFraming.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "motion/FileBVH.h"
#include "motion/Pose.h"

namespace motionblend {

namespace {

Eigen::Matrix4d Translation(double x, double y, double z) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m(0, 3) = x;
  m(1, 3) = y;
  m(2, 3) = z;
  return m;
}

Eigen::Matrix4d Turn(double degrees, const Eigen::Vector3d& axis) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() =
      Eigen::AngleAxisd(degrees * std::numbers::pi / 180, axis).toRotationMatrix();
  return m;
}

// Frames sampled per motion by SampleMotions.
constexpr int SampledFrames = 200;

// The frustum's vertical half-height at unit depth (0.15 at the near plane 0.3).
constexpr double HalfHeightPerDepth = 0.5;

}  // namespace

void TViewFraming::FrameBox(const std::vector<Eigen::Vector3d>& eyePoints) {
  if (eyePoints.empty()) return;
  Eigen::Vector3d low = eyePoints.front();
  Eigen::Vector3d high = low;
  for (const Eigen::Vector3d& p : eyePoints) {
    low = low.cwiseMin(p);
    high = high.cwiseMax(p);
  }
  Target = (low + high) / 2;
  const double radius = (high - low).norm() / 2;
  // A single point (or a motion that stays on one spot) is framed as a 1-unit ball.
  Scale = FramedRadius / std::max(radius, 1e-6);
  Zoom = 1;
  // Seen a little from above, so that the floor under the feet shows as a floor.
  OrbitYaw = 0;
  OrbitPitch = StartPitch;
  PanX = PanY = 0;
  Active = true;
}

void TViewFraming::ZoomBy(double steps) {
  Zoom = std::clamp(Zoom * std::pow(1.2, steps), 0.01, 100.0);
}

void TViewFraming::PanBy(int dx, int dy, int viewHeight) {
  // At the target's depth the view is 2 * HalfHeightPerDepth * FramedDistance framed units
  // high; the zoom scales the scene, not the pan.
  const double unitsPerPixel = 2 * HalfHeightPerDepth * FramedDistance / std::max(1, viewHeight);
  PanX += dx * unitsPerPixel;
  PanY -= dy * unitsPerPixel;
}

void TViewFraming::OrbitBy(int dx, int dy) {
  OrbitYaw += 0.5 * dx;
  OrbitPitch = std::clamp(OrbitPitch + 0.5 * dy, -89.0, 89.0);
}

Eigen::Matrix4d TViewFraming::Matrix() const {
  if (!Active) return Eigen::Matrix4d::Identity();
  Eigen::Matrix4d scale = Eigen::Matrix4d::Identity();
  scale.topLeftCorner<3, 3>() *= Scale * Zoom;
  Eigen::Matrix4d aspect = Eigen::Matrix4d::Identity();
  aspect(0, 0) = (4.0 / 3.0) / std::max(ViewAspect, 1e-3);
  // The framed ball fits the narrower of the view's half-angles (tangent t): its outline
  // seen from distance d has a half-angle of asin(radius / d).
  const double t = std::min(HalfHeightPerDepth, HalfHeightPerDepth * ViewAspect);
  const double distance = std::max(FramedDistance, 1.08 * FramedRadius * std::sqrt(1 + t * t) / t);
  return aspect * Translation(PanX, PanY, -distance) * Turn(OrbitPitch, Eigen::Vector3d::UnitX()) *
         Turn(OrbitYaw, Eigen::Vector3d::UnitY()) * scale *
         Translation(-Target.x(), -Target.y(), -Target.z());
}

TMotionSample SampleMotions(const std::vector<TSkeleton*>& motions) {
  TMotionSample sample;
  std::vector<Eigen::Vector3d> nodes;
  for (TSkeleton* motion : motions) {
    const int shown = motion->CurrentFrame;
    const int frames = motion->FrameCount;
    const int stride = std::max(1, frames / SampledFrames);
    for (int frame = 0; frame < frames; frame += stride) {
      EvaluateNodePositions(*motion, frame, nodes);
      double low = nodes.empty() ? 0 : nodes.front().y();
      double high = low;
      for (const Eigen::Vector3d& node : nodes) {
        low = std::min(low, node.y());
        high = std::max(high, node.y());
      }
      sample.FigureHeight = std::max(sample.FigureHeight, high - low);
      sample.WorldPoints.insert(sample.WorldPoints.end(), nodes.begin(), nodes.end());
    }
    // Evaluating posed the motion: its frame on show is posed again by the next drawing.
    motion->CurrentFrame = static_cast<decltype(motion->CurrentFrame)>(shown);
    motion->Positions.clear();
  }
  return sample;
}

TFloorPlacement FloorUnder(const std::vector<Eigen::Vector3d>& worldPoints) {
  TFloorPlacement floor;
  if (worldPoints.empty()) return floor;
  Eigen::Vector3d low = worldPoints.front();
  Eigen::Vector3d high = low;
  for (const Eigen::Vector3d& p : worldPoints) {
    low = low.cwiseMin(p);
    high = high.cwiseMax(p);
  }
  floor.Height = low.y();
  floor.CentreX = (low.x() + high.x()) / 2;
  floor.CentreZ = (low.z() + high.z()) / 2;
  const double extent = std::max({high.x() - low.x(), high.z() - low.z(), high.y() - low.y()});
  // A 1, 2 or 5 times a power of ten near extent / 20.
  const double raw = std::max(extent / 20, 1e-6);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (factor * power <= raw * 1.5) step = factor * power;
  }
  floor.Step = step;
  return floor;
}

}  // namespace motionblend
