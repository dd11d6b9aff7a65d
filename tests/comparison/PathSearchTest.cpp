// Timewarp path search: worked grids, blocking, start-cell rules, agreement of the
// stack-based search with a plain recursive transcription of the rule, and the
// cheapest-path search against brute force.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "comparison/GridKernel.h"
#include "comparison/MotionBlending.h"

namespace motionblend {
namespace {

using TValueRule = std::function<int32_t(int row, int col)>;

// Calls value once per cell, row by row and left to right, so a rule that draws random numbers
// gives the same grid for the same generator state.
TIntGrid MakeGrid(int rows, int cols, const TValueRule& value) {
  TIntGrid grid;
  grid.Assign(rows, cols, 0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) grid[r][c] = value(r, c);
  }
  return grid;
}

// An engine ready for a search from (startRow, startCol) ending at lastRow / lastCol.
void SetUpSearch(TBlending& engine, TIntGrid grid, double threshold, int startRow, int startCol,
                 int lastRow, int lastCol) {
  // The grid goes in before PrepareCells, which sizes the cost cells to match it.
  engine.Grid = std::move(grid);
  engine.Threshold = threshold;
  engine.StartRow = static_cast<uint16_t>(startRow);
  engine.StartCol = static_cast<uint16_t>(startCol);
  engine.PrepareCells();
  // StartSearch takes the column before the row and keeps each less 3. Adding 3 here makes the
  // given cell the last one: a lastRow of 4 goes in as 7 and is stored as 4.
  engine.StartSearch(lastCol + 3, lastRow + 3);
}

// Starts with both step counters at 2 and no cost so far. SetUpSearch must have run on the engine.
// The result is the number of calls made, refused ones included.
uint64_t RunSearch(TBlending& engine) {
  return engine.SearchPath(engine.StartRow, engine.StartCol, 'z', 2, 2, 0, "");
}

// The rule transcribed literally: one recursive call per step, a path copy per call.
struct TRecursiveReference {
  const TIntGrid& Grid;
  double Threshold;
  int LastRow, LastCol;
  std::vector<int64_t> CellCosts;
  std::vector<std::string> CellPaths;
  int64_t EndCost = UnreachedCost;
  std::string EndPath;
  uint64_t Calls = 0;

  TRecursiveReference(const TIntGrid& grid, double threshold, int lastRow, int lastCol)
      : Grid(grid),
        Threshold(threshold),
        LastRow(lastRow),
        LastCol(lastCol),
        CellCosts(grid.Values.size(), UnreachedCost),
        CellPaths(grid.Values.size()) {}

  void Search(int row, int col, char letter, int colSteps, int rowSteps, int64_t costSoFar,
              std::string path) {
    ++Calls;
    const int32_t v = Grid[row][col];
    if (v >= Threshold) return;
    const int64_t newCost = costSoFar + v;
    path += letter;
    if (row < LastRow && col < LastCol) {
      const size_t cell = static_cast<size_t>(row) * Grid.Cols + col;
      if (CellCosts[cell] <= newCost) return;
      CellCosts[cell] = newCost;
      CellPaths[cell] = path;
      if (colSteps > 0 && Grid[row][col + 1] <= Grid[row + 1][col + 1]) {
        Search(row, col + 1, 'd', colSteps - 1, 2, newCost, path);
      }
      if (rowSteps > 0 && Grid[row + 1][col] <= Grid[row + 1][col + 1]) {
        Search(row + 1, col, 'r', 2, rowSteps - 1, newCost, path);
      }
      Search(row + 1, col + 1, 's', 2, 2, newCost, path);
    } else if (EndCost > costSoFar) {
      EndCost = costSoFar;
      EndPath = path;
    }
  }
};

// Every path under the rules, without per-cell pruning: among the cheapest ones the one
// with the fewest letters, and among those the first met in the order d, r, s (the
// lexicographically first), and its cost.
struct TBruteForce {
  const TIntGrid& Grid;
  double Threshold;
  int LastRow, LastCol;
  // Starting at the mark, rather than at a larger number, makes a path that costs as much as the
  // mark count as not found, as in the engine.
  int64_t BestCost = UnreachedCost;
  std::string BestPath;

