#include "library/LibraryScan.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "blending/RegistrationBlend.h"
#include "blending/ResultMotion.h"
#include "motion/Errors.h"
#include "motion/Pose.h"

namespace motionblend {

namespace {

// The discrete path needs 6 frames of the first clip to step, and every clip of a scan is
// the first of some pair.
constexpr int ShortestClip = 6;
constexpr uint64_t MiB = uint64_t{1} << 20;

// Runs work(k, worker) for k = 0 ... count - 1 on up to `threads` threads, worker being the
// thread's number (0 ... threads - 1, the calling thread 0). The first exception stops the
// others at their next item and is rethrown here once all are joined.
template <typename TWork>
void ParallelFor(size_t count, int threads, TWork work) {
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::exception_ptr failure;
  const auto run = [&](int worker) {
    try {
      for (size_t k = next++; k < count && !stopped; k = next++) work(k, worker);
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      stopped = true;
    }
  };
  const int helpers = static_cast<int>(std::min<size_t>(std::max(threads, 1), count)) - 1;
  std::vector<std::thread> pool;
  for (int t = 1; t <= helpers; ++t) pool.emplace_back(run, t);
  run(0);
  for (auto& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
}

uint64_t ClipBytes(const TSkeleton& clip) {
  const uint64_t frames = clip.Animation ? clip.Animation->Frames.size() : 0;
  const uint64_t values = clip.ValueCount() + 3 * uint64_t{clip.JointCount};
  // Two heap rows per frame (channel values and positions), each with its bookkeeping.
  return frames * (8 * values + 2 * 48);
}

// A clip as the survey read it: its summary and, while loaded, the clip itself.
struct TSurveyedClip {
  std::unique_ptr<TSkeleton> Motion;
  int Frames = 0;
  uint64_t Bytes = 0;
  std::string Error;
};

struct TSurvey {
  TClipSurvey Summary;
  // Per accepted clip, the clip when the survey keeps it loaded.
  std::vector<std::unique_ptr<TSkeleton>> Loaded;
  // The joints of the library's skeleton (0 when no clip was accepted).
  int Joints = 0;
};

TSurvey SurveyClips(const TScanJob& job, bool keepLoaded) {
  std::vector<TSurveyedClip> read(job.Files.size());
  ParallelFor(job.Files.size(), job.Threads, [&](size_t k, int) {
    try {
      read[k].Motion = LoadLibraryClip(job.Files[k]);
      const int frames = static_cast<int>(read[k].Motion->Animation->Frames.size());
      read[k].Frames = frames;
      read[k].Bytes = ClipBytes(*read[k].Motion);
      // Only the hierarchy is needed until the clip's group runs.
      if (!keepLoaded) read[k].Motion->Animation.reset();
      if (frames < ShortestClip) {
        read[k].Error = "too short to compare (" + std::to_string(frames) +
                        " frames; a clip needs at least " + std::to_string(ShortestClip) + ")";
        read[k].Motion.reset();
      }
    } catch (const TMessageError& error) {
      read[k].Error = error.what();
    }
  });
  TSurvey survey;
  const TSkeleton* reference = nullptr;
  // Pairs are known by their clips' names, so a name stands for one clip only.
  std::set<std::string> names;
  for (size_t k = 0; k < read.size(); ++k) {
    TSurveyedClip& clip = read[k];
    if (clip.Motion && !names.insert(job.Files[k]).second) {
      clip.Error = "listed more than once";
      clip.Motion.reset();
    }
    if (clip.Motion && reference != nullptr) {
      try {
        CheckSameJointCount(*reference, *clip.Motion);
        CheckSameChannels(*reference, *clip.Motion);
      } catch (const TMessageError& error) {
        clip.Error = std::string(error.what()) + " (the skeleton differs from the first clip's)";
        clip.Motion.reset();
      }
    }
    if (!clip.Motion) {
      survey.Summary.LeftOut.push_back({job.Files[k], clip.Error});
      continue;
    }
    if (reference == nullptr) {
      reference = clip.Motion.get();
      survey.Joints = reference->JointCount;
    }
    survey.Summary.Clips.push_back({job.Files[k], clip.Frames, clip.Bytes});
    survey.Loaded.push_back(keepLoaded ? std::move(clip.Motion) : nullptr);
  }
  return survey;
}

// Pairs are compared block by block: a block is an unordered pair of clip groups {a, b}
// (a <= b) and holds every pair whose two clips lie in those groups, so that only the two
// groups' clips need to be loaded while it runs.
using TBlockKey = std::pair<int, int>;

std::map<TBlockKey, std::vector<std::array<int, 2>>> PendingBlocks(const TScanJob& job,
                                                                   const TClipSurvey& survey,
                                                                   const std::vector<int>& groupOf,
                                                                   uint64_t& pending) {
  const int clips = static_cast<int>(survey.Clips.size());
  const uint64_t pairs = PairCount(clips, job.Settings.SelfPairs);
  const auto [begin, end] = ShardRange(pairs, job.Shard);
  std::map<TBlockKey, std::vector<std::array<int, 2>>> blocks;
  pending = 0;
  for (uint64_t k = begin; k < end; ++k) {
    const auto pair = PairAt(k, clips, job.Settings.SelfPairs);
    if (job.IsDone && job.IsDone(survey.Clips[pair[0]].File, survey.Clips[pair[1]].File)) continue;
    const int a = groupOf[pair[0]], b = groupOf[pair[1]];
    blocks[{std::min(a, b), std::max(a, b)}].push_back(pair);
    ++pending;
  }
  return blocks;
}

// How many pairs run at once and how many bytes the clip groups may hold, within the bound.
struct TMemoryPlan {
  int Workers = 1;
  uint64_t GroupBytes = 0;  // 0: one group
};

TMemoryPlan PlanMemory(const TScanJob& job, const TClipSurvey& survey, int joints) {
  TMemoryPlan plan;
  plan.Workers = std::max(1, job.Threads);
  if (job.MemoryBytes == 0 || survey.Clips.empty()) return plan;
  int longest = 0;
  uint64_t largest = 0;
  for (const TLibraryClip& clip : survey.Clips) {
    longest = std::max(longest, clip.Frames);
    largest = std::max(largest, clip.Bytes);
  }
  // One comparison holds a grid and its search state; the estimate of "Compute" covers it.
  const uint64_t perPair = ComputeMemoryNeed(longest, longest, joints, job.Settings.Search);
  const uint64_t leastClips = 2 * largest;
  if (job.MemoryBytes < perPair + leastClips) {
    throw TMessageError("The memory bound of " + std::to_string(job.MemoryBytes / MiB) +
                        " MiB cannot hold one comparison of these clips: it needs about " +
                        std::to_string((perPair + leastClips + MiB - 1) / MiB) + " MiB");
  }
  const uint64_t workers =
      std::min<uint64_t>(plan.Workers, (job.MemoryBytes - leastClips) / perPair);
  plan.Workers = static_cast<int>(std::max<uint64_t>(1, workers));
  // Two groups are loaded at once.
  plan.GroupBytes = std::max<uint64_t>(largest, (job.MemoryBytes - plan.Workers * perPair) / 2);
  return plan;
}

}  // namespace

std::unique_ptr<TSkeleton> LoadLibraryClip(const std::string& file) {
  auto clip = TSkeleton::CreateFromFile(file);
  RecordFramePositions(*clip, false);
  return clip;
}

uint64_t PairCount(int clips, bool selfPairs) {
  const uint64_t n = static_cast<uint64_t>(std::max(clips, 0));
  return selfPairs ? n * n : n * (n > 0 ? n - 1 : 0);
}

std::array<int, 2> PairAt(uint64_t k, int clips, bool selfPairs) {
  const uint64_t perFirst = selfPairs ? clips : clips - 1;
  const int first = static_cast<int>(k / perFirst);
  int second = static_cast<int>(k % perFirst);
  if (!selfPairs && second >= first) ++second;
  return {first, second};
}

std::array<uint64_t, 2> ShardRange(uint64_t pairs, const TShard& shard) {
  // 128-bit products: pairs * Index may exceed 64 bits for very large libraries.
  const auto bound = [&](uint64_t index) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(pairs) * index /
                                 static_cast<uint64_t>(shard.Count));
  };
  return {bound(static_cast<uint64_t>(shard.Index)), bound(static_cast<uint64_t>(shard.Index) + 1)};
}

