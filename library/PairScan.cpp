#include "library/PairScan.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace motionblend {

namespace {

int StoredFrames(const TSkeleton& motion) {
  return motion.Animation ? static_cast<int>(motion.Animation->Frames.size()) : 0;
}

// Whether cell (row, col) is a local minimum of the computed block [r0, r1] x [c0, c1].
bool IsLocalMinimum(const TIntGrid& grid, int row, int col, int r0, int r1, int c0, int c1) {
  const int32_t value = grid[row][col];
  for (int r = std::max(r0, row - 1); r <= std::min(r1, row + 1); ++r) {
    const int32_t* values = grid[r];
    for (int c = std::max(c0, col - 1); c <= std::min(c1, col + 1); ++c) {
      if (values[c] < value) return false;
    }
  }
  return true;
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
                                                 int window) {
  // The grid computes rows 2 ... Rows - 4 and columns 2 ... Cols - 3; the rest stays 0.
  const int r0 = 2, r1 = grid.Rows - 4, c0 = 2, c1 = grid.Cols - 3;
  std::vector<TCandidate> minima;
  if (maxCount <= 0) return minima;
  for (int r = r0; r <= r1; ++r) {
    const int32_t* values = grid[r];
    for (int c = c0; c <= c1; ++c) {
      // The cheap test first: most cells lie above the limit.
      if (!(values[c] < below)) continue;
      if (IsLocalMinimum(grid, r, c, r0, r1, c0, c1)) minima.push_back({c, r, values[c]});
    }
  }
  std::sort(minima.begin(), minima.end(), [](const TCandidate& a, const TCandidate& b) {
    return std::tie(a.Distance, a.FirstFrame, a.SecondFrame) <
           std::tie(b.Distance, b.FirstFrame, b.SecondFrame);
  });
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
                               settings.MaxCandidates, settings.CandidateWindow);
  return summary;
}

}  // namespace motionblend
