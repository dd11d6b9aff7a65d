#pragma once

#include <QWindow>
#include <functional>

class QOpenGLContext;

namespace motionblend {

// The main window's drawing surface: a native window with its own OpenGL context, so that
// a redraw draws and presents at once wherever it is called (a timer tick, a progress
// text). Mouse, key and resize events are handed to the main window's handlers.
class TGLView : public QWindow {
 public:
  TGLView();

  // The context made by InitOpenGL; null until then or when none could be made.
  QOpenGLContext* Context = nullptr;

  // Makes the context current on this surface; false when there is no context or the
  // surface is not on screen (the caller then draws nothing but still runs the joint walk).
  bool MakeCurrent();
  // Presents the back buffer.
  void SwapBuffers();

  std::function<void(QMouseEvent*)> OnMousePress;
  std::function<void(QMouseEvent*)> OnMouseMove;
  std::function<void(QWheelEvent*)> OnWheel;
  std::function<void(QKeyEvent*)> OnKeyPress;
  std::function<void(QKeyEvent*)> OnKeyRelease;
  std::function<void(int width, int height)> OnResize;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace motionblend
