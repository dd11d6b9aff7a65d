#include "cli/CommandLine.h"

#include <malloc.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "blending/BSplineTimewarp.h"
#include "blending/LinearBlend.h"
#include "blending/RegistrationBlend.h"
#include "blending/ResultMotion.h"
#include "cli/ConsoleUi.h"
#include "cli/ExportCommand.h"
#include "cli/Json.h"
#include "cli/LibraryCommands.h"
#include "comparison/MotionBlending.h"
#include "formats/SceneImport.h"
#include "motion/BvhImport.h"
#include "motion/FileBVH.h"
#include "motion/MotionQuality.h"
#include "motion/OutputFile.h"
#include "motion/OutputNames.h"

namespace motionblend {

namespace {

namespace fs = std::filesystem;

// Json changes how failures are reported too: RunInfo then adds an error object to the array
// besides the message on standard error.
struct TInfoOptions {
  std::vector<std::string> Files;
  bool Json = false;
};

struct TQualityOptions {
  std::vector<std::string> Files;
  bool Json = false;
};

struct TResaveOptions {
  std::string Input;
  std::string Output;
};

struct TImportCommandOptions {
  std::string Input;
  std::string Output;
  std::string Scale = "1";
  std::string Up = "y";
  // The animation of an FBX or glTF file to read; empty for the first.
  std::string Take;
};

// Options shared by "rc" and "li".
struct TBlendOptions {
  std::string First;
  std::string Second;
  std::string Threshold = "35";
  std::string Path = "discrete";
  std::string Search = "optimal";
  std::string Frames = "200";
  std::string Weight = "50";
  bool Ramp = false;
  std::string OutDir = ".";
  bool Json = false;
  bool Png = false;
  bool NoGridFiles = false;  // rc: neither subor.txt nor grid.bmp
  // --align: the older name of --root first.
  bool Align = false;
  std::string Root = "path";
  std::string Feet = "lock";
  std::string Rotations = "slerp";
  // --format and --gltf-scale: the result as glTF too.
  TResultFormatOptions Result;
};

// With context "walk.bvh:12" the line reads "motionblend: walk.bvh:12: MESSAGE"; an empty context
// drops its colon as well, for errors that belong to no single file.
void PrintError(const std::string& context, const std::string& message) {
  if (context.empty()) {
    std::fprintf(stderr, "motionblend: %s\n", message.c_str());
  } else {
    std::fprintf(stderr, "motionblend: %s: %s\n", context.c_str(), message.c_str());
  }
}

// Where a message about file belongs: "FILE:LINE" for a reader's error that names its line,
// otherwise the file name alone.
std::string FileContext(const std::string& file, const std::exception& error) {
  const auto* readError = dynamic_cast<const TBvhReadError*>(&error);
  if (readError == nullptr || readError->Line <= 0) return file;
  return file + ":" + std::to_string(readError->Line);
}

// The message of any error that reaches the command line: the system's own message, and
// for an allocation failure a plain statement instead of "std::bad_alloc".
// A thread the system cannot start for want of memory (its stack) counts as one.
std::string ErrorText(const std::exception& error) {
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  const bool noThread =
      system != nullptr && (system->code() == std::errc::resource_unavailable_try_again ||
                            system->code() == std::errc::not_enough_memory);
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr || noThread) {
    return "Out of memory: the system refused the memory this run needs";
  }
  return error.what();
}

// ---- hints ------------------------------------------------------------------------------

// After the reader's message for a file it refused: suggests "import" when the tolerant
// reader reads the file.
void PrintImportHint(const std::string& file) {
  if (CanImportBvhFile(file)) {
    std::fprintf(stderr, "hint: 'motionblend import %s OUT' converts this file\n", file.c_str());
  }
}

// A refused load of one of the two motions of a blend, naming the file for the hint.
class TLoadError : public TMessageError {
 public:
  TLoadError(const std::string& file, const std::string& context, const std::string& message)
      : TMessageError(context.empty() ? message : context + ": " + message), File(file) {}
  std::string File;
};

// Prints nothing unless the error came from LoadPair: a bad option value or a refused blend is
// also a TMessageError, but converting a file would not cure it.
void PrintImportHint(const TMessageError& error) {
  if (const auto* load = dynamic_cast<const TLoadError*>(&error)) PrintImportHint(load->File);
}

// Figures shorter than this (in the file's length unit) look like lengths in metres; a person
// in centimetres stands 100 to 200 tall.
constexpr double SmallFigureHeight = 10;
// A root farther out than this (a thousand kilometres in metres) is no capture in metres:
// there the figure's joints are lost in the rounding of its position, and so is its height.
constexpr double FarRootPosition = 1e6;

// The largest magnitude of the root's position values over the motion's frames.
double FarthestRootPosition(const TSkeleton& motion) {
  double farthest = 0;
  if (!motion.Animation || !motion.Root || motion.Root->ChannelCount != 6) return farthest;
  for (const TFrame& frame : motion.Animation->Frames) {
    for (size_t k = 0; k < 3 && k < frame.Values.size(); ++k) {
      farthest = std::max(farthest, std::fabs(frame.Values[k]));
    }
  }
  return farthest;
}

// After the no-path message: a grid of zeros means the distances all rounded to 0, which is
// what motions in metres give; the hint is given only when the figures are that small (a
// grid of zeros from values too large to measure is no matter of units).
void PrintTooSmallHint(const TIntGrid& grid, TSkeleton& first, TSkeleton& second) {
  if (grid.Empty()) return;
  for (const int32_t value : grid.Values) {
    if (value != 0) return;
  }
  for (TSkeleton* motion : {&first, &second}) {
    const double height = MeasureQuality(*motion).FigureHeight;
    if (!(height < SmallFigureHeight) || !(FarthestRootPosition(*motion) < FarRootPosition)) return;
  }
  std::fprintf(stderr,
               "hint: every grid value is 0: the motions look too small (lengths in metres?); "
               "'motionblend import FILE OUT --scale 100' converts them to centimetres\n");
}

// Before a blend of motions whose hierarchies match but whose joint names do not (files of
// one skeleton from different exporters): the joints are paired by place, not by name.
void PrintNamesWarning(const TSkeleton& first, const TSkeleton& second) {
  const std::string warning = DifferentNamesWarning(first, second);
  if (warning.empty()) return;
  std::fprintf(stderr, "motionblend: warning: %s; joints are paired by their place in the file\n",
               warning.c_str());
}

std::string ChannelOrderText(const TSkeleton& skeleton) {
  return skeleton.OrderZYX ? "Zrotation Yrotation Xrotation" : "Zrotation Xrotation Yrotation";
}

// ---- info -----------------------------------------------------------------------------

void AddInfoJson(TJsonWriter& json, const std::string& file, const TSkeleton& skeleton) {
  // The empty key makes this object a nameless element of the array that RunInfo has opened.
  json.BeginObject({});
  json.Field("file", file);
  // Written through the Latin-1 variant, which escapes each byte above 127 on its own, while the
  // file name above goes through the variant that keeps well-formed UTF-8.
  json.Latin1Field("root", skeleton.Root->Name);
  json.Field("joints", static_cast<int>(skeleton.JointCount));
  json.Field("channelOrder", ChannelOrderText(skeleton));
  json.Field("frames", static_cast<int>(skeleton.FrameCount));
  json.Field("frameTime", skeleton.FrameTime);
  // Each frame counts for a full frame time, the first included: 120 frames of 0.025 s give 3 s,
  // not the 2.975 s between the first and the last frame. PrintInfoText uses the same product.
  json.Field("duration", skeleton.FrameCount * skeleton.FrameTime);
  json.EndObject();
}

void PrintInfoText(const std::string& file, const TSkeleton& skeleton) {
  std::printf("%s\n", file.c_str());
  std::printf("  root:          %s\n", skeleton.Root->Name.c_str());
  std::printf("  joints:        %d\n", static_cast<int>(skeleton.JointCount));
  std::printf("  channel order: %s\n", ChannelOrderText(skeleton).c_str());
  std::printf("  frames:        %d\n", static_cast<int>(skeleton.FrameCount));
  std::printf("  frame time:    %s s\n", FloatToStr(skeleton.FrameTime).c_str());
  std::printf("  duration:      %s s\n",
              FloatToStr(skeleton.FrameCount * skeleton.FrameTime).c_str());
}

// Loads each file and hands it to report; a file that fails is reported on standard error
// and, with json, as {"file", "error"} in the array, and makes the status an error. With
// json the array is printed at the end.
int ForEachMotionFile(
    const std::vector<std::string>& files, bool json,
    const std::function<void(TJsonWriter&, const std::string&, TSkeleton&)>& report) {
  int status = ExitSuccess;
  TJsonWriter writer;
  writer.BeginArray();
  for (const std::string& file : files) {
    try {
      const auto skeleton = TSkeleton::CreateFromFile(file);
      report(writer, file, *skeleton);
    } catch (const std::exception& error) {
      PrintError(FileContext(file, error), ErrorText(error));
      PrintImportHint(file);
      if (json) {
        writer.BeginObject({});
        writer.Field("file", file);
        writer.Field("error", ErrorText(error));
        writer.EndObject();
      }
      status = ExitError;
    }
  }
  writer.EndArray();
  if (json) std::printf("%s\n", writer.Text().c_str());
  return status;
}

int RunInfo(const TInfoOptions& options) {
  return ForEachMotionFile(options.Files, options.Json,
                           [&](TJsonWriter& json, const std::string& file, TSkeleton& skeleton) {
                             if (options.Json) {
                               AddInfoJson(json, file, skeleton);
                             } else {
                               PrintInfoText(file, skeleton);
                             }
                           });
}

// ---- quality --------------------------------------------------------------------------

void AddQualityJson(TJsonWriter& json, std::string_view key, const TMotionQuality& quality) {
  json.BeginObject(key);
  json.Field("figureHeight", quality.FigureHeight);
  json.BeginArray("feet");
  for (const std::string& foot : quality.Feet) json.Latin1Field("", foot);
  json.EndArray();
  json.Field("contactShare", quality.ContactShare);
  json.Field("footSkate", quality.FootSkate);
  json.Field("peakSpeed", quality.PeakSpeed);
  json.Field("peakFrame", quality.PeakFrame);
  json.Latin1Field("peakJoint", quality.PeakJoint);
  json.Field("fastSteps", quality.FastSteps);
  json.EndObject();
}

void PrintQualityText(const std::string& file, const TMotionQuality& quality) {
  std::string feet;
  for (const std::string& foot : quality.Feet) feet += (feet.empty() ? "" : ", ") + foot;
  std::printf("%s\n", file.c_str());
  std::printf("  figure height: %s\n", FixedText(quality.FigureHeight, 3).c_str());
  std::printf("  feet:          %s\n", feet.empty() ? "(none found)" : feet.c_str());
  std::printf("  contact:       %s %% of foot steps\n",
              FixedText(100 * quality.ContactShare, 1).c_str());
  std::printf("  foot skate:    %s H/s\n", FixedText(quality.FootSkate, 3).c_str());
  if (quality.PeakFrame >= 0) {
    std::printf("  peak speed:    %s H/s, frame %d to %d, %s\n",
                FixedText(quality.PeakSpeed, 3).c_str(), quality.PeakFrame, quality.PeakFrame + 1,
                quality.PeakJoint.c_str());
  } else {
    std::printf("  peak speed:    %s H/s\n", FixedText(quality.PeakSpeed, 3).c_str());
  }
  std::printf("  fast steps:    %d (faster than %s H/s)\n", quality.FastSteps,
              FixedText(FastStepSpeed, 0).c_str());
}

int RunQuality(const TQualityOptions& options) {
  return ForEachMotionFile(options.Files, options.Json,
                           [&](TJsonWriter& json, const std::string& file, TSkeleton& skeleton) {
                             const TMotionQuality quality = MeasureQuality(skeleton);
                             if (options.Json) {
                               json.BeginObject({});
                               json.Field("file", file);
                               AddQualityJson(json, "quality", quality);
                               json.EndObject();
                             } else {
                               PrintQualityText(file, quality);
                             }
                           });
}

// ---- resave -----------------------------------------------------------------------------

int RunResave(const TResaveOptions& options) {
  std::unique_ptr<TSkeleton> skeleton;
  try {
    skeleton = TSkeleton::CreateFromFile(options.Input);
  } catch (const std::exception& error) {
    PrintError(FileContext(options.Input, error), ErrorText(error));
    PrintImportHint(options.Input);
    return ExitError;
  }
  try {
    skeleton->SaveToFile(options.Output);
  } catch (const std::exception& error) {
    PrintError(options.Output, ErrorText(error));
    return ExitError;
  }
  return ExitSuccess;
}

// ---- import -----------------------------------------------------------------------------

std::string NamesText(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

int RunImport(const TImportCommandOptions& options) {
  TImportOptions import;
  import.ZUp = options.Up == "z";
  try {
    import.Scale = StrToFloat(options.Scale);
  } catch (const TMessageError&) {
    import.Scale = 0;
  }
  if (!(import.Scale > 0) || !std::isfinite(import.Scale)) {
    PrintError("", "--scale must be a positive number, not '" + options.Scale + "'");
    return ExitError;
  }
  TImportReport report;
  TSceneImportReport sceneReport;
  std::string text;
  try {
    if (IsSceneFileName(options.Input)) {
      TSceneImportOptions scene;
      scene.Take = options.Take;
      scene.Import = import;
      text = ImportSceneFile(options.Input, scene, &report, &sceneReport);
    } else {
      text = ImportBvhFile(options.Input, import, &report);
    }
  } catch (const TMessageError& error) {
    PrintError(options.Input, error.what());
    return ExitError;
  }
  try {
    SaveFileAtomically(options.Output, text);
  } catch (const TMessageError& error) {
    PrintError(options.Output, error.what());
    return ExitError;
  }
  std::printf("%s -> %s\n", options.Input.c_str(), options.Output.c_str());
  if (!sceneReport.Takes.empty()) {
    const std::string take = sceneReport.Take.empty() ? "(unnamed)" : "'" + sceneReport.Take + "'";
    std::printf("  take:          %s (%zu in the file)\n", take.c_str(), sceneReport.Takes.size());
  }
  std::printf("  joints:        %d, root order %s\n", report.JointCount, report.RootOrder.c_str());
  std::printf("  frames:        %d, frame time %s s\n", report.FrameCount,
              FloatToStr(report.FrameTime).c_str());
  if (!report.ConvertedJoints.empty()) {
    std::printf("  to Z Y X:      %s\n", NamesText(report.ConvertedJoints).c_str());
  }
  if (!report.PositionJoints.empty()) {
    std::printf("  six channels:  %s\n", NamesText(report.PositionJoints).c_str());
  }
  if (report.RootPositionsAdded) {
    std::printf("  root:          no position channels; its OFFSET became its position\n");
  }
  if (!report.EndSitesAdded.empty()) {
    std::printf("  end site added: %s\n", NamesText(report.EndSitesAdded).c_str());
  }
  if (!report.EndSitesDropped.empty()) {
    std::printf("  end site dropped: %s\n", NamesText(report.EndSitesDropped).c_str());
  }
  return ExitSuccess;
}

// ---- rc and li ------------------------------------------------------------------------

// Validates an integer option the way the window converts its fields, with a range.
int32_t IntegerOption(const std::string& name, const std::string& text, int32_t low, int32_t high) {
  // The range test sees a number only: text that is no integer is left to StrToInt to refuse. Both
  // bounds are allowed values.
  const int32_t value = StrToInt(text);
  if (value < low || value > high) {
    throw TMessageError("--" + name + " must lie between " + std::to_string(low) + " and " +
                        std::to_string(high) + ", not " + std::to_string(value));
  }
  return value;
}

const char* RootName(TRootMode root) {
  switch (root) {
    case TRootMode::Stored:
      return "stored";
    case TRootMode::First:
      return "first";
    case TRootMode::Path:
      break;
  }
  return "path";
}

TBlendSettings SettingsFrom(const TBlendOptions& options) {
  TBlendSettings settings;
  const int32_t percent = IntegerOption("weight", options.Weight, 0, 100);
  // The percentage is the first motion's share; the nearest double to the decimal fraction.
  settings.BlendWeight = (100 - percent) / 100.0;
  if (options.Ramp) {
    settings.TranslationMode = true;
    settings.TranslationReversed = true;
    settings.TranslationDirect = false;
  }
  settings.PathIsBSpline = options.Path == "bspline";
  settings.Root = options.Root == "stored" ? TRootMode::Stored
                  : options.Root == "first" ? TRootMode::First
                                            : TRootMode::Path;
  settings.LockFeet = options.Feet == "lock";
  settings.SlerpRotations = options.Rotations == "slerp";
  return settings;
}

// Succeeds quietly when the folder already exists, and creates missing parents too. Otherwise it
// throws a TMessageError with the absolute path, so that a relative name shows where it was looked
// for.
void MakeOutputFolder(const std::string& folder) {
  std::error_code error;
  if (folder.empty()) {
    // No folder has an empty name (mkdir "" fails the same way).
    error = std::make_error_code(std::errc::no_such_file_or_directory);
  } else {
    fs::create_directories(folder, error);
  }
  // The second test covers a path that exists but is no folder in case create_directories set no
  // error for it; the reason is then the system's text for ENOTDIR.
  if (error || !fs::is_directory(folder)) {
    const std::string reason = error ? error.message() : std::strerror(ENOTDIR);
    std::error_code ignored;
    const fs::path full = folder.empty() ? fs::path() : fs::absolute(folder, ignored);
    throw TMessageError("Cannot create folder \"" + full.string() + "\". " + reason);
  }
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return (fs::path(folder) / name).string();
}

// Owns both skeletons. RunRc passes raw pointers to them into the blend, so the pair has to
// outlive that call.
struct TLoadedPair {
  std::unique_ptr<TSkeleton> First;
  std::unique_ptr<TSkeleton> Second;
};

TLoadedPair LoadPair(const TBlendOptions& options) {
  // The two files are read at the same time; the first file's refusal is the one reported
  // when both are refused, as when they are read in turn (leaving, the future waits for the
  // second file's reading).
  std::future<std::unique_ptr<TSkeleton>> second = std::async(
      std::launch::async, [&options] { return TSkeleton::CreateFromFile(options.Second); });
  TLoadedPair pair;
  try {
    pair.First = TSkeleton::CreateFromFile(options.First);
  } catch (const TMessageError& error) {
    throw TLoadError(options.First, FileContext(options.First, error), error.what());
  }
  try {
    pair.Second = second.get();
  } catch (const TMessageError& error) {
    throw TLoadError(options.Second, FileContext(options.Second, error), error.what());
  }
  return pair;
}

double Seconds(double days) { return days * 86400.0; }

void AddBlendQualityJson(TJsonWriter& json, const TBlendQuality& quality) {
  json.BeginObject("quality");
  AddQualityJson(json, "first", quality.First);
  AddQualityJson(json, "second", quality.Second);
  AddQualityJson(json, "result", quality.Result);
  json.EndObject();
}

// The summary line, and under it the warning when the result pops or skates more than its
// sources.
void PrintBlendQualityLine(const TBlendQuality& quality, const TBlendOptions& options) {
  std::printf("%s\n", QualitySummaryLine(quality.First, quality.Second, quality.Result).c_str());
  const std::string warning = QualityWarning(
      quality.First, quality.Second, quality.Result,
      {options.Rotations == "slerp", options.Feet == "lock", TFrontEnd::CommandLine});
  if (!warning.empty()) std::printf("%s\n", warning.c_str());
}

// "pairs": per result frame, [first motion's frame, second motion's frame] it was made from.
void WriteSourceFrames(TJsonWriter& json, const TSkeleton& result) {
  json.BeginArray("pairs");
  if (result.Animation) {
    for (const auto& pair : result.Animation->SourceFrames) {
      json.BeginArray();
      json.Field("", pair[0]);
      json.Field("", pair[1]);
      json.EndArray();
    }
  }
  json.EndArray();
}

void PrintRcSummary(const TBlendOptions& options, const TBlending& blending,
                    const TComputeSummary& summary, const TSkeleton& result,
                    const TBlendQuality& quality, const std::string& resultFile,
                    const std::string& gridFile) {
  const char* search = options.Search == "optimal" ? "optimal" : "depth-first";
  if (options.Json) {
    TJsonWriter json;
    json.BeginObject();
    json.BeginObject("grid");
    json.Field("rows", blending.Grid.Rows);
    json.Field("columns", blending.Grid.Cols);
    json.Field("maxValue", summary.MaxValue);
    json.Field("threshold", blending.Threshold);
    json.Field("image", gridFile);
    json.EndObject();
    json.BeginObject("start");
    json.Field("row", static_cast<int>(blending.StartRow));
    json.Field("column", static_cast<int>(blending.StartCol));
    json.EndObject();
    json.BeginObject("path");
    json.Field("search", search);
    json.Field("calls", summary.SearchCalls);
    json.Field("cost", static_cast<int64_t>(summary.PathCost));
    json.Field("letters", static_cast<uint64_t>(summary.PathLetters));
    json.Field("steps", summary.Path);
    json.EndObject();
    json.BeginObject("result");
    json.Field("file", resultFile);
    json.Field("frames", summary.ResultFrames);
    json.Field("pathType", options.Path);
    json.Field("aligned", options.Root == "first");
    json.Field("feet", options.Feet);
    json.Field("rotations", options.Rotations);
    json.Field("root", options.Root);
    if (options.Result.Format != "bvh") {
      json.Field("gltf", ResultGltfName(options.Result, resultFile));
    }
    json.EndObject();
    WriteSourceFrames(json, result);
    AddBlendQualityJson(json, quality);
    json.Field("elapsedSeconds", Seconds(summary.ElapsedDays));
    json.EndObject();
    std::printf("%s\n", json.Text().c_str());
    return;
  }
  std::printf(
      "grid:    %d rows (second motion) x %d columns (first motion), max value %s, "
      "threshold %s\n",
      blending.Grid.Rows, blending.Grid.Cols, FloatToStr(summary.MaxValue).c_str(),
      FloatToStr(blending.Threshold).c_str());
  std::printf("start:   row %d, column %d\n", blending.StartRow, blending.StartCol);
  std::printf("path:    %zu letters, cost %lld (%s search, %llu calls)\n", summary.PathLetters,
              static_cast<long long>(summary.PathCost), search,
              static_cast<unsigned long long>(summary.SearchCalls));
  std::printf("result:  %s, %d frames (%s path%s%s)\n", resultFile.c_str(), summary.ResultFrames,
              options.Path.c_str(), options.Root == "first" ? ", aligned" : "",
              options.Feet == "lock" ? ", feet locked" : "");
  if (!gridFile.empty()) std::printf("picture: %s\n", gridFile.c_str());
  PrintBlendQualityLine(quality, options);
  std::printf("elapsed: %.3f s\n", Seconds(summary.ElapsedDays));
}

int RunRc(const TBlendOptions& options) {
  TConsoleUi ui(stderr, stderr, ::isatty(STDERR_FILENO) == 1);
  try {
    IntegerOption("threshold", options.Threshold, MinAreaThreshold, MaxAreaThreshold);
    IntegerOption("frames", options.Frames, 0, MaxFramesCount);
    TBlendSettings settings = SettingsFrom(options);
    CheckResultFormat(options.Result);
    TLoadedPair pair = LoadPair(options);
    // Refused before the output folder and the log are touched.
    const TSearchKind search =
        options.Search == "optimal" ? TSearchKind::Optimal : TSearchKind::DepthFirst;
    // The log is a temporary until the search ends, so the grid's files are written while
    // the search runs.
    const TGridFiles files = options.NoGridFiles ? TGridFiles::None
                             : options.Png       ? TGridFiles::WhileSearchingWithImage
                                                 : TGridFiles::WhileSearching;
    CheckRegistrationBlend(*pair.First, *pair.Second, settings, search, files, options.Png);
    PrintNamesWarning(*pair.First, *pair.Second);
    MakeOutputFolder(options.OutDir);
    RecordPairPositions(*pair.First, *pair.Second);

    // Every output of the run (log, pictures, result) is held back by the batch and replaced
    // at once when the run has succeeded, or when it ends with no path (the picture and the
    // log then); a run that fails in any other way leaves the folder as it was.
    TOutputBatch outputs;
    std::optional<TOutputFile> log;
    if (!options.NoGridFiles) log.emplace(InFolder(options.OutDir, GridLogName));
    TComputeInputs inputs;
    inputs.First = pair.First.get();
    inputs.Second = pair.Second.get();
    inputs.FirstFileName = options.First;
    inputs.AreaThresholdText = options.Threshold;
    inputs.FramesCountText = options.Frames;
    inputs.GridImageFile = InFolder(options.OutDir, GridPictureName);
    inputs.ResultFile = InFolder(options.OutDir, RegistrationResultName);
    if (log) {
      inputs.Log = &log->Stream();
      inputs.CloseLog = [&log] { log->Commit(); };
      inputs.LogFile = &*log;
    }
    inputs.Search = search;
    inputs.GridFiles = files;

    TBlending blending;
    blending.Ui = &ui;
    TAlignmentState alignment;
    TRgbImage image;
    std::unique_ptr<TSkeleton> result;
    TComputeSummary summary;
    try {
      summary = ComputeRegistrationBlend(inputs, blending, alignment, image, settings, ui, result);
    } catch (const TNoPathError& error) {
      outputs.Commit();
      ui.EndProgressLine();
      PrintError("", error.what());
      PrintTooSmallHint(blending.Grid, *pair.First, *pair.Second);
      return ExitNoPath;
    }
    ui.EndProgressLine();
    if (options.Png) image.SavePng(InFolder(options.OutDir, GridPngName));
    WriteResultGltf(options.Result, *result, inputs.ResultFile);
    // The quality is measured while the outputs are moved into place: replacing large outputs
    // of an earlier run keeps the system busy for a while freeing their pages.
    std::future<TBlendQuality> measuring =
        std::async([&] { return MeasureBlendQuality(*pair.First, *pair.Second, *result); });
    outputs.Commit();
    const TBlendQuality quality = measuring.get();
    PrintRcSummary(options, blending, summary, *result, quality, inputs.ResultFile,
                   options.NoGridFiles ? std::string() : inputs.GridImageFile);
    return ExitSuccess;
  } catch (const std::exception& error) {
    ui.EndProgressLine();
    PrintError("", ErrorText(error));
    if (const auto* message = dynamic_cast<const TMessageError*>(&error)) {
      PrintImportHint(*message);
    }
    return ExitError;
  }
}

void PrintLiSummary(const TBlendOptions& options, int slotA, const TSkeleton& result,
                    const TBlendQuality& quality, const TBlendSettings& settings,
                    const std::string& resultFile, double seconds) {
  const std::string fileA = slotA == 0 ? options.First : options.Second;
  const std::string fileB = slotA == 0 ? options.Second : options.First;
  if (options.Json) {
    TJsonWriter json;
    json.BeginObject();
    json.Field("a", fileA);
    json.Field("b", fileB);
    json.Field("ramp", settings.TranslationMode);
    if (settings.TranslationMode) {
      json.NullField("weight");
    } else {
      json.Field("weight", settings.BlendWeight);
    }
    json.BeginObject("result");
    json.Field("file", resultFile);
    json.Field("frames", static_cast<int>(result.FrameCount));
    json.Field("aligned", settings.Root == TRootMode::First);
    json.Field("feet", settings.LockFeet ? "lock" : "off");
    json.Field("rotations", settings.SlerpRotations ? "slerp" : "channels");
    json.Field("root", RootName(settings.Root));
    if (options.Result.Format != "bvh") {
      json.Field("gltf", ResultGltfName(options.Result, resultFile));
    }
    json.EndObject();
    WriteSourceFrames(json, result);
    AddBlendQualityJson(json, quality);
    json.Field("elapsedSeconds", seconds);
    json.EndObject();
    std::printf("%s\n", json.Text().c_str());
    return;
  }
  std::printf("A (template, shorter): %s\n", fileA.c_str());
  std::printf("B:                     %s\n", fileB.c_str());
  if (settings.TranslationMode) {
    std::printf("weight:                ramp from the first motion to the second\n");
  } else {
    std::printf("weight:                %s of B\n", FloatToStr(settings.BlendWeight).c_str());
  }
  std::printf("result:                %s, %d frames%s%s\n", resultFile.c_str(),
              static_cast<int>(result.FrameCount),
              settings.Root == TRootMode::First ? " (aligned)" : "",
              settings.LockFeet ? " (feet locked)" : "");
  PrintBlendQualityLine(quality, options);
  std::printf("elapsed:               %.3f s\n", seconds);
}

int RunLi(const TBlendOptions& options) {
  TConsoleUi ui(stderr, stderr, false);
  try {
    TBlendSettings settings = SettingsFrom(options);
    CheckResultFormat(options.Result);
    TLoadedPair pair = LoadPair(options);
    const double t0 = ui.Now();
    if (settings.Root == TRootMode::First) {
      // The alignment curve compares the motions' point clouds, made from recorded joint
      // positions, as "rc" records them.
      RecordPairPositions(*pair.First, *pair.Second);
    }
    const int slotA = LinearBlendSlotA(*pair.First, *pair.Second);
    // --weight is the first motion's share and --ramp runs from the first motion to the
    // second. The blend's roles are A, the shorter motion, and B, with BlendWeight B's
    // share and its ramp from A to B: when A is the second motion both are turned round.
    const bool firstIsA = slotA == 0;
    if (!firstIsA) settings.BlendWeight = IntegerOption("weight", options.Weight, 0, 100) / 100.0;
    TLinearBlendInputs inputs;
    inputs.First = pair.First.get();
    inputs.Second = pair.Second.get();
    inputs.FirstFileName = options.First;
    inputs.SecondFileName = options.Second;
    inputs.ResultFile = InFolder(options.OutDir, LinearResultName);
    inputs.BeforeWrite = [&options] { MakeOutputFolder(options.OutDir); };
    inputs.RampFromB = settings.TranslationMode && !firstIsA;
    std::unique_ptr<TSkeleton> result;
    ComputeLinearBlend(inputs, settings, ui, result);
    PrintNamesWarning(*pair.First, *pair.Second);
    WriteResultGltf(options.Result, *result, inputs.ResultFile);
    const double elapsed = ui.Now() - t0;
    const TBlendQuality quality = MeasureBlendQuality(*pair.First, *pair.Second, *result);
    PrintLiSummary(options, slotA, *result, quality, settings, inputs.ResultFile, Seconds(elapsed));
    return ExitSuccess;
  } catch (const std::exception& error) {
    PrintError("", ErrorText(error));
    if (const auto* message = dynamic_cast<const TMessageError*>(&error)) {
      PrintImportHint(*message);
    }
    return ExitError;
  }
}

void AddBlendOptions(CLI::App& command, TBlendOptions& options, bool registration) {
  command.add_option("FIRST", options.First, "The first motion (BVH file)")->required();
  command.add_option("SECOND", options.Second, "The second motion (BVH file)")->required();
  command.add_option("--weight", options.Weight,
                     "The first motion's share in percent, as the weight buttons (default 50)");
  command.add_flag("--ramp", options.Ramp,
                   "Ramp the weight over the result: the \"1 --> 2 (rev)\" button");
  command.add_option("-o,--out", options.OutDir,
                     "Output folder, created if missing (default: the current folder)");
  command.add_flag("--json", options.Json, "Print the summary as one JSON object");
  AddResultFormatOptions(command, options.Result);
  CLI::Option* root =
      command.add_option("--root", options.Root,
                         "Where the result's root goes: path (each frame moves by the blend of "
                         "the two motions' own steps; default), stored (the root's channels "
                         "blended as stored) or first (the second motion moved onto the first's "
                         "path)");
  root->check(CLI::IsMember({"path", "stored", "first"}));
  command.add_flag("--align", options.Align, "The same as --root first")->excludes(root);
  command
      .add_option("--feet", options.Feet,
                  "lock: plant the result's feet footstep by footstep (default); off: the "
                  "blend as it is")
      ->check(CLI::IsMember({"off", "lock"}));
  command
      .add_option("--rotations", options.Rotations,
                  "How joint rotations of the two motions blend: slerp (as rotations; "
                  "default) or channels (angle by angle, the short way round)")
      ->check(CLI::IsMember({"channels", "slerp"}));
  if (!registration) return;
  command.add_option("--threshold", options.Threshold,
                     "Area threshold in percent of the largest grid value (default 35)");
  command.add_option("--path", options.Path, "Path type: discrete or bspline (default discrete)")
      ->check(CLI::IsMember({"discrete", "bspline"}));
  command.add_option("--frames", options.Frames,
                     "Frames count of the B-spline path type; the result has one more "
                     "(default 200)");
  command
      .add_option("--search", options.Search,
                  "Path search: optimal (the cheapest path, fast on long takes; the default) or "
                  "depth-first (the window's search)")
      ->check(CLI::IsMember({"depth-first", "optimal"}));
  CLI::Option* png =
      command.add_flag("--png", options.Png, "Also write the grid picture as grid.png");
  command
      .add_flag("--no-grid-files", options.NoGridFiles,
                "Write neither subor.txt nor grid.bmp, only the blend (less memory); the "
                "summary's grid image is then empty")
      ->excludes(png);
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  // Every thread that allocates would otherwise get its own malloc arena, each reserving 64 MiB
  // of address space: on many cores that alone would exceed an address-space limit (ulimit -v)
  // that the run's memory fits in, beyond what the memory check can foresee. Four arenas keep
  // the reserve known (AddressSpaceReserve) and leave the threads that allocate (pose
  // evaluation, the foot cleanup) little to wait for.
  mallopt(M_ARENA_MAX, 4);
  CLI::App app{"motionblend: compare and blend two BVH motions", "motionblend"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "motionblend 0.1.0");

  TInfoOptions infoOptions;
  CLI::App* info = app.add_subcommand(
      "info", "Show root, joints, channel order, frames, frame time and duration of BVH files");
  info->add_option("FILE", infoOptions.Files, "BVH files")->required();
  info->add_flag("--json", infoOptions.Json, "Print a JSON array, one object per file");

  TQualityOptions qualityOptions;
  CLI::App* quality = app.add_subcommand(
      "quality", "Measure figure height, foot contact and skate, and joint speeds of BVH files");
  quality->add_option("FILE", qualityOptions.Files, "BVH files")->required();
  quality->add_flag("--json", qualityOptions.Json, "Print a JSON array, one object per file");

  TResaveOptions resaveOptions;
  CLI::App* resave = app.add_subcommand("resave", "Load a BVH file and write it back");
  resave->add_option("IN", resaveOptions.Input, "BVH file to read")->required();
  resave->add_option("OUT", resaveOptions.Output, "BVH file to write")->required();

  TImportCommandOptions importOptions;
  CLI::App* import = app.add_subcommand(
      "import",
      "Convert a BVH file written by another exporter, or the skeleton and animation "
      "of an FBX, glTF or COLLADA file, into a BVH file the tool reads");
  import
      ->add_option("IN", importOptions.Input, "BVH, FBX, glTF (.glb, .gltf) or other file to read")
      ->required();
  import->add_option("OUT", importOptions.Output, "BVH file to write")->required();
  import->add_option("--scale", importOptions.Scale,
                     "Multiply offsets and positions, e.g. 100 for a motion in metres (default 1)");
  import->add_option("--up", importOptions.Up, "The motion's up axis: y or z (default y)")
      ->check(CLI::IsMember({"y", "z"}));
  import->add_option("--take", importOptions.Take,
                     "The animation of an FBX or glTF file to read (default: the first)");

  TExportOptions exportOptions;
  CLI::App* exportCommand = AddExportCommand(app, exportOptions);

  TBlendOptions rcOptions;
  CLI::App* rc = app.add_subcommand(
      "rc", "Registration-curve blend: writes RC_Result.bvh, grid.bmp and subor.txt");
  AddBlendOptions(*rc, rcOptions, true);

  TBlendOptions liOptions;
  CLI::App* li = app.add_subcommand("li", "Frame-by-frame linear blend: writes LI_Result.bvh");
  AddBlendOptions(*li, liOptions, false);

  TLibraryCommands library(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return ExitError;
  }

  for (TBlendOptions* options : {&rcOptions, &liOptions}) {
    if (options->Align) options->Root = "first";
  }

  // A run ended by SIGTERM or SIGINT removes its named temporaries on the way out.
  RemoveTemporariesOnSignals();

  // The commands report their own errors; this is the last guard, so that nothing ends the
  // program as an abort.
  try {
    if (info->parsed()) return RunInfo(infoOptions);
    if (quality->parsed()) return RunQuality(qualityOptions);
    if (resave->parsed()) return RunResave(resaveOptions);
    if (import->parsed()) return RunImport(importOptions);
    if (exportCommand->parsed()) return RunExport(exportOptions);
    if (rc->parsed()) return RunRc(rcOptions);
    if (library.Parsed()) return library.Run();
    return RunLi(liOptions);
  } catch (const std::exception& error) {
    PrintError("", ErrorText(error));
  } catch (...) {
    PrintError("", "Unexpected error");
  }
  return ExitError;
}

}  // namespace motionblend
