// The timewarp path search: start-cell rules, the depth-first search and the marking of
// the path on the grid picture.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "comparison/MotionBlending.h"
#include "motion/Numbers.h"

namespace motionblend {
namespace {

// Start candidates must lie below this grid value.
constexpr double StartCostLimit = 10000;
// The "Compute" start candidates cover this share of each motion's frames.
constexpr double StartRangeShare = 0.3;
// The last candidate index of the "Timewarp Curve" start rule.
constexpr int TimewarpCurveLastCandidate = 100;
// A step counter restored by a step of the other kind or a diagonal step.
constexpr uint8_t FullSteps = 2;
// The depth-first search polls the cancellation request after this many calls (a few
// milliseconds of searching).
constexpr uint64_t CancelPollCalls = uint64_t{1} << 22;

// Static facts of one cell, computed once before a search.
enum TCellFact : uint8_t {
  FactBlocked = 1,   // grid value at or above Threshold: every call into it returns at once
  FactInner = 2,     // the path goes on from it (not on the last row or column)
  FactDAllowed = 4,  // inner, and the next column is not worse than the diagonal cell
  FactRAllowed = 8,  // inner, and the next row is not worse than the diagonal cell
};
// While searching, bits 4 and 5 of a cell's facts byte hold the step it was last entered by.
constexpr int StepShift = 4;
constexpr uint8_t FactMask = 15;

// Step letters as stored per cell while searching.
enum TStep : uint8_t { StepD = 0, StepR = 1, StepS = 2 };
constexpr char StepLetters[] = {'d', 'r', 's'};

// One pending call of the recursive rule: the cell it enters and what it was passed.
// For an inner cell Cost is the arrival cost including the cell's own value; for a cell
// on the last row or column it is the cost of the path before the cell.
struct TPendingCall {
  uint32_t Cell;
  int32_t Cost;
  uint8_t ColStepsLeft;
  uint8_t RowStepsLeft;
  uint8_t Step;
};

// The per-cell facts of the whole grid for the current Threshold and last row/column.
// Cells on the grid's own last row or column count as arrivals even when the search's
// last row or column lies beyond them, so the search never reads outside the grid.
TLargeVector<uint8_t> ComputeCellFacts(const TIntGrid& grid, double threshold, int lastRow,
                                       int lastCol) {
  TLargeVector<uint8_t> facts(grid.Values.size());
  const int innerRows = std::min(lastRow, grid.Rows - 1);
  const int innerCols = std::min(lastCol, grid.Cols - 1);
  for (int r = 0; r < grid.Rows; ++r) {
    const int32_t* row = grid[r];
    uint8_t* out = facts.data() + static_cast<size_t>(r) * grid.Cols;
    for (int c = 0; c < grid.Cols; ++c) {
      uint8_t fact = row[c] >= threshold ? FactBlocked : 0;
      if (r < innerRows && c < innerCols) {
        const int32_t* next = grid[r + 1];
        fact |= FactInner;
        if (row[c + 1] <= next[c + 1]) fact |= FactDAllowed;
        if (next[c] <= next[c + 1]) fact |= FactRAllowed;
      }
      out[c] = fact;
    }
  }
  return facts;
}

// What a call into a cell is compared with, and what it adds. A call with cost so far c
// does something exactly when c + Value < Bound:
// - inner open cell: Bound is the cell's best arrival cost, Value its grid value;
// - open cell on the last row or column: Bound is the largest cost and Value 0, so every
//   such call goes on the stack and is compared with EndCell's cost when popped;
// - blocked cell: Bound is the smallest cost and Value 0, so no call does anything.
struct TCellBound {
  int32_t Bound;
  int32_t Value;
};

// The depth-first search with an explicit stack of pending calls. Each call of the
// recursive rule is popped exactly when the recursion would make it: the children of an
// expanded cell are pushed in the order s, r, d so that d comes off first, and a child's
// whole subtree is done before its next sibling is popped. Calls that would return at
// once are counted but not pushed; the test is repeated when a call is popped, since
// costs only ever drop. Costs are summed in 64 bits; an accepted cost is below a 32-bit
// bound and so fits the stack's 32-bit field.
class TDepthFirstSearch {
 public:
  TDepthFirstSearch(TBlending& engine, int lastRow, int lastCol);

