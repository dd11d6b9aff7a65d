#include "blending/RegistrationBlend.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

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

// How much the picture's threads yield to the rest of the run (a nice value; only advice).
constexpr int PictureNiceness = 10;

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

// The grid's log and picture written while the search runs: the log into the caller's
// temporary on one thread, the picture streamed from the grid into its own temporary on
// another (and, with an image asked for, painted into it there too). Once the search has
// ended, the picture's thread sets the start and the path in the written file, a few bytes
// each, while the blend goes on. A target that cannot seek (a pipe) gets the whole
// picture, marks included, once the path is known.
// The threads read only the grid, which the search leaves alone. They are always stopped
// and joined before the object goes: a run that fails or is cancelled takes them down with
// it.
class TGridFileWriters {
 public:
  TGridFileWriters(const TComputeInputs& inputs, const TBlending& blending, double maxValue,
                   TRgbImage* image)
      : blending_(blending),
        maxValue_(maxValue),
        image_(image),
        picture_(inputs.GridImageFile),
        marks_(TBmpLayout{blending.Grid.Rows, blending.Grid.Cols}) {
    deferPicture_ = !picture_.CanWriteAt();
    // The threads poll only their own request to give up: a cancellation during the search
    // stops the search, and its exception (or the check that follows the search) stops
    // them.
    // The writeback of each finished file (when it replaces an earlier one) is started on a
    // thread of its own, so that neither the file's writer nor the commit waits for it.
    writeback_ = std::thread([this] { StartWritebacks(); });
    try {
      logWriter_ = std::thread([this, log = inputs.Log, file = inputs.LogFile] {
        try {
          blending_.WriteGridLog(log, &abandon_);
          if (file != nullptr) Writeback(file->WritebackTask());
        } catch (...) {
          logFailure_ = std::current_exception();
        }
      });
    } catch (...) {
      Stop();
      throw;
    }
    try {
      pictureWriter_ = std::thread([this] {
        // The picture is needed only before the result is written: its thread and the
        // formatting threads it starts (which inherit its priority) yield to the search and
        // the blend, and use the cores they leave idle.
        [[maybe_unused]] const int ignored =
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), PictureNiceness);
        try {
          WritePicture();
        } catch (...) {
          pictureFailure_ = std::current_exception();
        }
      });
    } catch (...) {
      Stop();
      throw;
    }
  }
  ~TGridFileWriters() { Stop(); }
  TGridFileWriters(const TGridFileWriters&) = delete;
  TGridFileWriters& operator=(const TGridFileWriters&) = delete;

  // Waits for the log; throws what stopped it.
  void FinishLog() {
    if (logWriter_.joinable()) logWriter_.join();
    if (logFailure_) std::rethrow_exception(logFailure_);
  }
  // Hands the picture's thread the start and the path of the search just ended (markPath),
  // or no marks; taken at once, since the blend rewrites the path's letters later. Once only:
  // later calls change nothing.
  void MarkPath(bool markPath) {
    std::lock_guard lock(mutex_);
    if (marksReady_) return;
    if (markPath) blending_.MarkPath(marks_);
    marksReady_ = true;
    changed_.notify_all();
  }
  // Waits for the picture, marks set (none when MarkPath was not called); throws what
  // stopped it, again at every call.
  void FinishPicture() {
    MarkPath(false);
    if (pictureWriter_.joinable()) pictureWriter_.join();
    if (pictureFailure_) std::rethrow_exception(pictureFailure_);
  }
  // The picture's temporary, for its commit once FinishPicture has returned.
  TOutputFile& Picture() { return picture_; }

 private:
  // The picture's thread: the grey picture, then the marks once they are known.
  void WritePicture() {
    if (!deferPicture_) {
      blending_.WriteGridBmp(maxValue_, picture_, nullptr, &abandon_);
      Writeback(picture_.WritebackTask());
    }
    if (image_ != nullptr) blending_.PaintGrid(maxValue_, *image_);
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return marksReady_ || abandon_.IsRequested(); });
    }
    abandon_.ThrowIfRequested();
    if (deferPicture_) {
      blending_.WriteGridBmp(maxValue_, picture_, &marks_, &abandon_);
    } else {
      marks_.WriteInto(picture_);
    }
    if (image_ != nullptr) marks_.ApplyTo(*image_);
  }
  // Hands a file's writeback (WritebackTask; an empty one does nothing) to its thread.
  void Writeback(std::function<void()> task) {
    if (!task) return;
    std::lock_guard lock(mutex_);
    writebacks_.push_back(std::move(task));
    changed_.notify_all();
  }
  // The writeback thread: runs the tasks handed over until the writers stop.
  void StartWritebacks() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !writebacks_.empty() || writersDone_; });
      if (writebacks_.empty()) return;
      const std::function<void()> task = std::move(writebacks_.front());
      writebacks_.erase(writebacks_.begin());
      lock.unlock();
      task();
      lock.lock();
    }
  }
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      abandon_.Request();
      changed_.notify_all();
    }
    if (logWriter_.joinable()) logWriter_.join();
    if (pictureWriter_.joinable()) pictureWriter_.join();
    {
      std::lock_guard lock(mutex_);
      writersDone_ = true;
      changed_.notify_all();
    }
    if (writeback_.joinable()) writeback_.join();
  }

  const TBlending& blending_;
  double maxValue_;
  TRgbImage* image_;
  TOutputFile picture_;
  TBmpPatch marks_;  // set by MarkPath, read by the picture's thread after it
  bool deferPicture_ = false;
  TCancellation abandon_;  // requested when the run stops before the files are done
  std::mutex mutex_;
  std::condition_variable changed_;
  bool marksReady_ = false;
  std::thread logWriter_, pictureWriter_, writeback_;
  // Writebacks handed over and not yet started; writersDone_ once the writers have stopped.
  std::vector<std::function<void()>> writebacks_;
  bool writersDone_ = false;
  std::exception_ptr logFailure_, pictureFailure_;
};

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
  // and, depending on when the grid's files are made, the picture. Written while
  // searching, the BMP goes from the grid straight into its file: only the painted picture
  // for a PNG copy is held.
  uint64_t searchPhase = during;
  switch (files) {
    case TGridFiles::AfterSearch:  // the picture is painted once the search is gone
      searchPhase = std::max<uint64_t>(during, 3 * cells);
      break;
    case TGridFiles::WhileSearchingWithImage:  // the painted picture beside the search
      searchPhase = during + 3 * cells;
      break;
    case TGridFiles::WhileSearching:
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
  // Product blocks of the grid's workers, and the rest of the run (the result motion,
  // stream buffers); with grid files, the log's and the picture's rings of formatting
  // buffers (up to 8 of at most 1 MiB each).
  const uint64_t buffers = 16 * MiB + 32 * MiB;
  const uint64_t fileBuffers = files == TGridFiles::None ? 0 : GridFileBuffers;
  return grid + searchAndPicture + frameData + buffers + fileBuffers;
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
  // The grid's picture and log are written once the search has ended (or the threshold
  // text has been refused), so that a command cancelled during the grid or the search
  // writes nothing at all. The picture is painted once and marked before it is written:
  // the file ends as the grey grid with the start in blue and the path in red, as marking
  // the saved picture would leave it. Every step polls the cancellation request.
  // With the files written while searching, the log and the picture go into their
  // temporaries on two threads while the search runs (TGridFileWriters), and the start and
  // the path are set in the written picture once the search has found them, to the same
  // bytes; the files are moved into place at the same points.
  std::optional<TGridFileWriters> writers;
  const auto startWriters = [&] {
    if (whileSearching) {
      writers.emplace(inputs, blending, summary.MaxValue,
                      files == TGridFiles::WhileSearchingWithImage ? &image : nullptr);
    }
  };
  const auto writeLogAndPaint = [&] {
    ThrowIfCancelled(blending);
    if (files == TGridFiles::None || whileSearching) return;
    blending.WriteGridLog(inputs.Log);
    blending.PaintGrid(summary.MaxValue, image);
  };
  const auto closeLogAndMark = [&](bool markPath) {
    if (files == TGridFiles::None) return;
    if (whileSearching) writers->FinishLog();
    if (inputs.CloseLog) inputs.CloseLog();
    if (!markPath) return;
    if (whileSearching) {
      writers->MarkPath(true);
    } else {
      blending.MarkPath(image);
    }
  };
  // The picture of a run that ends without a blend, moved into place at once.
  const auto savePicture = [&] {
    if (files == TGridFiles::None) return;
    if (!whileSearching) {
      image.SaveBmp(inputs.GridImageFile, blending.Cancel);
      return;
    }
    writers->FinishPicture();
    ThrowIfCancelled(blending);
    writers->Picture().Commit();
  };
  ui.ShowStage(TProgressStage::Threshold);
  try {
    blending.SetThreshold(summary.MaxValue, inputs.AreaThresholdText);
  } catch (const TMessageError&) {
    startWriters();
    writeLogAndPaint();
    closeLogAndMark(false);
    savePicture();
    throw;
  }
  // The writers read only the grid, which the search leaves alone; an exception of the
  // search (or of the log) stops and joins them as it leaves. The log's failure comes
  // before the picture's, as if the log were written first.
  startWriters();
  const bool found = FindPath(inputs, blending, ui, summary);
  writeLogAndPaint();
  closeLogAndMark(found);
  if (!found) {
    savePicture();
    throw TNoPathError();
  }

  // The picture is written aside and moved into place after the result, so that a request
  // noticed anywhere up to the result's write leaves both files as they were. A blend that
  // fails for another reason still leaves the picture, as a failed blend always has.
  // The picture streamed while searching may still be on its way while the blend is
  // made; the blend waits for it (and for the path marked in it) before the result is
  // written, and its failure comes first, as if it had been written before the blend.
  std::optional<TOutputFile> picture;
  const auto finishPicture = [&] {
    if (writers) writers->FinishPicture();
  };
  TResultOutput output{inputs.FirstFileName, inputs.ResultFile, inputs.OnTemplateLoaded,
                       blending.Cancel, finishPicture};
  if (files != TGridFiles::None && !whileSearching) {
    picture.emplace(inputs.GridImageFile);
    image.WriteBmp(*picture, blending.Cancel);
  }
  const auto commitPicture = [&] {
    if (picture) picture->Commit();
    if (writers) writers->Picture().Commit();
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
