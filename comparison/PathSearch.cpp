// The timewarp path search: start-cell rules, the depth-first search and the marking of
// the path on the grid picture.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comparison/GridKernel.h"
#include "comparison/MotionBlending.h"
#include "motion/WorkerCount.h"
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
// The optimal search gives each thread at least this many columns of a row (a row's
// three phases then outweigh the waits between them).
constexpr int MinCellsPerThread = 1024;
// Beyond this many threads the waits between the phases cost more than the shorter
// ranges save (10,000 columns, and the grid's file writers running beside the search).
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

// The search pass marks unreached states with its own copy of the mark.
static_assert(UnreachedCost == (int64_t{1} << 62));

// Counter states of the cheapest-path search: the (column, row) steps left on arrival.
// Only these five are reachable from (2, 2): at most one counter is below 2.
enum TStepState : uint8_t { State22, State12, State02, State21, State20, StateCount };

// Whether a step of each kind may follow arrival in a state, and the state it leads to.
constexpr bool StateAllowsD[StateCount] = {true, true, false, true, true};
constexpr bool StateAllowsR[StateCount] = {true, true, true, true, false};
constexpr TStepState AfterD[StateCount] = {State12, State02, State02, State12, State12};
constexpr TStepState AfterR[StateCount] = {State21, State21, State21, State20, State20};

// The best continuations of one row of cells, per counter state: their costs
// (UnreachedCost when no acceptable end is reachable) and their numbers of letters, each
// state's values contiguous over the row.
struct TRowRests {
  std::array<std::vector<int64_t>, StateCount> Cost;
  std::array<std::vector<int32_t>, StateCount> Letters;

  explicit TRowRests(size_t width) {
    for (auto& costs : Cost) costs.assign(width, UnreachedCost);
    for (auto& letters : Letters) letters.assign(width, 0);
  }
};

// A search thread's count of finished phases, on a cache line of its own.
struct alignas(64) TSearchProgress {
  std::atomic<int64_t> Phases{0};
};

// The cheapest paths by dynamic programming over (cell, counter state) in the rectangle
// from the start cell to the last inner row and column plus one. The best continuation is
// filled backwards row by row, keeping only two rows of costs; each state records which
// letter it continues with, in 2 bits (d, r or s). Continuations compare by cost, then by
// number of letters, then in the letter order d, r, s; following the recorded letters from
// the start therefore gives, among the cheapest paths, the one with the fewest letters and
// among those the first in that letter order.
//
// Every value of a row depends only on the cell itself and the cell to its right (in the
// same row or the row below), so the row is split into column ranges, one per thread.
// A row is solved in three phases: the row facts, arrivals and the 0,2 pass; the 1,2 pass;
// the remaining passes. Before a phase a thread waits only for its right neighbour's
// previous phase (the values one cell to the right of its range), and before a new row
// also for its left neighbour's last row (which reads the first cell of this thread's
// range in the row buffer about to be overwritten). Each cell's value is computed by the
// same code from the same inputs whatever the split, so the result does not depend on
// the number of threads.
class TOptimalSearch {
 public:
  TOptimalSearch(const TBlending& engine, int startRow, int startCol, int lastRow, int lastCol)
      : engine_(engine),
        startRow_(startRow),
        startCol_(startCol),
        endRow_(std::min(lastRow, engine.Grid.Rows - 1)),
        endCol_(std::min(lastCol, engine.Grid.Cols - 1)),
        width_(std::max(endCol_ - startCol_ + 1, 1)) {}

  // Fills the decisions on `threads` threads (0: one per usable CPU for a wide rectangle);
  // returns the number of states evaluated.
  uint64_t Solve(int threads);
  // Writes the cheapest path from the start cell into `end` (left unreached if none).
  void Walk(TCell& end) const;

 private:
  size_t Local(int row, int col) const {
    return static_cast<size_t>(row - startRow_) * width_ + (col - startCol_);
  }
  bool Blocked(int row, int col) const { return engine_.Grid[row][col] >= engine_.Threshold; }
  // Cells on the grid's own last row or column count as arrivals even when the search's
  // last row or column lies beyond them, as in the depth-first search.
  bool Inner(int row, int col) const { return row < endRow_ && col < endCol_; }
  // Solves every row over the columns [begin, end) of the rectangle as thread `thread`.
  void SolveRange(int thread, int begin, int end);
  // Waits until thread `thread` (none when out of range) has finished `phases` phases;
  // false when the search is stopping.
  bool WaitFor(int thread, int64_t phases) const;
  // Makes `phases` the count of thread `thread`'s finished phases and wakes its waiters.
  void Publish(int thread, int64_t phases);
  // Stops the search from thread `thread` on: no phase of it finishes any more.
  void StopRange(int thread);
  // One state's pass over the inner cells [begin, end) of the row being solved.
  void RunPass(TStepState state, int begin, int end, const int32_t* values, TRowRests& current,
               const TRowRests& next);

