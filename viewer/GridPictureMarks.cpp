#include "viewer/GridPictureMarks.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <algorithm>

#include "comparison/GridCells.h"

namespace motionblend {

namespace {

// The picture's pixel along one axis for a pixel of the shown picture: the shown picture
// is the picture scaled by shown / picture on that axis (1 when it is not scaled).
int PictureCoordinate(int shownPixel, int shownSize, int pictureSize) {
  const long long scaled = static_cast<long long>(shownPixel) * pictureSize / shownSize;
  return static_cast<int>(std::min<long long>(scaled, pictureSize - 1));
}

int ShownCoordinate(int picturePixel, int shownSize, int pictureSize) {
  return static_cast<int>((2LL * picturePixel + 1) * shownSize / (2LL * pictureSize));
}

}  // namespace

std::optional<TGridPair> PairAtPixel(QPoint pixel, QSize shown, QSize picture) {
  if (shown.isEmpty() || picture.isEmpty()) return std::nullopt;
  if (pixel.x() < 0 || pixel.y() < 0 || pixel.x() >= shown.width() || pixel.y() >= shown.height()) {
    return std::nullopt;
  }
  return TGridPair{PictureCoordinate(pixel.y(), shown.height(), picture.height()),
                   PictureCoordinate(pixel.x(), shown.width(), picture.width())};
}

QPoint PixelOfPair(const TGridPair& pair, QSize shown, QSize picture) {
  if (shown.isEmpty() || picture.isEmpty()) return {};
  return {ShownCoordinate(pair.Second, shown.width(), picture.width()),
          ShownCoordinate(pair.First, shown.height(), picture.height())};
}

std::string GridPairText(const TGridPair& pair, const TIntGrid& grid) {
  const std::string cell =
      "first " + std::to_string(pair.First) + ", second " + std::to_string(pair.Second) + ": ";
  // The cells outside the computed part hold no distance.
  const bool compared = ComputedCells(grid.Rows, grid.Cols).Contains(pair.Second, pair.First);
  if (!compared) return cell + "not compared";
  return cell + "distance " + std::to_string(grid[pair.Second][pair.First]);
}

QPixmap MarkPair(const QPixmap& shown, const TGridPair& pair, QSize picture) {
  QPixmap marked = shown;
  const QPoint centre = PixelOfPair(pair, shown.size(), picture);
  QPainter painter(&marked);
  painter.setPen(QPen(QColor(PairMarkRed, PairMarkGreen, PairMarkBlue), 1));
  painter.drawLine(centre.x() - 3, centre.y(), centre.x() + 3, centre.y());
  painter.drawLine(centre.x(), centre.y() - 3, centre.x(), centre.y() + 3);
  return marked;
}

}  // namespace motionblend