  void Search(int row, int col, char letter, int colSteps, int rowSteps, int64_t costSoFar,
              std::string path) {
    const int32_t v = Grid[row][col];
    if (v >= Threshold) return;
    path += letter;
    if (row < LastRow && col < LastCol) {
      const int64_t newCost = costSoFar + v;
      if (colSteps > 0 && Grid[row][col + 1] <= Grid[row + 1][col + 1]) {
        Search(row, col + 1, 'd', colSteps - 1, 2, newCost, path);
      }
      if (rowSteps > 0 && Grid[row + 1][col] <= Grid[row + 1][col + 1]) {
        Search(row + 1, col, 'r', 2, rowSteps - 1, newCost, path);
      }
      Search(row + 1, col + 1, 's', 2, 2, newCost, path);
    } else if (costSoFar < BestCost || (costSoFar == BestCost && path.size() < BestPath.size())) {
      BestCost = costSoFar;
      BestPath = path;
    }
  }
};

// Last is both the last row and the last column, and the search starts at (2, 2). Cost sums the
// values from the start cell up to, but without, the arrival cell.
struct TWorkedGrid {
  const char* Name;
  int Size;
  TValueRule Value;
  double Threshold;
  int Last;
  const char* Path;
  int32_t Cost;
};

TEST(PathSearchTest, WorkedGridsGiveTheFirstCheapestPath) {
  // In the first grid "zdd" charges 1 each at (2, 2) and (2, 3) and arrives at (2, 4), in the last
  // column. "zss" costs 2 as well, but d is tried first. In the second, (2, 2), (3, 3) and (4, 4)
  // charge 1 each and r arrives at (5, 4) for a total of 3. A third s would tie, but r is tried
  // before it.
  const TWorkedGrid cases[] = {
      {"zero row, two d steps before the diagonal", 7, [](int r, int) { return r == 4 ? 0 : 1; },
       10, 4, "zdd", 2},
      {"diagonal valley, r into the zero row", 8,
       [](int r, int c) { return r == 5 ? 0 : 5 * std::abs(r - c) + 1; }, 100, 5, "zssr", 3},
  };
  for (const TWorkedGrid& test : cases) {
    SCOPED_TRACE(test.Name);
    TBlending engine;
    SetUpSearch(engine, MakeGrid(test.Size, test.Size, test.Value), test.Threshold, 2, 2, test.Last,
                test.Last);
    RunSearch(engine);
    EXPECT_EQ(engine.EndCell->Path, test.Path);
    EXPECT_EQ(engine.EndCell->Cost, test.Cost);
    // A cell's cost includes its own value, so the start cell holds 1 and not 0.
    EXPECT_EQ(engine.Cells[2][2], 1);

    engine.SearchOptimalPath();
    EXPECT_EQ(engine.EndCell->Path, test.Path);
    EXPECT_EQ(engine.EndCell->Cost, test.Cost);
  }
}

TEST(PathSearchTest, ValuesAtTheThresholdAreBlocked) {
  struct TCase {
    int32_t StartValue;
    double Threshold;
    bool Found;
  };
  // A value equal to the threshold is already blocked, and a fractional threshold is compared as
  // it is, so 9 passes 9.5. With a start value of 9 the path charges 9 and one further cell of 1,
  // which gives 10.
  const TCase cases[] = {{10, 10, false}, {9, 10, true}, {11, 10, false}, {9, 9.5, true}};
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.StartValue);
    TBlending engine;
    SetUpSearch(
        engine,
        MakeGrid(7, 7, [&](int r, int c) { return r == 2 && c == 2 ? test.StartValue : 1; }),
        test.Threshold, 2, 2, 4, 4);
    const uint64_t calls = RunSearch(engine);
    EXPECT_EQ(engine.EndCell->Cost, test.Found ? test.StartValue + 1 : UnreachedCost);
    EXPECT_EQ(engine.EndCell->Path.empty(), !test.Found);
    if (!test.Found) {
      EXPECT_EQ(calls, 1u);  // only the refused call into the start cell
    }

    engine.SearchOptimalPath();
    EXPECT_EQ(engine.EndCell->Cost, test.Found ? test.StartValue + 1 : UnreachedCost);
  }
}

TEST(PathSearchTest, SearchSetUpAndStartOnTheLastRow) {
  TBlending engine;
  engine.Grid = MakeGrid(12, 10, [](int, int) { return 3; });
  engine.Threshold = 5;
  engine.PrepareCells();
  EXPECT_EQ(engine.Cells.Rows, 12);
  EXPECT_EQ(engine.Cells.Cols, 10);
  EXPECT_EQ(engine.Cells[11][9], UnreachedCost);
  engine.StartSearch(10, 12);
  EXPECT_EQ(engine.LastCol, 7);
  EXPECT_EQ(engine.LastRow, 9);
  EXPECT_EQ(engine.EndCell->Cost, UnreachedCost);
  // A start on the last row has arrived at once: cost 0, only the start letter.
  EXPECT_EQ(engine.SearchPath(9, 2, 'z', 2, 2, 0, ""), 1u);
  EXPECT_EQ(engine.EndCell->Path, "z");
  EXPECT_EQ(engine.EndCell->Cost, 0);
}

