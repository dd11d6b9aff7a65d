// libFuzzer target for the whole headless pipeline. The input bytes describe two small
// motions (joint count, channel orders, offsets, 3 to 60 frames of smooth values with
// noise) and the options of one run; the motions are written as BVH text and read by the
// reader, as a user's files would be. Then:
// - the fast and the per-cell distance grids must agree cell for cell, with the same
//   largest value, log text and picture;
// - both searches run from the start cell of "Compute": every path they report must obey
//   the step rules and cost what they say, and the optimal cost is never above the
//   depth-first one;
// - "Compute" runs with the discrete and the B-spline path, and the linear blend runs;
//   every result written must read back with the frames and joints it was written with.
// Refusals with a message (TMessageError: too short, no path, different joint counts) are
// normal outcomes; any other exception, a broken invariant (a trap), a crash or a
// sanitizer report is a bug.

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "blending/LinearBlend.h"
#include "blending/RegistrationBlend.h"
#include "blending/ResultMotion.h"
#include "comparison/MotionBlending.h"
#include "motion/Errors.h"
#include "motion/Pose.h"
#include "motion/Skeleton.h"

namespace motionblend {
namespace {

// Stops the run as a crash that libFuzzer reports with the input that caused it.
void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "pipeline invariant broken: %s\n", what);
  __builtin_trap();
}

// Shows nothing and keeps no time.
class TSilentUi : public TUiServices {
 public:
  void ShowMessage(const std::string&) override {}
  void ShowProgress(const std::string&) override {}
  double Now() override { return 0; }
  std::string FormatTime(double) override { return "0:00:00"; }
};

// One folder for the whole fuzzing process; every run overwrites its files.
const std::filesystem::path& WorkFolder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("motionblend-pipeline-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

std::string WorkFile(const std::string& name) { return (WorkFolder() / name).string(); }

constexpr const char* RotationOrders[] = {
    "Zrotation Xrotation Yrotation", "Xrotation Yrotation Zrotation",
    "Yrotation Zrotation Xrotation", "Zrotation Yrotation Xrotation",
    "Xrotation Zrotation Yrotation", "Yrotation Xrotation Zrotation"};

// A smooth curve of one channel: base + amplitude * sin(speed * frame + phase).
struct TCurve {
  double Base, Amplitude, Speed, Phase;
};

std::vector<TCurve> Curves(FuzzedDataProvider& input, int channels) {
  std::vector<TCurve> curves(channels);
  for (TCurve& curve : curves) {
    curve.Base = input.ConsumeIntegralInRange(-90, 90);
    curve.Amplitude = input.ConsumeIntegralInRange(0, 60);
    curve.Speed = input.ConsumeIntegralInRange(0, 40) / 100.0;
    curve.Phase = input.ConsumeIntegralInRange(0, 62) / 10.0;
  }
  return curves;
}

// The BVH text of a chain of `joints` joints with channel orders and offsets from the
// input, and frames that follow `curves` (one per channel) at `pace` with noise from the
// input, so that grids have both valleys and ties.
std::string MotionText(FuzzedDataProvider& input, int joints, int frames,
                       const std::vector<TCurve>& curves, double pace) {
  std::ostringstream text;
  text << "HIERARCHY\n";
  for (int j = 0; j < joints; ++j) {
    const std::string indent(2 * j, ' ');
    text << indent << (j == 0 ? "ROOT Hips" : "JOINT J" + std::to_string(j)) << "\n"
         << indent << "{\n"
         << indent << "  OFFSET " << input.ConsumeIntegralInRange(-5, 5) << " "
         << (j == 0 ? 0 : input.ConsumeIntegralInRange(1, 10)) << " "
         << input.ConsumeIntegralInRange(-5, 5) << "\n"
         << indent << "  CHANNELS " << (j == 0 ? "6 Xposition Yposition Zposition " : "3 ")
         << RotationOrders[input.ConsumeIntegralInRange(0, 5)] << "\n";
  }
  const std::string indent(2 * joints, ' ');
  text << indent << "End Site\n"
       << indent << "{\n"
       << indent << "  OFFSET 0 5 0\n"
       << indent << "}\n";
  for (int j = joints - 1; j >= 0; --j) text << std::string(2 * j, ' ') << "}\n";
  text << "MOTION\nFrames: " << frames << "\nFrame Time: 0.033333\n";

  const int channels = 3 + 3 * joints;
  char number[32];
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      const TCurve& curve = curves[c % curves.size()];
      const double noise = input.ConsumeIntegralInRange(-20, 20) / 10.0;
      std::snprintf(
          number, sizeof number, "%.3f",
          curve.Base + curve.Amplitude * std::sin(curve.Speed * pace * f + curve.Phase) + noise);
      text << (c == 0 ? "" : " ") << number;
    }
    text << "\n";
  }
  return text.str();
}

