#pragma once

// Chief header of the comparison unit: point clouds, floor-plane alignment, the distance
// grid and its picture, and the timewarp path search.

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "comparison/GridImage.h"
#include "comparison/PointCloud.h"
#include "motion/Cancellation.h"
#include "motion/LargeBuffer.h"
#include "motion/Skeleton.h"
#include "motion/UiServices.h"

namespace motionblend {

// The cost of a cell that no path has reached yet. Costs are sums of at most 131,070 grid
// values below 2^31, so every path's cost lies below 2^48, far under this mark.
inline constexpr int64_t UnreachedCost = int64_t{1} << 62;
// The cost the "Timewarp Curve" message shows when no path was found.
inline constexpr int64_t ReportedUnreachedCost = 1000000;

// One cell of the path-search state: the cheapest cost found and its path letters
// ("z" start, "d" next frame of the first motion, "r" next frame of the second, "s" both).
class TCell {
 public:
  explicit TCell(int64_t cost) : Cost(cost) {}
  int64_t Cost = UnreachedCost;
  std::string Path;
};

// The cell step a path letter takes: "d" the next column (the first motion's next frame),
// "r" the next row (the second motion's next frame), "s" both; any other letter (the start
// "z") takes none. The search, its walk back, the path on the picture and the B-spline's
// control points all step by it.
struct TPathStep {
  int Rows = 0;
  int Cols = 0;
};
constexpr TPathStep PathStep(char letter) {
  switch (letter) {
    case 'd':
      return {0, 1};
    case 'r':
      return {1, 0};
    case 's':
      return {1, 1};
    default:
      return {};
  }
}

// A rows x cols array of values in one block, indexed grid[row][col].
template <class TValue>
class TValueGrid {
 public:
  int Rows = 0;
  int Cols = 0;
  TLargeVector<TValue> Values;  // row-major

  void Assign(int rows, int cols, TValue value) {
    Rows = rows;
    Cols = cols;
    Values.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), value);
  }
  // Sizes the grid with every value unset, for a caller that writes every cell.
  void AssignUnset(int rows, int cols) {
    Release();
    Rows = rows;
    Cols = cols;
    Values.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  }
  // Frees the block.
  void Release() {
    Rows = Cols = 0;
    TLargeVector<TValue>().swap(Values);
  }
  bool Empty() const { return Values.empty(); }
  TValue* operator[](int row) { return Values.data() + static_cast<size_t>(row) * Cols; }
  const TValue* operator[](int row) const {
    return Values.data() + static_cast<size_t>(row) * Cols;
  }
};

// The grid values: 32-bit integers.
using TIntGrid = TValueGrid<int32_t>;
// Path costs: 64-bit integers.
using TCostGrid = TValueGrid<int64_t>;

// The floor-plane alignment state of the main window: the last alignment found and the
// per-point weights of the cloud comparison (AlignTheta in degrees).
struct TAlignmentState {
  double AlignTheta = 0;
  double AlignX0 = 0;
  double AlignZ0 = 0;
  std::vector<double> PointWeights;
};

// The comparison engine: the two current clouds, the distance grid and the path search.
// Grid orientation: row r is frame r of the second motion, column c frame c of the first.
class TBlending {
 public:
  // Cells whose grid value is at or above it cannot be entered by the path search.
  double Threshold = 0;
  // Cost and letters of the best complete path found; null before the first search.
  std::unique_ptr<TCell> EndCell;
  // The path's start cell (a frame of the second motion, a frame of the first).
  uint16_t StartRow = 0;
  uint16_t StartCol = 0;
  // The column and row at which a path ends: last frame index - 2 of each motion.
  uint16_t LastCol = 0;
  uint16_t LastRow = 0;
  // [0] the first motion's current cloud, [1] the second motion's; null until built.
  std::array<std::unique_ptr<TPointCloud>, 2> Clouds;
  // Per-cell cheapest arrival cost of the depth-first search, indexed like Grid. Only
  // costs are kept: the letters of the current branch live on the search's own stack.
  // Cells that a search cannot enter or that end a path are never reached. A cancelled
  // search leaves the costs it had reached.
  TCostGrid Cells;
  // The rounded frame-pair distances.
  TIntGrid Grid;
  // Cells of the last ComputeDistanceGrid that lay too near a rounding boundary for its
  // closed form and were recomputed with the per-cell code (0 after the per-cell grid).
  uint64_t RecomputedCells = 0;
  // Where the engine's information boxes go ("Incorrect number of weights", the
  // "Computing 20%" progress text); may be null, then nothing is shown.
  TUiServices* Ui = nullptr;
  // Polled by the grid between rows and by the search every few million calls; when it is
  // requested they throw TCancelledError. May be null (never cancelled). A command gives it
  // its request through TEngineCancelScope only.
  const TCancellation* Cancel = nullptr;
  // Threads of the optimal search; 0: one per usable CPU when the rows are wide enough.
  // The result does not depend on it.
  int SearchThreads = 0;

