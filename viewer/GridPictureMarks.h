#pragma once

#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <optional>
#include <string>

#include "comparison/MotionBlending.h"

namespace motionblend {

// A frame pair of the distance grid: the first motion's frame (the grid's column, the
// picture's y) and the second motion's frame (the grid's row, the picture's x).
struct TGridPair {
  int First = 0;
  int Second = 0;
};

// The frame pair under pixel `pixel` of the grid picture shown at size `shown` for a grid
// picture of `picture` pixels (one pixel per cell; shown smaller when scaled down to fit).
// Empty for a pixel outside the shown picture or an empty picture.
std::optional<TGridPair> PairAtPixel(QPoint pixel, QSize shown, QSize picture);

// The centre of the pair's cell in the picture shown at `shown` (the inverse of
// PairAtPixel, rounded down).
QPoint PixelOfPair(const TGridPair& pair, QSize shown, QSize picture);

// The line under the grid picture for the pair: "first c, second r: distance d" with the
// grid value of row r (the second motion's frame) and column c (the first motion's frame);
// "first c, second r: not compared" for a cell the grid leaves out (near a motion's ends,
// where no five-frame cloud exists).
std::string GridPairText(const TGridPair& pair, const TIntGrid& grid);

// The colour of the mark of the current pair: green, as the blended motion is drawn, apart
// from the picture's greys, its blue start and its red path.
inline constexpr int PairMarkRed = 0, PairMarkGreen = 255, PairMarkBlue = 0;

// A copy of the shown picture with a small cross (arms of 3 pixels) in the mark's colour at
// the pair's cell.
QPixmap MarkPair(const QPixmap& shown, const TGridPair& pair, QSize picture);

}  // namespace motionblend