// The loaded and recorded motion, or null when the reader refuses the text.
std::unique_ptr<TSkeleton> LoadMotion(const std::string& text, const std::string& fileName,
                                      bool second) {
  std::FILE* file = std::fopen(fileName.c_str(), "wb");
  Require(file != nullptr, "the work folder is writable");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  std::unique_ptr<TSkeleton> motion;
  try {
    motion = TSkeleton::CreateFromFile(fileName);
  } catch (const TMessageError&) {
    return nullptr;
  }
  RecordFramePositions(*motion, second);
  return motion;
}

// Both grid builders on the same motions must leave the same grid, log and picture.
// Returns false when the motions are refused (too short, different joint counts).
bool CheckGrids(const TSkeleton& first, const TSkeleton& second, TBlending& fast, double& fastMax) {
  TBlending reference;
  TAlignmentState fastAlignment, referenceAlignment;
  double referenceMax = 0;
  try {
    fastMax = fast.ComputeDistanceGrid(first, second, fastAlignment);
  } catch (const TMessageError& error) {
    bool refusedToo = false;
    try {
      reference.ComputeDistanceGridReference(first, second, referenceAlignment);
    } catch (const TMessageError& referenceError) {
      refusedToo = std::string(error.what()) == referenceError.what();
    }
    Require(refusedToo, "both grids refuse the same motions with the same message");
    return false;
  }
  referenceMax = reference.ComputeDistanceGridReference(first, second, referenceAlignment);
  Require(fastMax == referenceMax, "both grids have the same largest value");
  Require(fast.Grid.Rows == reference.Grid.Rows && fast.Grid.Cols == reference.Grid.Cols,
          "both grids have the same size");
  Require(fast.Grid.Values == reference.Grid.Values, "both grids agree cell for cell");
  Require(fastAlignment.AlignTheta == referenceAlignment.AlignTheta &&
              fastAlignment.AlignX0 == referenceAlignment.AlignX0 &&
              fastAlignment.AlignZ0 == referenceAlignment.AlignZ0,
          "both grids leave the last cell's alignment");
  std::ostringstream fastLog, referenceLog;
  fast.WriteGridLog(&fastLog);
  reference.WriteGridLog(&referenceLog);
  Require(fastLog.str() == referenceLog.str(), "both grids log the same text");
  TRgbImage fastImage, referenceImage;
  fast.PaintGrid(fastMax, fastImage);
  reference.PaintGrid(referenceMax, referenceImage);
  Require(fastImage.Pixels == referenceImage.Pixels, "both grids paint the same picture");
  return true;
}

