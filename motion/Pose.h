#pragma once

#include <Eigen/Core>
#include <vector>

#include "motion/Skeleton.h"

namespace motionblend {

// Receives the drawing of a pose walk. The core keeps its own double-precision matrix
// stack for the capture and forwards each operation here; the viewer's painter issues the
// matching OpenGL calls, so the picture and the captured positions never disagree.
class TPosePainter {
 public:
  virtual ~TPosePainter() = default;
  virtual void PushMatrix() = 0;
  virtual void PopMatrix() = 0;
  virtual void Translate(double x, double y, double z) = 0;
  // Rotation by angle degrees about the axis (x, y, z), as a right multiplication.
  virtual void Rotate(double angle, double x, double y, double z) = 0;
  // A sphere at the current origin.
  virtual void Sphere(double radius, int slices, int stacks) = 0;
  // A line segment between two points in the current coordinates.
  virtual void Line(double x1, double y1, double z1, double x2, double y2, double z2) = 0;
  // Ambient and diffuse front material colour; components passed as given (0 ... 255
  // for the skeleton colours, unscaled).
  virtual void MaterialColor(float red, float green, float blue, float alpha) = 0;
  virtual void PointSize(float size) = 0;
};

// The viewer's camera: translate(cameraX, 0, cameraZ), then rotate(-viewYaw about y) and
// rotate(-viewPitch about x), in double precision from the float camera values.
Eigen::Matrix4d CameraMatrix(float cameraX, float cameraZ, float viewYaw, float viewPitch);

// The camera's start-up depth: the viewer starts with CameraZ = -126.
inline constexpr float StartupCameraZ = -126.0f;

// Hands the frame's values to joint and its descendants, starting at the skeleton's
// ValueCursor: three rotation values per ROOT and JOINT node, placed by axis from the
// node's own order, and before them the three position values of an inner joint with six
// channels (the root's position values are taken before, so the cursor starts at
// RootPositionCount()).
void ApplyFrameValues(TSkeleton& skeleton, TJoint& joint, const TFrame& frame);

// The headless recording pass: evaluates every frame in order with the viewer's start-up
// camera (DepthOffset = StartupCameraZ) and stores each frame's captured positions in its
// FramePositions row, exactly as the viewer's "Creation of pointclouds" pass does. With
// keepLastRowEmpty (the motion recorded second) the last row stays 3 x JointCount zeros.
void RecordFramePositions(TSkeleton& motion, bool keepLastRowEmpty);
// The recording pass of a pair, first (every row) and second (last row empty) at the same
// time on two threads; two distinct motions. Throws what the first motion's pass throws,
// else what the second's throws.
void RecordPairPositions(TSkeleton& first, TSkeleton& second);

// The world position of every node of the hierarchy (ROOT, JOINT and end-site nodes in file
// order) in frame frameIndex, by the same walk that draws and captures the pose, with no
// camera: x and z as the file places them, heights less the root's height in frame 0
// (BaseHeight, set when frame 0 is evaluated), as every capture. Sets the pose state as
// DrawPose does and stores no row. Throws as DrawPose for a frame the motion does not hold.
void EvaluateNodePositions(TSkeleton& motion, long long frameIndex,
                           std::vector<Eigen::Vector3d>& nodes);
// EvaluateNodePositions of every frame, from frame 0 on, with the same arithmetic and so the
// same positions, but without posing the motion: its pose state is neither read nor
// changed, so it may be drawn meanwhile. The frames are evaluated on the CPUs the process
// may use. Throws as EvaluateNodePositions does at the first frame too short.
std::vector<std::vector<Eigen::Vector3d>> NodePositionsOf(const TSkeleton& motion);

// The body's root: the top-most node whose world position changes over the clip (the
// nearest the ROOT; of several as near, the first in file order). Exporters that write a
// stand-in ROOT fixed at the origin put the motion on a six-channel child (often "Hips"):
// that child is the body's root, and moving the body means moving it. Returned as a joint
// index (ROOT and JOINT nodes in file order, as JointCount counts them; 0 is the ROOT); 0
// when no node moves or the motion has no frames. The joint of BodyRootOf (motion/BodyRoot.h),
// which the blends move; BodyRootNode finds the same node among evaluated positions.
int BodyRootJoint(const TSkeleton& motion);

}  // namespace motionblend
