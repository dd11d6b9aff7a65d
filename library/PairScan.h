#pragma once

// One pair of a clip library compared without a blend: its distance grid, whether a timewarp
// path exists and what it costs, and where one clip can turn into the other (the grid's local
// minima). No file is read or written here.

#include <cstdint>
#include <string>
#include <vector>

#include "blending/RegistrationBlend.h"
#include "comparison/MotionBlending.h"
#include "motion/Skeleton.h"

namespace motionblend {

// A transition candidate: a cell of the distance grid that is a local minimum.
struct TCandidate {
  // Frame of the first clip (the grid's column) and of the second clip (its row), 0-based.
  int FirstFrame = 0;
  int SecondFrame = 0;
  // The grid value there (the rounded aligned cloud distance).
  int32_t Distance = 0;
};

// How a pair is compared. Defaults to the command line's "rc" thresholds and search.
struct TScanSettings {
  // The area threshold in percent of the pair's largest grid value, as text ("35"), as
  // "rc --threshold" takes it; cells at or above it block the timewarp path.
  std::string AreaThresholdText = "35";
  // The path search; the optimal search by default, as "rc" runs it.
  TSearchKind Search = TSearchKind::Optimal;
  // Candidates lie strictly below this grid value: CandidateBelow percent of the pair's
  // largest value when CandidatePercent, else CandidateBelow itself. Defaults to 10 %.
  double CandidateBelow = 10;
  bool CandidatePercent = true;
  // At most this many candidates per pair (0 ... 10000). Defaults to 10.
  int MaxCandidates = 10;
  // Thinning: of two candidates less than CandidateWindow frames apart in both clips only
  // the lower one stays (1 ... 65535; 1 keeps every local minimum). Defaults to 30.
  int CandidateWindow = 30;
  // Also compare every clip with itself (loops within a clip). Off by default.
  bool SelfPairs = false;

  // The first field out of range, as a message; empty when all are valid.
  std::string is_valid() const;
};

// What one comparison found, the summary line of a pair.
struct TPairSummary {
  // Stored frames of the two clips (the grid's columns and rows).
  int FirstFrames = 0;
  int SecondFrames = 0;
  // The largest grid value and the path threshold derived from it.
  double MaxValue = 0;
  double Threshold = 0;
  // Whether a timewarp path exists under the threshold; its cost and number of letters
  // (0 when there is none).
  bool PathFound = false;
  int64_t PathCost = 0;
  uint64_t PathLetters = 0;
  // The thinned local minima, lowest first.
  std::vector<TCandidate> Candidates;
};

// The local minima of the computed part of `grid` (ComputedCells) strictly below `below`: cells
// whose value is at most each computed neighbour's of the eight around them. Ordered by distance,
// then first frame, then second frame, and thinned in that order: a minimum is kept unless a kept
// one lies less than `window` frames from it in both clips. At most maxCount are returned. With
// sameClip (a clip compared with itself) minima less than `window` frames from the diagonal are
// left out: there the clip would only turn into itself where it already is.
std::vector<TCandidate> FindTransitionCandidates(const TIntGrid& grid, double below, int maxCount,
                                                 int window, bool sameClip = false);

// The grid value below which candidates lie for a pair whose largest value is maxValue.
double CandidateLimit(const TScanSettings& settings, double maxValue);

// Compares first (the grid's columns) with second (its rows), both with recorded frame
// positions and the same skeleton, through `engine` (its grid and search state are
// replaced): the distance grid, the threshold, the start cell and the path search exactly
// as "rc" runs them, then the candidates (first and second the same object: a clip with
// itself). Throws the grid's TMessageError for clips too short
// to compare.
TPairSummary ComparePair(const TSkeleton& first, const TSkeleton& second,
                         const TScanSettings& settings, TBlending& engine);

}  // namespace motionblend
