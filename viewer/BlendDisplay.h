#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QRadioButton;
class QSlider;

namespace motionblend {

class TSkeleton;

// The controls the blend display shows itself in; all owned by the main window.
struct TBlendDisplayControls {
  // "blended motion" and the two slots' radio buttons ("first motion", "second motion").
  QRadioButton* BlendRadio = nullptr;
  QRadioButton* SlotRadios[2] = {nullptr, nullptr};
  // "show blend" and "grid picture".
  QCheckBox* ShowBlend = nullptr;
  QCheckBox* ShowPicture = nullptr;
  // The timeline's slider and frame text.
  QSlider* Track = nullptr;
  QLabel* FrameText = nullptr;
  // The picture control and the line under it.
  QLabel* Picture = nullptr;
  QLabel* CellLine = nullptr;
};

// The blend on screen, the timeline and the grid picture with its exploring: one class
// handed the motions (Skeletons, ResultSkeleton), the result's state (BlendShown,
// BlendSelected) and the grid (Blending's grid, GridPicture) through the module state, and
// the controls it shows them in. The window's handlers forward to it.
class TBlendDisplay {
 public:
  // isBusy: true while a command runs on the worker (which owns the result and the grid);
  // redraw: redraws the view at once.
  TBlendDisplay(const TBlendDisplayControls& controls, std::function<bool()> isBusy,
                std::function<void()> redraw);

  // The motion playback and the timeline act on: ResultSkeleton while the blend is selected,
  // otherwise the selected slot's motion (null when empty).
  TSkeleton* SelectedMotion() const;
  // True while the blended motion is drawn: a blend is shown, "show blend" is on and no
  // command runs.
  bool BlendOnScreen() const;
  // A new blend has ended well: it is shown from its first frame and can be selected.
  void ShowNewBlend();
  // Takes the blend off the screen; a selected blend gives way to the slot selected before.
  void HideBlend();
  // After every change of the selected motion's frame: the sources follow a selected blend,
  // the timeline and the picture's mark show the new frame.
  void SelectedFrameChanged();
  // Sets the timeline from the selected motion (range, position, "frame k / N   t.tt s").
  void UpdateTimeline();
  // True while UpdateTimeline sets the slider (its change is not the user's).
  bool UpdatingTimeline() const { return updatingTimeline_; }

  // The grid and its picture belong to the loaded motions from the grid's completion on
  // (true), and no longer from a new grid's start or a load (false).
  void SetGridOfLoadedMotions(bool of) { gridOfLoadedMotions_ = of; }
  // True when the picture and Blending's grid are those of the two loaded motions.
  bool GridOfLoadedMotions() const;
  // Takes the picture from GridPicture (one pixel per cell); shown at the next Fit.
  void TakeGridPicture();
  // Forgets the picture and the cell lines (the motions it belongs to were replaced).
  void ClearGridPicture();
  // True when there is a picture to show and "grid picture" is on.
  bool HasPictureShown() const;
  // The size the picture takes when fitted into room (less the cell line): one pixel per cell
  // when it fits, otherwise scaled down smoothly keeping its aspect, the path and the start
  // kept visible. Empty without a picture.
  QSize FittedSize(QSize room) const;
  // Shows the picture fitted at `place` (its top left and its room), the cell line below it;
  // hides both while "grid picture" is off or there is no picture.
  void Fit(QRect place);
  // The line under the picture for the cell at the shown picture's pixel, and with pose the
  // two motions posed at the cell's frames. False when the pixel is not on a cell of the
  // loaded motions' grid.
  bool ShowCellLine(QPoint pixel, bool pose);
  // The pointer left the picture: the clicked cell's line comes back.
  void PointerLeft();

 private:
  void PoseSourcesAtBlendFrame();
  void ShowMarkedPicture();

  TBlendDisplayControls controls_;
  std::function<bool()> isBusy_;
  std::function<void()> redraw_;
  // The picture at one pixel per cell, and as fitted (without the mark).
  QPixmap gridPixmap_;
  QPixmap fittedPixmap_;
  // The picture's coloured pixels (start and path), kept visible when scaled down.
  std::vector<QPoint> pathPixels_;
  bool gridOfLoadedMotions_ = false;
  QString clickedCellLine_;
  bool updatingTimeline_ = false;
};

// Frame stepping, written once: moves the motion's frame by delta (+1 or -1), empties its
// captured positions and wraps at either end. Returns the number before wrapping, which the
// frame text shows.
int StepFrame(TSkeleton& motion, int delta);

// Shows a frame: the motion at `frame`, its captured positions emptied so the next drawing
// poses it there.
void ShowFrame(TSkeleton& motion, int frame);

}  // namespace motionblend