TEST(PathSearchTest, StartCellRules) {
  struct TCase {
    const char* Name;
    std::vector<std::array<int, 3>> Values;  // row, column, value; all others 20000
    // FirstFrames limits the columns tried in row 2, and SecondFrames the rows tried in column 2.
    // The limit itself still counts: 30 % of 40 is 12, so index 12 is a candidate and 13 is not.
    // For 200 frames the limit of 60 lies outside the grid, whose last index 39 then bounds the
    // candidates.
    int FirstFrames, SecondFrames;
    bool Found;
    int Row, Col;            // ChooseStartCell
    // This rule takes no frame counts, so it finds the 1 at (2, 13) that the other passes over.
    // Ties can differ too: with 300 at both (3, 2) and (2, 5) it picks (3, 2), the other (2, 5).
    int CurveRow, CurveCol;  // ChooseTimewarpCurveStartCell
  };
  const TCase cases[] = {
      {"nothing below 10000", {{2, 3, 10000}}, 40, 40, false, 7, 7, 7, 7},
      {"smallest wins", {{2, 3, 500}, {2, 5, 400}, {6, 2, 450}}, 40, 40, true, 2, 5, 2, 5},
      {"ties keep the earlier", {{2, 4, 300}, {2, 9, 300}}, 40, 40, true, 2, 4, 2, 4},
      {"row 2 before column 2", {{3, 2, 300}, {2, 5, 300}}, 40, 40, true, 2, 5, 3, 2},
      {"column 2 when cheaper", {{2, 5, 300}, {8, 2, 299}}, 40, 40, true, 8, 2, 8, 2},
      {"only the first 30 % count", {{2, 12, 5}, {2, 13, 1}}, 40, 40, true, 2, 12, 2, 13},
      {"30 % of 35 rounds to 10", {{2, 10, 5}, {2, 11, 1}}, 35, 40, true, 2, 10, 2, 11},
      {"column range from the second motion", {{2, 20, 9}, {11, 2, 5}}, 80, 35, true, 2, 20, 11, 2},
      {"candidates limited to the grid", {{2, 39, 7}, {39, 2, 8}}, 200, 200, true, 2, 39, 2, 39},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TBlending engine;
    engine.Grid.Assign(40, 40, 20000);
    for (const auto& [r, c, v] : test.Values) engine.Grid[r][c] = v;
    // The 7 shows that a choice without a candidate leaves the start cell alone. It is set again
    // before the second rule because the first may have moved it.
    engine.StartRow = engine.StartCol = 7;
    EXPECT_EQ(engine.ChooseStartCell(test.FirstFrames, test.SecondFrames), test.Found);
    EXPECT_EQ(engine.StartRow, test.Row);
    EXPECT_EQ(engine.StartCol, test.Col);
    engine.StartRow = engine.StartCol = 7;
    EXPECT_EQ(engine.ChooseTimewarpCurveStartCell(), test.Found);
    EXPECT_EQ(engine.StartRow, test.CurveRow);
    EXPECT_EQ(engine.StartCol, test.CurveCol);
  }
}

// Small random grids. Even trials: a valley along a random slope plus noise, so that long
// paths exist and the threshold blocks its sides. Odd trials: plain noise of four levels,
// so that many costs tie and arrivals with different step counters compete.
TIntGrid RandomGrid(std::mt19937& random, int rows, int cols, int trial) {
  if (trial % 2 == 1) {
    return MakeGrid(rows, cols, [&](int, int) { return static_cast<int32_t>(random() % 4); });
  }
  std::uniform_int_distribution<int> noise(0, 6);
  // The slope is drawn once per grid and the noise once per cell. With a slope of 1.5, cell (4, 2)
  // lies 1 off the valley line and gets 2 plus a noise of 0 to 6.
  const double slope = std::uniform_real_distribution<double>(0.5, 2.0)(random);
  return MakeGrid(rows, cols, [&](int r, int c) {
    return static_cast<int32_t>(2 * std::abs(r - slope * c)) + noise(random);
  });
}

TEST(PathSearchTest, StackSearchMatchesTheRecursion) {
  std::mt19937 random(20240601);
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    const int rows = std::uniform_int_distribution<int>(4, 16)(random);
    const int cols = std::uniform_int_distribution<int>(4, 16)(random);
    const double threshold = std::uniform_int_distribution<int>(2, 30)(random);
    const int lastRow = std::uniform_int_distribution<int>(1, rows - 1)(random);
    const int lastCol = std::uniform_int_distribution<int>(1, cols - 1)(random);
    TBlending engine;
    SetUpSearch(engine, RandomGrid(random, rows, cols, trial), threshold, 0, 0, lastRow, lastCol);
    TRecursiveReference reference(engine.Grid, threshold, lastRow, lastCol);
    // Two searches into the same cells: the second starts from the first one's costs.
    for (int run = 0; run < 2; ++run) {
      const int row = std::uniform_int_distribution<int>(0, rows - 1)(random);
      const int col = std::uniform_int_distribution<int>(0, cols - 1)(random);
      const uint8_t colSteps = static_cast<uint8_t>(random() % 3);
      const uint8_t rowSteps = static_cast<uint8_t>(random() % 3);
      reference.Calls = 0;
      reference.Search(row, col, 'z', colSteps, rowSteps, run, "");
      const uint64_t calls = engine.SearchPath(
          static_cast<uint16_t>(row), static_cast<uint16_t>(col), 'z', colSteps, rowSteps, run, "");
      ASSERT_EQ(calls, reference.Calls);
      ASSERT_EQ(engine.EndCell->Cost, reference.EndCost);
      ASSERT_EQ(engine.EndCell->Path, reference.EndPath);
      ASSERT_EQ(std::vector<int64_t>(engine.Cells.Values.begin(), engine.Cells.Values.end()),
                reference.CellCosts);
    }
  }
}

