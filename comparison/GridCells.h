#pragma once

#include <algorithm>

#include "comparison/PointCloud.h"

namespace motionblend {

// The cells a distance grid computes: rows FirstRow ... LastRow (frames of the second
// motion) and columns FirstCol ... LastCol (frames of the first). Every other cell of the
// grid holds 0 and no distance. The grid, the blends' per-pair alignment, the window's cell
// line and the clip library all ask this one rule.
struct TComputedCells {
  int FirstRow = 0;
  int LastRow = -1;
  int FirstCol = 0;
  int LastCol = -1;

  // Whether cell (row, col) holds a computed distance.
  bool Contains(int row, int col) const {
    return row >= FirstRow && row <= LastRow && col >= FirstCol && col <= LastCol;
  }
  // The number of computed rows (0 when there are none).
  int RowCount() const { return std::max(0, LastRow - FirstRow + 1); }
  // True when the grid computes at least one cell.
  bool HasCells() const { return RowCount() > 0 && LastCol >= FirstCol; }
};

// The computed cells of a grid of `rows` frames of the second motion by `cols` frames of the
// first. A cell's clouds take the CloudWindow / 2 frames either side of its two frames, so
// the first and last two frames of each motion centre no cloud; the recording pass leaves
// the second motion's last frame unrecorded, so its clouds stop one frame earlier: rows
// 2 ... rows - 4, columns 2 ... cols - 3.
constexpr TComputedCells ComputedCells(int rows, int cols) {
  constexpr int halfWindow = CloudWindow / 2;
  TComputedCells cells;
  cells.FirstRow = halfWindow;
  cells.LastRow = rows - 1 - halfWindow - 1;
  cells.FirstCol = halfWindow;
  cells.LastCol = cols - 1 - halfWindow;
  return cells;
}

}  // namespace motionblend
