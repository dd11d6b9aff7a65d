/*
 * Decides which motion the timeline drives, keeps the two source motions in step with a selected
 * blend, and shows the grid picture with its mark and cell text. A frame change runs through
 * SelectedFrameChanged, which poses the sources first, then refreshes the slider and the mark. A
 * new picture goes from TakeGridPicture to Fit, which scales it and keeps the scaled copy that
 * later marks are drawn from. The motions, the result and its flags are module state rather than
 * members, so they can change between calls.
 */
#include "viewer/BlendDisplay.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QSlider>
#include <algorithm>

#include "viewer/Form1Layout.h"
#include "viewer/GridPictureMarks.h"
#include "viewer/Unit1.h"

namespace motionblend {

// The wrap tests are equalities, so they catch a step of one from a frame in range and not a
// longer jump. With 10 frames, stepping +1 from 9 returns 10 and stores 0; stepping -1 from 0
// returns -1 and stores 9.
int StepFrame(TSkeleton& motion, int delta) {
  motion.CurrentFrame = static_cast<decltype(motion.CurrentFrame)>(motion.CurrentFrame + delta);
  const int shown = motion.CurrentFrame;
  motion.Positions.clear();
  if (motion.CurrentFrame == motion.FrameCount) motion.CurrentFrame = 0;
  if (motion.CurrentFrame == -1) motion.CurrentFrame = motion.FrameCount - 1;
  return shown;
}

void ShowFrame(TSkeleton& motion, int frame) {
  motion.CurrentFrame = static_cast<decltype(motion.CurrentFrame)>(frame);
  motion.Positions.clear();
}

TBlendDisplay::TBlendDisplay(const TBlendDisplayControls& controls, std::function<bool()> isBusy,
                             std::function<void()> redraw)
    : controls_(controls), isBusy_(std::move(isBusy)), redraw_(std::move(redraw)) {}

TSkeleton* TBlendDisplay::SelectedMotion() const {
  // A selected blend that is not shown gives null instead of falling back to a slot, so callers
  // must handle null here too.
  if (BlendSelected) return BlendShown ? ResultSkeleton.get() : nullptr;
  return ActiveMotion < Skeletons.size() ? Skeletons[ActiveMotion].get() : nullptr;
}

bool TBlendDisplay::BlendOnScreen() const {
  return BlendShown && ResultSkeleton && ResultSkeleton->FrameCount > 0 &&
         controls_.ShowBlend->isChecked() && !isBusy_();
}

// Does not select the blend: while a slot is selected, the timeline stays on that slot's motion. A
// missing or empty result leaves the display as it was.
void TBlendDisplay::ShowNewBlend() {
  if (!ResultSkeleton || ResultSkeleton->FrameCount == 0) return;
  BlendShown = true;
  ShowFrame(*ResultSkeleton, 0);
  controls_.BlendRadio->setEnabled(true);
  SelectedFrameChanged();
}

void TBlendDisplay::HideBlend() {
  BlendShown = false;
  controls_.BlendRadio->setEnabled(false);
  // The slot selected before the blend is selected again (its click clears BlendSelected).
  if (controls_.BlendRadio->isChecked())
    controls_.SlotRadios[ActiveMotion == 0 ? 0 : 1]->setChecked(true);
  // Must be cleared before the refresh below, because SelectedMotion would otherwise return null
  // and the timeline would go blank.
  BlendSelected = false;
  SelectedFrameChanged();
}

void TBlendDisplay::SelectedFrameChanged() {
  PoseSourcesAtBlendFrame();
  UpdateTimeline();
  ShowMarkedPicture();
}

void TBlendDisplay::PoseSourcesAtBlendFrame() {
  if (!BlendSelected || !BlendShown || !ResultSkeleton || isBusy_()) return;
  const auto& sources = ResultSkeleton->Animation->SourceFrames;
  const int frame = ResultSkeleton->CurrentFrame;
  if (frame < 0 || static_cast<size_t>(frame) >= sources.size()) return;
  for (size_t slot = 0; slot < 2; ++slot) {
    TSkeleton* source = Skeletons[slot].get();
    const int sourceFrame = sources[static_cast<size_t>(frame)][slot];
    // An empty slot or a recorded frame outside the loaded motion is skipped alone; the other slot
    // is still posed.
    if (source == nullptr || sourceFrame < 0 || sourceFrame >= source->FrameCount) continue;
    ShowFrame(*source, sourceFrame);
  }
}

void TBlendDisplay::UpdateTimeline() {
  const TSkeleton* motion = SelectedMotion();
  // setRange and setValue can both emit the slider's change signal, so the flag has to cover both
  // branches until the slider is settled.
  updatingTimeline_ = true;
  if (motion == nullptr || motion->FrameCount == 0) {
    controls_.Track->setEnabled(false);
    controls_.FrameText->clear();
  } else {
    controls_.Track->setEnabled(!isBusy_() && FreePlayback);
    // The range comes before the value, since the slider clamps a value to its current range. A
    // motion of 120 frames gets 0 to 119.
    controls_.Track->setRange(0, motion->FrameCount - 1);
    controls_.Track->setValue(motion->CurrentFrame);
    // Frames are numbered from 0 everywhere in the window, as "Actual frame =" counts them;
    // the count follows as "of N".
    controls_.FrameText->setText(QString::asprintf("frame %d / %d   %.2f s", motion->CurrentFrame,
                                                   int(motion->FrameCount),
                                                   motion->CurrentFrame * motion->FrameTime));
  }
  updatingTimeline_ = false;
}

bool TBlendDisplay::GridOfLoadedMotions() const {
  if (!gridOfLoadedMotions_ || isBusy_() || !Skeletons[0] || !Skeletons[1]) return false;
  // The grid's rows are the second motion's frames, its columns the first's; the picture
  // has one pixel per cell, x the row and y the column.
  const TIntGrid& grid = Blending->Grid;
  // The flag alone is not enough: grid, picture and motions must also agree in size, so that a
  // cell's row and column are valid frame numbers.
  return grid.Rows == Skeletons[1]->FrameCount && grid.Cols == Skeletons[0]->FrameCount &&
         gridPixmap_.width() == grid.Rows && gridPixmap_.height() == grid.Cols;
}

void TBlendDisplay::TakeGridPicture() {
  if (GridPicture.Width <= 0 || GridPicture.Height <= 0) return;
  // The rows are packed at three bytes a pixel, so the stride is passed explicitly; QImage would
  // otherwise assume rows aligned to four bytes. The image only borrows the buffer, hence the copy
  // on the next line.
  const QImage image(GridPicture.Pixels.data(), GridPicture.Width, GridPicture.Height,
                     3 * GridPicture.Width, QImage::Format_RGB888);
  gridPixmap_ = QPixmap::fromImage(image.copy());
  // The grid's cells are greys; the start and the path are the only coloured pixels.
  pathPixels_.clear();
  for (int y = 0; y < GridPicture.Height; ++y) {
    const uint8_t* row = GridPicture.Pixels.data() + 3 * static_cast<size_t>(y) * GridPicture.Width;
    for (int x = 0; x < GridPicture.Width; ++x) {
      const uint8_t* p = row + 3 * x;
      if (p[0] != p[1] || p[1] != p[2]) pathPixels_.emplace_back(x, y);
    }
  }
}

void TBlendDisplay::ClearGridPicture() {
  gridPixmap_ = QPixmap();
  // With the fitted copy null, ShowMarkedPicture returns early, so a later frame change cannot
  // bring the old picture back.
  fittedPixmap_ = QPixmap();
  pathPixels_.clear();
  gridOfLoadedMotions_ = false;
  clickedCellLine_.clear();
  controls_.CellLine->clear();
  controls_.Picture->clear();
  controls_.Picture->hide();
  controls_.CellLine->hide();
}

bool TBlendDisplay::HasPictureShown() const {
  return !gridPixmap_.isNull() && controls_.ShowPicture->isChecked();
}

QSize TBlendDisplay::FittedSize(QSize room) const {
  if (gridPixmap_.isNull()) return {};
  // Clamping to 1 keeps the space positive when the room is lower than the cell line.
  const QSize space(std::max(1, room.width()), std::max(1, room.height() - CellLineHeight));
  // A picture that fits is shown at one pixel per cell; a larger one scaled down to fit.
  if (gridPixmap_.width() <= space.width() && gridPixmap_.height() <= space.height()) {
    return gridPixmap_.size();
  }
  // For example, a 1000 by 400 picture in a space of 500 by 300 becomes 500 by 200.
  return gridPixmap_.size().scaled(space, Qt::KeepAspectRatio);
}

void TBlendDisplay::Fit(QRect place) {
  if (gridPixmap_.isNull() || !controls_.ShowPicture->isChecked()) {
    controls_.Picture->hide();
    controls_.CellLine->hide();
    return;
  }
  const QSize size = FittedSize(place.size());
  QPixmap shown = gridPixmap_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (size.width() < gridPixmap_.width() || size.height() < gridPixmap_.height()) {
    // Scaled down, a one-pixel path would fade into the greys: its pixels are drawn again
    // at full strength, at least one shown pixel each.
    const QImage source = gridPixmap_.toImage();
    QPainter painter(&shown);
    const double sx = double(size.width()) / gridPixmap_.width();
    const double sy = double(size.height()) / gridPixmap_.height();
    for (const QPoint& p : pathPixels_) {
      // Positions are truncated to the shown pixel: at half size, (301, 7) lands on (150, 3). Path
      // pixels that fall together overwrite one another, and the last one's colour stays.
      painter.fillRect(QRect(int(p.x() * sx), int(p.y() * sy), 1, 1), source.pixelColor(p));
    }
  }
  fittedPixmap_ = shown;
  controls_.Picture->setGeometry(place.left(), place.top(), size.width(), size.height());
  // Needs fittedPixmap_ from just above, and puts the mark back at once when the picture is fitted
  // again.
  ShowMarkedPicture();
  controls_.Picture->show();
  controls_.Picture->raise();
  controls_.CellLine->setGeometry(place.left(), place.top() + size.height(), place.width(),
                                  CellLineHeight);
  controls_.CellLine->setVisible(!controls_.CellLine->text().isEmpty());
  controls_.CellLine->raise();
}

void TBlendDisplay::ShowMarkedPicture() {
  if (fittedPixmap_.isNull()) return;
  const QSize picture = gridPixmap_.size();
  const TSkeleton* blend = ResultSkeleton.get();
  // The frame is checked against SourceFrames because it indexes that list below; when any
  // condition fails, the plain fitted picture replaces an earlier mark.
  const bool marked =
      BlendSelected && BlendShown && blend != nullptr && GridOfLoadedMotions() &&
      blend->CurrentFrame >= 0 &&
      static_cast<size_t>(blend->CurrentFrame) < blend->Animation->SourceFrames.size();
  if (!marked) {
    controls_.Picture->setPixmap(fittedPixmap_);
    return;
  }
  const auto& pair = blend->Animation->SourceFrames[static_cast<size_t>(blend->CurrentFrame)];
  controls_.Picture->setPixmap(MarkPair(fittedPixmap_, TGridPair{pair[0], pair[1]}, picture));
}

bool TBlendDisplay::ShowCellLine(QPoint pixel, bool pose) {
  if (!GridOfLoadedMotions()) return false;
  const std::optional<TGridPair> pair =
      PairAtPixel(pixel, fittedPixmap_.size(), gridPixmap_.size());
  if (!pair) return false;
  const QString line = QString::fromStdString(GridPairText(*pair, Blending->Grid));
  controls_.CellLine->setText(line);
  controls_.CellLine->setVisible(!controls_.Picture->isHidden());
  // Without pose only the text changes; clickedCellLine_ keeps the last posed cell for PointerLeft
  // to restore.
  if (!pose) return true;
  clickedCellLine_ = line;
  const int frames[2] = {pair->First, pair->Second};
  InterpolatedView = false;
  // Both slots are non-null here, as GridOfLoadedMotions has checked them.
  for (size_t slot = 0; slot < 2; ++slot) ShowFrame(*Skeletons[slot], frames[slot]);
  // SelectedFrameChanged would not do here: with the blend selected it would pose the sources at
  // the blend's frame again and undo the cell's poses.
  UpdateTimeline();
  redraw_();
  return true;
}

// When no cell has been posed since the picture was last cleared, the remembered text is empty and
// the line is hidden.
void TBlendDisplay::PointerLeft() {
  controls_.CellLine->setText(clickedCellLine_);
  controls_.CellLine->setVisible(!clickedCellLine_.isEmpty() && !controls_.Picture->isHidden());
}

}  // namespace motionblend