TEST(PathSearchTest, OptimalSearchFindsTheShortestOfTheCheapestPaths) {
  std::mt19937 random(7);
  int strictlyBetter = 0;
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    const int rows = std::uniform_int_distribution<int>(5, 9)(random);
    const int cols = std::uniform_int_distribution<int>(5, 9)(random);
    const double threshold = std::uniform_int_distribution<int>(4, 30)(random);
    const int start = std::uniform_int_distribution<int>(0, 2)(random);
    TBlending engine;
    SetUpSearch(engine, RandomGrid(random, rows, cols, trial), threshold, start, 0, rows - 1,
                cols - 2);
    RunSearch(engine);
    const int64_t depthFirstCost = engine.EndCell->Cost;

    TBruteForce brute{engine.Grid, threshold, rows - 1, cols - 2, UnreachedCost, ""};
    brute.Search(start, 0, 'z', 2, 2, 0, "");
    const uint64_t states = engine.SearchOptimalPath();
    EXPECT_GT(states, 0u);
    ASSERT_EQ(engine.EndCell->Cost, brute.BestCost);
    ASSERT_EQ(engine.EndCell->Path, brute.BestPath);
    ASSERT_LE(engine.EndCell->Cost, depthFirstCost);
    strictlyBetter += engine.EndCell->Cost < depthFirstCost;
  }
  EXPECT_GT(strictlyBetter, 0);  // the grids do exercise the counter-blind pruning
}

// The optimal search's row passes are built per instruction set: every build this
// processor runs finds the brute force's path, on grids wide enough for the vector loops
// and their tails, with many ties (values 0 ... 3) and many blocked cells.
TEST(PathSearchTest, EveryKernelBuildFindsTheShortestOfTheCheapestPaths) {
  const std::string chosen = ChosenGridKernelName();
  int builds = 0;
  for (const char* build : {"baseline", "x86-64-v3", "x86-64-v4"}) {
    if (!UseGridKernel(build)) continue;
    SCOPED_TRACE(build);
    ++builds;
    std::mt19937 random(11);
    for (int trial = 0; trial < 200; ++trial) {
      SCOPED_TRACE(trial);
      const int rows = std::uniform_int_distribution<int>(5, 8)(random);
      const int cols = std::uniform_int_distribution<int>(9, 41)(random);
      const double threshold = std::uniform_int_distribution<int>(3, 30)(random);
      const int startCol = std::uniform_int_distribution<int>(0, 3)(random);
      TBlending engine;
      SetUpSearch(engine, RandomGrid(random, rows, cols, trial), threshold, 0, startCol, rows - 1,
                  cols - 2);
      TBruteForce brute{engine.Grid, threshold, rows - 1, cols - 2, UnreachedCost, ""};
      brute.Search(0, startCol, 'z', 2, 2, 0, "");
      engine.SearchOptimalPath();
      ASSERT_EQ(engine.EndCell->Cost, brute.BestCost);
      ASSERT_EQ(engine.EndCell->Path, brute.BestPath);
    }
  }
  EXPECT_TRUE(UseGridKernel(chosen.c_str()));
  EXPECT_GE(builds, 1);
}

