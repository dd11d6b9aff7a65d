#pragma once

// A scan of a clip library: every ordered pair of clips (first, second) compared once
// (ComparePair), on all cores, in shares that separate runs can take without overlapping,
// with the clips' recorded positions kept within a memory bound. The command decides where
// each pair's summary goes.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/PairScan.h"
#include "motion/Skeleton.h"

namespace motionblend {

// A clip of the library as the scan knows it once it has been read.
struct TLibraryClip {
  // The file as given.
  std::string File;
  // Stored frames.
  int Frames = 0;
  // Memory the clip takes while it is loaded and recorded (frames and positions), in bytes.
  uint64_t Bytes = 0;
};

// A file the scan leaves out, and why (it cannot be read, is too short, or its skeleton
// differs from the first clip's).
struct TLeftOutClip {
  std::string File;
  std::string Reason;
};

// The clips of a scan, in the order given, and those left out.
struct TClipSurvey {
  std::vector<TLibraryClip> Clips;
  std::vector<TLeftOutClip> LeftOut;
};

// Reads and records a clip for comparison: the BVH file, then its frame positions (every
// row recorded: the grid reads a clip's last row only when the clip is the first of a pair).
std::unique_ptr<TSkeleton> LoadLibraryClip(const std::string& file);

// The I-th of N equal shares of the pairs (0 <= Index < Count).
struct TShard {
  int Index = 0;
  int Count = 1;
};

// Ordered pairs (first, second) of `clips` clips in scan order: first clip major, second
// minor, a clip with itself only with selfPairs.
uint64_t PairCount(int clips, bool selfPairs);
// Pair number k (0 <= k < PairCount) as [first, second].
std::array<int, 2> PairAt(uint64_t k, int clips, bool selfPairs);
// The pair numbers [begin, end) of a shard: floor(Index * P / Count) ... floor((Index + 1) *
// P / Count), so that the shards of one count cover every pair exactly once.
std::array<uint64_t, 2> ShardRange(uint64_t pairs, const TShard& shard);

// Groups of clip indices, in clip order, each holding clips whose Bytes add up to at most
// `groupBytes` (a clip larger than that forms a group alone). One group when groupBytes is 0.
std::vector<std::vector<int>> GroupClips(const std::vector<TLibraryClip>& clips,
                                         uint64_t groupBytes);

// A scan to run.
struct TScanJob {
  // The files, in order; the first readable one sets the skeleton.
  std::vector<std::string> Files;
  TScanSettings Settings;
  TShard Shard;
  // Pairs compared at once (each grid also uses the cores it can); 1 ... 1024.
  int Threads = 1;
  // The memory the scan may take, in bytes (the recorded clips it keeps and the pairs being
  // compared); 0: no bound, every clip is read once and kept.
  uint64_t MemoryBytes = 0;
  // Pairs already done (a resumed scan), by clip file names; may be empty.
  std::function<bool(const std::string& first, const std::string& second)> IsDone;
  // Called once the clips are surveyed, with the survey and the number of pairs this run
  // will compare; may be empty.
  std::function<void(const TClipSurvey&, uint64_t pairsToDo)> OnSurveyed;
  // Called with every pair's summary, one call at a time (from the scan's worker threads);
  // an exception thrown here stops the scan and reaches RunScan's caller.
  std::function<void(const TLibraryClip& first, const TLibraryClip& second,
                     const TPairSummary& summary)>
      OnPair;
};

// Surveys the clips, then compares the shard's pairs that are not done yet, group by group.
// Throws TMessageError when the memory bound cannot hold one pair and two clips, or an
// error of a comparison (stopping the scan; the pairs already handed to OnPair stay done).
void RunScan(const TScanJob& job);

}  // namespace motionblend