// Walks `path` from the start cell under the step rules and returns its cost; traps on any
// step the rules forbid.
int64_t CheckedPathCost(const TBlending& engine, const std::string& path) {
  Require(!path.empty() && path[0] == 'z', "a path starts with z");
  const TIntGrid& grid = engine.Grid;
  const int lastRow = std::min<int>(engine.LastRow, grid.Rows - 1);
  const int lastCol = std::min<int>(engine.LastCol, grid.Cols - 1);
  int r = engine.StartRow, c = engine.StartCol;
  int colSteps = 2, rowSteps = 2;
  int64_t cost = 0;
  for (size_t i = 1; i < path.size(); ++i) {
    Require(r < lastRow && c < lastCol, "a path goes on only from inner cells");
    Require(grid[r][c] < engine.Threshold, "a path enters no blocked cell");
    cost += grid[r][c];
    const int32_t diagonal = grid[r + 1][c + 1];
    switch (path[i]) {
      case 'd':
        Require(colSteps > 0 && grid[r][c + 1] <= diagonal, "a d step is allowed");
        --colSteps;
        rowSteps = 2;
        ++c;
        break;
      case 'r':
        Require(rowSteps > 0 && grid[r + 1][c] <= diagonal, "an r step is allowed");
        --rowSteps;
        colSteps = 2;
        ++r;
        break;
      case 's':
        colSteps = rowSteps = 2;
        ++r;
        ++c;
        break;
      default:
        Require(false, "a path has only the letters d, r and s after z");
    }
  }
  Require(r >= lastRow || c >= lastCol, "a path ends on the last row or column");
  Require(grid[r][c] < engine.Threshold, "a path's final cell is open");
  return cost;
}

// Both searches from the start cell of "Compute".
void CheckSearches(TBlending& engine, const TSkeleton& first, const TSkeleton& second,
                   double maxValue, int areaPercent) {
  engine.SetThreshold(maxValue, std::to_string(areaPercent));
  engine.PrepareCells();
  if (!engine.ChooseStartCell(first.FrameCount, second.FrameCount)) return;
  const int firstFrames = static_cast<int>(first.Animation->Frames.size());
  const int secondFrames = static_cast<int>(second.Animation->Frames.size());
  engine.StartSearch(firstFrames, secondFrames);
  engine.SearchPath(engine.StartRow, engine.StartCol, 'z', 2, 2, 0, {});
  const TCell depthFirst = *engine.EndCell;
  engine.StartSearch(firstFrames, secondFrames);
  engine.SearchOptimalPath();
  const TCell optimal = *engine.EndCell;
  if (depthFirst.Cost != UnreachedCost) {
    Require(CheckedPathCost(engine, depthFirst.Path) == depthFirst.Cost,
            "the depth-first path costs what it says");
    Require(optimal.Cost <= depthFirst.Cost, "the optimal cost is never above the depth-first");
  }
  if (optimal.Cost != UnreachedCost) {
    Require(CheckedPathCost(engine, optimal.Path) == optimal.Cost,
            "the optimal path costs what it says");
    if (optimal.Cost == depthFirst.Cost) {
      Require(optimal.Path.size() <= depthFirst.Path.size(),
              "among equally cheap paths the optimal has the fewest letters");
    }
  } else {
    Require(optimal.Path.empty(), "no optimal path leaves no letters");
  }
}

// A result file must read back with the frames and joints it was written with.
void CheckWrittenResult(const std::string& fileName, const TSkeleton& written) {
  const auto readBack = TSkeleton::CreateFromFile(fileName);
  Require(readBack->FrameCount == written.FrameCount, "a written result keeps its frames");
  Require(readBack->JointCount == written.JointCount, "a written result keeps its joints");
  Require(readBack->SaveToText() == written.SaveToText(), "a written result reads back as written");
}