// The optimal search splits each row over threads: any number of threads, down to ranges
// of one or two cells, finds the brute force's path on narrow tie-rich grids, and the
// one-thread search's cost, path and state count on wide ones (also with the thread count
// and the 32-cell range boundaries the search picks itself, and with a start and end
// inside the grid). A cancelled search on threads throws and a later one still succeeds.
TEST(PathSearchTest, OptimalSearchOnThreadsFindsTheOneThreadPath) {
  std::mt19937 random(23);
  for (int trial = 0; trial < 120; ++trial) {
    SCOPED_TRACE(trial);
    const int rows = std::uniform_int_distribution<int>(5, 8)(random);
    const int cols = std::uniform_int_distribution<int>(9, 30)(random);
    const double threshold = std::uniform_int_distribution<int>(3, 30)(random);
    const int startCol = std::uniform_int_distribution<int>(0, 3)(random);
    const TIntGrid grid = RandomGrid(random, rows, cols, trial);
    TBruteForce brute{grid, threshold, rows - 1, cols - 2, UnreachedCost, ""};
    brute.Search(0, startCol, 'z', 2, 2, 0, "");
    for (const int threads : {2, 3, 5, 16}) {
      SCOPED_TRACE(threads);
      TBlending engine;
      engine.SearchThreads = threads;
      SetUpSearch(engine, grid, threshold, 0, startCol, rows - 1, cols - 2);
      engine.SearchOptimalPath();
      ASSERT_EQ(engine.EndCell->Cost, brute.BestCost);
      ASSERT_EQ(engine.EndCell->Path, brute.BestPath);
    }
  }
  struct TWide {
    int Rows, Cols, StartRow, StartCol, LastRow, LastCol;
  };
  for (const TWide wide : {TWide{60, 700, 0, 0, 59, 698}, TWide{80, 1500, 3, 5, 70, 1200},
                           TWide{40, 4500, 2, 2, 37, 4497}}) {
    for (int trial = 0; trial < 4; ++trial) {
      SCOPED_TRACE(testing::Message() << wide.Cols << " columns, trial " << trial);
      const TIntGrid grid = RandomGrid(random, wide.Rows, wide.Cols, trial);
      const double threshold = trial % 2 == 1 ? 3 : 40;
      TBlending single;
      single.SearchThreads = 1;
      SetUpSearch(single, grid, threshold, wide.StartRow, wide.StartCol, wide.LastRow,
                  wide.LastCol);
      const uint64_t states = single.SearchOptimalPath();
      for (const int threads : {0, 2, 7, 13}) {
        SCOPED_TRACE(threads);
        TBlending engine;
        engine.SearchThreads = threads;
        SetUpSearch(engine, grid, threshold, wide.StartRow, wide.StartCol, wide.LastRow,
                    wide.LastCol);
        ASSERT_EQ(engine.SearchOptimalPath(), states);
        ASSERT_EQ(engine.EndCell->Cost, single.EndCell->Cost);
        ASSERT_EQ(engine.EndCell->Path, single.EndCell->Path);
      }
    }
  }
  // Cancelled while the threads run, at different points: every thread stops (no wait is
  // left hanging) and the search throws.
  for (const int delayMicroseconds : {0, 200, 1000, 3000}) {
    SCOPED_TRACE(delayMicroseconds);
    TCancellation running;
    TBlending engine;
    engine.SearchThreads = 6;
    engine.Cancel = &running;
    SetUpSearch(engine, RandomGrid(random, 600, 3000, 1), 3, 0, 0, 599, 2998);
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
      running.Request();
    });
    bool cancelled = false;
    try {
      engine.SearchOptimalPath();
    } catch (const TCancelledError&) {
      cancelled = true;
    }
    canceller.join();
    EXPECT_TRUE(cancelled || delayMicroseconds > 0);
  }
  TCancellation cancel;
  cancel.Request();
  TBlending engine;
  engine.SearchThreads = 4;
  engine.Cancel = &cancel;
  SetUpSearch(engine, RandomGrid(random, 50, 900, 1), 3, 0, 0, 49, 898);
  EXPECT_THROW(engine.SearchOptimalPath(), TCancelledError);
  engine.Cancel = nullptr;
  const uint64_t states = engine.SearchOptimalPath();
  engine.SearchThreads = 1;
  const std::string path = engine.EndCell->Path;
  EXPECT_EQ(engine.SearchOptimalPath(), states);
  EXPECT_EQ(engine.EndCell->Path, path);
}

// The cheapest path by a plain table over (cell, column steps left, row steps left),
// filled from the last row and column back: per state the best continuation by cost, then
// letters, then the letter order d, r, s; the path follows the best letters from the start.
struct TTableReference {
  struct TBest {
    int64_t Cost = UnreachedCost;
    int Letters = 0;
    char Letter = 0;
  };

  static std::pair<int64_t, std::string> Search(const TIntGrid& grid, double threshold,
                                                int startRow, int startCol, int lastRow,
                                                int lastCol) {
    const int endRow = std::min(lastRow, grid.Rows - 1);
    const int endCol = std::min(lastCol, grid.Cols - 1);
    const auto at = [&](int r, int c, int colSteps, int rowSteps) {
      return ((static_cast<size_t>(r) * grid.Cols + c) * 3 + colSteps) * 3 + rowSteps;
    };
    std::vector<TBest> table(static_cast<size_t>(grid.Rows) * grid.Cols * 9);
    for (int r = endRow; r >= startRow; --r) {
      for (int c = endCol; c >= startCol; --c) {
        const bool open = grid[r][c] < threshold;
        for (int colSteps = 0; colSteps < 3; ++colSteps) {
          for (int rowSteps = 0; rowSteps < 3; ++rowSteps) {
            TBest& best = table[at(r, c, colSteps, rowSteps)];
            if (!open) continue;
            if (r >= endRow || c >= endCol) {
              best.Cost = 0;
              continue;
            }
            // Later candidates win ties: s, then r, then d.
            TBest choice = table[at(r + 1, c + 1, 2, 2)];
            choice.Letter = 's';
            const auto consider = [&](const TBest& candidate, char letter) {
              if (candidate.Cost < choice.Cost ||
                  (candidate.Cost == choice.Cost && candidate.Letters <= choice.Letters)) {
                choice = candidate;
                choice.Letter = letter;
              }
            };
            if (rowSteps > 0 && grid[r + 1][c] <= grid[r + 1][c + 1]) {
              consider(table[at(r + 1, c, 2, rowSteps - 1)], 'r');
            }
            if (colSteps > 0 && grid[r][c + 1] <= grid[r + 1][c + 1]) {
              consider(table[at(r, c + 1, colSteps - 1, 2)], 'd');
            }
            if (choice.Cost >= UnreachedCost) continue;
            best = {choice.Cost + grid[r][c], choice.Letters + 1, choice.Letter};
          }
        }
      }
    }
    const TBest& start = table[at(startRow, startCol, 2, 2)];
    if (start.Cost >= UnreachedCost) return {UnreachedCost, ""};
    std::string path = "z";
    int r = startRow, c = startCol, colSteps = 2, rowSteps = 2;
    while (r < endRow && c < endCol) {
      const char letter = table[at(r, c, colSteps, rowSteps)].Letter;
      path += letter;
      if (letter == 'd') {
        ++c, --colSteps, rowSteps = 2;
      } else if (letter == 'r') {
        ++r, colSteps = 2, --rowSteps;
      } else {
        ++r, ++c, colSteps = rowSteps = 2;
      }
    }
    return {start.Cost, path};
  }
};

