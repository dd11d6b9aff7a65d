#pragma once

#include <utility>

class QOpenGLContext;
class QWidget;
class QWindow;
struct GLUquadric;

namespace motionblend {

// The OpenGL utility module: binds OpenGL to the main window's drawing surface and keeps
// the fixed rendering state in one place. Nothing else sets lighting or the projection.

// The surface format of the drawing surface: double-buffered RGBA with 24 colour bits, a
// 16-bit depth buffer and no alpha, accumulation or stencil buffer; a compatibility
// context so that the fixed-function pipeline (OpenGL 1.1, GLU) is available.
void SetupPixelFormat(QWindow& window);

// Creates the rendering context on the window, makes it current and sets the projection
// (a fixed 4:3 frustum) and the fixed state. Returns null when no context can be created;
// the view then stays empty while the rest of the program works.
QOpenGLContext* InitOpenGL(QWindow& window);

// The GLU quadric every joint sphere is drawn with; created by InitOpenGL, shared by all
// spheres for the life of the program.
GLUquadric* SharedQuadric();

// The start-up state after InitOpenGL: both buffers cleared once, blending off, lighting
// on. Colour tracking of materials stays off: the current colour is never set, and every
// colour is an explicit material colour.
void SetStartupState();

// The projection: the fixed 4:3 frustum of InitOpenGL followed by the view's framing (a
// column-major 4 x 4 matrix from the camera's eye space to the framed eye space; the
// identity gives the frustum alone). The model-view matrix, and so every captured position,
// stays the camera's.
void SetFramedProjection(const double* framing);

// The viewport: the whole drawing surface, width x height device pixels. The projection is
// never changed.
void SetViewport(int width, int height);

// The start of every redraw: both buffers cleared, the camera translate(cameraX, 0,
// cameraZ), the light at (cameraX, 0, cameraZ - 32) given after the translation and before
// the turns (so OpenGL places it at twice the camera's offset), the turns by -yaw about y
// and -pitch about x, 3-pixel points and the default material colour (0, 1, 1, 1).
void BeginScene(float cameraX, float cameraZ, float yaw, float pitch);

// Enables lighting and light 0 (ambient 0.4, diffuse 1, no specular) at the given position,
// which OpenGL transforms by the model-view matrix current at the call.
void SetLight(float x, float y, float z, float w);

// The front material's ambient and diffuse colour, passed unscaled (255 acts as full
// intensity, since the lit colour is clamped).
void SetMaterialColor(float red, float green, float blue, float alpha);

// Full screen on: the window becomes topmost, borderless and full-screen on its display,
// whose resolution is left as it is. width 0 restores the ordinary window (Escape).
void SetDisplayMode(int width, int height, int bitsPerPixel, QWidget& window);

// The floor-plane point (x, z) turned about the origin by angle degrees.
std::pair<double, double> RotatePoint(double x, double z, double angle);

}  // namespace motionblend