// "Compute" with the given path type; a refusal with a message writes no result.
void CheckCompute(const TSkeleton& first, const TSkeleton& second, bool bspline,
                  FuzzedDataProvider& input) {
  TSilentUi ui;
  TBlending blending;
  TAlignmentState alignment;
  TRgbImage image;
  TBlendSettings settings;
  settings.PathIsBSpline = bspline;
  settings.BlendWeight = input.ConsumeIntegralInRange(0, 10) / 10.0;
  settings.TranslationMode = input.ConsumeBool();
  settings.TranslationReversed = input.ConsumeBool();
  settings.TranslationDirect = input.ConsumeBool();
  TComputeInputs inputs;
  inputs.First = &first;
  inputs.Second = &second;
  inputs.FirstFileName = WorkFile("first.bvh");
  inputs.AreaThresholdText = std::to_string(input.ConsumeIntegralInRange(0, 100));
  inputs.FramesCountText = std::to_string(input.ConsumeIntegralInRange(0, 300));
  inputs.GridImageFile = WorkFile("grid.bmp");
  inputs.ResultFile = WorkFile("RC_Result.bvh");
  inputs.Search = input.ConsumeBool() ? TSearchKind::Optimal : TSearchKind::DepthFirst;
  std::filesystem::remove(inputs.ResultFile);
  std::unique_ptr<TSkeleton> result;
  try {
    ComputeRegistrationBlend(inputs, blending, alignment, image, settings, ui, result);
  } catch (const TMessageError&) {
    Require(!std::filesystem::exists(inputs.ResultFile), "a refused Compute writes no result");
    return;
  }
  Require(result != nullptr, "a completed Compute has a result");
  CheckWrittenResult(inputs.ResultFile, *result);
}

void CheckLinearBlend(const TSkeleton& first, const TSkeleton& second, FuzzedDataProvider& input) {
  TBlendSettings settings;
  settings.BlendWeight = input.ConsumeIntegralInRange(0, 10) / 10.0;
  settings.TranslationMode = input.ConsumeBool();
  const int slotA = LinearBlendSlotA(first, second);
  const TResultOutput output{
      WorkFile(slotA == 0 ? "first.bvh" : "second.bvh"), WorkFile("LI_Result.bvh"), {}};
  std::unique_ptr<TSkeleton> result;
  try {
    LinearBlend(first, second, settings, output, result);
  } catch (const TMessageError&) {
    return;
  }
  Require(result != nullptr, "a completed linear blend has a result");
  result->SaveToFile(output.ResultFile);
  CheckWrittenResult(output.ResultFile, *result);
}

}  // namespace
}  // namespace motionblend

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace motionblend;
  FuzzedDataProvider input(data, size);
  const int joints = input.ConsumeIntegralInRange(1, 4);
  // Now and then a different joint count, which every stage must refuse.
  const int secondJoints =
      input.ConsumeIntegralInRange(0, 15) == 0 ? input.ConsumeIntegralInRange(1, 4) : joints;
  const int firstFrames = input.ConsumeIntegralInRange(2, 60);
  const int secondFrames = input.ConsumeIntegralInRange(2, 60);
  const int areaPercent = input.ConsumeIntegralInRange(0, 100);
  // Mostly the second motion follows the first one's curves at another pace (a blendable
  // pair); otherwise curves of its own.
  const std::vector<TCurve> firstCurves = Curves(input, 3 + 3 * joints);
  const bool related = input.ConsumeIntegralInRange(0, 3) != 0;
  const std::vector<TCurve> secondCurves =
      related ? firstCurves : Curves(input, 3 + 3 * secondJoints);
  const double pace = related ? input.ConsumeIntegralInRange(5, 20) / 10.0 : 1.0;
  const std::string firstText = MotionText(input, joints, firstFrames, firstCurves, 1.0);
  const std::string secondText = MotionText(input, secondJoints, secondFrames, secondCurves, pace);

  const auto first = LoadMotion(firstText, WorkFile("first.bvh"), false);
  const auto second = LoadMotion(secondText, WorkFile("second.bvh"), true);
  if (!first || !second) return 0;

  TBlending engine;
  double maxValue = 0;
  if (CheckGrids(*first, *second, engine, maxValue)) {
    CheckSearches(engine, *first, *second, maxValue, areaPercent);
  }
  CheckCompute(*first, *second, false, input);
  CheckCompute(*first, *second, true, input);
  CheckLinearBlend(*first, *second, input);
  return 0;
}
