#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include "TestSupport.h"
#include "blending/RegistrationBlend.h"
#include "library/LibraryScan.h"
#include "library/PairScan.h"
#include "motion/Pose.h"

namespace motionblend {
namespace {

using test::DataFile;
using test::TTempDir;

// The local minima and their thinning, written out plainly from the definition: a computed
// cell below the limit that no computed neighbour undercuts, taken lowest first (then by
// first frame, then second), skipping any within the window of one already taken.
std::vector<TCandidate> BruteForceCandidates(const TIntGrid& grid, double below, int maxCount,
                                             int window, bool sameClip = false) {
  const auto computed = [&](int r, int c) {
    return r >= 2 && r <= grid.Rows - 4 && c >= 2 && c <= grid.Cols - 3;
  };
  std::vector<TCandidate> all;
  for (int r = 0; r < grid.Rows; ++r) {
    for (int c = 0; c < grid.Cols; ++c) {
      if (!computed(r, c) || !(grid[r][c] < below)) continue;
      bool minimum = true;
      for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
          if (computed(r + dr, c + dc) && grid[r + dr][c + dc] < grid[r][c]) minimum = false;
        }
      }
      if (minimum && !(sameClip && std::abs(r - c) < window)) all.push_back({c, r, grid[r][c]});
    }
  }
  std::vector<TCandidate> kept;
  while (static_cast<int>(kept.size()) < maxCount) {
    const TCandidate* best = nullptr;
    for (const TCandidate& c : all) {
      bool free = true;
      for (const TCandidate& k : kept) {
        if (std::abs(k.FirstFrame - c.FirstFrame) < window &&
            std::abs(k.SecondFrame - c.SecondFrame) < window) {
          free = false;
        }
      }
      if (!free) continue;
      if (best == nullptr || std::tie(c.Distance, c.FirstFrame, c.SecondFrame) <
                                 std::tie(best->Distance, best->FirstFrame, best->SecondFrame)) {
        best = &c;
      }
    }
    if (best == nullptr) break;
    kept.push_back(*best);
  }
  return kept;
}

std::vector<std::array<int, 3>> Triples(const std::vector<TCandidate>& candidates) {
  std::vector<std::array<int, 3>> triples;
  for (const TCandidate& c : candidates)
    triples.push_back({c.FirstFrame, c.SecondFrame, c.Distance});
  return triples;
}

// A grid of `rows` x `cols` filled with `fill`, with some cells set.
TIntGrid MakeGrid(int rows, int cols, int32_t fill,
                  const std::vector<std::array<int, 3>>& cells /* row, col, value */) {
  TIntGrid grid;
  grid.Assign(rows, cols, fill);
  for (const auto& [r, c, v] : cells) grid[r][c] = v;
  return grid;
}

