#pragma once

#include <cstdint>
#include <vector>

#include "comparison/PointCloud.h"
#include "motion/Pose.h"

namespace motionblend {

// The viewer's painter of the core's joint walk: each matrix operation, sphere, line and
// colour becomes the matching OpenGL call on the current context, so the picture is drawn
// with exactly the matrices the core captures the joint positions with.
class TGLPosePainter : public TPosePainter {
 public:
  void PushMatrix() override;
  void PopMatrix() override;
  void Translate(double x, double y, double z) override;
  void Rotate(double angle, double x, double y, double z) override;
  // A GLU sphere drawn with the shared quadric of MyGLInit.
  void Sphere(double radius, int slices, int stacks) override;
  void Line(double x1, double y1, double z1, double x2, double y2, double z2) override;
  void MaterialColor(float red, float green, float blue, float alpha) override;
  void PointSize(float size) override;

  // The joint spheres' radius is multiplied by this (1 at start): the view scales the
  // markers to the figure's size. The captured positions do not depend on it.
  double MarkerScale = 1;
};

// Draws every point of the cloud as a 15-pixel point, one colour group per window frame in
// the colour (red, green, blue) / 255.
void DrawPointCloud(const TPointCloud& cloud, uint8_t red, uint8_t green, uint8_t blue);

// DrawPointCloud with the cloud moved by the floor-plane alignment: shifted by (x0, 0, z0)
// and turned by theta degrees about y, the model-view matrix restored afterwards by the
// inverse calls in reverse order.
void DrawAlignedPointCloud(const TPointCloud& cloud, uint8_t red, uint8_t green, uint8_t blue,
                           double theta, double x0, double z0);

// The floor grid: a 100 x 100 square of 21 + 21 white lines, 5 units apart, centred on the
// world origin at the given height.
void DrawFloorGrid(float height);

// A floor grid of 21 + 21 white lines `step` apart, centred on (centreX, centreZ) at the
// given height: DrawFloorGrid is DrawFloorGridAt(height, 0, 0, 5).
void DrawFloorGridAt(float height, float centreX, float centreZ, float step);

// The joint points of one row of recorded positions (x, y, z per joint) as 15-pixel white
// points; an empty row draws nothing.
void DrawJointPoints(const std::vector<double>& row);

}  // namespace motionblend
