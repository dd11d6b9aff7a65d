#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "blending/BlendSettings.h"
#include "comparison/MotionBlending.h"
#include "motion/Errors.h"
#include "motion/OutputFile.h"
#include "motion/OutputNames.h"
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

// How a blend writes the grid's log and picture.
enum class TGridFiles {
  // After the search: the picture painted into the caller's TRgbImage and saved from it, the
  // log written to Log then. For a log that is the target file itself (the window's).
  AfterSearch,
  // While the search runs: the log into Log, which must be a temporary that CloseLog
  // commits (TOutputFile), and the picture written straight from the grid into its own
  // temporary, both on their own threads; the start and the path are set in the picture's
  // file once the search has found them. The caller's TRgbImage stays as it was.
  WhileSearching,
  // WhileSearching, and the TRgbImage painted and marked as well (for a PNG copy).
  WhileSearchingWithImage,
  // Neither log nor picture; the TRgbImage stays as it was.
  None,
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
  std::string GridImageFile = GridPictureName;
  std::string ResultFile = RegistrationResultName;
  // The grid-value log ("subor.txt"); null when the log is closed.
  std::ostream* Log = nullptr;
  // Called once the grid and its picture are written, where the window's command closes the
  // log; the command line moves its log file into place there. May be empty.
  std::function<void()> CloseLog;
  // The file Log writes into, when it is one: its writeback starts on another thread once
  // the log is written (TOutputFile::WritebackTask). May be null.
  TOutputFile* LogFile = nullptr;
  TSearchKind Search = TSearchKind::DepthFirst;
  TGridFiles GridFiles = TGridFiles::AfterSearch;
  // Passed to the template's loader (the viewer shows "Joints = <count>").
  TSkeleton::TJointCountHandler OnTemplateLoaded;
  // Set by the window to its command's request (requested when the window closes during
  // the command): the grid, the search and the writes stop with TCancelledError and nothing
  // is written. Installed on the engine for the run (TEngineCancelScope). May be null.
  const TCancellation* Cancel = nullptr;
};

// What one completed blend produced, for the command-line summary.
struct TComputeSummary {
  double MaxValue = 0;
  // Calls of the depth-first search, or states of the optimal search.
  uint64_t SearchCalls = 0;
  // Path cost and number of letters as found by the search (before the discrete blend
  // rewrites its letters).
  int64_t PathCost = 0;
  size_t PathLetters = 0;
  std::string Path;
  int ResultFrames = 0;
  // The elapsed time in days, as the clock of the UI services measured it.
  double ElapsedDays = 0;
};

// The area threshold is a percentage of the largest grid value: 0 to 100, for the window's
// field and the command line's --threshold alike.
inline constexpr int MinAreaThreshold = 0;
inline constexpr int MaxAreaThreshold = 100;

// Throws TMessageError "The area threshold must lie between 0 and 100 percent, not <value>"
// when the text is an integer out of that range. A text that is no integer passes: "Compute"
// refuses it later with the conversion's own message, as the window always has.
void CheckAreaThresholdRange(const std::string& areaThresholdText);

// With the discrete path type every result frame comes from a step of the timewarp path. Throws
// TMessageError "The blend produced no frames: ..." when the first motion is too short for
// the path to take any step (3 to 5 frames). ComputeRegistrationBlend checks it before the
// grid; the command line checks it before it makes its output folder.
void CheckPathCanStep(const TSkeleton& first, const TSkeleton& second,
                      const TBlendSettings& settings);

// The formatting buffers of the grid's log and picture: two rings of up to 8 buffers of at
// most 1 MiB each.
inline constexpr uint64_t GridFileBuffers = uint64_t{16} << 20;

// The memory one "Compute" needs at its peak, in bytes, for two motions of the given
// stored frame counts and joint count: the distance grid (4 bytes per cell), the search
// state (the depth-first search's per-cell costs and facts, 9 bytes per cell, kept after
// the search; the optimal search's decisions, 2 bytes per cell, freed after it), the grid
// picture (3 bytes per cell, painted after the search, or beside the search state when an
// image is asked for with the files written while searching; a BMP written while searching
// goes from the grid straight into its file and holds nothing), the grid's working buffers,
// the rings of buffers that format the log and the picture (GridFileBuffers, without grid
// files none) and a margin for the rest of the run. The default is TComputeInputs' default
// (the window). With png, also the PNG encoding of the picture, done while all of that is
// still held: its filtered rows (3 bytes per cell) and the compressed stream (1 byte per
// cell allowed; the grey grid's smooth rows compress to a tenth or less).
uint64_t ComputeMemoryNeed(int firstFrames, int secondFrames, int jointCount, TSearchKind search,
                           TGridFiles files = TGridFiles::AfterSearch, bool png = false);

