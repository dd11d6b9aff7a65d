/*
 * Binds an OpenGL context to a native window and forwards its events to optional handlers. A
 * redraw calls MakeCurrent, draws, then calls SwapBuffers; an event whose handler is unset is
 * dropped.
 */
#include "viewer/GLView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QResizeEvent>
#include <QWheelEvent>

namespace motionblend {

// Set before the native window is created, because the platform surface is made to match this
// type.
TGLView::TGLView() { setSurfaceType(QSurface::OpenGLSurface); }

bool TGLView::MakeCurrent() {
  if (Context == nullptr || !isExposed()) return false;
  // This can still fail, so callers must check the result.
  return Context->makeCurrent(this);
}

void TGLView::SwapBuffers() {
  if (Context != nullptr && isExposed()) Context->swapBuffers(this);
}

void TGLView::mousePressEvent(QMouseEvent* event) {
  if (OnMousePress) OnMousePress(event);
}

void TGLView::mouseMoveEvent(QMouseEvent* event) {
  if (OnMouseMove) OnMouseMove(event);
}

void TGLView::wheelEvent(QWheelEvent* event) {
  if (OnWheel) OnWheel(event);
}

void TGLView::keyPressEvent(QKeyEvent* event) {
  if (OnKeyPress) OnKeyPress(event);
}

void TGLView::keyReleaseEvent(QKeyEvent* event) {
  if (OnKeyRelease) OnKeyRelease(event);
}

void TGLView::resizeEvent(QResizeEvent* event) {
  if (OnResize) OnResize(event->size().width(), event->size().height());
}

}  // namespace motionblend