  // --- Frame distance and floor-plane alignment -------------------------------------

  // Sum of weights[i] * values[i]; shows "Incorrect number of weights" when the lengths
  // differ (and goes on over the values that have weights).
  double WeightedSum(const std::vector<double>& weights, const std::vector<double>& values);
  // Weighted sum of squared point distances after moving `moved` by (theta, x0, z0).
  double CloudDistance(const std::vector<double>& weights, double theta, double x0, double z0,
                       const TPointCloud& target, const TPointCloud& moved);
  // The rotation (degrees, in (-180, 180]) that best aligns the moved x/z to the target;
  // 0 when every point stands at one floor position.
  double OptimalAngle(const std::vector<double>& weights, const std::vector<double>& xt,
                      const std::vector<double>& zt, const std::vector<double>& xm,
                      const std::vector<double>& zm);
  double OptimalX0(const std::vector<double>& weights, const std::vector<double>& xt,
                   const std::vector<double>& xm, const std::vector<double>& zm, double theta);
  double OptimalZ0(const std::vector<double>& weights, const std::vector<double>& xm,
                   const std::vector<double>& zt, const std::vector<double>& zm, double theta);
  // The alignment sequence on Clouds[0] (target) and Clouds[1] (moved): sets the weights
  // to 1/n, finds the alignment, stores it in `alignment` and returns the distance.
  double AlignClouds(TAlignmentState& alignment);

  // --- Distance grid --------------------------------------------------------------------

  // Fills Grid from the recorded positions of both motions and leaves the last pair's
  // clouds and alignment behind; writes nothing. Returns MaxValue, the largest grid value.
  // Organised for speed (matrix products, on every CPU the process may use); the result
  // equals ComputeDistanceGridReference cell for cell. A grid stopped by an error or a
  // cancellation is released (Grid empty). Shows the halfway progress text through Ui,
  // polls Cancel between rows (TCancelledError) and refuses motions too short for a grid.
  double ComputeDistanceGrid(const TSkeleton& first, const TSkeleton& second,
                             TAlignmentState& alignment);
  // The straightforward per-cell version: two clouds, one alignment and one distance per
  // cell.
  double ComputeDistanceGridReference(const TSkeleton& first, const TSkeleton& second,
                                      TAlignmentState& alignment);
  // Appends each computed value of Grid and a blank to `log`, row by row (nothing when
  // `log` is null), formatting on a few threads while this one writes. A failed write
  // throws "I/O error <code>". Polls Cancel, or in its place `stop` when given (a caller
  // that handles the cancellation itself and has its own request to give up), and throws
  // TCancelledError when it is set.
  void WriteGridLog(std::ostream* log, const TCancellation* stop = nullptr) const;
  // Sizes `image` to Grid and paints it grey, one pixel per computed entry (x = row,
  // y = column), white elsewhere.
  void PaintGrid(double maxValue, TRgbImage& image) const;
  // The same picture as a 24-bit BMP, straight from the grid into `file` (the bytes
  // WriteBmp of the painted image writes) with the pixels of `marks` set (may be null),
  // formatted on a few threads while this one writes; not committed. Polls Cancel or `stop`
  // as WriteGridLog does; throws "Cannot write file ..." as TOutputFile does.
  void WriteGridBmp(double maxValue, TOutputFile& file, const TBmpPatch* marks = nullptr,
                    const TCancellation* stop = nullptr) const;
  // The outputs of the grid just computed: WriteGridLog, PaintGrid, then `image` saved as
  // imageFile (BMP).
  void WriteDistanceGrid(double maxValue, TRgbImage& image, std::ostream* log,
                         const std::string& imageFile) const;