// Large grids, with every kernel build and several thread counts: rows over several
// checkpoint bands (the path is walked band by band, each solved again over the columns
// the path can reach) and rows of many chunks. The valleys make the cheapest path as
// steep as the rules allow ("d", "d", "s": three columns per row) and as flat ("r", "r",
// "s"), and the noise makes ties; the table reference is checked against brute force on
// small grids first.
TEST(PathSearchTest, OptimalSearchOnLargeGridsMatchesATable) {
  std::mt19937 random(31);
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    const int rows = std::uniform_int_distribution<int>(5, 8)(random);
    const int cols = std::uniform_int_distribution<int>(5, 9)(random);
    const double threshold = std::uniform_int_distribution<int>(3, 30)(random);
    const TIntGrid grid = RandomGrid(random, rows, cols, trial);
    TBruteForce brute{grid, threshold, rows - 1, cols - 2, UnreachedCost, ""};
    brute.Search(1, 0, 'z', 2, 2, 0, "");
    const auto [cost, path] = TTableReference::Search(grid, threshold, 1, 0, rows - 1, cols - 2);
    ASSERT_EQ(cost, brute.BestCost);
    ASSERT_EQ(path, brute.BestPath);
  }
  struct TCase {
    const char* Name;
    int Rows, Cols, StartRow, StartCol;
    TValueRule Value;
    double Threshold;
  };
  const TCase cases[] = {
      {"steep valley", 420, 1400, 2, 3,
       [](int r, int c) { return 5 * std::abs(c - 3 * r) + (r * 7 + c * 13) % 3; }, 1e9},
      {"flat valley", 1300, 460, 2, 2,
       [](int r, int c) { return 5 * std::abs(r - 3 * c) + (r * 5 + c * 11) % 3; }, 1e9},
      {"ties and blocked cells", 300, 1100, 0, 5,
       [](int r, int c) { return (r * 31 + c * 17 + r * c) % 5; }, 4},
      {"no path", 200, 600, 2, 2, [](int r, int c) { return r == 150 && c < 590 ? 9 : 1; }, 9},
  };
  const std::string chosen = ChosenGridKernelName();
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const TIntGrid grid = MakeGrid(test.Rows, test.Cols, test.Value);
    const int lastRow = test.Rows - 3, lastCol = test.Cols - 3;
    const auto [cost, path] = TTableReference::Search(grid, test.Threshold, test.StartRow,
                                                      test.StartCol, lastRow, lastCol);
    for (const char* build : {"baseline", "x86-64-v3", "x86-64-v4"}) {
      if (!UseGridKernel(build)) continue;
      for (const int threads : {1, 3, 0}) {
        SCOPED_TRACE(testing::Message() << build << ", " << threads << " threads");
        TBlending engine;
        engine.SearchThreads = threads;
        SetUpSearch(engine, grid, test.Threshold, test.StartRow, test.StartCol, lastRow, lastCol);
        engine.SearchOptimalPath();
        EXPECT_EQ(engine.EndCell->Cost, cost);
        EXPECT_EQ(engine.EndCell->Path, path);
      }
    }
  }
  EXPECT_TRUE(UseGridKernel(chosen.c_str()));
}

// Keys pack a path's cost above its number of letters in 64 bits while the rectangle's
// rows plus columns stay below 2^15, whatever the grid values; longer rectangles take
// 128-bit keys. Values at both ends of the 32-bit range, on rectangles just inside and
// just beyond that limit, lying down and standing up (only a corner open, so that brute
// force can check them), with every kernel build: both kinds of key give the same paths.
TEST(PathSearchTest, ExtremeValuesOnTheLongestRectanglesKeepTheirCosts) {
  struct TCase {
    int Rows, Cols;
    int LastRow, LastCol;
  };
  // Rows plus columns of the searched rectangle: 32,700 (64-bit keys), 32,800 (128-bit),
  // both lying down and standing up.
  const TCase cases[] = {
      {7, 32693, 5, 32691}, {7, 32793, 5, 32791}, {32693, 9, 32691, 6}, {32793, 9, 32791, 6}};
  const int32_t extremes[] = {std::numeric_limits<int32_t>::min(), -1000000000, 0, 1000000000,
                              std::numeric_limits<int32_t>::max() - 1};
  const double threshold = std::numeric_limits<int32_t>::max();  // only the largest is blocked
  const std::string chosen = ChosenGridKernelName();
  std::mt19937 random(47);
  for (const TCase& test : cases) {
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE(testing::Message() << test.Rows << " x " << test.Cols << ", trial " << trial);
      // A corner of 6 x 8 cells of extreme values, the rest blocked (the largest value).
      const TIntGrid grid = MakeGrid(test.Rows, test.Cols, [&](int r, int c) {
        if (r >= 6 || c >= 8) return std::numeric_limits<int32_t>::max();
        return random() % 7 == 0 ? std::numeric_limits<int32_t>::max() : extremes[random() % 5];
      });
      TBruteForce brute{grid, threshold, test.LastRow, test.LastCol, UnreachedCost, ""};
      brute.Search(0, 0, 'z', 2, 2, 0, "");
      for (const char* build : {"baseline", "x86-64-v3", "x86-64-v4"}) {
        if (!UseGridKernel(build)) continue;
        SCOPED_TRACE(build);
        TBlending engine;
        SetUpSearch(engine, grid, threshold, 0, 0, test.LastRow, test.LastCol);
        engine.SearchOptimalPath();
        EXPECT_EQ(engine.EndCell->Cost, brute.BestCost);
        EXPECT_EQ(engine.EndCell->Path, brute.BestPath);
      }
    }
  }
  EXPECT_TRUE(UseGridKernel(chosen.c_str()));
}

