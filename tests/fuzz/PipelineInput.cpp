// One input of the pipeline fuzzer. The input bytes describe two small motions (joint
// count, channel orders the reader takes, offsets, 2 to 60 frames of smooth values with
// noise) and the options of one run; the motions are written as BVH text and read by the
// reader, as a user's files would be. Then:
// - the fast and the per-cell distance grids must agree cell for cell, with the same
//   largest value, log text and picture;
// - both searches run from the start cell of "Compute": every path they report must obey
//   the step rules and cost what they say, and the optimal cost is never above the
//   depth-first one;
// - "Compute" runs with the discrete and the B-spline path, and the linear blend runs;
//   every result written must read back with the frames and joints it was written with,
//   and must hold the frames the rules imply: one per first-motion step of the discrete
//   path (each step takes the first motion's next frame), frames count + 1 for the
//   B-spline path, one per frame of the shorter motion for the linear blend;
// - a blend with weight 0 gives back the first operand's frames its pairs name, one with
//   weight 1 the second operand's (angles up to whole turns), where the pair is made from
//   a frame of the motion itself rather than a merged or in-between frame.
// Refusals with a message (TMessageError: too short, no path, different joint counts) are
// normal outcomes; any other exception, a broken invariant (a trap), a crash or a
// sanitizer report is a bug.

#include "PipelineInput.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "blending/FootLock.h"
#include "blending/LinearBlend.h"
#include "blending/RegistrationBlend.h"
#include "blending/ResultMotion.h"
#include "comparison/MotionBlending.h"
#include "motion/Errors.h"
#include "motion/MotionQuality.h"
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

// The two rotation orders the reader takes (the import converts the other four, and has a
// fuzzer of its own).
constexpr const char* RotationOrders[] = {"Zrotation Xrotation Yrotation",
                                          "Zrotation Yrotation Xrotation"};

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
         << RotationOrders[input.ConsumeBool() ? 1 : 0] << "\n";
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

// The files of one run, all in the caller's folder.
struct TWorkFiles {
  std::filesystem::path Folder;
  std::string File(const std::string& name) const { return (Folder / name).string(); }
};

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

// Both searches from the start cell of "Compute". Returns false when no start cell exists.
bool CheckSearches(TBlending& engine, const TSkeleton& first, const TSkeleton& second,
                   double maxValue, int areaPercent) {
  engine.SetThreshold(maxValue, std::to_string(areaPercent));
  engine.PrepareCells();
  if (!engine.ChooseStartCell(first.FrameCount, second.FrameCount)) return false;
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
  return true;
}

// A result file must read back with the frames and joints it was written with.
void CheckWrittenResult(const std::string& fileName, const TSkeleton& written) {
  const auto readBack = TSkeleton::CreateFromFile(fileName);
  Require(readBack->FrameCount == written.FrameCount, "a written result keeps its frames");
  Require(readBack->JointCount == written.JointCount, "a written result keeps its joints");
  Require(readBack->SaveToText() == written.SaveToText(), "a written result reads back as written");
}

// The result holds `frames` frames, each with its pair of source frames.
void CheckResultFrames(const TSkeleton& result, size_t frames, const char* what) {
  Require(result.Animation != nullptr, "a result has an animation");
  Require(result.FrameCount == frames && result.Animation->Frames.size() == frames, what);
  Require(result.Animation->SourceFrames.size() == frames, "every result frame has its sources");
}

// Frame `index` of `motion` is `frame`, value for value; rotation angles may differ by
// whole turns (a blend moves the second operand's angles to within half a turn of the
// first's).
bool SameFrame(const TFrame& frame, const TSkeleton& motion, int index) {
  if (index < 0 || index >= static_cast<int>(motion.Animation->Frames.size())) return false;
  const std::vector<double>& source = motion.Animation->Frames[index].Values;
  const std::vector<uint8_t> rotations = motion.RotationChannels();
  if (frame.Values.size() != source.size()) return false;
  for (size_t i = 0; i < source.size(); ++i) {
    double difference = frame.Values[i] - source[i];
    if (i < rotations.size() && rotations[i] != 0) {
      difference -= 360 * std::round(difference / 360);
    }
    if (!(std::abs(difference) <= 1e-9 * (1 + std::abs(source[i])))) return false;
  }
  return true;
}