  // ComputeDistanceGrid, then WriteDistanceGrid. Returns MaxValue.
  double BuildDistanceGrid(const TSkeleton& first, const TSkeleton& second,
                           TAlignmentState& alignment, TRgbImage& image, std::ostream* log,
                           const std::string& imageFile);
  // ComputeDistanceGridReference, then WriteDistanceGrid: the same outputs as
  // BuildDistanceGrid.
  double BuildDistanceGridReference(const TSkeleton& first, const TSkeleton& second,
                                    TAlignmentState& alignment, TRgbImage& image, std::ostream* log,
                                    const std::string& imageFile);
  // Threshold = StrToInt(areaThresholdText) / 100 * maxValue.
  void SetThreshold(double maxValue, const std::string& areaThresholdText);

  // --- Timewarp path search -------------------------------------------------------------

  // Replaces Cells by Grid's size, every cell unreached (UnreachedCost).
  void PrepareCells();
  // The start-cell rule of "Compute": the smallest value below 10000 on row 2 within the
  // first 30 % of the first motion, then on column 2 within the first 30 % of the second.
  // Returns false when no candidate lies below 10000 (StartRow/StartCol unchanged).
  bool ChooseStartCell(int firstFrameCount, int secondFrameCount);
  // The start-cell rule of "Timewarp Curve": k = 2 ... 100 (limited to the grid), row 2
  // and column 2 tested alternately. Returns false when there is no candidate.
  bool ChooseTimewarpCurveStartCell();
  // The search set-up: EndCell = a new unreached cell, LastCol = firstFrames - 3,
  // LastRow = secondFrames - 3.
  void StartSearch(int firstFrames, int secondFrames);
  // The depth-first search from one call of the recursive rule, run to completion with an
  // explicit stack in exactly the recursion's visiting order. Returns the number of calls
  // the recursion would make.
  uint64_t SearchPath(uint16_t row, uint16_t col, char letter, uint8_t colStepsLeft,
                      uint8_t rowStepsLeft, int64_t costSoFar, std::string path);
  // The cheapest path under the same rules, found by dynamic programming over (cell,
  // remaining one-motion steps), from (StartRow, StartCol); among equally cheap paths the
  // one with the fewest letters, and among those the first in the letter order d, r, s.
  // Sets EndCell like SearchPath; does not use Cells. Keeps a few rows of keys in flight
  // and a checkpoint row every 128 rows (see OptimalSearchMemory). Returns the number of
  // states evaluated.
  uint64_t SearchOptimalPath();
  // Marks the start blue and the path of EndCell red on `image`.
  void MarkPath(TRgbImage& image) const;
  // Collects the same pixels for a BMP file of Grid's picture (TBmpLayout{Grid.Rows,
  // Grid.Cols}), to be written into it.
  void MarkPath(TBmpPatch& picture) const;
  // Loads imageFile into image, marks the start blue and the path of EndCell red, saves it.
  void MarkPathOnImage(TRgbImage& image, const std::string& imageFile);
  // The hidden "Timewarp Curve" command on the grid and Threshold of the last "Compute":
  // its own start rule, a fresh search timed with ui's clock, the path on imageFile, and
  // the message "Timewarping trval : <time> a cena cesty je <cost>". Throws TMessageError
  // when no grid has been computed. Returns the number of search calls. The search
  // polls `cancel` (may be null: not cancellable) and stops with TCancelledError.
  uint64_t TimewarpCurve(TRgbImage& image, const std::string& imageFile, TUiServices& ui,
                         const TCancellation* cancel = nullptr);
};

// The bytes SearchOptimalPath allocates at most for a rectangle of `rows` x `cols` cells.
uint64_t OptimalSearchMemory(int rows, int cols);

// Gives the engine a command's cancellation request (may be null: not cancellable) for the
// command's duration and restores the engine's previous one on every exit. The one way a
// command's request reaches the engine: ComputeRegistrationBlend installs
// TComputeInputs::Cancel with it, TimewarpCurve its `cancel`.
class TEngineCancelScope {
 public:
  TEngineCancelScope(TBlending& engine, const TCancellation* cancel)
      : engine_(engine), previous_(engine.Cancel) {
    engine.Cancel = cancel;
  }
  ~TEngineCancelScope() { engine_.Cancel = previous_; }
  TEngineCancelScope(const TEngineCancelScope&) = delete;
  TEngineCancelScope& operator=(const TEngineCancelScope&) = delete;

 private:
  TBlending& engine_;
  const TCancellation* previous_;
};

}  // namespace motionblend