TEST(TransitionCandidatesTest, WorkedGridsAsTable) {
  struct TCase {
    const char* Name;
    TIntGrid Grid;
    double Below;
    int MaxCount;
    int Window;
    std::vector<std::array<int, 3>> Expected;  // first frame, second frame, distance
  };
  // Rows 2 ... 6 and columns 2 ... 7 are computed in a 10 x 10 grid; the frame outside is 0,
  // as the grid leaves it, and must never undercut a computed cell.
  const auto border = [](TIntGrid grid) {
    for (int r = 0; r < grid.Rows; ++r) {
      for (int c = 0; c < grid.Cols; ++c) {
        if (r < 2 || r > grid.Rows - 4 || c < 2 || c > grid.Cols - 3) grid[r][c] = 0;
      }
    }
    return grid;
  };
  const std::vector<TCase> cases = {
      {"one pit", border(MakeGrid(10, 10, 50, {{4, 5, 3}})), 10, 5, 1, {{5, 4, 3}}},
      {"a pit on the computed edge counts; the zeros outside do not",
       border(MakeGrid(10, 10, 50, {{2, 2, 7}, {6, 7, 8}})),
       10,
       5,
       1,
       {{2, 2, 7}, {7, 6, 8}}},
      {"the limit is strict", border(MakeGrid(10, 10, 50, {{4, 5, 10}})), 10, 5, 1, {}},
      {"a plateau: every cell is a minimum, the window keeps the first",
       border(MakeGrid(10, 10, 50, {{3, 3, 4}, {3, 4, 4}, {4, 3, 4}, {4, 4, 4}})),
       10,
       5,
       2,
       {{3, 3, 4}}},
      {"window 1 keeps the whole plateau, lowest first frame first",
       border(MakeGrid(10, 10, 50, {{3, 3, 4}, {3, 4, 4}, {4, 3, 4}, {4, 4, 4}})),
       10,
       5,
       1,
       {{3, 3, 4}, {3, 4, 4}, {4, 3, 4}, {4, 4, 4}}},
      {"the lower of two close pits wins, far ones stay",
       border(MakeGrid(10, 10, 50, {{2, 2, 6}, {2, 4, 5}, {6, 7, 9}})),
       10,
       5,
       3,
       {{4, 2, 5}, {7, 6, 9}}},
      {"only one pit in each window's reach in both clips is crowded",
       border(MakeGrid(10, 10, 50, {{2, 2, 6}, {6, 4, 5}})),
       10,
       5,
       3,
       {{4, 6, 5}, {2, 2, 6}}},
      {"at most N",
       border(MakeGrid(10, 10, 50, {{2, 2, 3}, {4, 5, 2}, {6, 7, 1}})),
       10,
       2,
       1,
       {{7, 6, 1}, {5, 4, 2}}},
      {"none asked", border(MakeGrid(10, 10, 50, {{4, 5, 3}})), 10, 0, 1, {}},
      {"a grid too small to compute", MakeGrid(5, 4, 0, {}), 10, 5, 1, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto found = FindTransitionCandidates(c.Grid, c.Below, c.MaxCount, c.Window);
    EXPECT_EQ(Triples(found), c.Expected);
    EXPECT_EQ(Triples(found), Triples(BruteForceCandidates(c.Grid, c.Below, c.MaxCount, c.Window)));
  }
}

TEST(TransitionCandidatesTest, ScanCandidatesEqualBruteForceOnTheReferenceGrid) {
  // Real clips; the brute force runs on the per-cell reference grid, the scan on its own.
  const auto first = LoadLibraryClip(DataFile("16_35.bvh"));
  const auto second = LoadLibraryClip(DataFile("16_46.bvh"));
  TBlending reference;
  TAlignmentState alignment;
  const double maxValue = reference.ComputeDistanceGridReference(*first, *second, alignment);
  for (const auto& [below, percent, count, window] :
       std::vector<std::tuple<double, bool, int, int>>{
           {10, true, 10, 30}, {40, true, 50, 5}, {8, false, 1000, 1}, {100, true, 3, 200}}) {
    SCOPED_TRACE(testing::Message()
                 << below << (percent ? "%" : "") << " n " << count << " w " << window);
    TScanSettings settings;
    settings.CandidateBelow = below;
    settings.CandidatePercent = percent;
    settings.MaxCandidates = count;
    settings.CandidateWindow = window;
    TBlending engine;
    const TPairSummary summary = ComparePair(*first, *second, settings, engine);
    EXPECT_EQ(summary.MaxValue, maxValue);
    const double limit = percent ? below / 100 * maxValue : below;
    const auto expected = BruteForceCandidates(reference.Grid, limit, count, window);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(Triples(summary.Candidates), Triples(expected));
  }
}

TEST(TransitionCandidatesTest, AClipWithItselfLeavesTheDiagonalOut) {
  const auto clip = LoadLibraryClip(DataFile("16_29.bvh"));
  TScanSettings settings;
  settings.CandidateBelow = 40;
  settings.MaxCandidates = 50;
  settings.CandidateWindow = 10;
  TBlending engine;
  const TPairSummary summary = ComparePair(*clip, *clip, settings, engine);
  ASSERT_FALSE(summary.Candidates.empty());
  for (const TCandidate& c : summary.Candidates) {
    EXPECT_GE(std::abs(c.FirstFrame - c.SecondFrame), 10) << c.FirstFrame << " " << c.SecondFrame;
  }
  EXPECT_EQ(
      Triples(summary.Candidates),
      Triples(BruteForceCandidates(engine.Grid, 40.0 / 100 * summary.MaxValue, 50, 10, true)));
  // Without the rule the diagonal's zeros come first.
  const auto all = FindTransitionCandidates(engine.Grid, 40.0 / 100 * summary.MaxValue, 50, 10);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().FirstFrame, all.front().SecondFrame);
}

TEST(ScanPlanTest, ShardsCoverEveryOrderedPairOnce) {
  for (const bool self : {false, true}) {
    for (const int clips : {0, 1, 2, 5}) {
      const uint64_t pairs = PairCount(clips, self);
      EXPECT_EQ(pairs,
                static_cast<uint64_t>(self ? clips * clips : clips * std::max(clips - 1, 0)));
      std::set<std::array<int, 2>> seen;
      for (uint64_t k = 0; k < pairs; ++k) {
        const auto pair = PairAt(k, clips, self);
        EXPECT_TRUE(self || pair[0] != pair[1]);
        EXPECT_TRUE(pair[0] >= 0 && pair[0] < clips && pair[1] >= 0 && pair[1] < clips);
        seen.insert(pair);
      }
      EXPECT_EQ(seen.size(), pairs) << "every pair number names a different pair";
      for (const int count : {1, 2, 3, 7, 40}) {
        SCOPED_TRACE(testing::Message() << clips << " clips, self " << self << ", " << count);
        uint64_t next = 0, smallest = pairs, largest = 0;
        for (int index = 0; index < count; ++index) {
          const auto [begin, end] = ShardRange(pairs, {index, count});
          EXPECT_EQ(begin, next);
          next = end;
          smallest = std::min(smallest, end - begin);
          largest = std::max(largest, end - begin);
        }
        EXPECT_EQ(next, pairs);
        EXPECT_LE(largest - std::min(smallest, largest), 1u) << "equal shares";
      }
    }
  }
}

