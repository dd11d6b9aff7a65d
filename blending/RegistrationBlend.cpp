#include "blending/RegistrationBlend.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "blending/BSplineTimewarp.h"
#include "blending/DiscreteTimewarp.h"
#include "blending/ResultMotion.h"
#include "comparison/PointCloud.h"
#include "motion/Numbers.h"
#include "motion/OutputFile.h"

namespace motionblend {

namespace {

void ThrowIfCancelled(const TBlending& blending) {
  if (blending.Cancel != nullptr) blending.Cancel->ThrowIfRequested();
}

// Start cell and search on the threshold already set; returns whether a path was found.
bool FindPath(const TComputeInputs& inputs, TBlending& blending, TUiServices& ui,
              TComputeSummary& summary) {
  // The optimal search keeps no per-cell costs: it gets no cells, and those of an earlier
  // depth-first search are freed before it runs.
  if (inputs.Search == TSearchKind::Optimal) {
    blending.Cells.Release();
  } else {
    blending.PrepareCells();
  }
  const bool hasStart =
      blending.ChooseStartCell(inputs.First->FrameCount, inputs.Second->FrameCount);
  blending.StartSearch(static_cast<int>(inputs.First->Animation->Frames.size()),
                       static_cast<int>(inputs.Second->Animation->Frames.size()));
  ui.ShowStage(TProgressStage::Search);
  if (hasStart) {
    if (inputs.Search == TSearchKind::Optimal) {
      summary.SearchCalls = blending.SearchOptimalPath();
    } else {
      summary.SearchCalls =
          blending.SearchPath(blending.StartRow, blending.StartCol, 'z', 2, 2, 0, {});
    }
  }
  ui.ShowStage(TProgressStage::Blend);
  if (!hasStart || blending.EndCell->Cost == UnreachedCost) return false;
  summary.PathCost = blending.EndCell->Cost;
  summary.PathLetters = blending.EndCell->Path.size();
  summary.Path = blending.EndCell->Path;
  return true;
}

constexpr uint64_t MiB = uint64_t{1} << 20;

// The first number in a file (a memory control group's limit or usage); false when the
// file is missing or holds no number ("max").
bool ReadNumber(const std::string& fileName, uint64_t& value) {
  std::ifstream in(fileName);
  return static_cast<bool>(in >> value);
}

// What the control group at `folder` (a cgroup v2 folder, or a cgroup v1 memory folder)
// still leaves; UINT64_MAX when it sets no limit.
uint64_t GroupRoom(const std::string& folder) {
  uint64_t limit = 0, usage = 0;
  if (ReadNumber(folder + "/memory.max", limit) && ReadNumber(folder + "/memory.current", usage)) {
    return limit > usage ? limit - usage : 0;
  }
  if (ReadNumber(folder + "/memory.limit_in_bytes", limit) &&
      ReadNumber(folder + "/memory.usage_in_bytes", usage) && limit < (uint64_t{1} << 62)) {
    return limit > usage ? limit - usage : 0;
  }
  return std::numeric_limits<uint64_t>::max();
}

// The memory "Compute" may take and where the figure comes from: the number of bytes in
// MOTIONBLEND_AVAILABLE_MEMORY when it holds one (tests pose as a machine of that size),
// else the smaller of what the machine has left and what the address-space limit leaves.
std::pair<uint64_t, std::string> MemoryForCompute() {
  const char* figure = std::getenv("MOTIONBLEND_AVAILABLE_MEMORY");
  if (figure != nullptr && *figure >= '0' && *figure <= '9') {
    char* end = nullptr;
    errno = 0;
    const unsigned long long bytes = std::strtoull(figure, &end, 10);
    if (errno == 0 && *end == '\0') return {bytes, "the machine has"};
  }
  const uint64_t machine = AvailableMemory();
  const uint64_t addressSpace = AddressSpaceRoom();
  if (addressSpace < machine) return {addressSpace, "the process's address-space limit leaves"};
  return {machine, "the machine has"};
}

}  // namespace

void CheckAreaThresholdRange(const std::string& areaThresholdText) {
  int32_t percent = 0;
  try {
    percent = StrToInt(areaThresholdText);
  } catch (const TMessageError&) {
    return;
  }
  if (percent < MinAreaThreshold || percent > MaxAreaThreshold) {
    throw TMessageError("The area threshold must lie between " + std::to_string(MinAreaThreshold) +
                        " and " + std::to_string(MaxAreaThreshold) + " percent, not " +
                        std::to_string(percent));
  }
}

void CheckPathCanStep(const TSkeleton& first, const TSkeleton& second,
                      const TBlendSettings& settings) {
  if (settings.PathIsBSpline || !first.Animation || !second.Animation) return;
  // Columns 2 ... N1 - 3 are computed and the start column is one of them: with N1 of 3 to
  // 5 frames the start lies on the last column and the path ends where it starts. (Fewer
  // frames are refused by the grid as too short.)
  const size_t firstFrames = first.Animation->Frames.size();
  const size_t secondFrames = second.Animation->Frames.size();
  if (firstFrames >= 3 && firstFrames <= 5 && secondFrames >= 4) {
    FailNoFrames("the first motion has " + std::to_string(firstFrames) +
                 " frames, so the timewarp path cannot take a step (it needs at least 6)");
  }
}

uint64_t ComputeMemoryNeed(int firstFrames, int secondFrames, int jointCount, TSearchKind search,
                           TGridFiles files, bool png) {
  const uint64_t cells = uint64_t(std::max(firstFrames, 0)) * uint64_t(std::max(secondFrames, 0));
  const uint64_t frames = uint64_t(std::max(firstFrames, 0)) + uint64_t(std::max(secondFrames, 0));
  const uint64_t grid = 4 * cells;
  // The depth-first search keeps its costs (8 bytes per cell) after it and its facts
  // (1 byte) during it; the optimal search's rows of keys and checkpoints go when it ends.
  const uint64_t kept = search == TSearchKind::Optimal ? 0 : 8 * cells;
  const uint64_t during =
      search == TSearchKind::Optimal
          ? OptimalSearchMemory(std::max(secondFrames, 0), std::max(firstFrames, 0))
          : 1 * cells;
  // What the search phase holds beside the grid and the kept costs: the search's own state
  // and, depending on when the grid's files are made, the picture.
  uint64_t searchPhase = during;
  switch (files) {
    case TGridFiles::AfterSearch:  // the picture is painted once the search is gone
      searchPhase = std::max<uint64_t>(during, 3 * cells);
      break;
    case TGridFiles::WhileSearching:  // the file's bytes beside the search
      searchPhase = during + 3 * cells;
      break;
    case TGridFiles::WhileSearchingWithImage:  // and the painted picture
      searchPhase = during + 6 * cells;
      break;
    case TGridFiles::None:
      break;
  }
  // The PNG is encoded after the blend, with the grid, the kept costs and the painted picture
  // still held (the search state and the BMP's bytes are gone): filtered rows (3 bytes per
  // cell) and the compressed stream beside them.
  const uint64_t pngPhase = png ? 3 * cells + (3 * cells + 1 * cells) : 0;
  const uint64_t searchAndPicture = kept + std::max(searchPhase, pngPhase);
  // Per-frame coordinate matrices and sums of the fast grid, and the search's stack.
  const uint64_t frameData = frames * (8 * 8 * uint64_t(std::max(jointCount, 1)) + 64);
  // Product blocks of the grid's workers, the log's formatting buffers, and the rest of
  // the run (the result motion, stream buffers).
  const uint64_t buffers = 16 * MiB + 32 * MiB;
  return grid + searchAndPicture + frameData + buffers;
}

uint64_t AvailableMemory(const std::string& meminfoFile, const std::string& cgroupRoot,
                         const std::string& selfCgroupFile) {
  uint64_t available = std::numeric_limits<uint64_t>::max();
  std::ifstream meminfo(meminfoFile);
  for (std::string line; std::getline(meminfo, line);) {
    std::istringstream fields(line);
    std::string name;
    uint64_t kibibytes = 0;
    if (fields >> name >> kibibytes && name == "MemAvailable:") {
      available = kibibytes * 1024;
      break;
    }
  }
  // Lines "0::/path" (cgroup v2) or "N:memory:/path" (cgroup v1); every level of the path
  // may set a limit.
  std::ifstream groups(selfCgroupFile);
  for (std::string line; std::getline(groups, line);) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string folder;
    if (controllers.empty()) {
      folder = cgroupRoot;
    } else if (controllers == "memory" || controllers.find("memory,") != std::string::npos ||
               controllers.find(",memory") != std::string::npos) {
      folder = cgroupRoot + "/memory";
    } else {
      continue;
    }
    std::string path = line.substr(second + 1);
    while (true) {
      available = std::min(available, GroupRoom(folder + path));
      if (path.empty() || path == "/") break;
      path = path.substr(0, path.find_last_of('/'));
    }
  }
  return available;
}