TEST(PathSearchTest, CostsAboveAMillionAreFound) {
  struct TCase {
    int32_t Value;
    int64_t Cost;
    const char* Path;
  };
  // Three inner cells on the diagonal; every other cell costs 2e9 (at 2e9 everywhere the
  // first path met wins).
  const TCase cases[] = {{333333, 999999, "zsss"},
                         {333334, 1000002, "zsss"},
                         {1000000, 3000000, "zsss"},
                         {2000000000, 6000000000, "zdds"}};
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Value);
    TBlending engine;
    SetUpSearch(engine, MakeGrid(6, 6, [&](int r, int c) { return r == c ? test.Value : 2e9; }),
                2147483647.0, 0, 0, 3, 3);
    RunSearch(engine);
    EXPECT_EQ(engine.EndCell->Cost, test.Cost);
    EXPECT_EQ(engine.EndCell->Path, test.Path);
    engine.SearchOptimalPath();
    EXPECT_EQ(engine.EndCell->Cost, test.Cost);
    EXPECT_EQ(engine.EndCell->Path, test.Path);
  }
}

// Grids of the kinds the searches meet, all with path costs below 1,000,000: a valley
// along a slope with noise, four-level noise with many ties, and uneven noise, some of
// them scaled up towards the old 32-bit unreached mark.
TIntGrid RecordedGrid(int rows, int cols, unsigned seed, int kind, int scale) {
  std::mt19937 random(seed);
  const double slope = 0.5 + static_cast<double>(random() % 1000) / 1000.0 * 1.5;
  return MakeGrid(rows, cols, [&](int r, int c) {
    int value = 0;
    if (kind == 0) {
      value = static_cast<int>(2 * std::abs(r - slope * c)) + static_cast<int>(random() % 7);
    } else if (kind == 1) {
      value = static_cast<int>(random() % 4);
    } else {
      value = static_cast<int>(random() % 50) + (r + c) % 3;
    }
    return static_cast<int32_t>(value * scale);
  });
}

TEST(PathSearchTest, CostsBelowAMillionGiveTheRecordedPathsAndCalls) {
  struct TCase {
    int Rows, Cols;
    unsigned Seed;
    int Kind, Scale;
    double Threshold;
    int StartRow, LastRow, LastCol;
    // The depth-first search's path, cost and calls, and the optimal cost, as recorded
    // with 32-bit costs.
    const char* Path;
    int64_t Cost;
    uint64_t Calls;
    int64_t OptimalCost;
  };
  const TCase cases[] = {
      {12, 14, 1, 0, 1, 12, 2, 9, 11, "zrrsrsrs", 23, 115, 23},
      {16, 16, 2, 0, 1, 20, 2, 13, 13, "zrrsrsrsrssr", 34, 544, 34},
      {20, 24, 3, 0, 1000, 16000, 2, 17, 21, "zrsrrsrrssrrssrr", 52000, 460, 52000},
      {24, 20, 4, 1, 1, 3, 2, 21, 17, "", UnreachedCost, 50, 9},
      {30, 30, 5, 1, 100, 400, 0, 27, 27, "zdsdsddssdsrsrrssrrsddsdsdsssdd", 1700, 4206, 1600},
      {40, 36, 6, 2, 1, 45, 2, 37, 33, "zssddsdsdsssssddssrdsrssssssrssdsss", 525, 12789, 525},
      {40, 40, 7, 2, 200, 12000, 2, 37, 37, "zddssddssssrrsrssssssssssdsssssdssdssds", 100200,
       19654, 100200},
      {64, 64, 8, 0, 100, 7500, 2, 61, 61,
       "zrrsssrrssrsrssssrssrrsrsssrssrssrssrrssssrrsssrsrrsssrssrsr", 17200, 410218, 17200},
      {64, 50, 9, 1, 2500, 9000, 2, 61, 47,
       "zrrsrdsdrsrdrsssdsrdsddrsdrrsdssddsssdrdrsssrsssrssrrssrsddsdds", 75000, 49841, 75000},
      {33, 60, 10, 0, 1, 25, 1, 30, 57, "zrrsrrsrrssrrssrsrsrsssrrsrsrr", 118, 11461, 118},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Seed);
    // No arrival can reach 1,000,000: fewer than LastRow + LastCol cells are summed, each
    // below the threshold.
    ASSERT_LT(test.Threshold * (test.LastRow + test.LastCol), 1e6);
    TBlending engine;
    SetUpSearch(engine, RecordedGrid(test.Rows, test.Cols, test.Seed, test.Kind, test.Scale),
                test.Threshold, test.StartRow, 2, test.LastRow, test.LastCol);
    EXPECT_EQ(RunSearch(engine), test.Calls);
    EXPECT_EQ(engine.EndCell->Path, test.Path);
    EXPECT_EQ(engine.EndCell->Cost, test.Cost);
    engine.SearchOptimalPath();
    EXPECT_EQ(engine.EndCell->Cost, test.OptimalCost);
  }
}

