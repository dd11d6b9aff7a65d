#pragma once

// A transition between two clips of a library: clip A up to a point, a short blend that turns
// it into clip B along the registration path through the distance grid around that point,
// and clip B from there on, as one clip.

#include <array>
#include <memory>
#include <vector>

#include "blending/BlendSettings.h"
#include "comparison/MotionBlending.h"
#include "motion/Skeleton.h"

namespace motionblend {

// Where the transition happens and how long it takes.
struct TTransitionRequest {
  // The frame of A and the frame of B around which A turns into B (0-based).
  int FirstFrame = 0;
  int SecondFrame = 0;
  // The side of the square of grid cells the path crosses, in frames of either clip: 2 ...
  // 65535. The path has Length to 2 Length - 1 cells, one result frame each. Defaults to 30.
  int Length = 30;
};

// The transition found: the cells of its path and where the clips are cut.
struct TTransitionPlan {
  // The path's cells, [frame of A, frame of B] each, from (FirstBegin, SecondBegin) to
  // (FirstBegin + Length - 1, SecondBegin + Length - 1).
  std::vector<std::array<int, 2>> Path;
  // The result holds A's frames 0 ... FirstBegin - 1, one blended frame per path cell, then
  // B's frames SecondBegin + Length ... (moved in the floor plane to go on from the blend).
  int FirstBegin = 0;
  int SecondBegin = 0;
  int Length = 0;
  // The sum of the grid values along the path.
  int64_t Cost = 0;
};

// The path of the transition through `grid` (the distance grid of A as its columns and B as
// its rows): a square of Length x Length cells centred on the requested cell as far as the
// computed part of the grid (ComputedCells) allows, crossed
// corner to corner by the cheapest path of single steps of A, of B, or of both, never more
// than two single steps in a row (ties: fewer cells, then steps of both first). Throws
// TMessageError for a frame outside its clip or a length the grid cannot hold.
TTransitionPlan PlanTransition(const TIntGrid& grid, const TTransitionRequest& request);

// The weight of B in the path's cell k of `cells` (0 ... cells - 1): a smooth ramp from 0 at
// the first cell to 1 at the last (3t^2 - 2t^3), so the blend leaves A and meets B without a
// jump in speed.
double TransitionWeight(int k, int cells);

// Builds the transition clip into `result` (a copy of A's hierarchy and timing): the path's
// frame pairs with the ramp's weights are blended where every blend is made
// (FinishResultMotion, with `settings`), B's remaining frames are moved by the one floor
// turn and shift that carries B's frame at the path's end onto the blend's last frame, and A's
// first frames are put before. A and B must have recorded frame positions, the same skeleton,
// and the grid and plan of PlanTransition.
void BuildTransition(const TSkeleton& a, const TSkeleton& b, const TTransitionPlan& plan,
                     const TBlendSettings& settings, TSkeleton& result);

}  // namespace motionblend
