#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "TestSupport.h"
#include "library/Transition.h"
#include "motion/Errors.h"

namespace motionblend {
namespace {

// A rows x cols grid of pseudo-random values in 0 ... 99.
TIntGrid RandomGrid(int rows, int cols, unsigned seed) {
  TIntGrid grid;
  grid.Assign(rows, cols, 0);
  std::mt19937 random(seed);
  for (int32_t& value : grid.Values) value = static_cast<int32_t>(random() % 100);
  return grid;
}

// The cheapest (cost, cells) of every path from (x0, y0) to (x0 + n - 1, y0 + n - 1) that
// steps +1 in x, in y or in both, never more than two single steps in a row, found by
// trying them all.
std::pair<int64_t, int> CheapestByEnumeration(const TIntGrid& grid, int x0, int y0, int n) {
  std::pair<int64_t, int> best{std::numeric_limits<int64_t>::max(), 0};
  std::function<void(int, int, int, int64_t, int)> walk = [&](int x, int y, int singles,
                                                              int64_t cost, int cells) {
    cost += grid[y0 + y][x0 + x];
    ++cells;
    if (x == n - 1 && y == n - 1) {
      best = std::min(best, std::make_pair(cost, cells));
      return;
    }
    if (x + 1 < n && y + 1 < n) walk(x + 1, y + 1, 0, cost, cells);
    if (singles < 2 && x + 1 < n) walk(x + 1, y, singles + 1, cost, cells);
    if (singles < 2 && y + 1 < n) walk(x, y + 1, singles + 1, cost, cells);
  };
  walk(0, 0, 0, 0, 0);
  return best;
}

TEST(TransitionPlanTest, PathIsTheCheapestUnderTheStepRule) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const TIntGrid grid = RandomGrid(30, 40, seed);
    const int n = 3 + static_cast<int>(seed % 5);
    const TTransitionPlan plan = PlanTransition(grid, {20, 12, n});
    ASSERT_EQ(plan.Length, n);
    ASSERT_FALSE(plan.Path.empty());
    EXPECT_EQ(plan.Path.front(), (std::array<int, 2>{plan.FirstBegin, plan.SecondBegin}));
    EXPECT_EQ(plan.Path.back(),
              (std::array<int, 2>{plan.FirstBegin + n - 1, plan.SecondBegin + n - 1}));
    int64_t cost = 0;
    int singles = 0;
    for (size_t k = 0; k < plan.Path.size(); ++k) {
      cost += grid[plan.Path[k][1]][plan.Path[k][0]];
      if (k == 0) continue;
      const int dx = plan.Path[k][0] - plan.Path[k - 1][0];
      const int dy = plan.Path[k][1] - plan.Path[k - 1][1];
      ASSERT_TRUE((dx == 1 && dy == 1) || (dx + dy == 1 && dx >= 0 && dy >= 0)) << k;
      singles = dx == 1 && dy == 1 ? 0 : singles + 1;
      ASSERT_LE(singles, 2) << k;
    }
    EXPECT_EQ(cost, plan.Cost);
    const auto [bestCost, bestCells] =
        CheapestByEnumeration(grid, plan.FirstBegin, plan.SecondBegin, n);
    EXPECT_EQ(plan.Cost, bestCost);
    EXPECT_EQ(static_cast<int>(plan.Path.size()), bestCells);
  }
}

TEST(TransitionPlanTest, WindowIsCentredAndKeptInsideTheComputedGrid) {
  // A grid of 40 columns (first clip) and 30 rows (second clip): columns 2 ... 37 and rows
  // 2 ... 26 are computed.
  const TIntGrid grid = RandomGrid(30, 40, 7);
  struct TCase {
    TTransitionRequest Request;
    int FirstBegin, SecondBegin;
  };
  for (const TCase& c : std::vector<TCase>{{{20, 12, 10}, 15, 7},
                                           {{0, 0, 10}, 2, 2},
                                           {{39, 29, 10}, 28, 17},
                                           {{20, 12, 25}, 8, 2},
                                           {{20, 12, 2}, 19, 11}}) {
    SCOPED_TRACE(testing::Message() << c.Request.FirstFrame << " " << c.Request.SecondFrame << " "
                                    << c.Request.Length);
    const TTransitionPlan plan = PlanTransition(grid, c.Request);
    EXPECT_EQ(plan.FirstBegin, c.FirstBegin);
    EXPECT_EQ(plan.SecondBegin, c.SecondBegin);
  }
  struct TBad {
    TTransitionRequest Request;
    std::string Message;
  };
  for (const TBad& c :
       std::vector<TBad>{{{40, 3, 10}, "The first clip has no frame 40 (it has 40)"},
                         {{-1, 3, 10}, "The first clip has no frame -1 (it has 40)"},
                         {{3, 30, 10}, "The second clip has no frame 30 (it has 30)"},
                         {{3, 3, 26},
                          "The transition's length must lie between 2 and 25 frames for these "
                          "clips, not 26"},
                         {{3, 3, 1},
                          "The transition's length must lie between 2 and 25 frames for these "
                          "clips, not 1"}}) {
    SCOPED_TRACE(c.Message);
    try {
      PlanTransition(grid, c.Request);
      ADD_FAILURE() << "no error";
    } catch (const TMessageError& error) {
      EXPECT_EQ(error.what(), c.Message);
    }
  }
}

TEST(TransitionPlanTest, WeightRampsSmoothlyFromAToB) {
  EXPECT_EQ(TransitionWeight(0, 30), 0.0);
  EXPECT_EQ(TransitionWeight(29, 30), 1.0);
  EXPECT_DOUBLE_EQ(TransitionWeight(1, 3), 0.5);
  double previous = -1;
  for (int k = 0; k < 30; ++k) {
    const double w = TransitionWeight(k, 30);
    EXPECT_GT(w, previous);
    previous = w;
  }
  // Flat at both ends: the first and last steps are the smallest.
  EXPECT_LT(TransitionWeight(1, 30) - TransitionWeight(0, 30),
            TransitionWeight(15, 30) - TransitionWeight(14, 30));
  EXPECT_EQ(TransitionWeight(0, 1), 1.0);
}

}  // namespace
}  // namespace motionblend
