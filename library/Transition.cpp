#include "library/Transition.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>

#include "blending/FramePairs.h"
#include "comparison/GridCells.h"
#include "motion/BodyRoot.h"
#include "motion/Errors.h"
#include "motion/Rotation.h"

namespace motionblend {

namespace {

constexpr int MostSingleSteps = 2;

// The best arrival at a cell with a given number of single steps just taken.
struct TArrival {
  int64_t Cost = std::numeric_limits<int64_t>::max();
  int Cells = 0;
  char Letter = 0;  // 's' both, 'd' A, 'r' B; 0 for the start
  uint8_t FromSteps = 0;
  bool Reached() const { return Cost != std::numeric_limits<int64_t>::max(); }
};

// The first cell of a Length-long stretch centred on `frame`, moved inside [low, high].
int WindowStart(int frame, int length, int low, int high) {
  return std::clamp(frame - length / 2, low, high - length + 1);
}

// The body root's heading in the floor plane, in degrees: where it turns its z axis.
double Heading(const TFrame& frame, const TBodyRoot& body) {
  const double* v = frame.Values.data() + body.Rotation.Value;
  const Eigen::Vector3d forward =
      EulerRotation({v[0], v[1], v[2]}, body.Rotation.Order) * Eigen::Vector3d::UnitZ();
  return std::atan2(forward.x(), forward.z()) * DegreesPerRadian;
}

// The floor turn and shift that carry `from`'s body root onto `to`'s: the same heading and
// the same floor position.
TRootAlignment FloorMove(const TFrame& from, const TFrame& to, const TBodyRoot& body) {
  TRootAlignment move;
  if (!body.Rotation.Joint) return move;
  move.Theta = Heading(to, body) - Heading(from, body);
  if (body.PositionValue >= 0) {
    const size_t p = static_cast<size_t>(body.PositionValue);
    const double t = move.Theta / DegreesPerRadian;
    const double c = std::cos(t), s = std::sin(t);
    const double x = from.Values[p], z = from.Values[p + 2];
    move.X0 = to.Values[p] - (c * x + s * z);
    move.Z0 = to.Values[p + 2] - (-s * x + c * z);
  }
  return move;
}

}  // namespace

TTransitionPlan PlanTransition(const TIntGrid& grid, const TTransitionRequest& request) {
  const int firstFrames = grid.Cols, secondFrames = grid.Rows;
  if (request.FirstFrame < 0 || request.FirstFrame >= firstFrames) {
    throw TMessageError("The first clip has no frame " + std::to_string(request.FirstFrame) +
                        " (it has " + std::to_string(firstFrames) + ")");
  }
  if (request.SecondFrame < 0 || request.SecondFrame >= secondFrames) {
    throw TMessageError("The second clip has no frame " + std::to_string(request.SecondFrame) +
                        " (it has " + std::to_string(secondFrames) + ")");
  }
  // The transition's square lies inside the computed part of the grid.
  const TComputedCells cells = ComputedCells(secondFrames, firstFrames);
  const int room = std::min(cells.LastCol - cells.FirstCol, cells.LastRow - cells.FirstRow) + 1;
  if (request.Length < 2 || request.Length > room) {
    throw TMessageError("The transition's length must lie between 2 and " +
                        std::to_string(std::max(room, 2)) + " frames for these clips, not " +
                        std::to_string(request.Length));
  }
  const int n = request.Length;
  TTransitionPlan plan;
  plan.Length = n;
  plan.FirstBegin = WindowStart(request.FirstFrame, n, cells.FirstCol, cells.LastCol);
  plan.SecondBegin = WindowStart(request.SecondFrame, n, cells.FirstRow, cells.LastRow);
  const auto value = [&](int x, int y) {
    return static_cast<int64_t>(grid[plan.SecondBegin + y][plan.FirstBegin + x]);
  };

  // arrivals[(x * n + y) * 3 + k]: x steps of A and y of B taken, the last k of them single.
  std::vector<TArrival> arrivals(static_cast<size_t>(n) * n * (MostSingleSteps + 1));
  const auto at = [&](int x, int y, int k) -> TArrival& {
    return arrivals[(static_cast<size_t>(x) * n + y) * (MostSingleSteps + 1) + k];
  };
  const auto offer = [](TArrival& best, const TArrival& from, int64_t cellValue, char letter,
                        int fromSteps) {
    if (!from.Reached()) return;
    const int64_t cost = from.Cost + cellValue;
    const int cells = from.Cells + 1;
    // Letters are offered in the order s, d, r, so an equal offer never replaces.
    if (std::tie(cost, cells) < std::tie(best.Cost, best.Cells)) {
      best = {cost, cells, letter, static_cast<uint8_t>(fromSteps)};
    }
  };
  at(0, 0, 0) = {value(0, 0), 1, 0, 0};
  for (int x = 0; x < n; ++x) {
    for (int y = 0; y < n; ++y) {
      if (x == 0 && y == 0) continue;
      const int64_t v = value(x, y);
      if (x > 0 && y > 0) {
        for (int k = 0; k <= MostSingleSteps; ++k)
          offer(at(x, y, 0), at(x - 1, y - 1, k), v, 's', k);
      }
      for (int k = 1; k <= MostSingleSteps; ++k) {
        if (x > 0) offer(at(x, y, k), at(x - 1, y, k - 1), v, 'd', k - 1);
        if (y > 0) offer(at(x, y, k), at(x, y - 1, k - 1), v, 'r', k - 1);
      }
    }
  }
  int bestSteps = 0;
  for (int k = 1; k <= MostSingleSteps; ++k) {
    const TArrival& a = at(n - 1, n - 1, k);
    const TArrival& b = at(n - 1, n - 1, bestSteps);
    if (std::tie(a.Cost, a.Cells) < std::tie(b.Cost, b.Cells)) bestSteps = k;
  }
  plan.Cost = at(n - 1, n - 1, bestSteps).Cost;
  // Walk back from the end.
  int x = n - 1, y = n - 1, k = bestSteps;
  while (true) {
    plan.Path.push_back({plan.FirstBegin + x, plan.SecondBegin + y});
    const TArrival& arrival = at(x, y, k);
    if (arrival.Letter == 0) break;
    if (arrival.Letter != 'r') --x;
    if (arrival.Letter != 'd') --y;
    k = arrival.FromSteps;
  }
  std::reverse(plan.Path.begin(), plan.Path.end());
  return plan;
}

double TransitionWeight(int k, int cells) {
  if (cells <= 1) return 1;
  const double t = static_cast<double>(k) / (cells - 1);
  return t * t * (3 - 2 * t);
}

void BuildTransition(const TSkeleton& a, const TSkeleton& b, const TTransitionPlan& plan,
                     const TBlendSettings& settings, TSkeleton& result) {
  std::vector<TFramePair> pairs;
  pairs.reserve(plan.Path.size());
  const int cells = static_cast<int>(plan.Path.size());
  for (int k = 0; k < cells; ++k) {
    const auto [first, second] = plan.Path[k];
    TFramePair& pair = pairs.emplace_back();
    pair.FirstMotion = a.Animation->Frames[first];
    pair.SecondMotion = b.Animation->Frames[second];
    pair.Weight = TransitionWeight(k, cells);
    pair.FirstFrame = first;
    pair.SecondFrame = second;
  }
  result.Animation = std::make_unique<TAnimation>("resulting motion");
  FinishResultMotion(result, pairs, a, b, settings);
  std::vector<TFrame> blended = std::move(result.Animation->Frames);

  // B goes on from the blend's last frame: the frame of B that ends the path and the blend's
  // last frame differ only by where the root stands and heads (the weight there is 1), and B's
  // later frames are moved by that difference.
  const std::vector<TFrame>& bFrames = b.Animation->Frames;
  const int secondEnd = plan.SecondBegin + plan.Length - 1;
  const TBodyRoot body = BodyRootOf(a, &b);
  const TRootAlignment move = FloorMove(bFrames[secondEnd], blended.back(), body);
  std::vector<TFrame>& frames = result.Animation->Frames;
  frames.assign(a.Animation->Frames.begin(), a.Animation->Frames.begin() + plan.FirstBegin);
  frames.insert(frames.end(), blended.begin(), blended.end());
  std::array<double, 3> reference{};
  const std::vector<double>& last = blended.back().Values;
  const size_t r = body.Rotation.Value;
  if (body.Rotation.Joint && last.size() >= r + 3) {
    std::copy_n(last.begin() + static_cast<long>(r), 3, reference.begin());
  }
  for (size_t f = static_cast<size_t>(secondEnd) + 1; f < bFrames.size(); ++f) {
    TFrame frame = bFrames[f];
    reference = AlignRoot(frame, body, move, reference);
    frames.push_back(std::move(frame));
  }
  result.Animation->SourceFrames.clear();
}

}  // namespace motionblend