uint64_t AddressSpaceRoom(const std::string& statusFile) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<uint64_t>::max();
  }
  uint64_t mapped = 0;
  std::ifstream status(statusFile);
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string name;
    uint64_t kibibytes = 0;
    if (fields >> name >> kibibytes && name == "VmSize:") {
      mapped = kibibytes * 1024;
      break;
    }
  }
  const uint64_t used = mapped + AddressSpaceReserve;
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

void CheckMemory(uint64_t need, uint64_t available, int rows, int cols, const std::string& room) {
  if (need <= available) return;
  const auto mebibytes = [](uint64_t bytes) { return std::to_string((bytes + MiB - 1) / MiB); };
  throw TMessageError("Not enough memory for the comparison: it needs about " + mebibytes(need) +
                      " MiB (a " + std::to_string(rows) + " x " + std::to_string(cols) +
                      " grid), and " + room + " " + std::to_string(available / MiB) +
                      " MiB available");
}

void CheckComputeMemory(const TSkeleton& first, const TSkeleton& second, TSearchKind search,
                        TGridFiles files, bool png) {
  const auto frames = [](const TSkeleton& motion) {
    return motion.Animation ? static_cast<int>(motion.Animation->Frames.size()) : 0;
  };
  const auto [available, room] = MemoryForCompute();
  CheckMemory(
      ComputeMemoryNeed(frames(first), frames(second), first.JointCount, search, files, png),
      available, frames(second), frames(first), room);
}