std::vector<std::vector<int>> GroupClips(const std::vector<TLibraryClip>& clips,
                                         uint64_t groupBytes) {
  std::vector<std::vector<int>> groups;
  uint64_t used = 0;
  for (int k = 0; k < static_cast<int>(clips.size()); ++k) {
    const uint64_t bytes = clips[k].Bytes;
    if (groups.empty() || (groupBytes > 0 && used + bytes > groupBytes)) {
      groups.emplace_back();
      used = 0;
    }
    groups.back().push_back(k);
    used += bytes;
  }
  return groups;
}

void RunScan(const TScanJob& job) {
  if (job.Shard.Count < 1 || job.Shard.Index < 0 || job.Shard.Index >= job.Shard.Count) {
    throw TMessageError("The shard must be I/N with 0 <= I < N");
  }
  const std::string invalid = job.Settings.is_valid();
  if (!invalid.empty()) throw TMessageError("Invalid scan settings: " + invalid);
  TSurvey survey = SurveyClips(job, job.MemoryBytes == 0);
  const TClipSurvey& summary = survey.Summary;
  const TMemoryPlan memory = PlanMemory(job, summary, survey.Joints);
  const auto groups = GroupClips(summary.Clips, memory.GroupBytes);
  std::vector<int> groupOf(summary.Clips.size());
  for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
    for (const int clip : groups[g]) groupOf[clip] = g;
  }
  uint64_t pending = 0;
  const auto blocks = PendingBlocks(job, summary, groupOf, pending);
  if (job.OnSurveyed) job.OnSurveyed(summary, pending);

  std::vector<std::unique_ptr<TSkeleton>>& loaded = survey.Loaded;
  const auto loadGroup = [&](int group) {
    const auto& members = groups[group];
    ParallelFor(members.size(), job.Threads, [&](size_t k, int) {
      const int clip = members[k];
      if (!loaded[clip]) loaded[clip] = LoadLibraryClip(summary.Clips[clip].File);
    });
  };
  const auto releaseGroup = [&](int group) {
    for (const int clip : groups[group]) loaded[clip].reset();
    // The clips were read on many threads, and the allocator keeps each thread's freed
    // blocks for that thread: without handing them back, group after group would add to
    // the process's size although the clips it holds stay within the bound.
    malloc_trim(0);
  };
  std::mutex emit;
  int heldGroup = -1;  // the group a of the blocks running now, kept loaded across them
  for (const auto& block : blocks) {
    // Named references, not structured bindings: the workers' lambda captures them.
    const TBlockKey& key = block.first;
    const std::vector<std::array<int, 2>>& pairs = block.second;
    if (heldGroup != key.first) {
      if (heldGroup >= 0 && job.MemoryBytes > 0) releaseGroup(heldGroup);
      heldGroup = key.first;
      loadGroup(key.first);
    }
    if (key.second != key.first) loadGroup(key.second);
    // One engine per worker; it keeps its buffers from pair to pair.
    std::vector<TBlending> engines(static_cast<size_t>(memory.Workers));
    ParallelFor(pairs.size(), memory.Workers, [&](size_t k, int worker) {
      const auto [first, second] = pairs[k];
      const TPairSummary result =
          ComparePair(*loaded[first], *loaded[second], job.Settings, engines[worker]);
      std::lock_guard lock(emit);
      if (job.OnPair) job.OnPair(summary.Clips[first], summary.Clips[second], result);
    });
    if (key.second != key.first && job.MemoryBytes > 0) releaseGroup(key.second);
  }
}

}  // namespace motionblend