  // The call SearchPath(rootCell, letter, ...) run to completion; returns the calls made.
  // Cells receives the new best costs.
  uint64_t Run(uint32_t rootCell, char letter, uint8_t colStepsLeft, uint8_t rowStepsLeft,
               int32_t costSoFar, std::string path);

 private:
  // Runs the pending calls on the stack until it is empty; returns the calls they make.
  uint64_t Explore(TPendingCall* top);
  // EndCell's cost and letters after an arrival at `cell` by `lastStep`: the root's
  // prefix, the steps stored along the active branch, then the final step.
  [[gnu::noinline]] void RecordEnd(uint32_t cell, uint8_t lastStep, int32_t cost);
  uint32_t StepBack(uint8_t step) const {
    return step == StepD ? 1 : step == StepR ? stride_ : stride_ + 1;
  }

  TBlending& engine_;
  const uint32_t stride_;
  // Static facts, and the step by which each cell was last entered; along the active
  // branch these are the branch's letters (a cell on it cannot be re-entered until its
  // subtree is done).
  TLargeVector<uint8_t> facts_;
  TLargeVector<TCellBound> bounds_;
  // At most two pending siblings per level of the branch plus three children.
  std::vector<TPendingCall> stack_;
  uint32_t rootCell_ = 0;
  std::string rootPath_;
};

TDepthFirstSearch::TDepthFirstSearch(TBlending& engine, int lastRow, int lastCol)
    : engine_(engine),
      stride_(static_cast<uint32_t>(engine.Grid.Cols)),
      facts_(ComputeCellFacts(engine.Grid, engine.Threshold, lastRow, lastCol)),
      bounds_(facts_.size()),
      stack_(3 * (static_cast<size_t>(engine.Grid.Rows) + engine.Grid.Cols) + 8) {
  const int32_t* grid = engine.Grid.Values.data();
  const int32_t* cost = engine.Cells.Values.data();
  for (size_t i = 0; i < bounds_.size(); ++i) {
    if (facts_[i] & FactBlocked) {
      bounds_[i] = {std::numeric_limits<int32_t>::min(), 0};
    } else if (facts_[i] & FactInner) {
      bounds_[i] = {cost[i], grid[i]};
    } else {
      bounds_[i] = {std::numeric_limits<int32_t>::max(), 0};
    }
  }
}

uint64_t TDepthFirstSearch::Run(uint32_t rootCell, char letter, uint8_t colStepsLeft,
                                uint8_t rowStepsLeft, int32_t costSoFar, std::string path) {
  rootCell_ = rootCell;
  rootPath_ = std::move(path);
  rootPath_ += letter;
  const uint8_t fact = facts_[rootCell];
  if (fact & FactBlocked) return 1;
  if (!(fact & FactInner)) {
    TCell& end = *engine_.EndCell;
    if (end.Cost > costSoFar) {
      end.Cost = costSoFar;
      end.Path = rootPath_;
    }
    return 1;
  }
  const int64_t rootCost = int64_t{costSoFar} + bounds_[rootCell].Value;
  if (bounds_[rootCell].Bound <= rootCost) return 1;
  stack_[0] = {rootCell, static_cast<int32_t>(rootCost), colStepsLeft, rowStepsLeft, StepS};
  const uint64_t calls = 1 + Explore(stack_.data() + 1);

  int32_t* cost = engine_.Cells.Values.data();
  for (size_t i = 0; i < bounds_.size(); ++i) {
    if ((facts_[i] & (FactInner | FactBlocked)) == FactInner) cost[i] = bounds_[i].Bound;
  }
  return calls;
}

uint64_t TDepthFirstSearch::Explore(TPendingCall* top) {
  uint8_t* const facts = facts_.data();
  TCellBound* const bounds = bounds_.data();
  const uint32_t stride = stride_;
  TPendingCall* const base = stack_.data();
  int32_t endCost = engine_.EndCell->Cost;
  uint64_t calls = 0;
  const TCancellation* const cancel = engine_.Cancel;
  uint64_t nextPoll = cancel != nullptr ? CancelPollCalls : std::numeric_limits<uint64_t>::max();
  // Pushes the call into cell y when it does something.
  const auto push = [&](uint32_t y, int32_t costSoFar, uint8_t colSteps, uint8_t rowSteps,
                        uint8_t step) {
    const TCellBound cell = bounds[y];
    const int64_t newCost = int64_t{costSoFar} + cell.Value;
    if (newCost < cell.Bound) {
      *top++ = {y, static_cast<int32_t>(newCost), colSteps, rowSteps, step};
    }
  };
  while (top != base) {
    if (calls >= nextPoll) [[unlikely]] {
      cancel->ThrowIfRequested();
      nextPoll = calls + CancelPollCalls;
    }
    --top;
    const uint32_t x = top->Cell;
    const int32_t c = top->Cost;
    if (bounds[x].Bound <= c) continue;
    const uint8_t fact = facts[x];
    if (!(fact & FactInner)) {
      if (endCost > c) {
        endCost = c;
        RecordEnd(x, top->Step, c);
      }
      continue;
    }
    const uint8_t colSteps = top->ColStepsLeft;
    const uint8_t rowSteps = top->RowStepsLeft;
    bounds[x].Bound = c;
    facts[x] = static_cast<uint8_t>((fact & FactMask) | (top->Step << StepShift));
    const bool tryD = colSteps > 0 && (fact & FactDAllowed);
    const bool tryR = rowSteps > 0 && (fact & FactRAllowed);
    calls += 1 + static_cast<uint64_t>(tryD) + static_cast<uint64_t>(tryR);
    push(x + stride + 1, c, FullSteps, FullSteps, StepS);
    if (tryR) push(x + stride, c, FullSteps, static_cast<uint8_t>(rowSteps - 1), StepR);
    if (tryD) push(x + 1, c, static_cast<uint8_t>(colSteps - 1), FullSteps, StepD);
  }
  return calls;
}

void TDepthFirstSearch::RecordEnd(uint32_t cell, uint8_t lastStep, int32_t cost) {
  std::string reversed(1, StepLetters[lastStep]);
  for (cell -= StepBack(lastStep); cell != rootCell_;) {
    const uint8_t step = facts_[cell] >> StepShift;
    reversed += StepLetters[step];
    cell -= StepBack(step);
  }
  TCell& end = *engine_.EndCell;
  end.Cost = cost;
  end.Path = rootPath_;
  end.Path.append(reversed.rbegin(), reversed.rend());
}

// Counter states of the cheapest-path search: the (column, row) steps left on arrival.
// Only these five are reachable from (2, 2): at most one counter is below 2.
enum TStepState : uint8_t { State22, State12, State02, State21, State20, StateCount };

// Cost-to-go per counter state of one cell; UnreachedCost means no acceptable end.
using TStateCosts = std::array<int32_t, StateCount>;

// Whether a step of each kind may follow arrival in a state, and the state it leads to.
constexpr bool StateAllowsD[StateCount] = {true, true, false, true, true};
constexpr bool StateAllowsR[StateCount] = {true, true, true, true, false};
constexpr TStepState AfterD[StateCount] = {State12, State02, State02, State12, State12};
constexpr TStepState AfterR[StateCount] = {State21, State21, State21, State20, State20};

// Adds a cell's value to a continuation cost; anything that reaches UnreachedCost is
// unacceptable (a cell can only be entered below UnreachedCost), so it is clamped there.
int32_t AddCapped(int32_t value, int32_t rest) {
  if (rest >= UnreachedCost) return UnreachedCost;
  return static_cast<int32_t>(std::min<int64_t>(int64_t{value} + rest, UnreachedCost));
}

// The cheapest paths by dynamic programming over (cell, counter state) in the rectangle
// from the start cell to the last inner row and column plus one: cost-to-go filled
// backwards, then a forward walk that takes the first optimal letter in the order d, r, s.
class TOptimalSearch {
 public:
  TOptimalSearch(const TBlending& engine, int startRow, int startCol, int lastRow, int lastCol)
      : engine_(engine),
        startRow_(startRow),
        startCol_(startCol),
        endRow_(std::min(lastRow, engine.Grid.Rows - 1)),
        endCol_(std::min(lastCol, engine.Grid.Cols - 1)),
        width_(std::max(endCol_ - startCol_ + 1, 1)),
        facts_(ComputeCellFacts(engine.Grid, engine.Threshold, lastRow, lastCol)) {}

