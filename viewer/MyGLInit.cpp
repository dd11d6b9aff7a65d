/*
 * Sets up a fixed-function OpenGL context on a Qt window and issues the projection, camera, light
 * and material calls that drawing builds on. InitOpenGL comes first, since the other gl calls act
 * on whichever context is current. For each redraw SetFramedProjection loads the projection, then
 * BeginScene clears the buffers and builds the camera in the model-view matrix. SetDisplayMode and
 * RotatePoint make no OpenGL calls.
 */
#include "viewer/MyGLInit.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <numbers>

namespace motionblend {

namespace {

const GLfloat Ambient[] = {0.4f, 0.4f, 0.4f, 1.0f};
const GLfloat Diffuse[] = {1.0f, 1.0f, 1.0f, 1.0f};
const GLfloat Specular[] = {0.0f, 0.0f, 0.0f, 1.0f};

GLUquadric* quadric = nullptr;

}  // namespace

void SetupPixelFormat(QWindow& window) {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  format.setAlphaBufferSize(0);
  format.setDepthBufferSize(16);
  format.setStencilBufferSize(0);
  window.setSurfaceType(QSurface::OpenGLSurface);
  window.setFormat(format);
}

QOpenGLContext* InitOpenGL(QWindow& window) {
  // The format has to be set before create(), because the native surface is made with the format
  // requested by then.
  SetupPixelFormat(window);
  window.create();
  auto* context = new QOpenGLContext(&window);
  context->setFormat(window.requestedFormat());
  // makeCurrent is tried only after create() succeeded. On failure the context is deleted at once,
  // although the window as its parent would free it later.
  if (!context->create() || !context->makeCurrent(&window)) {
    delete context;
    return nullptr;
  }
  glMatrixMode(GL_PROJECTION);
  glShadeModel(GL_SMOOTH);
  glClearColor(0, 0, 0, 0.5f);
  glClearDepth(1.0);
  glLoadIdentity();
  glFrustum(-0.2, 0.2, -0.15, 0.15, 0.3, 1024);
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glEnable(GL_TEXTURE_2D);
  glLoadIdentity();
  // A second call keeps the existing quadric instead of leaking it.
  if (quadric == nullptr) quadric = gluNewQuadric();
  return context;
}

GLUquadric* SharedQuadric() { return quadric; }

void SetStartupState() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDisable(GL_BLEND);
  glDisable(GL_COLOR_MATERIAL);
  glEnable(GL_LIGHTING);
}

void SetFramedProjection(const double* framing) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Must stay equal to the frustum in InitOpenGL. The half-height 0.15 at distance 0.3 gives a
  // vertical field of view of 2 * atan(0.5), about 53 degrees.
  glFrustum(-0.2, 0.2, -0.15, 0.15, 0.3, 1024);
  glMultMatrixd(framing);
  // BeginScene resets and builds the current matrix without choosing a mode, so the model-view
  // matrix must be selected again here.
  glMatrixMode(GL_MODELVIEW);
}

void SetViewport(int width, int height) { glViewport(0, 0, width, height); }

void BeginScene(float cameraX, float cameraZ, float yaw, float pitch) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glLoadIdentity();
  glTranslatef(cameraX, 0, cameraZ);
  SetLight(cameraX, 0, cameraZ - 32, 1);
  // OpenGL applies the last call to a vertex first: a point is turned by pitch, then by yaw, then
  // moved by the camera translation.
  glRotatef(-yaw, 0, 1, 0);
  glRotatef(-pitch, 1, 0, 0);
  glPointSize(3);
  SetMaterialColor(0, 1, 1, 1);
}

void SetLight(float x, float y, float z, float w) {
  const GLfloat position[] = {x, y, z, w};
  glEnable(GL_LIGHTING);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, Ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, Diffuse);
  glLightfv(GL_LIGHT0, GL_AMBIENT, Ambient);
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glLightfv(GL_LIGHT0, GL_SPECULAR, Specular);
  glEnable(GL_LIGHT0);
}

void SetMaterialColor(float red, float green, float blue, float alpha) {
  const GLfloat color[] = {red, green, blue, alpha};
  glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, color);
}

void SetDisplayMode(int width, int height, int bitsPerPixel, QWidget& window) {
  (void)height;
  (void)bitsPerPixel;
  // The display keeps its resolution: switching a modern desktop to a small mode only
  // harms, so full screen is the window's own state.
  // Changing a flag hides a shown window (its native window is made anew); it is shown
  // again, so that closing it afterwards (Escape) closes the last window and ends the
  // program instead of leaving it running without a window.
  const bool shown = window.isVisible();
  if (width == 0) {
    window.setWindowFlag(Qt::WindowStaysOnTopHint, false);
    window.setWindowFlag(Qt::FramelessWindowHint, false);
    window.setWindowState(Qt::WindowNoState);
  } else {
    window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    window.setWindowFlag(Qt::FramelessWindowHint, true);
    window.setWindowState(Qt::WindowFullScreen);
  }
  if (shown) window.show();
}

std::pair<double, double> RotatePoint(double x, double z, double angle) {
  const double r = std::sqrt(x * x + z * z);
  double base = 0;
  // On the z axis the angle is set directly. At the origin r is 0, so any base gives (0, 0).
  // Example: (0, 10) turned by 90 has base pi/2 and a = pi, giving about (-10, 0).
  if (x != 0) {
    base = std::atan2(z, x);
  } else {
    base = z >= 0 ? std::numbers::pi / 2 : -std::numbers::pi / 2;
  }
  const double a = base + angle * std::numbers::pi / 180;
  return {r * std::cos(a), r * std::sin(a)};
}

}  // namespace motionblend