// Result frame k of "Compute" with the discrete path against the path's letters (before
// the warp rewrites them): every "d" and "s" after the start but the last letter makes one
// frame, and each takes the first motion's next frame. With weight 0 every frame is the
// first motion's frame its pair names. With weight 1 a frame made by an "s" step is the
// second motion's frame its pair names, unless a run of "r" steps led to the row it enters
// (the warp merges that run into one frame there).
bool CheckDiscreteResult(const TSkeleton& result, const TComputeSummary& summary,
                         const TBlending& blending, const TSkeleton& first, const TSkeleton& second,
                         const TBlendSettings& settings) {
  const std::string& path = summary.Path;
  size_t frames = 0;
  for (size_t k = 1; k + 1 < path.size(); ++k) frames += path[k] == 'd' || path[k] == 's';
  CheckResultFrames(result, frames, "the discrete path makes one frame per first-motion step");
  const auto& sources = result.Animation->SourceFrames;
  for (size_t k = 0; k < frames; ++k) {
    Require(sources[k][0] == blending.StartCol + 1 + static_cast<int>(k),
            "each discrete result frame takes the first motion's next frame");
    Require(sources[k][1] >= blending.StartRow && sources[k][1] < second.FrameCount,
            "a discrete result frame's second frame lies on the path's rows");
  }
  // The path root equals a source at weight 0 or 1 only to rounding, so exactness is checked on
  // the stored root.
  const bool fixedWeight = !settings.TranslationMode && settings.Root == TRootMode::Stored;
  if (!fixedWeight || (settings.BlendWeight != 0 && settings.BlendWeight != 1)) return false;
  char lastRowOrBothStep = 'z';
  size_t k = 0;
  for (size_t j = 1; j + 1 < path.size(); ++j) {
    const char letter = path[j];
    if (letter == 'd' || letter == 's') {
      const TFrame& frame = result.Animation->Frames[k];
      if (settings.BlendWeight == 0) {
        Require(SameFrame(frame, first, sources[k][0]),
                "with weight 0 a result frame is the first motion's frame it names");
      } else if (letter == 's' && lastRowOrBothStep != 'r') {
        Require(SameFrame(frame, second, sources[k][1]),
                "with weight 1 a diagonal step gives the second motion's frame it names");
      }
      ++k;
    }
    if (letter != 'd') lastRowOrBothStep = letter;
  }
  return true;
}

