/*
 * Turns joint-walk operations, point clouds, joint rows and floor grids into immediate-mode OpenGL
 * calls, so a context must be current before anything here runs. The painter's transforms
 * accumulate on the model-view stack, and the matrix on top of it places whatever is drawn next.
 */
#include "viewer/GLPosePainter.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include "viewer/MyGLInit.h"

namespace motionblend {

// Transforms and vertices go to OpenGL as 32-bit floats, as the window always drew them.

void TGLPosePainter::PushMatrix() {
  // glPushMatrix acts on the current matrix mode, so model-view is selected first; PopMatrix
  // relies on that mode still being set.
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
}

void TGLPosePainter::PopMatrix() { glPopMatrix(); }

void TGLPosePainter::Translate(double x, double y, double z) {
  glTranslatef(static_cast<GLfloat>(x), static_cast<GLfloat>(y), static_cast<GLfloat>(z));
}

void TGLPosePainter::Rotate(double angle, double x, double y, double z) {
  glRotatef(static_cast<GLfloat>(angle), static_cast<GLfloat>(x), static_cast<GLfloat>(y),
            static_cast<GLfloat>(z));
}

void TGLPosePainter::Sphere(double radius, int slices, int stacks) {
  // Only the radius is scaled, not the matrix, so later joint offsets keep their length; without a
  // quadric nothing is drawn.
  if (SharedQuadric() != nullptr) gluSphere(SharedQuadric(), radius * MarkerScale, slices, stacks);
}

void TGLPosePainter::Line(double x1, double y1, double z1, double x2, double y2, double z2) {
  glBegin(GL_LINES);
  glVertex3f(static_cast<GLfloat>(x1), static_cast<GLfloat>(y1), static_cast<GLfloat>(z1));
  glVertex3f(static_cast<GLfloat>(x2), static_cast<GLfloat>(y2), static_cast<GLfloat>(z2));
  glEnd();
}

void TGLPosePainter::MaterialColor(float red, float green, float blue, float alpha) {
  SetMaterialColor(red, green, blue, alpha);
}

void TGLPosePainter::PointSize(float size) { glPointSize(size); }

void DrawPointCloud(const TPointCloud& cloud, uint8_t red, uint8_t green, uint8_t blue) {
  glPointSize(15);
  glBegin(GL_POINTS);
  const size_t perFrame = cloud.PointsPerFrame;
  for (size_t w = 0; w < CloudWindow; ++w) {
    SetMaterialColor(red / 255.0f, green / 255.0f, blue / 255.0f, 1);
    for (size_t k = 0; k < perFrame; ++k) {
      // Points is one flat x, y, z array, frame after frame: with 20 points per frame, w = 2 and k
      // = 3 give i = 129.
      const size_t i = 3 * (w * perFrame + k);
      // Leaves only the inner loop, but i grows with w, so later frames stop at once too.
      if (i + 2 >= cloud.Points.size()) break;
      glVertex3f(static_cast<GLfloat>(cloud.Points[i]), static_cast<GLfloat>(cloud.Points[i + 1]),
                 static_cast<GLfloat>(cloud.Points[i + 2]));
    }
  }
  glEnd();
}

void DrawAlignedPointCloud(const TPointCloud& cloud, uint8_t red, uint8_t green, uint8_t blue,
                           double theta, double x0, double z0) {
  // OpenGL applies the last transform issued to a vertex first, so points turn about the y axis
  // before they are shifted.
  glTranslatef(static_cast<GLfloat>(x0), 0, static_cast<GLfloat>(z0));
  glRotatef(static_cast<GLfloat>(theta), 0, 1, 0);
  DrawPointCloud(cloud, red, green, blue);
  glRotatef(static_cast<GLfloat>(-theta), 0, 1, 0);
  glTranslatef(static_cast<GLfloat>(-x0), 0, static_cast<GLfloat>(-z0));
}

void DrawFloorGrid(float height) { DrawFloorGridAt(height, 0, 0, 5); }

void DrawFloorGridAt(float height, float centreX, float centreZ, float step) {
  SetMaterialColor(255, 255, 255, 1);
  // Lines run from i = -10 to 10, so this half length makes them end exactly on the outermost
  // crossing lines.
  const float half = 10 * step;
  glBegin(GL_LINES);
  for (int i = -10; i <= 10; ++i) {
    glVertex3f(centreX + step * i, height, centreZ - half);
    glVertex3f(centreX + step * i, height, centreZ + half);
  }
  glEnd();
  glBegin(GL_LINES);
  for (int i = -10; i <= 10; ++i) {
    glVertex3f(centreX - half, height, centreZ + step * i);
    glVertex3f(centreX + half, height, centreZ + step * i);
  }
  glEnd();
}

void DrawJointPoints(const std::vector<double>& row) {
  glPointSize(15);
  glBegin(GL_POINTS);
  SetMaterialColor(1, 1, 1, 0);
  // Adding to k, not subtracting from the unsigned size, keeps an empty row from wrapping round; a
  // trailing incomplete triple is dropped.
  for (size_t k = 0; k + 2 < row.size(); k += 3) {
    glVertex3f(static_cast<GLfloat>(row[k]), static_cast<GLfloat>(row[k + 1]),
               static_cast<GLfloat>(row[k + 2]));
  }
  glEnd();
}

}  // namespace motionblend
