#pragma once

#include <Eigen/Dense>
#include <vector>

namespace motionblend {

// The view's framing: where the picture looks, beside the camera of the module state
// (CameraX, CameraZ, ViewYaw, ViewPitch). The camera stays the model-view matrix, which the
// recording captures joint positions with; the framing is applied after it, in eye space, as
// part of the projection, so it moves only the picture. It centres the loaded motions, scales
// them to a fixed framed size (so motions in metres or walks of many metres are seen whole,
// inside the fixed depth range), and then zooms, pans and orbits about the framed target.
class TViewFraming {
 public:
  // The framed radius of a framed scene, in framed units; the projection's depth range
  // (0.3 ... 1024) holds it at FramedDistance with ample room for zoom.
  static constexpr double FramedRadius = 50;
  // The framed target's least distance from the eye: FramedRadius fits the frustum's
  // vertical half-angle of atan(0.5) with a margin; a view narrower than 4:3 moves it back.
  static constexpr double FramedDistance = 135;

  // The orbit's pitch after framing, degrees: the framed scene is seen a little from above.
  static constexpr double StartPitch = 12;

  // False until the first framing: the matrix is the identity and the picture is the
  // camera's alone.
  bool Active = false;
  // The point the view centres on, in the camera's eye space, scene units.
  Eigen::Vector3d Target = Eigen::Vector3d::Zero();
  // Framed units per scene unit; FrameBox sets it so that the box's radius is FramedRadius.
  double Scale = 1;
  // The zoom factor of the wheel (1 after framing, > 1 nearer). Kept within 0.01 ... 100.
  double Zoom = 1;
  // Turns about the target, degrees: yaw about the eye's y axis, pitch about its x axis.
  double OrbitYaw = 0, OrbitPitch = 0;
  // Shift of the picture in framed units (x right, y up).
  double PanX = 0, PanY = 0;
  // Width / height of the view. The frustum is fixed at 4:3; the framing widens or narrows
  // the picture by 4/3 / ViewAspect so that figures keep their proportions in any window.
  double ViewAspect = 4.0 / 3.0;

  // Frames the points (eye space of the camera, scene units): centre of their bounding box
  // as the target, its half diagonal as the framed radius; zoom, pan and yaw start again, the
  // pitch at StartPitch.
  // Fewer than one point leaves the framing as it is.
  void FrameBox(const std::vector<Eigen::Vector3d>& eyePoints);
  // The wheel: steps > 0 zooms in, < 0 out, each step by 1.2.
  void ZoomBy(double steps);
  // A pan drag of (dx, dy) pixels on a view viewHeight pixels high: the picture follows the
  // pointer at the target's depth.
  void PanBy(int dx, int dy, int viewHeight);
  // An orbit drag of (dx, dy) pixels: half a degree per pixel, the pitch kept within +-89.
  void OrbitBy(int dx, int dy);
  // The framing as a matrix from the camera's eye space to the framed eye space
  // (identity while not Active).
  Eigen::Matrix4d Matrix() const;
};

class TSkeleton;

// Where motions are, for the framing: the world positions of every node in a few hundred
// evenly spaced frames of each motion (enough for their extent), and the tallest pose.
struct TMotionSample {
  std::vector<Eigen::Vector3d> WorldPoints;
  // The largest height difference between the nodes of one pose, scene units.
  double FigureHeight = 0;
};

// Samples the motions by the pose evaluation (EvaluateNodePositions); each motion is posed
// again at its own frame afterwards (its captured positions emptied, as a shown frame).
TMotionSample SampleMotions(const std::vector<TSkeleton*>& motions);

// The floor the framing draws the motions on: a square grid under their feet.
struct TFloorPlacement {
  // Height of the motions' lowest point (scene units); GridHeight is added to it.
  double Height = 0;
  // Centre of the motions on the floor plane, and the grid's line spacing (scene units).
  double CentreX = 0, CentreZ = 0, Step = 5;
};

// The world points' floor: their lowest height, their floor-plane centre, and a spacing of a
// round number near a twentieth of their extent (5 for an extent of 100).
TFloorPlacement FloorUnder(const std::vector<Eigen::Vector3d>& worldPoints);

}  // namespace motionblend