// "Compute" with the given path type; a refusal with a message writes no result. Returns
// whether a result was checked.
bool CheckCompute(const TSkeleton& first, const TSkeleton& second, bool bspline,
                  FuzzedDataProvider& input, const TWorkFiles& files, TPipelineStages& stages) {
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
  settings.Root = static_cast<TRootMode>(input.ConsumeIntegralInRange(0, 2));
  const int framesCount = input.ConsumeIntegralInRange(0, 300);
  TComputeInputs inputs;
  inputs.First = &first;
  inputs.Second = &second;
  inputs.FirstFileName = files.File("first.bvh");
  inputs.AreaThresholdText = std::to_string(input.ConsumeIntegralInRange(0, 100));
  inputs.FramesCountText = std::to_string(framesCount);
  inputs.GridImageFile = files.File("grid.bmp");
  inputs.ResultFile = files.File("RC_Result.bvh");
  inputs.Search = input.ConsumeBool() ? TSearchKind::Optimal : TSearchKind::DepthFirst;
  std::filesystem::remove(inputs.ResultFile);
  std::unique_ptr<TSkeleton> result;
  const TBlendSettings chosen = settings;
  TComputeSummary summary;
  try {
    summary = ComputeRegistrationBlend(inputs, blending, alignment, image, settings, ui, result);
  } catch (const TMessageError&) {
    Require(!std::filesystem::exists(inputs.ResultFile), "a refused Compute writes no result");
    return false;
  }
  Require(result != nullptr, "a completed Compute has a result");
  CheckWrittenResult(inputs.ResultFile, *result);
  Require(summary.ResultFrames == result->FrameCount, "the summary counts the result's frames");
  if (bspline) {
    CheckResultFrames(*result, static_cast<size_t>(framesCount) + 1,
                      "the B-spline path makes frames count + 1 frames");
    for (const auto& pair : result->Animation->SourceFrames) {
      Require(
          pair[0] >= 0 && pair[0] < first.FrameCount && pair[1] >= 0 && pair[1] < second.FrameCount,
          "a B-spline result frame's sources are frames of the motions");
    }
  } else if (CheckDiscreteResult(*result, summary, blending, first, second, chosen)) {
    stages.SourceFramesChecked = true;
  }
  return true;
}

// The linear blend: one frame per frame of the shorter motion A, frame k made from frame k
// of each; weight 0 gives A's frames back, weight 1 B's.
bool CheckLinearBlend(const TSkeleton& first, const TSkeleton& second, FuzzedDataProvider& input,
                      const TWorkFiles& files, TPipelineStages& stages) {
  TBlendSettings settings;
  settings.BlendWeight = input.ConsumeIntegralInRange(0, 10) / 10.0;
  settings.TranslationMode = input.ConsumeBool();
  settings.Root = static_cast<TRootMode>(input.ConsumeIntegralInRange(0, 2));
  const int slotA = LinearBlendSlotA(first, second);
  const TResultOutput output{
      files.File(slotA == 0 ? "first.bvh" : "second.bvh"), files.File("LI_Result.bvh"), {}};
  std::unique_ptr<TSkeleton> result;
  try {
    LinearBlend(first, second, settings, output, result);
  } catch (const TMessageError&) {
    return false;
  }
  Require(result != nullptr, "a completed linear blend has a result");
  result->SaveToFile(output.ResultFile);
  CheckWrittenResult(output.ResultFile, *result);
  const TSkeleton& a = slotA == 0 ? first : second;
  const TSkeleton& b = slotA == 0 ? second : first;
  const size_t frames = std::min(first.FrameCount, second.FrameCount);
  CheckResultFrames(*result, frames, "the linear blend has the shorter motion's frames");
  for (size_t k = 0; k < frames; ++k) {
    const auto& pair = result->Animation->SourceFrames[k];
    Require(pair[0] == static_cast<int>(k) && pair[1] == static_cast<int>(k),
            "linear result frame k is made from frame k of each motion");
  }
  // The path root equals a source at weight 0 or 1 only to rounding, so exactness is checked on
  // the stored root.
  const bool fixedWeight = !settings.TranslationMode && settings.Root == TRootMode::Stored;
  if (!fixedWeight || (settings.BlendWeight != 0 && settings.BlendWeight != 1)) return true;
  const TSkeleton& source = settings.BlendWeight == 0 ? a : b;
  for (size_t k = 0; k < frames; ++k) {
    Require(SameFrame(result->Animation->Frames[k], source, static_cast<int>(k)),
            "a linear blend with weight 0 or 1 gives back one motion's frames");
  }
  stages.SourceFramesChecked = true;
  return true;
}