  // Fills the cost-to-go table; returns the number of states evaluated.
  uint64_t Solve();
  // Writes the cheapest path from the start cell into `end` (left unreached if none).
  void Walk(TCell& end) const;

 private:
  size_t Local(int row, int col) const {
    return static_cast<size_t>(row - startRow_) * width_ + (col - startCol_);
  }
  uint8_t Fact(int row, int col) const {
    return facts_[static_cast<size_t>(row) * engine_.Grid.Cols + col];
  }

  const TBlending& engine_;
  const int startRow_, startCol_, endRow_, endCol_, width_;
  const TLargeVector<uint8_t> facts_;
  TLargeVector<TStateCosts> costToGo_;
};

uint64_t TOptimalSearch::Solve() {
  if (startRow_ > endRow_ || startCol_ > endCol_) return 0;
  const int height = endRow_ - startRow_ + 1;
  costToGo_.assign(static_cast<size_t>(height) * width_, TStateCosts{});
  for (int r = endRow_; r >= startRow_; --r) {
    if (engine_.Cancel != nullptr) engine_.Cancel->ThrowIfRequested();
    for (int c = endCol_; c >= startCol_; --c) {
      const uint8_t fact = Fact(r, c);
      TStateCosts& out = costToGo_[Local(r, c)];
      if (fact & FactBlocked) {
        out.fill(UnreachedCost);
        continue;
      }
      if (!(fact & FactInner)) {
        out.fill(0);  // arrived: the final cell's own value is not added
        continue;
      }
      const TStateCosts& d = costToGo_[Local(r, c + 1)];
      const TStateCosts& down = costToGo_[Local(r + 1, c)];
      const TStateCosts& diagonal = costToGo_[Local(r + 1, c + 1)];
      const int32_t value = engine_.Grid[r][c];
      for (int s = 0; s < StateCount; ++s) {
        int32_t best = diagonal[State22];
        if (StateAllowsD[s] && (fact & FactDAllowed)) best = std::min(best, d[AfterD[s]]);
        if (StateAllowsR[s] && (fact & FactRAllowed)) best = std::min(best, down[AfterR[s]]);
        out[s] = AddCapped(value, best);
      }
    }
  }
  return static_cast<uint64_t>(height) * width_ * StateCount;
}

void TOptimalSearch::Walk(TCell& end) const {
  end.Cost = UnreachedCost;
  end.Path.clear();
  if (startRow_ >= engine_.Grid.Rows || startCol_ >= engine_.Grid.Cols) return;
  const uint8_t startFact = Fact(startRow_, startCol_);
  if (startFact & FactBlocked) return;
  if (!(startFact & FactInner)) {
    end.Cost = 0;
    end.Path.assign(1, 'z');
    return;
  }
  const int32_t total = costToGo_[Local(startRow_, startCol_)][State22];
  if (total >= UnreachedCost) return;
  std::string path = "z";
  int r = startRow_;
  int c = startCol_;
  TStepState state = State22;
  while (Fact(r, c) & FactInner) {
    const uint8_t fact = Fact(r, c);
    const int32_t rest = costToGo_[Local(r, c)][state] - engine_.Grid[r][c];
    if (StateAllowsD[state] && (fact & FactDAllowed) &&
        costToGo_[Local(r, c + 1)][AfterD[state]] == rest) {
      path += 'd';
      ++c;
      state = AfterD[state];
    } else if (StateAllowsR[state] && (fact & FactRAllowed) &&
               costToGo_[Local(r + 1, c)][AfterR[state]] == rest) {
      path += 'r';
      ++r;
      state = AfterR[state];
    } else {
      path += 's';
      ++r;
      ++c;
      state = State22;
    }
  }
  end.Cost = total;
  end.Path = std::move(path);
}

}  // namespace

void TBlending::PrepareCells() { Cells.Assign(Grid.Rows, Grid.Cols, UnreachedCost); }

bool TBlending::ChooseStartCell(int firstFrameCount, int secondFrameCount) {
  double best = StartCostLimit;
  bool found = false;
  const auto consider = [&](int row, int col) {
    if (Grid[row][col] < best) {
      best = Grid[row][col];
      StartRow = static_cast<uint16_t>(row);
      StartCol = static_cast<uint16_t>(col);
      found = true;
    }
  };
  const int64_t k1 = RoundHalfEven(StartRangeShare * firstFrameCount);
  const int64_t k2 = RoundHalfEven(StartRangeShare * secondFrameCount);
  if (Grid.Rows > 2) {
    for (int k = 2; k <= std::min<int64_t>(k1, Grid.Cols - 1); ++k) consider(2, k);
  }
  if (Grid.Cols > 2) {
    for (int k = 2; k <= std::min<int64_t>(k2, Grid.Rows - 1); ++k) consider(k, 2);
  }
  return found;
}

bool TBlending::ChooseTimewarpCurveStartCell() {
  double best = StartCostLimit;
  bool found = false;
  const auto consider = [&](int row, int col) {
    if (row < Grid.Rows && col < Grid.Cols && Grid[row][col] < best) {
      best = Grid[row][col];
      StartRow = static_cast<uint16_t>(row);
      StartCol = static_cast<uint16_t>(col);
      found = true;
    }
  };
  for (int k = 2; k <= TimewarpCurveLastCandidate; ++k) {
    consider(2, k);
    consider(k, 2);
  }
  return found;
}

void TBlending::StartSearch(int firstFrames, int secondFrames) {
  EndCell = std::make_unique<TCell>(UnreachedCost);
  LastCol = static_cast<uint16_t>(std::clamp(firstFrames - 3, 0, 65535));
  LastRow = static_cast<uint16_t>(std::clamp(secondFrames - 3, 0, 65535));
}

uint64_t TBlending::SearchPath(uint16_t row, uint16_t col, char letter, uint8_t colStepsLeft,
                               uint8_t rowStepsLeft, int32_t costSoFar, std::string path) {
  if (row >= Grid.Rows || col >= Grid.Cols) return 1;  // nothing to enter
  if (Cells.Rows != Grid.Rows || Cells.Cols != Grid.Cols) PrepareCells();
  if (!EndCell) EndCell = std::make_unique<TCell>(UnreachedCost);
  TDepthFirstSearch search(*this, LastRow, LastCol);
  const uint32_t rootCell = static_cast<uint32_t>(row) * static_cast<uint32_t>(Grid.Cols) + col;
  return search.Run(rootCell, letter, colStepsLeft, rowStepsLeft, costSoFar, std::move(path));
}

uint64_t TBlending::SearchOptimalPath() {
  EndCell = std::make_unique<TCell>(UnreachedCost);
  TOptimalSearch search(*this, StartRow, StartCol, LastRow, LastCol);
  const uint64_t states = search.Solve();
  search.Walk(*EndCell);
  return states;
}

void TBlending::MarkPathOnImage(TRgbImage& image, const std::string& imageFile) {
  image.LoadFromFile(imageFile);
  int row = StartRow;
  int col = StartCol;
  image.SetPixel(row, col, 0, 0, 255);
  const std::string path = EndCell ? EndCell->Path : std::string();
  for (size_t i = 1; i < path.size(); ++i) {
    switch (path[i]) {
      case 'd':
        ++col;
        break;
      case 'r':
        ++row;
        break;
      case 's':
        ++row;
        ++col;
        break;
      default:
        continue;
    }
    image.SetPixel(row, col, 255, 0, 0);
  }
  image.SaveBmp(imageFile);
}

}  // namespace motionblend
