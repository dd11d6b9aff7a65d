// The timewarp path search: start-cell rules, the depth-first search and the marking of
// the path on the grid picture.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "comparison/GridKernel.h"
#include "comparison/MotionBlending.h"
#include "motion/Numbers.h"
#include "motion/WorkerCount.h"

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
// The optimal search gives each thread at least this many columns of a row (a row's
// work then outweighs the waits between rows).
constexpr int MinCellsPerThread = 1024;
// Beyond this many threads the waits between rows cost more than the shorter ranges save
// (10,000 columns, and the grid's file writers running beside the search).
constexpr int MaxSearchThreads = 8;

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

// One pending call of the recursive rule: the cell it enters, the cost of the path before
// that cell, and the step counters and step it was passed.
struct TPendingCall {
  int64_t Cost;
  uint32_t Cell;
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

// The depth-first search with an explicit stack of pending calls. Each call of the
// recursive rule is popped exactly when the recursion would make it: the children of an
// expanded cell are pushed in the order s, r, d so that d comes off first, and a child's
// whole subtree is done before its next sibling is popped. Calls that would return at
// once are counted but not pushed; the test is repeated when a call is popped, since
// costs only ever drop.
//
// While it runs, Cells holds per cell the limit that a call's cost so far (the cost
// before the cell) must stay below for the call to do something:
// - inner open cell: its best arrival cost minus its grid value (the rule's test
//   "cost so far + value < best arrival" without the addition);
// - open cell on the last row or column: the largest cost, so every such call goes on the
//   stack and is compared with EndCell's cost when popped;
// - blocked cell: the smallest cost, so no call does anything.
// One 8-byte read per call decides it, as the 32-bit costs did. The arrival costs are put
// back when the search ends or is cancelled.
class TDepthFirstSearch {
 public:
  TDepthFirstSearch(TBlending& engine, int lastRow, int lastCol);

  // The call SearchPath(rootCell, letter, ...) run to completion; returns the calls made.
  // Cells receives the new best costs.
  uint64_t Run(uint32_t rootCell, char letter, uint8_t colStepsLeft, uint8_t rowStepsLeft,
               int64_t costSoFar, std::string path);

 private:
  // Runs the pending calls on the stack until it is empty; returns the calls they make.
  uint64_t Explore(TPendingCall* top);
  // Cells from arrival costs to limits and back.
  void CostsToLimits();
  void LimitsToCosts();
  // EndCell's cost and letters after an arrival at `cell` by `lastStep`: the root's
  // prefix, the steps stored along the active branch, then the final step.
  [[gnu::noinline]] void RecordEnd(uint32_t cell, uint8_t lastStep, int64_t cost);
  uint32_t StepBack(uint8_t step) const {
    const TPathStep back = PathStep(StepLetters[step]);
    return static_cast<uint32_t>(back.Rows) * stride_ + static_cast<uint32_t>(back.Cols);
  }