// A 150 x 150 grid falling towards its far corner, on which the depth-first search makes
// about 12 million calls.
TIntGrid CostlyGrid() {
  // The fixed seed makes each call return the same grid, which lets two engines be compared.
  std::mt19937 random(150);
  return MakeGrid(150, 150, [&](int r, int c) {
    return static_cast<int32_t>(300 - r - c + static_cast<int>(random() % 3));
  });
}

TEST(PathSearchTest, CancelledSearchesThrowAndLeaveArrivalCosts) {
  for (const bool optimal : {false, true}) {
    SCOPED_TRACE(optimal ? "optimal" : "depth-first");
    TCancellation cancel;
    cancel.Request();
    TBlending engine;
    engine.Cancel = &cancel;
    SetUpSearch(engine, CostlyGrid(), 1e9, 2, 2, 147, 147);
    const auto search = [&] { return optimal ? engine.SearchOptimalPath() : RunSearch(engine); };
    EXPECT_THROW(search(), TCancelledError);
    // The cells hold arrival costs again (or none), not the search's working limits.
    for (const int64_t cost : engine.Cells.Values) {
      ASSERT_TRUE(cost >= 0 && cost <= UnreachedCost) << cost;
    }

    engine.Cancel = nullptr;
    engine.PrepareCells();
    engine.StartSearch(150, 150);
    const uint64_t calls = search();
    TBlending fresh;
    SetUpSearch(fresh, CostlyGrid(), 1e9, 2, 2, 147, 147);
    EXPECT_EQ(calls, optimal ? fresh.SearchOptimalPath() : RunSearch(fresh));
    EXPECT_EQ(engine.EndCell->Path, fresh.EndCell->Path);
    if (!optimal) {
      EXPECT_GT(calls, 4u << 20);  // beyond the first poll
    }
  }
}

TEST(PathSearchTest, MarkPathOnImageDrawsStartBlueAndPathRed) {
  test::TTempDir dir;
  const std::string file = dir.File("grid.bmp");
  TRgbImage image;
  image.Resize(6, 5);
  image.SetPixel(0, 0, 40, 40, 40);
  image.SaveBmp(file);

  TBlending engine;
  engine.StartRow = 1;
  engine.StartCol = 0;
  engine.EndCell = std::make_unique<TCell>(12);
  // Image x is the grid row and y the column. From (1, 0), d goes to (1, 1), r to (2, 1), the
  // unknown letter x moves nowhere, and s goes to (3, 2).
  engine.EndCell->Path = "zdrxs";
  // Starts out empty, so the grey pixel checked below can only come from the file, which is read
  // and then overwritten with the marked picture.
  TRgbImage marked;
  engine.MarkPathOnImage(marked, file);

  TRgbImage saved;
  saved.LoadFromFile(file);
  ASSERT_EQ(saved.Width, 6);
  ASSERT_EQ(saved.Height, 5);
  EXPECT_EQ(saved.GetPixel(0, 0), 0x282828u);
  EXPECT_EQ(saved.GetPixel(1, 0), 0x0000FFu);
  for (const auto& [x, y] : {std::pair{1, 1}, {2, 1}, {3, 2}}) {
    EXPECT_EQ(saved.GetPixel(x, y), 0xFF0000u) << x << "," << y;
  }
  // Would be coloured if the letter x counted as a step along the column.
  EXPECT_EQ(saved.GetPixel(2, 2), 0xFFFFFFu);
}

TEST(PathSearchTest, EachPathLetterTakesItsStep) {
  struct TCase {
    char letter;
    int rows, cols;
  };
  for (const TCase& c :
       {TCase{'d', 0, 1}, TCase{'r', 1, 0}, TCase{'s', 1, 1}, TCase{'z', 0, 0}, TCase{'m', 0, 0}}) {
    EXPECT_EQ(PathStep(c.letter).Rows, c.rows) << c.letter;
    EXPECT_EQ(PathStep(c.letter).Cols, c.cols) << c.letter;
  }
}

}  // namespace
}  // namespace motionblend
