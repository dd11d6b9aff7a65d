#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "blending/BlendSettings.h"
#include "comparison/MotionBlending.h"
#include "motion/Errors.h"
#include "motion/Skeleton.h"
#include "motion/UiServices.h"

namespace motionblend {

// The message of a registration-curve blend that finds no timewarp path.
inline constexpr const char* NoPathMessage =
    "Optimal path has not been found, input motions are not blendable";

// Raised when no timewarp path exists (also when no start cell qualifies). Its message is
// NoPathMessage. The command stops without writing a result; the program goes on.
class TNoPathError : public TMessageError {
 public:
  TNoPathError() : TMessageError(NoPathMessage) {}
};

// Which path search "Compute" runs.
enum class TSearchKind {
  // The window's depth-first search (the default).
  DepthFirst,
  // The cheapest path under the same rules, by dynamic programming (for long takes).
  Optimal,
};

// The inputs of one registration-curve blend, taken from the window's state.
struct TComputeInputs {
  // The two recorded motions (slot 0 and slot 1); both must be non-null.
  const TSkeleton* First = nullptr;
  const TSkeleton* Second = nullptr;
  // The file the first motion was loaded from: the result's template, read again.
  std::string FirstFileName;
  // The "area threshold" (percent) and "frames count" fields, as texts.
  std::string AreaThresholdText = "35";
  std::string FramesCountText = "200";
  // Output files: the grid picture and the result motion.
  std::string GridImageFile = "grid.bmp";
  std::string ResultFile = "RC_Result.bvh";
  // The grid-value log ("subor.txt"); null when the log is closed.
  std::ostream* Log = nullptr;
  TSearchKind Search = TSearchKind::DepthFirst;
  // Passed to the template's loader (the viewer shows "Joints = <count>").
  TSkeleton::TJointCountHandler OnTemplateLoaded;
  // Set by the window when it closes during the command: the grid and the search stop with
  // TCancelledError and nothing is written. May be null.
  const TCancellation* Cancel = nullptr;
};

// What one completed blend produced, for the command-line summary.
struct TComputeSummary {
  double MaxValue = 0;
  // Calls of the depth-first search, or states of the optimal search.
  uint64_t SearchCalls = 0;
  // Path cost and number of letters as found by the search (before the discrete blend
  // rewrites its letters).
  int32_t PathCost = 0;
  size_t PathLetters = 0;
  std::string Path;
  int ResultFrames = 0;
  // The elapsed time in days, as the clock of the UI services measured it.
  double ElapsedDays = 0;
};

// "Compute" without its window: distance grid and its picture, threshold, start cell, path
// search, the path on the picture, the discrete or B-spline timewarp and the result file,
// with the progress texts "Computing 0%" ... "Computing 100%" and the closing elapsed-time
// message through ui. The engine, alignment, picture, settings and result are the window's
// state, passed in and updated as the window's command updates them.
// The grid's picture and log are written once the search has ended (also when it finds no
// path), so that a command cancelled through inputs.Cancel during the grid or the search
// throws TCancelledError and writes nothing: no picture, no log, no result.
// Throws TMessageError for missing motions, different joint counts, motions too short for
// a grid and the conversion errors of the texts; TNoPathError when there is no path.
TComputeSummary ComputeRegistrationBlend(const TComputeInputs& inputs, TBlending& blending,
                                         TAlignmentState& alignment, TRgbImage& image,
                                         TBlendSettings& settings, TUiServices& ui,
                                         std::unique_ptr<TSkeleton>& resultSkeleton);

}  // namespace motionblend