  TBlending& engine_;
  const uint32_t stride_;
  // Static facts, and the step by which each cell was last entered; along the active
  // branch these are the branch's letters (a cell on it cannot be re-entered until its
  // subtree is done).
  TLargeVector<uint8_t> facts_;
  // At most two pending siblings per level of the branch plus three children.
  std::vector<TPendingCall> stack_;
  uint32_t rootCell_ = 0;
  std::string rootPath_;
};

TDepthFirstSearch::TDepthFirstSearch(TBlending& engine, int lastRow, int lastCol)
    : engine_(engine),
      stride_(static_cast<uint32_t>(engine.Grid.Cols)),
      facts_(ComputeCellFacts(engine.Grid, engine.Threshold, lastRow, lastCol)),
      stack_(3 * (static_cast<size_t>(engine.Grid.Rows) + engine.Grid.Cols) + 8) {}

void TDepthFirstSearch::CostsToLimits() {
  const int32_t* grid = engine_.Grid.Values.data();
  int64_t* cells = engine_.Cells.Values.data();
  for (size_t i = 0; i < facts_.size(); ++i) {
    if (facts_[i] & FactBlocked) {
      cells[i] = std::numeric_limits<int64_t>::min();
    } else if (facts_[i] & FactInner) {
      cells[i] -= grid[i];
    } else {
      cells[i] = std::numeric_limits<int64_t>::max();
    }
  }
}

void TDepthFirstSearch::LimitsToCosts() {
  const int32_t* grid = engine_.Grid.Values.data();
  int64_t* cells = engine_.Cells.Values.data();
  for (size_t i = 0; i < facts_.size(); ++i) {
    cells[i] =
        (facts_[i] & (FactInner | FactBlocked)) == FactInner ? cells[i] + grid[i] : UnreachedCost;
  }
}

uint64_t TDepthFirstSearch::Run(uint32_t rootCell, char letter, uint8_t colStepsLeft,
                                uint8_t rowStepsLeft, int64_t costSoFar, std::string path) {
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
  if (engine_.Cells.Values[rootCell] <= costSoFar + engine_.Grid.Values[rootCell]) return 1;
  CostsToLimits();
  stack_[0] = {costSoFar, rootCell, colStepsLeft, rowStepsLeft, StepS};
  uint64_t calls = 1;
  try {
    calls += Explore(stack_.data() + 1);
  } catch (...) {
    LimitsToCosts();
    throw;
  }
  LimitsToCosts();
  return calls;
}

uint64_t TDepthFirstSearch::Explore(TPendingCall* top) {
  uint8_t* const facts = facts_.data();
  int64_t* const limits = engine_.Cells.Values.data();
  const int32_t* const grid = engine_.Grid.Values.data();
  const uint32_t stride = stride_;
  TPendingCall* const base = stack_.data();
  int64_t endCost = engine_.EndCell->Cost;
  uint64_t calls = 0;
  const TCancellation* const cancel = engine_.Cancel;
  uint64_t nextPoll = cancel != nullptr ? CancelPollCalls : std::numeric_limits<uint64_t>::max();
  // Pushes the call into cell y when it does something.
  const auto push = [&](uint32_t y, int64_t costSoFar, uint8_t colSteps, uint8_t rowSteps,
                        uint8_t step) {
    if (costSoFar < limits[y]) *top++ = {costSoFar, y, colSteps, rowSteps, step};
  };
  while (top != base) {
    if (calls >= nextPoll) [[unlikely]] {
      cancel->ThrowIfRequested();
      nextPoll = calls + CancelPollCalls;
    }
    --top;
    const uint32_t x = top->Cell;
    const int64_t c = top->Cost;
    if (limits[x] <= c) continue;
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
    limits[x] = c;
    facts[x] = static_cast<uint8_t>((fact & FactMask) | (top->Step << StepShift));
    const int64_t next = c + grid[x];
    const bool tryD = colSteps > 0 && (fact & FactDAllowed);
    const bool tryR = rowSteps > 0 && (fact & FactRAllowed);
    calls += 1 + static_cast<uint64_t>(tryD) + static_cast<uint64_t>(tryR);
    push(x + stride + 1, next, FullSteps, FullSteps, StepS);
    if (tryR) push(x + stride, next, FullSteps, static_cast<uint8_t>(rowSteps - 1), StepR);
    if (tryD) push(x + 1, next, static_cast<uint8_t>(colSteps - 1), FullSteps, StepD);
  }
  return calls;
}

void TDepthFirstSearch::RecordEnd(uint32_t cell, uint8_t lastStep, int64_t cost) {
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

// Whether a step of each kind may follow arrival in a state, and the state it leads to.
constexpr TStepState AfterD[StateCount] = {State12, State02, State02, State12, State12};
constexpr TStepState AfterR[StateCount] = {State21, State21, State21, State20, State20};
// The weight of each state's base-3 digit in a decisions byte (see TSearchRow).
constexpr int DigitWeight[StateCount] = {1, 3, 9, 27, 81};

// The cheapest search keeps a checkpoint of the keys every this many rows; the path is
// walked one band of rows at a time, each band solved again from its checkpoint.
constexpr int BandRows = 128;
// A path advances at most three columns per row ("d", "d", "s"), and an error at a band's
// right edge spreads at most three columns to the left per row: solving a band's last row
// over this many columns from where the path enters the band, and each row above it over
// three columns fewer, gives the same decisions along the path as solving whole rows.
constexpr int BandCols = 3 * BandRows + 8;
// Rows of keys in flight: two on one thread; with several, a thread may run that many
// rows minus two ahead of its left neighbour, which absorbs the threads' uneven pace. As
// many as keep a thread's share of them within this many bytes (its second-level cache
// holds them beside the grid's rows), and at least four.
constexpr int MinRingRowsThreaded = 4;
constexpr int MaxRingRowsThreaded = 16;
constexpr size_t RingBytesPerThread = 384 * 1024;

// Keys of the cheapest-path search: (cost << shift) + letters, ordered as "cheaper, then
// fewer letters". The 64-bit key serves every rectangle whose keys stay below 2^62 for
// any grid values: a path's cost is a sum of at most rows + columns 32-bit values.
template <class TKey>
constexpr TKey UnreachedKey = TKey{1} << 62;
template <>
constexpr TWideSearchKey UnreachedKey<TWideSearchKey> = TWideSearchKey{1} << 100;

// The letter bits of the keys of a height x width rectangle, and whether 64-bit keys hold
// them: a continuation has at most height + width letters and as many values of at most
// 2^31 in size, so |key| < (height + width + 2) 2^(31 + shift) must stay below 2^62.
int LetterShift(int height, int width) {
  return std::bit_width(static_cast<uint64_t>(height) + static_cast<uint64_t>(width));
}
bool FitsNarrowKey(int height, int width) {
  const uint64_t span = static_cast<uint64_t>(height) + static_cast<uint64_t>(width) + 2;
  return std::bit_width(span) + 31 + LetterShift(height, width) <= 62;
}

// Values below this are open: the integer form of "below Threshold".
int64_t OpenBelow(double threshold) {
  if (std::isnan(threshold) || threshold > 2147483647.0) return int64_t{1} << 31;
  if (threshold <= -2147483648.0) return -(int64_t{1} << 31);
  return static_cast<int64_t>(std::ceil(threshold));
}

// A search thread's count of finished rows, on a cache line of its own.
struct alignas(64) TSearchProgress {
  std::atomic<int64_t> Rows{0};
};

// The cheapest paths by dynamic programming over (cell, counter state) in the rectangle
// from the start cell to the last inner row and column plus one. The best continuation is
// filled backwards row by row, as one key per state (see TSearchRow); continuations
// compare by cost, then by number of letters, then in the letter order d, r, s. Following
// the best letters from the start therefore gives, among the cheapest paths, the one with
// the fewest letters and among those the first in that letter order.
//
// Only the keys of rows in flight and a checkpoint row every BandRows rows are kept. The
// walk then solves one band of rows at a time again from its checkpoint, over the
// columns the path can reach in it, and follows the letters chosen there: the decisions
// are never stored for the whole rectangle.
//
// Every value of a row depends only on the cell itself and the cell to its right (in the
// same row or the row below), so the row is split into column ranges, one per thread, in
// a wavefront: a thread solves a row once its right neighbour has finished it, and
// overwrites a row of keys only once its left neighbour no longer reads it. Each cell's
// value is computed by the same code from the same inputs whatever the split, so the
// result does not depend on the number of threads.
template <class TKey>
class TOptimalSearch {
 public:
  TOptimalSearch(const TBlending& engine, int startRow, int startCol, int lastRow, int lastCol)
      : engine_(engine),
        startRow_(startRow),
        startCol_(startCol),
        endRow_(std::min(lastRow, engine.Grid.Rows - 1)),
        endCol_(std::min(lastCol, engine.Grid.Cols - 1)),
        width_(std::max(endCol_ - startCol_ + 1, 1)),
        height_(std::max(endRow_ - startRow_ + 1, 1)),
        shift_(LetterShift(height_, width_)),
        openBelow_(OpenBelow(engine.Threshold)) {}

  // Solves the rectangle on `threads` threads (0: one per usable CPU for a wide rectangle);
  // returns the number of states evaluated.
  uint64_t Solve(int threads);
  // Writes the cheapest path from the start cell into `end` (left unreached if none).
  void Walk(TCell& end);

 private:
  // The keys of one row's five states, indexed by rectangle column minus an origin.
  using TKeyRow = std::array<TKey*, StateCount>;

  bool Inner(int row, int col) const { return row < endRow_ && col < endCol_; }
  // Checkpoints: the keys of states 2,2, 2,1 and 2,0 of rows startRow + k BandRows, k >= 1.
  int CheckpointCount() const { return (height_ - 1) / BandRows; }
  TKey* Checkpoint(int k, int slot) const {
    return checkpoints_.get() + (static_cast<size_t>(k - 1) * 3 + slot) * width_;
  }
  TKeyRow RingRow(int64_t i) const {
    TKeyRow row;
    const size_t slot = static_cast<size_t>(i % ringRows_) * StateCount;
    for (int s = 0; s < StateCount; ++s) row[s] = ring_.get() + (slot + s) * width_;
    return row;
  }
  // Solves grid row `row` over the rectangle columns [begin, end), reading the next row's
  // keys from `next` and writing `current` (both indexed from column `origin`), and the
  // decisions of its inner cells from `begin` on into `decisions` unless null.
  void SolveRow(int row, int begin, int end, int origin, const TKeyRow& next,
                const TKeyRow& current, uint8_t* decisions) const;
  // Solves every row over the columns [begin, end) of the rectangle as thread `thread`.
  void SolveRange(int thread, int begin, int end);
  // Waits until thread `thread` (none when out of range) has finished `rows` rows, unless
  // `seen` (its count as last read) already says so; updates `seen`. False when the search
  // is stopping.
  bool WaitFor(int thread, int64_t rows, int64_t& seen) const;
  // Makes `rows` the count of thread `thread`'s finished rows and wakes its waiters.
  void Publish(int thread, int64_t rows);
  // Stops the search from thread `thread` on: no row of it finishes any more.
  void StopRange(int thread);

  const TBlending& engine_;
  const int startRow_, startCol_, endRow_, endCol_, width_, height_, shift_;
  const int64_t openBelow_;
  TSearchRow<TKey> rowTemplate_;
  void (*searchRow_)(const TSearchRow<TKey>&) = nullptr;
  // Rows of keys in flight: row i of the search (from the last row up) in slot i % ringRows_.
  TUninitializedBlock<TKey> ring_;
  int ringRows_ = 2;
  TUninitializedBlock<TKey> checkpoints_;
  int threads_ = 1;
  std::unique_ptr<TSearchProgress[]> progress_;
  // Set when the search stops early (a cancellation seen by thread 0).
  std::atomic<bool> stop_{false};
  TKey total_ = UnreachedKey<TKey>;
};

template <class TKey>
bool TOptimalSearch<TKey>::WaitFor(int thread, int64_t rows, int64_t& seen) const {
  // A neighbour usually runs rows ahead: its count is read again only once the last one
  // read no longer suffices, which keeps its cache line from moving every row.
  if (seen >= rows) return true;
  if (thread < 0 || thread >= threads_) {
    seen = std::numeric_limits<int64_t>::max();
    return true;
  }
  const std::atomic<int64_t>& done = progress_[thread].Rows;
  // A short spin covers the usual wait of a few hundred nanoseconds; then the thread
  // offers its CPU to others (the grid's file writers) for a while, and beyond that
  // sleeps until the neighbour publishes (waking takes tens of microseconds).
  for (int spins = 0; spins < 128 + 256; ++spins) {
    seen = done.load(std::memory_order_acquire);
    if (seen >= rows) return !stop_.load(std::memory_order_relaxed);
    if (spins < 128) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
  for (seen = done.load(std::memory_order_acquire); seen < rows;
       seen = done.load(std::memory_order_acquire)) {
    done.wait(seen, std::memory_order_acquire);
  }
  return !stop_.load(std::memory_order_relaxed);
}

template <class TKey>
void TOptimalSearch<TKey>::Publish(int thread, int64_t rows) {
  progress_[thread].Rows.store(rows, std::memory_order_release);
  progress_[thread].Rows.notify_all();
}

template <class TKey>
void TOptimalSearch<TKey>::StopRange(int thread) {
  // Every neighbour that waits for this thread wakes, sees the stop and stops in turn.
  stop_.store(true, std::memory_order_relaxed);
  Publish(thread, std::numeric_limits<int64_t>::max());
}

template <class TKey>
void TOptimalSearch<TKey>::SolveRow(int row, int begin, int end, int origin, const TKeyRow& next,
                                    const TKeyRow& current, uint8_t* decisions) const {
  const int32_t* values = engine_.Grid[row] + startCol_;
  // Cells from innerEnd on are arrivals (or beyond the grid's last inner column); the
  // final cell's own value is not added.
  const int innerEnd = row < endRow_ ? endCol_ - startCol_ : 0;
  for (int x = std::max(innerEnd, begin); x < end; ++x) {
    const TKey arrived = values[x] < openBelow_ ? TKey{0} : UnreachedKey<TKey>;
    for (int s = 0; s < StateCount; ++s) current[s][x - origin] = arrived;
  }
  const int innerStop = std::min(end, innerEnd);
  if (innerStop <= begin) return;
  TSearchRow<TKey> pass = rowTemplate_;
  const int at = begin - origin;
  pass.Cells = innerStop - begin;
  pass.Values = values + begin;
  pass.Below = engine_.Grid[row + 1] + startCol_ + begin;
  pass.Above = row > startRow_ ? engine_.Grid[row - 1] + startCol_ + begin : nullptr;
  pass.Next22 = next[State22] + at;
  pass.Next21 = next[State21] + at;
  pass.Next20 = next[State20] + at;
  pass.Cur22 = current[State22] + at;
  pass.Cur21 = current[State21] + at;
  pass.Cur20 = current[State20] + at;
  // Of the states 1,2 and 0,2 only the cells at the ends of the range are stored: the one
  // to its right is read, its first one is read by the range to the left.
  pass.Right12 = current[State12][innerStop - origin];
  pass.Right02 = current[State02][innerStop - origin];
  pass.Left12 = current[State12] + at;
  pass.Left02 = current[State02] + at;
  pass.Decisions = decisions;
  searchRow_(pass);
}

template <class TKey>
void TOptimalSearch<TKey>::SolveRange(int thread, int begin, int end) {
  int64_t i = 0;
  int64_t seenRight = 0, seenLeft = 0;
  for (int r = endRow_; r >= startRow_; --r, ++i) {
    if (thread == 0 && engine_.Cancel != nullptr && engine_.Cancel->IsRequested()) {
      return StopRange(thread);
    }
    // The right neighbour's first cells of this row and the row before are read; the
    // row about to be overwritten is read by the left neighbour up to its row
    // i - ringRows_ + 1.
    if (!WaitFor(thread + 1, i + 1, seenRight) ||
        !WaitFor(thread - 1, i - ringRows_ + 2, seenLeft)) {
      return StopRange(thread);
    }
    const TKeyRow current = RingRow(i);
    SolveRow(r, begin, end, 0, RingRow(i + ringRows_ - 1), current, nullptr);
    const int fromStart = r - startRow_;
    if (fromStart > 0 && fromStart % BandRows == 0) {
      const int k = fromStart / BandRows;
      const TStepState kept[3] = {State22, State21, State20};
      for (int slot = 0; slot < 3; ++slot) {
        std::copy(current[kept[slot]] + begin, current[kept[slot]] + end,
                  Checkpoint(k, slot) + begin);
      }
    }
    Publish(thread, i + 1);
  }
}

template <class TKey>
uint64_t TOptimalSearch<TKey>::Solve(int threads) {
  if (startRow_ > endRow_ || startCol_ > endCol_) return 0;
  rowTemplate_.OpenBelow = openBelow_;
  rowTemplate_.Shift = shift_;
  rowTemplate_.Unreached = UnreachedKey<TKey>;
  if constexpr (std::is_same_v<TKey, int64_t>) {
    searchRow_ = ChosenSearchRow();
  } else {
    searchRow_ = ChosenWideSearchRow();
  }
  // Range starts on 32-cell boundaries keep threads off each other's cache lines.
  constexpr int Alignment = 32;
  threads_ = threads > 0 ? std::min(threads, width_)
                         : std::min(WorkerCount(width_ / MinCellsPerThread), MaxSearchThreads);
  if (threads_ > 1) {
    // Three states of keys per cell of a thread's range are written each row.
    const size_t rowBytes = 3 * sizeof(TKey) * (static_cast<size_t>(width_) / threads_ + 1);
    ringRows_ = static_cast<int>(std::clamp<size_t>(RingBytesPerThread / rowBytes,
                                                    MinRingRowsThreaded, MaxRingRowsThreaded));
  } else {
    ringRows_ = 2;
  }
  ring_ = TUninitializedBlock<TKey>(static_cast<size_t>(ringRows_) * StateCount * width_);
  checkpoints_ = TUninitializedBlock<TKey>(static_cast<size_t>(CheckpointCount()) * 3 * width_);
  progress_ = std::make_unique<TSearchProgress[]>(threads_);
  std::vector<int> bounds(threads_ + 1, width_);
  for (int t = 0; t < threads_; ++t) {
    const int even = static_cast<int>(static_cast<int64_t>(width_) * t / threads_);
    bounds[t] = threads > 0 ? even : even / Alignment * Alignment;
  }
  std::vector<std::thread> workers;
  try {
    for (int t = 1; t < threads_; ++t) {
      workers.emplace_back([this, t, &bounds] { SolveRange(t, bounds[t], bounds[t + 1]); });
    }
  } catch (...) {
    StopRange(0);
    for (std::thread& worker : workers) worker.join();
    throw;
  }
  SolveRange(0, bounds[0], bounds[1]);
  for (std::thread& worker : workers) worker.join();
  if (stop_.load()) engine_.Cancel->ThrowIfRequested();
  total_ = RingRow(height_ - 1)[State22][0];  // the start cell's row
  ring_ = TUninitializedBlock<TKey>();
  return static_cast<uint64_t>(height_) * width_ * StateCount;
}

template <class TKey>
void TOptimalSearch<TKey>::Walk(TCell& end) {
  end.Cost = UnreachedCost;
  end.Path.clear();
  if (startRow_ >= engine_.Grid.Rows || startCol_ >= engine_.Grid.Cols) return;
  if (engine_.Grid[startRow_][startCol_] >= openBelow_) return;
  if (!Inner(startRow_, startCol_)) {
    end.Cost = 0;
    end.Path.assign(1, 'z');
    return;
  }
  if (total_ >= UnreachedKey<TKey>) return;
  // Two rows of keys of a band's columns, each with one unreached cell beyond them, and
  // the band's decisions.
  const size_t bandStride = BandCols + 1;
  std::vector<TKey> keys(2 * StateCount * bandStride, UnreachedKey<TKey>);
  std::vector<uint8_t> decisions(static_cast<size_t>(BandRows) * BandCols);
  const auto keyRow = [&](int which) {
    TKeyRow row;
    for (int s = 0; s < StateCount; ++s) {
      row[s] = keys.data() + (static_cast<size_t>(which) * StateCount + s) * bandStride;
    }
    return row;
  };
  std::string path = "z";
  int r = startRow_;
  int c = startCol_;
  TStepState state = State22;
  while (Inner(r, c)) {
    // The band the path enters at row r: its rows [r, bottom] are solved from the
    // checkpoint below it, or from the last row.
    const int top = r;
    const int k = (top - startRow_) / BandRows + 1;
    const bool fromCheckpoint = k <= CheckpointCount();
    const int bottom = fromCheckpoint ? top + BandRows - 1 : endRow_;
    const int origin = c - startCol_;
    const int bandEnd = std::min(width_, origin + BandCols);
    int which = 0;
    if (fromCheckpoint) {
      const TKeyRow below = keyRow(0);
      const TStepState kept[3] = {State22, State21, State20};
      for (int slot = 0; slot < 3; ++slot) {
        std::copy(Checkpoint(k, slot) + origin, Checkpoint(k, slot) + bandEnd, below[kept[slot]]);
      }
      which = 1;
    }
    // Each row up needs three columns fewer: the ones beyond are wrong anyway.
    for (int row = bottom; row >= top; --row, which ^= 1) {
      const int rowEnd = std::min(bandEnd, origin + BandCols - 3 * (bottom - row));
      SolveRow(row, origin, rowEnd, origin, keyRow(which ^ 1), keyRow(which),
               decisions.data() + static_cast<size_t>(row - top) * BandCols);
    }
    while (Inner(r, c) && r <= bottom) {
      const uint8_t byte =
          decisions[static_cast<size_t>(r - top) * BandCols + (c - startCol_ - origin)];
      const int step = byte / DigitWeight[state] % 3;
      path += StepLetters[step];
      const TPathStep next = PathStep(StepLetters[step]);
      r += next.Rows;
      c += next.Cols;
      state = step == StepD ? AfterD[state] : step == StepR ? AfterR[state] : State22;
    }
  }
  end.Cost = static_cast<int64_t>(total_ >> shift_);
  end.Path = std::move(path);
}

}  // namespace

void TBlending::PrepareCells() {
  Cells.Release();  // the previous cells go before the new ones are allocated
  Cells.Assign(Grid.Rows, Grid.Cols, UnreachedCost);
}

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
  LastCol = static_cast<uint16_t>(std::clamp(firstFrames - 3, 0, MaxFrameCount));
  LastRow = static_cast<uint16_t>(std::clamp(secondFrames - 3, 0, MaxFrameCount));
}

uint64_t TBlending::SearchPath(uint16_t row, uint16_t col, char letter, uint8_t colStepsLeft,
                               uint8_t rowStepsLeft, int64_t costSoFar, std::string path) {
  if (row >= Grid.Rows || col >= Grid.Cols) return 1;  // nothing to enter
  if (Cells.Rows != Grid.Rows || Cells.Cols != Grid.Cols) PrepareCells();
  if (!EndCell) EndCell = std::make_unique<TCell>(UnreachedCost);
  TDepthFirstSearch search(*this, LastRow, LastCol);
  const uint32_t rootCell = static_cast<uint32_t>(row) * static_cast<uint32_t>(Grid.Cols) + col;
  return search.Run(rootCell, letter, colStepsLeft, rowStepsLeft, costSoFar, std::move(path));
}

namespace {

template <class TKey>
uint64_t SearchOptimalPathWith(TBlending& engine) {
  TOptimalSearch<TKey> search(engine, engine.StartRow, engine.StartCol, engine.LastRow,
                              engine.LastCol);
  const uint64_t states = search.Solve(engine.SearchThreads);
  search.Walk(*engine.EndCell);
  return states;
}

// The rectangle the optimal search solves.
struct TSearchRectangle {
  int Height, Width;
};
TSearchRectangle SearchRectangle(const TBlending& engine) {
  const int endRow = std::min<int>(engine.LastRow, engine.Grid.Rows - 1);
  const int endCol = std::min<int>(engine.LastCol, engine.Grid.Cols - 1);
  return {std::max(endRow - engine.StartRow + 1, 1), std::max(endCol - engine.StartCol + 1, 1)};
}

}  // namespace

uint64_t TBlending::SearchOptimalPath() {
  EndCell = std::make_unique<TCell>(UnreachedCost);
  const TSearchRectangle rectangle = SearchRectangle(*this);
  if (FitsNarrowKey(rectangle.Height, rectangle.Width)) {
    return SearchOptimalPathWith<int64_t>(*this);
  }
  return SearchOptimalPathWith<TWideSearchKey>(*this);
}

uint64_t OptimalSearchMemory(int rows, int cols) {
  const uint64_t height = static_cast<uint64_t>(std::max(rows, 1));
  const uint64_t width = static_cast<uint64_t>(std::max(cols, 1));
  const uint64_t key = FitsNarrowKey(static_cast<int>(height), static_cast<int>(width))
                           ? sizeof(int64_t)
                           : sizeof(TWideSearchKey);
  const uint64_t ring = uint64_t{MaxRingRowsThreaded} * StateCount * width * key;
  const uint64_t checkpoints = (height - 1) / BandRows * 3 * width * key;
  const uint64_t band = 2 * StateCount * (BandCols + 1) * key + BandRows * BandCols;
  return ring + checkpoints + band;
}

void TBlending::MarkPathOnImage(TRgbImage& image, const std::string& imageFile) {
  image.LoadFromFile(imageFile);
  MarkPath(image);
  image.SaveBmp(imageFile);
}

namespace {

template <class TPicture>
void MarkPathOn(const TBlending& engine, TPicture& image) {
  int row = engine.StartRow;
  int col = engine.StartCol;
  image.SetPixel(row, col, 0, 0, 255);
  const std::string path = engine.EndCell ? engine.EndCell->Path : std::string();
  for (size_t i = 1; i < path.size(); ++i) {
    const TPathStep step = PathStep(path[i]);
    if (step.Rows == 0 && step.Cols == 0) continue;
    row += step.Rows;
    col += step.Cols;
    image.SetPixel(row, col, 255, 0, 0);
  }
}

}  // namespace

void TBlending::MarkPath(TRgbImage& image) const { MarkPathOn(*this, image); }

void TBlending::MarkPath(TBmpPatch& picture) const { MarkPathOn(*this, picture); }

}  // namespace motionblend