// Memory this process may still take, in bytes: MemAvailable of `meminfoFile`, lowered to
// what the process's memory control groups leave (limit minus usage, cgroup v2 and v1,
// every level up to the root). `cgroupRoot` is where the control groups are mounted and
// `selfCgroupFile` the process's list of its groups. Returns UINT64_MAX when nothing can
// be read.
uint64_t AvailableMemory(const std::string& meminfoFile = "/proc/meminfo",
                         const std::string& cgroupRoot = "/sys/fs/cgroup",
                         const std::string& selfCgroupFile = "/proc/self/cgroup");

// What the process's address-space limit (RLIMIT_AS, "ulimit -v") still leaves for the
// memory ComputeMemoryNeed counts, in bytes: the limit, less the address space already
// mapped (VmSize of `statusFile`) and AddressSpaceReserve. UINT64_MAX without a limit.
uint64_t AddressSpaceRoom(const std::string& statusFile = "/proc/self/status");

// Address space a run maps beyond the memory it uses: the worker threads' stacks, the
// allocation arenas (the command line allows four, each reserving 64 MiB) and the libraries'
// mappings.
inline constexpr uint64_t AddressSpaceReserve = uint64_t{320} << 20;

// Throws TMessageError "Not enough memory for the comparison: it needs about <need> MiB
// (a <rows> x <cols> grid), and <room> <available> MiB available" when `need` exceeds
// `available`; room says where the figure comes from ("the machine has", "the process's
// address-space limit leaves").
void CheckMemory(uint64_t need, uint64_t available, int rows, int cols,
                 const std::string& room = "the machine has");

// CheckMemory for one "Compute" on these motions (with its grid files, and with png one that
// also writes the PNG picture) with the machine's available memory (AvailableMemory) and the
// process's address-space limit (AddressSpaceRoom), or with the number of bytes the
// environment variable MOTIONBLEND_AVAILABLE_MEMORY holds when it is set, so that a test can
// pose as a machine of that size.
void CheckComputeMemory(const TSkeleton& first, const TSkeleton& second, TSearchKind search,
                        TGridFiles files = TGridFiles::AfterSearch, bool png = false);

// The checks "Compute" makes before anything changes, in this order: the same joint count,
// the same hierarchy (CheckSameHierarchy), the same channel line at every joint, a first motion
// long enough for the discrete path to step (CheckPathCanStep) and the memory the run needs
// (CheckComputeMemory). Throws the first failure's TMessageError. The command line calls it before
// it makes its output folder.
void CheckRegistrationBlend(const TSkeleton& first, const TSkeleton& second,
                            const TBlendSettings& settings, TSearchKind search,
                            TGridFiles files = TGridFiles::AfterSearch, bool png = false);

// "Compute" without its window: distance grid and its picture, threshold, start cell, path
// search, the path on the picture, the discrete or B-spline timewarp and the result file,
// with the progress texts "Computing 0%" ... "Computing 100%" and the closing elapsed-time
// message through ui. The engine, alignment, picture, settings and result are the window's
// state, passed in and updated as the window's command updates them.
// The grid's picture and log are written once the search has ended (also when it finds no
// path), so that a command cancelled through inputs.Cancel during the grid or the search
// throws TCancelledError and writes nothing: no picture, no log, no result.
// Before the grid is built, the area threshold's range (CheckAreaThresholdRange) and the
// memory the run needs (CheckComputeMemory) are checked; a run that fails either is
// refused before anything changes.
// Throws TMessageError for missing motions, different joint counts, too little memory,
// motions too short for a grid, a result that would hold no frames (nothing more is written
// then) and the conversion errors of the texts; TNoPathError when there is no path.
TComputeSummary ComputeRegistrationBlend(const TComputeInputs& inputs, TBlending& blending,
                                         TAlignmentState& alignment, TRgbImage& image,
                                         TBlendSettings& settings, TUiServices& ui,
                                         std::unique_ptr<TSkeleton>& resultSkeleton);

}  // namespace motionblend
