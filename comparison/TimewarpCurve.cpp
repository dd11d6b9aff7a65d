#include <string>

#include "comparison/MotionBlending.h"
#include "motion/Errors.h"

namespace motionblend {

uint64_t TBlending::TimewarpCurve(TRgbImage& image, const std::string& imageFile, TUiServices& ui,
                                  const TCancellation* cancel) {
  if (Grid.Empty()) throw TMessageError("There is no distance grid yet: run Compute first");
  const TEngineCancelScope cancelScope(*this, cancel);
  const bool hasStart = ChooseTimewarpCurveStartCell();
  PrepareCells();
  // The grid has one row per frame of the second motion and one column per frame of the
  // first, so the search's last row and column follow from its size.
  StartSearch(Grid.Cols, Grid.Rows);
  const double before = ui.Now();
  const uint64_t calls = hasStart ? SearchPath(StartRow, StartCol, 'z', 2, 2, 0, {}) : 0;
  const double after = ui.Now();
  if (hasStart) MarkPathOnImage(image, imageFile);
  // Without a path the message shows the cost of an unreached cell as it always did.
  const int64_t cost = EndCell->Cost == UnreachedCost ? ReportedUnreachedCost : EndCell->Cost;
  ui.ShowMessage("Timewarping trval : " + ui.FormatTime(after - before) + " a cena cesty je " +
                 std::to_string(cost));
  return calls;
}

}  // namespace motionblend