void CheckRegistrationBlend(const TSkeleton& first, const TSkeleton& second,
                            const TBlendSettings& settings, TSearchKind search, TGridFiles files,
                            bool png) {
  CheckSameJointCount(first, second);
  CheckSameHierarchy(first, second);
  CheckSameChannels(first, second);
  CheckPathCanStep(first, second, settings);
  CheckComputeMemory(first, second, search, files, png);
}

TComputeSummary ComputeRegistrationBlend(const TComputeInputs& inputs, TBlending& blending,
                                         TAlignmentState& alignment, TRgbImage& image,
                                         TBlendSettings& settings, TUiServices& ui,
                                         std::unique_ptr<TSkeleton>& resultSkeleton) {
  if (inputs.First == nullptr || inputs.Second == nullptr) {
    throw TMessageError("Firstly, both motions must be loaded");
  }
  CheckAreaThresholdRange(inputs.AreaThresholdText);
  CheckRegistrationBlend(*inputs.First, *inputs.Second, settings, inputs.Search, inputs.GridFiles);
  // From here on every stage (grid, search, picture, result) polls the engine's request.
  const TEngineCancelScope cancelScope(blending, inputs.Cancel);
  TComputeSummary summary;
  const double t0 = ui.Now();
  ui.ShowStage(TProgressStage::Start);
  {
    // Nodes that stand still in both motions (a stand-in root) are left out of the clouds;
    // with none, the grid reads the motions themselves.
    const std::vector<bool> fixed = FixedJoints(*inputs.First, *inputs.Second);
    const std::unique_ptr<TSkeleton> cloudFirst = CloudMotion(*inputs.First, fixed);
    const std::unique_ptr<TSkeleton> cloudSecond = CloudMotion(*inputs.Second, fixed);
    summary.MaxValue = blending.ComputeDistanceGrid(cloudFirst ? *cloudFirst : *inputs.First,
                                                    cloudSecond ? *cloudSecond : *inputs.Second,
                                                    alignment);
  }
  const TGridFiles files = inputs.GridFiles;
  const bool whileSearching =
      files == TGridFiles::WhileSearching || files == TGridFiles::WhileSearchingWithImage;
  const bool paintImage =
      files == TGridFiles::AfterSearch || files == TGridFiles::WhileSearchingWithImage;
  // The grid's picture and log are written once the search has ended (or the threshold
  // text has been refused), so that a command cancelled during the grid or the search
  // writes nothing at all. The picture is made once, with the path already marked: the
  // file ends as the grey grid with the start in blue and the path in red, as marking the
  // saved picture would leave it. Every step polls the cancellation request.
  // With the files written while searching, the log goes into its temporary and the
  // picture into memory on another thread while the search runs; they are moved into place
  // at the same points.
  TBmpPicture bmp;
  const auto writeLogAndPaint = [&] {
    ThrowIfCancelled(blending);
    if (files == TGridFiles::None) return;
    blending.WriteGridLog(inputs.Log);
    if (whileSearching) blending.PaintGridBmp(summary.MaxValue, bmp);
    if (paintImage) blending.PaintGrid(summary.MaxValue, image);
  };
  const auto closeLogAndMark = [&](bool markPath) {
    if (files == TGridFiles::None) return;
    if (inputs.CloseLog) inputs.CloseLog();
    if (!markPath) return;
    if (whileSearching) blending.MarkPath(bmp);
    if (paintImage) blending.MarkPath(image);
  };
  // The picture of a run that ends without a blend, moved into place at once.
  const auto savePicture = [&] {
    if (files == TGridFiles::None) return;
    if (!whileSearching) {
      image.SaveBmp(inputs.GridImageFile, blending.Cancel);
      return;
    }
    TOutputFile picture(inputs.GridImageFile);
    bmp.Write(picture);
    ThrowIfCancelled(blending);
    picture.Commit();
  };
  ui.ShowStage(TProgressStage::Threshold);
  try {
    blending.SetThreshold(summary.MaxValue, inputs.AreaThresholdText);
  } catch (const TMessageError&) {
    writeLogAndPaint();
    closeLogAndMark(false);
    savePicture();
    throw;
  }
  bool found = false;
  if (whileSearching) {
    // The writer reads only the grid, which the search leaves alone; it is always joined
    // before its exception (a failed write, a cancellation) or the search's leaves.
    std::exception_ptr writerFailure;
    std::thread writer([&] {
      try {
        writeLogAndPaint();
      } catch (...) {
        writerFailure = std::current_exception();
      }
    });
    try {
      found = FindPath(inputs, blending, ui, summary);
    } catch (...) {
      writer.join();
      throw;
    }
    writer.join();
    if (writerFailure) std::rethrow_exception(writerFailure);
  } else {
    found = FindPath(inputs, blending, ui, summary);
    writeLogAndPaint();
  }
  closeLogAndMark(found);
  if (!found) {
    savePicture();
    throw TNoPathError();
  }

  // The picture is written aside and moved into place after the result, so that a request
  // noticed anywhere up to the result's write leaves both files as they were. A blend that
  // fails for another reason still leaves the picture, as a failed blend always has.
  // The picture painted while searching is written on another thread while the blend is
  // made; the blend waits for it before the result is written, and its failure comes
  // first, as if it had been written before the blend.
  std::optional<TOutputFile> picture;
  std::thread pictureWriter;
  std::exception_ptr pictureFailure;
  const auto finishPicture = [&] {
    if (pictureWriter.joinable()) pictureWriter.join();
    if (pictureFailure) std::rethrow_exception(pictureFailure);
  };
  TResultOutput output{inputs.FirstFileName, inputs.ResultFile, inputs.OnTemplateLoaded,
                       blending.Cancel, finishPicture};
  if (files != TGridFiles::None) {
    picture.emplace(inputs.GridImageFile);
    if (whileSearching) {
      pictureWriter = std::thread([&] {
        try {
          bmp.Write(*picture);
        } catch (...) {
          pictureFailure = std::current_exception();
        }
        bmp = TBmpPicture();
      });
    } else {
      image.WriteBmp(*picture, blending.Cancel);
    }
  }
  const auto commitPicture = [&picture] {
    if (picture) picture->Commit();
  };
  try {
    ThrowIfCancelled(blending);
    if (settings.PathIsBSpline) {
      BSplineTimewarp(blending, *inputs.First, *inputs.Second, inputs.FramesCountText, settings,
                      output, resultSkeleton);
    } else {
      DiscreteTimewarp(blending, *inputs.First, *inputs.Second, settings, ui, output,
                       resultSkeleton);
    }
    finishPicture();
  } catch (const TCancelledError&) {
    finishPicture();
    throw;
  } catch (...) {
    finishPicture();
    commitPicture();
    throw;
  }
  commitPicture();
  summary.ResultFrames = resultSkeleton ? resultSkeleton->FrameCount : 0;
  ui.ShowStage(TProgressStage::Done);
  summary.ElapsedDays = ui.Now() - t0;
  ui.ShowMessage("Elapsed time : " + ui.FormatTime(summary.ElapsedDays) +
                 " and the name of the blended motion is RC_Result");
  return summary;
}

}  // namespace motionblend
