#include "library/PairScan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "comparison/GridCells.h"

namespace motionblend {

namespace {

int StoredFrames(const TSkeleton& motion) {
  return motion.Animation ? static_cast<int>(motion.Animation->Frames.size()) : 0;
}

// The start cell, the search set-up and the search of "Compute" on the threshold already
// set (the steps of the registration blend's own path finding, without its progress texts).
void FindPath(const TSkeleton& first, const TSkeleton& second, TSearchKind search,
              TBlending& engine, TPairSummary& summary) {
  if (search == TSearchKind::Optimal) {
    engine.Cells.Release();
  } else {
    engine.PrepareCells();
  }
  const bool hasStart = engine.ChooseStartCell(first.FrameCount, second.FrameCount);
  engine.StartSearch(StoredFrames(first), StoredFrames(second));
  if (!hasStart) return;
  if (search == TSearchKind::Optimal) {
    engine.SearchOptimalPath();
  } else {
    engine.SearchPath(engine.StartRow, engine.StartCol, 'z', 2, 2, 0, {});
  }
  // The depth-first search's per-cell costs are not needed once it has ended.
  engine.Cells.Release();
  if (engine.EndCell->Cost == UnreachedCost) return;
  summary.PathFound = true;
  summary.PathCost = engine.EndCell->Cost;
  summary.PathLetters = engine.EndCell->Path.size();
}

// Orders minima found row by row (second frame, then first) by distance, then first frame,
// then second frame. Clips that stand still give plateaus of thousands of equal minima, so
// two stable counting sorts (by first frame, then by distance) replace a comparison sort.
void SortCandidates(std::vector<TCandidate>& minima, int firstFrames) {
  if (minima.size() < 2) return;
  const auto countingSort = [&minima](size_t keys, auto key) {
    std::vector<size_t> starts(keys + 1, 0);
    for (const TCandidate& c : minima) ++starts[key(c) + 1];
    for (size_t k = 1; k <= keys; ++k) starts[k] += starts[k - 1];
    std::vector<TCandidate> sorted(minima.size());
    for (const TCandidate& c : minima) sorted[starts[key(c)]++] = c;
    minima.swap(sorted);
  };
  countingSort(static_cast<size_t>(firstFrames),
               [](const TCandidate& c) { return static_cast<size_t>(c.FirstFrame); });
  int32_t lowest = minima.front().Distance, highest = lowest;
  for (const TCandidate& c : minima) {
    lowest = std::min(lowest, c.Distance);
    highest = std::max(highest, c.Distance);
  }
  const int64_t range = int64_t{highest} - lowest + 1;
  if (range <= (int64_t{1} << 20)) {
    countingSort(static_cast<size_t>(range), [lowest](const TCandidate& c) {
      return static_cast<size_t>(int64_t{c.Distance} - lowest);
    });
  } else {
    std::stable_sort(minima.begin(), minima.end(), [](const TCandidate& a, const TCandidate& b) {
      return a.Distance < b.Distance;
    });
  }
}

}  // namespace

std::string TScanSettings::is_valid() const {
  if (!(CandidateBelow >= 0)) return "the candidates' limit must not be negative";
  if (MaxCandidates < 0 || MaxCandidates > 10000) {
    return "the candidates per pair must lie between 0 and 10000";
  }
  if (CandidateWindow < 1 || CandidateWindow > MaxFrameCount) {
    return "the candidates' window must lie between 1 and " + std::to_string(MaxFrameCount);
  }
  return {};
}

std::vector<TCandidate> FindTransitionCandidates(const TIntGrid& grid, double below, int maxCount,
                                                 int window, bool sameClip) {
  // Only the computed part of the grid holds distances; the rest stays 0.
  const TComputedCells cells = ComputedCells(grid.Rows, grid.Cols);
  const int r0 = cells.FirstRow, r1 = cells.LastRow, c0 = cells.FirstCol, c1 = cells.LastCol;
  std::vector<TCandidate> minima;
  if (maxCount <= 0 || r1 < r0 || c1 < c0 || !(below > std::numeric_limits<int32_t>::min())) {
    return minima;
  }
  // Integer values lie below `below` exactly when they lie below its ceiling.
  const int64_t limit = static_cast<int64_t>(
      std::ceil(std::min(below, double{std::numeric_limits<int32_t>::max()} + 1)));
  // A cell is a minimum when it equals the smallest value of the 3 x 3 block around it, cut
  // to the computed part: the block's minimum is the minimum of three column minima, and
  // outside the computed part a row or column is replaced by the cell's own, which never
  // lowers the minimum.
  const int width = c1 - c0 + 1;
  std::vector<int32_t> columnMinima(width), blockMinima(width);
  for (int r = r0; r <= r1; ++r) {
    const int32_t* up = grid[std::max(r0, r - 1)] + c0;
    const int32_t* row = grid[r] + c0;
    const int32_t* down = grid[std::min(r1, r + 1)] + c0;
    for (int x = 0; x < width; ++x) columnMinima[x] = std::min({up[x], row[x], down[x]});
    for (int x = 0; x < width; ++x) {
      blockMinima[x] = std::min({columnMinima[std::max(0, x - 1)], columnMinima[x],
                                 columnMinima[std::min(width - 1, x + 1)]});
    }
    for (int x = 0; x < width; ++x) {
      if (row[x] < limit && row[x] <= blockMinima[x] &&
          !(sameClip && std::abs(c0 + x - r) < window)) {
        minima.push_back({c0 + x, r, row[x]});
      }
    }
  }
  SortCandidates(minima, grid.Cols);
  std::vector<TCandidate> kept;
  for (const TCandidate& candidate : minima) {
    const bool crowded = std::any_of(kept.begin(), kept.end(), [&](const TCandidate& other) {
      return std::abs(other.FirstFrame - candidate.FirstFrame) < window &&
             std::abs(other.SecondFrame - candidate.SecondFrame) < window;
    });
    if (crowded) continue;
    kept.push_back(candidate);
    if (static_cast<int>(kept.size()) == maxCount) break;
  }
  return kept;
}

double CandidateLimit(const TScanSettings& settings, double maxValue) {
  return settings.CandidatePercent ? settings.CandidateBelow / 100.0 * maxValue
                                   : settings.CandidateBelow;
}

TPairSummary ComparePair(const TSkeleton& first, const TSkeleton& second,
                         const TScanSettings& settings, TBlending& engine) {
  TPairSummary summary;
  summary.FirstFrames = StoredFrames(first);
  summary.SecondFrames = StoredFrames(second);
  TAlignmentState alignment;
  summary.MaxValue = engine.ComputeDistanceGrid(first, second, alignment);
  engine.SetThreshold(summary.MaxValue, settings.AreaThresholdText);
  summary.Threshold = engine.Threshold;
  FindPath(first, second, settings.Search, engine, summary);
  summary.Candidates =
      FindTransitionCandidates(engine.Grid, CandidateLimit(settings, summary.MaxValue),
                               settings.MaxCandidates, settings.CandidateWindow, &first == &second);
  return summary;
}

}  // namespace motionblend