  const TBlending& engine_;
  const int startRow_, startCol_, endRow_, endCol_, width_;
  // Per cell of the rectangle, 2 bits per counter state: the letter (StepD, StepR, StepS)
  // of the best continuation; only read for open inner cells.
  TUninitializedBlock<uint16_t> decisions_;
  // Per inner cell of the row being solved: open, "d" allowed, "r" allowed.
  std::vector<int32_t> open_, dAllowed_, rAllowed_;
  // Per inner cell of the row being solved, the steps of all states, 2 bits each.
  std::vector<int32_t> steps_;
  // The rows of continuations: row i of the search (from the last row up) is written into
  // rows_[i % 2] and reads rows_[(i + 1) % 2].
  std::array<TRowRests, 2> rows_{TRowRests(0), TRowRests(0)};
  TSearchPassCode searchPass_ = nullptr;
  int threads_ = 1;
  std::unique_ptr<TSearchProgress[]> progress_;
  // Set when the search stops early (a cancellation seen by thread 0).
  std::atomic<bool> stop_{false};
  int64_t total_ = UnreachedCost;
};

bool TOptimalSearch::WaitFor(int thread, int64_t phases) const {
  if (thread < 0 || thread >= threads_) return true;
  const std::atomic<int64_t>& done = progress_[thread].Phases;
  // A short spin covers the usual wait of a few hundred nanoseconds; then the thread
  // offers its CPU to others (the grid's file writers) for a while, and beyond that
  // sleeps until the neighbour publishes (waking takes tens of microseconds).
  for (int spins = 0; spins < 128 + 256; ++spins) {
    if (done.load(std::memory_order_acquire) >= phases) {
      return !stop_.load(std::memory_order_relaxed);
    }
    if (spins < 128) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
  for (int64_t seen = done.load(std::memory_order_acquire); seen < phases;
       seen = done.load(std::memory_order_acquire)) {
    done.wait(seen, std::memory_order_acquire);
  }
  return !stop_.load(std::memory_order_relaxed);
}

void TOptimalSearch::Publish(int thread, int64_t phases) {
  progress_[thread].Phases.store(phases, std::memory_order_release);
  progress_[thread].Phases.notify_all();
}

void TOptimalSearch::StopRange(int thread) {
  // Every neighbour that waits for this thread wakes, sees the stop and stops in turn.
  stop_.store(true, std::memory_order_relaxed);
  Publish(thread, std::numeric_limits<int64_t>::max());
}

void TOptimalSearch::RunPass(TStepState state, int begin, int end, const int32_t* values,
                             TRowRests& current, const TRowRests& next) {
  if (begin >= end) return;
  TSearchPass pass;
  pass.Cells = end - begin;
  pass.DiagonalCost = next.Cost[State22].data() + 1 + begin;
  pass.DiagonalLetters = next.Letters[State22].data() + 1 + begin;
  pass.RCost = StateAllowsR[state] ? next.Cost[AfterR[state]].data() + begin : nullptr;
  pass.RLetters = next.Letters[AfterR[state]].data() + begin;
  pass.DCost = StateAllowsD[state] ? current.Cost[AfterD[state]].data() + 1 + begin : nullptr;
  pass.DLetters = current.Letters[AfterD[state]].data() + 1 + begin;
  pass.Values = values + begin;
  pass.Open = open_.data() + begin;
  pass.DAllowed = dAllowed_.data() + begin;
  pass.RAllowed = rAllowed_.data() + begin;
  pass.Cost = current.Cost[state].data() + begin;
  pass.Letters = current.Letters[state].data() + begin;
  pass.Steps = steps_.data() + begin;
  pass.Shift = 2 * state;
  searchPass_(pass);
}

void TOptimalSearch::SolveRange(int thread, int begin, int end) {
  const double threshold = engine_.Threshold;
  int64_t phase = 0;
  const auto finishPhase = [&] { Publish(thread, ++phase); };
  for (int r = endRow_, i = 0; r >= startRow_; --r, ++i) {
    if (thread == 0 && engine_.Cancel != nullptr && engine_.Cancel->IsRequested()) {
      return StopRange(thread);
    }
    TRowRests& current = rows_[i % 2];
    const TRowRests& next = rows_[(i + 1) % 2];
    const int32_t* values = engine_.Grid[r] + startCol_;
    const int32_t* below = r + 1 < engine_.Grid.Rows ? engine_.Grid[r + 1] + startCol_ : nullptr;
    // Cells from innerEnd on are arrivals (or beyond the grid's last inner column).
    const int innerEnd = r < endRow_ ? endCol_ - startCol_ : 0;
    const int innerStop = std::min(end, innerEnd);
    // Phase 1: this row overwrites the row two before, which the left neighbour read up to
    // the first cell of this range; the right neighbour's cells of the row before are read.
    if (!WaitFor(thread - 1, phase) || !WaitFor(thread + 1, phase)) return StopRange(thread);
    for (int x = std::max({innerEnd, begin, 0}); x < end; ++x) {
      const bool blocked = values[x] >= threshold;
      for (int s = 0; s < StateCount; ++s) {
        // Arrived: the final cell's own value is not added.
        current.Cost[s][x] = blocked ? UnreachedCost : 0;
        current.Letters[s][x] = 0;
      }
    }
    // The row's cell facts: open (below the threshold) and which one-motion steps the grid
    // allows from the cell.
    for (int x = begin; x < innerStop; ++x) {
      open_[x] = values[x] < threshold;
      dAllowed_[x] = values[x + 1] <= below[x + 1];
      rAllowed_[x] = below[x] <= below[x + 1];
      steps_[x] = 0;
    }
    // One pass per state, each straight-line code over the row. A "d" step leads from 1,2
    // to 0,2 and from 2,2, 2,1 and 2,0 to 1,2 (0,2 allows none): solved in this order,
    // every pass reads only passes done before it.
    RunPass(State02, begin, innerStop, values, current, next);
    finishPhase();
    if (!WaitFor(thread + 1, phase)) return StopRange(thread);
    RunPass(State12, begin, innerStop, values, current, next);
    finishPhase();
    if (!WaitFor(thread + 1, phase)) return StopRange(thread);
    for (const TStepState state : {State22, State21, State20}) {
      RunPass(state, begin, innerStop, values, current, next);
    }
    uint16_t* decisions = decisions_.get() + Local(r, startCol_);
    for (int x = begin; x < innerStop; ++x) decisions[x] = static_cast<uint16_t>(steps_[x]);
    finishPhase();
  }
}

uint64_t TOptimalSearch::Solve(int threads) {
  if (startRow_ > endRow_ || startCol_ > endCol_) return 0;
  const int height = endRow_ - startRow_ + 1;
  // Written row by row as the rows are solved, never filled beforehand: the pages of the
  // block are only touched by the rows that use them.
  decisions_ = TUninitializedBlock<uint16_t>(static_cast<size_t>(height) * width_);
  open_.assign(width_, 0);
  dAllowed_.assign(width_, 0);
  rAllowed_.assign(width_, 0);
  steps_.assign(width_, 0);
  searchPass_ = ChosenSearchPass();
  rows_ = {TRowRests(static_cast<size_t>(width_)), TRowRests(static_cast<size_t>(width_))};
  // Range starts on 32-cell boundaries keep threads off each other's cache lines.
  constexpr int Alignment = 32;
  threads_ = threads > 0 ? std::min(threads, width_)
                         : std::min(WorkerCount(width_ / MinCellsPerThread), MaxSearchThreads);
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
  total_ = rows_[(height - 1) % 2].Cost[State22][0];  // the start cell's row
  return static_cast<uint64_t>(height) * width_ * StateCount;
}

void TOptimalSearch::Walk(TCell& end) const {
  end.Cost = UnreachedCost;
  end.Path.clear();
  if (startRow_ >= engine_.Grid.Rows || startCol_ >= engine_.Grid.Cols) return;
  if (Blocked(startRow_, startCol_)) return;
  if (!Inner(startRow_, startCol_)) {
    end.Cost = 0;
    end.Path.assign(1, 'z');
    return;
  }
  if (total_ >= UnreachedCost) return;
  std::string path = "z";
  int r = startRow_;
  int c = startCol_;
  TStepState state = State22;
  while (Inner(r, c)) {
    const int step = (decisions_.get()[Local(r, c)] >> (2 * state)) & 3;
    path += StepLetters[step];
    const TPathStep next = PathStep(StepLetters[step]);
    r += next.Rows;
    c += next.Cols;
    state = step == StepD ? AfterD[state] : step == StepR ? AfterR[state] : State22;
  }
  end.Cost = total_;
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

uint64_t TBlending::SearchOptimalPath() {
  EndCell = std::make_unique<TCell>(UnreachedCost);
  TOptimalSearch search(*this, StartRow, StartCol, LastRow, LastCol);
  const uint64_t states = search.Solve(SearchThreads);
  search.Walk(*EndCell);
  return states;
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