// The linear blend with the foot cleanup and with rotations blended as rotations, as the
// input's last choice asks: the result keeps the plain blend's frames count and reads back;
// the cleanup inside the blend is the cleanup of the plain blend afterwards, and leaves every
// frame it does not report as the plain blend made it; with weight 0 and no cleanup the
// slerped result poses as the shorter motion does. Returns whether an option ran.
bool CheckBlendOptions(const TSkeleton& first, const TSkeleton& second, FuzzedDataProvider& input,
                       const TWorkFiles& files) {
  const int choice = input.ConsumeIntegralInRange(0, 3);
  if (choice == 0) return false;
  TBlendSettings plainSettings;
  plainSettings.BlendWeight = input.ConsumeIntegralInRange(0, 10) / 10.0;
  plainSettings.SlerpRotations = (choice & 2) != 0;
  TBlendSettings settings = plainSettings;
  settings.LockFeet = (choice & 1) != 0;
  const int slotA = LinearBlendSlotA(first, second);
  const TResultOutput output{
      files.File(slotA == 0 ? "first.bvh" : "second.bvh"), files.File("LI_Result.bvh"), {}};
  std::unique_ptr<TSkeleton> plain, result;
  try {
    LinearBlend(first, second, plainSettings, output, plain);
    LinearBlend(first, second, settings, output, result);
  } catch (const TMessageError&) {
    return false;
  }
  Require(result != nullptr && plain != nullptr, "a completed linear blend has a result");
  CheckResultFrames(*result, plain->Animation->Frames.size(),
                    "the options keep the blend's frames count");
  result->SaveToFile(output.ResultFile);
  CheckWrittenResult(output.ResultFile, *result);
  if (settings.LockFeet) {
    const auto cleaned = CopyMotion(*plain);
    const TFootLockReport report = LockFeet(*cleaned, first, second);
    Require(cleaned->SaveToText() == result->SaveToText(),
            "the cleanup inside the blend is the cleanup of the blend");
    for (size_t k = 0; k < report.ChangedFrames.size(); ++k) {
      if (report.ChangedFrames[k]) continue;
      Require(result->Animation->Frames[k].Values == plain->Animation->Frames[k].Values,
              "the cleanup leaves the frames it does not report alone");
    }
  } else if (settings.SlerpRotations && settings.BlendWeight == 0) {
    const TSkeleton& a = slotA == 0 ? first : second;
    const auto shorter = CopyMotion(a);
    const TMotionPositions expected = EvaluateMotionPositions(*shorter);
    const TMotionPositions actual = EvaluateMotionPositions(*result);
    for (size_t k = 0; k < actual.Positions.size(); ++k) {
      for (size_t n = 0; n < actual.Positions[k].size(); ++n) {
        const Eigen::Vector3d difference = actual.Positions[k][n] - expected.Positions[k][n];
        Require(difference.norm() <= 1e-6 * (1 + expected.Positions[k][n].norm()),
                "slerp with weight 0 poses as the shorter motion");
      }
    }
  }
  return true;
}

}  // namespace

TPipelineStages RunPipelineInput(const uint8_t* data, size_t size,
                                 const std::filesystem::path& folder) {
  TPipelineStages stages;
  const TWorkFiles files{folder};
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

  const auto first = LoadMotion(firstText, files.File("first.bvh"), false);
  const auto second = LoadMotion(secondText, files.File("second.bvh"), true);
  if (!first || !second) return stages;
  stages.MotionsRead = true;

  TBlending engine;
  double maxValue = 0;
  if (CheckGrids(*first, *second, engine, maxValue)) {
    stages.GridsCompared = true;
    stages.SearchesChecked = CheckSearches(engine, *first, *second, maxValue, areaPercent);
  }
  stages.DiscreteChecked = CheckCompute(*first, *second, false, input, files, stages);
  stages.BSplineChecked = CheckCompute(*first, *second, true, input, files, stages);
  stages.LinearChecked = CheckLinearBlend(*first, *second, input, files, stages);
  // Last, so that the choices above stay what the committed seeds make them.
  stages.OptionsChecked = CheckBlendOptions(*first, *second, input, files);
  return stages;
}

}  // namespace motionblend