TEST(ScanPlanTest, GroupsHoldWhatFits) {
  const std::vector<TLibraryClip> clips = {
      {"a", 10, 40}, {"b", 10, 40}, {"c", 10, 100}, {"d", 10, 30}, {"e", 10, 30}};
  using TGroups = std::vector<std::vector<int>>;
  EXPECT_EQ(GroupClips(clips, 0), (TGroups{{0, 1, 2, 3, 4}}));
  EXPECT_EQ(GroupClips(clips, 80), (TGroups{{0, 1}, {2}, {3, 4}})) << "c alone: too large";
  EXPECT_EQ(GroupClips(clips, 1000), (TGroups{{0, 1, 2, 3, 4}}));
  EXPECT_EQ(GroupClips({}, 80), TGroups{});
}

// Runs a scan and collects its summaries by pair, with the clips it left out.
struct TScanRun {
  std::map<std::pair<std::string, std::string>, TPairSummary> Pairs;
  std::vector<TLeftOutClip> LeftOut;
  uint64_t Announced = 0;
};

TScanRun Scan(TScanJob job) {
  TScanRun run;
  job.OnSurveyed = [&](const TClipSurvey& survey, uint64_t pending) {
    run.LeftOut = survey.LeftOut;
    run.Announced = pending;
  };
  job.OnPair = [&](const TLibraryClip& a, const TLibraryClip& b, const TPairSummary& summary) {
    EXPECT_TRUE(run.Pairs.emplace(std::make_pair(a.File, b.File), summary).second)
        << "pair twice: " << a.File << " " << b.File;
  };
  RunScan(job);
  return run;
}

void ExpectSameSummaries(const TScanRun& actual, const TScanRun& expected) {
  ASSERT_EQ(actual.Pairs.size(), expected.Pairs.size());
  for (const auto& [key, summary] : expected.Pairs) {
    SCOPED_TRACE(key.first + " " + key.second);
    const auto found = actual.Pairs.find(key);
    ASSERT_NE(found, actual.Pairs.end());
    EXPECT_EQ(found->second.MaxValue, summary.MaxValue);
    EXPECT_EQ(found->second.PathFound, summary.PathFound);
    EXPECT_EQ(found->second.PathCost, summary.PathCost);
    EXPECT_EQ(Triples(found->second.Candidates), Triples(summary.Candidates));
  }
}

TEST(LibraryScanTest, MemoryBoundGroupsGiveTheSameSummariesAndLeftOutClipsAreNamed) {
  TTempDir dir;
  // A clip of another skeleton (two joints, eight frames) and a file that is not there.
  std::string other =
      "HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0 0\n"
      "  CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n"
      "  JOINT Chest\n  {\n    OFFSET 0 5 0\n    CHANNELS 3 Zrotation Xrotation Yrotation\n"
      "    End Site\n    {\n      OFFSET 0 4 0\n    }\n  }\n}\nMOTION\nFrames: 8\n"
      "Frame Time: 0.04\n";
  for (int f = 0; f < 8; ++f) other += std::to_string(f) + " 2 3 0 0 0 0 0 0\n";
  test::WriteBytes(dir.File("other.bvh"), other);
  TScanJob job;
  job.Files = {DataFile("16_35.bvh"),   dir.File("other.bvh"), DataFile("16_46.bvh"),
               dir.File("missing.bvh"), DataFile("16_29.bvh"), DataFile("16_35.bvh")};
  job.Threads = 3;
  const TScanRun whole = Scan(job);
  EXPECT_EQ(whole.Pairs.size(), 6u) << "three clips";
  EXPECT_EQ(whole.Announced, 6u);
  ASSERT_EQ(whole.LeftOut.size(), 3u);
  EXPECT_EQ(whole.LeftOut[0].File, dir.File("other.bvh"));
  EXPECT_NE(whole.LeftOut[0].Reason.find("Different number of joints"), std::string::npos)
      << whole.LeftOut[0].Reason;
  EXPECT_EQ(whole.LeftOut[1].File, dir.File("missing.bvh"));
  EXPECT_NE(whole.LeftOut[1].Reason.find("Cannot open file"), std::string::npos);
  EXPECT_EQ(whole.LeftOut[2].File, DataFile("16_35.bvh"));
  EXPECT_EQ(whole.LeftOut[2].Reason, "listed more than once");

  // Room for one comparison and a few clips only: the clips go in groups of one or two.
  TScanJob bounded = job;
  bounded.MemoryBytes = ComputeMemoryNeed(283, 283, 31, TSearchKind::Optimal) + 3u * 283 * 1700;
  ExpectSameSummaries(Scan(bounded), whole);

  bounded.MemoryBytes = 1 << 20;
  EXPECT_THROW(Scan(bounded), TMessageError);
}

}  // namespace
}  // namespace motionblend
