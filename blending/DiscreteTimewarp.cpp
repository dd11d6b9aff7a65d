#include "blending/DiscreteTimewarp.h"

#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "blending/FramePairs.h"
#include "blending/ResultMotion.h"
#include "motion/Errors.h"

namespace motionblend {

namespace {

// The constant weights of the in-between frames: one extra first-motion step gets the
// midpoint, two get the frames at 0.33 and 0.66 (not 1/3 and 2/3).
constexpr double MergeWeight = 0.5;
constexpr double SingleInBetweenWeight = 0.5;
constexpr double FirstInBetweenWeight = 0.33;
constexpr double SecondInBetweenWeight = 0.66;

// The letter at position j of the path; a position beyond the last letter holds none.
char LetterAt(const std::string& path, long long j) {
  return (j >= 0 && j < static_cast<long long>(path.size())) ? path[static_cast<size_t>(j)] : '\0';
}

// A frame of a motion, or null when the motion does not hold index.
const TFrame* FrameOf(const TSkeleton& motion, long long index) {
  if (!motion.Animation || index < 0 ||
      index >= static_cast<long long>(motion.Animation->Frames.size())) {
    return nullptr;
  }
  return &motion.Animation->Frames[static_cast<size_t>(index)];
}

// The working list of the second motion's frames: each entry refers to the motion's own
// frame, to a merged frame made here, or is empty. The motion itself is never changed.
// An index beyond the list reads as an empty entry and ignores writes.
class TWarpFrames {
 public:
  explicit TWarpFrames(const TSkeleton& second) : Rotations(second.RotationChannels()) {
    if (!second.Animation) return;
    for (const TFrame& frame : second.Animation->Frames) {
      times_.push_back(static_cast<double>(entries_.size()));
      entries_.push_back(&frame);
    }
  }

  const TFrame* At(long long i) const {
    return InRange(i) ? entries_[static_cast<size_t>(i)] : nullptr;
  }

  // True for an entry of the list that holds no frame (pass 1 has emptied it).
  bool Emptied(long long i) const { return InRange(i) && !entries_[static_cast<size_t>(i)]; }

  long long Size() const { return static_cast<long long>(entries_.size()); }

  // The time in the second motion (in frames) of entry i: its own index, or for a merged
  // frame the mean of the times it was made from; an index beyond the list reads as itself.
  double Time(long long i) const {
    return InRange(i) ? times_[static_cast<size_t>(i)] : static_cast<double>(i);
  }

  // Which frame values are rotation angles, for blending entries.
  std::vector<uint8_t> Rotations;
  // The joints' rotation slots when rotations blend as rotations; empty otherwise.
  std::vector<TRotationSlot> Slots;

  void Clear(long long i) {
    if (InRange(i)) entries_[static_cast<size_t>(i)] = nullptr;
  }

  // Entry i becomes frame at time `time`, or empty when there is none.
  void Put(long long i, std::optional<TFrame> frame, double time) {
    if (!InRange(i)) return;
    times_[static_cast<size_t>(i)] = time;
    if (!frame) {
      entries_[static_cast<size_t>(i)] = nullptr;
      return;
    }
    made_.push_back(std::move(*frame));
    entries_[static_cast<size_t>(i)] = &made_.back();
  }

 private:
  bool InRange(long long i) const { return i >= 0 && i < static_cast<long long>(entries_.size()); }

  std::vector<const TFrame*> entries_;
  std::vector<double> times_;
  std::deque<TFrame> made_;  // stable addresses for the merged frames
};

// The blend of two working entries, or nothing when either is empty.
std::optional<TFrame> BlendEntries(const TWarpFrames& warp, long long i, long long j, double w) {
  const TFrame* a = warp.At(i);
  const TFrame* b = warp.At(j);
  if (!a || !b) return std::nullopt;
  return BlendMotionFrames(*a, *b, w, warp.Rotations, warp.Slots);
}

// Shows the message once for every position of the path that still holds letter.
void ReportLeftLetters(const std::string& path, char letter, const std::string& message,
                       TUiServices& ui) {
  for (char c : path) {
    if (c == letter) ui.ShowMessage(message);
  }
}

// A run of `run` second-motion steps leaving row i - 1: entries i ... i + run - 1 are
// emptied and entry i + run holds the half-and-half mean of entries i and i + run.
void MergeRun(TWarpFrames& warp, long long i, int run) {
  std::optional<TFrame> merged = BlendEntries(warp, i, i + run, MergeWeight);
  const double time = (1 - MergeWeight) * warp.Time(i) + MergeWeight * warp.Time(i + run);
  for (int k = 0; k < run; ++k) warp.Clear(i + k);
  warp.Put(i + run, std::move(merged), time);
}

// Pass 1: merges the second motion's frames where it runs ahead; "r" becomes "n".
void MergeSecondRuns(std::string& path, long long startRow, TWarpFrames& warp, TUiServices& ui) {
  const long long last = static_cast<long long>(path.size()) - 1;
  long long i = startRow;
  for (long long j = 1; j <= last; ++j) {
    const char letter = path[static_cast<size_t>(j)];
    if (letter == 'r' || letter == 's') ++i;
    if (letter != 'r') continue;
    if (LetterAt(path, j + 1) == 'r' && LetterAt(path, j + 2) == 'r') {
      path.replace(static_cast<size_t>(j), 3, "nnn");
      MergeRun(warp, i, 3);
      i += 2;
      j += 2;
    } else if (LetterAt(path, j + 1) == 'r') {
      path.replace(static_cast<size_t>(j), 2, "nn");
      MergeRun(warp, i, 2);
      i += 1;
      j += 1;
    } else {
      path[static_cast<size_t>(j)] = 'n';
      MergeRun(warp, i, 1);
    }
  }
  ReportLeftLetters(path, 'r', "Je tam este r", ui);
}

// An in-between frame of the second motion (missing when it could not be made) and the
// entry it lies nearest: the lower one when it lies halfway.
struct TInBetween {
  std::optional<TFrame> Frame;
  long long Row = 0;
  // Its time in the second motion, in frames.
  double Time = 0;
};

// The in-between frame at row r with weight w: between entries r and r + 1. A first-motion
// step next to a second-motion step meets entries that pass 1 has emptied; then the frame
// is made between the nearest entries that still hold one: the nearest below r when r is
// empty, the nearest above r + 1 when r + 1 is empty (or the lower one when none is left
// above). Missing when no such entries exist.
TInBetween InBetween(const TWarpFrames& warp, long long r, double w) {
  long long low = r;
  while (warp.Emptied(low)) --low;
  long long high = r + 1;
  if (warp.Emptied(high)) {
    while (warp.Emptied(high)) ++high;
    if (high >= warp.Size()) high = low;
  }
  return {BlendEntries(warp, low, high, w), w <= 0.5 ? low : high,
          (1 - w) * warp.Time(low) + w * warp.Time(high)};
}

// Pass 2: makes in-between frames of the second motion where the first runs ahead; "d"
// becomes "m".
std::vector<TInBetween> MakeInBetweens(std::string& path, long long startRow,
                                       const TWarpFrames& warp, TUiServices& ui) {
  std::vector<TInBetween> inBetweens;
  const long long last = static_cast<long long>(path.size()) - 1;
  long long r = startRow;
  for (long long k = 1; k <= last; ++k) {
    const char letter = path[static_cast<size_t>(k)];
    if (letter == 'n' || letter == 's') ++r;
    if (letter != 'd') continue;
    if (LetterAt(path, k + 1) == 'd') {
      path.replace(static_cast<size_t>(k), 2, "mm");
      inBetweens.push_back(InBetween(warp, r, FirstInBetweenWeight));
      inBetweens.push_back(InBetween(warp, r, SecondInBetweenWeight));
      ++k;
    } else {
      path[static_cast<size_t>(k)] = 'm';
      inBetweens.push_back(InBetween(warp, r, SingleInBetweenWeight));
    }
  }
  ReportLeftLetters(path, 'd', "Je tam este d", ui);
  return inBetweens;
}

// The pairing diagnostic: "<s> <c>" followed by " chyba je v skeletone <motion>".
void ShowPairingError(TUiServices& ui, long long s, long long c, int motion) {
  ui.ShowMessage(std::to_string(s) + " " + std::to_string(c) + " chyba je v skeletone " +
                 std::to_string(motion));
}

// Appends the pair (first motion's frame c, second) with weight w, made from second-motion
// frame `source`, or shows the diagnostic for the missing frame instead. Returns whether a
// pair was appended.
bool AppendPair(std::vector<TFramePair>& pairs, const TSkeleton& first, long long s, long long c,
                const TFrame* second, long long source, double secondTime, double w,
                TUiServices& ui) {
  const TFrame* firstFrame = FrameOf(first, c);
  if (!firstFrame) {
    ShowPairingError(ui, s, c, 0);
    return false;
  }
  if (!second) {
    ShowPairingError(ui, s, c, 1);
    return false;
  }
  TFramePair& pair = pairs.emplace_back();
  pair.FirstMotion = *firstFrame;
  pair.SecondMotion = *second;
  pair.Weight = w;
  pair.FirstFrame = static_cast<int>(c);
  pair.SecondFrame = static_cast<int>(source);
  pair.FirstTime = static_cast<double>(c);
  pair.SecondTime = secondTime;
  return true;
}

// Number of positions 1 ... last - 1 holding "m" or "s": the frames the pairing makes.
long long CountPairs(const std::string& path) {
  long long n = 0;
  for (size_t k = 1; k + 1 < path.size(); ++k) {
    if (path[k] == 'm' || path[k] == 's') ++n;
  }
  return n;
}

// Pass 3: pairs the first motion's frames with the working entries and the in-between
// frames along the rewritten letters, each pair with the weight the ramps give it.
void PairFrames(const std::string& path, long long startRow, long long startCol,
                const TSkeleton& first, const TWarpFrames& warp,
                const std::vector<TInBetween>& inBetweens, TBlendSettings& settings,
                TUiServices& ui, std::vector<TFramePair>& pairs) {
  const bool reversed = settings.TranslationMode && settings.TranslationReversed;
  const bool direct = settings.TranslationMode && settings.TranslationDirect;
  const long long n = CountPairs(path);
  if (reversed) settings.BlendWeight = 0;
  if (direct) settings.BlendWeight = 1;
  // A single pair makes the step a division by zero; it is infinite, as the masked
  // floating-point arithmetic of the system gives.
  const double step =
      n == 1 ? std::numeric_limits<double>::infinity() : 1.0 / static_cast<double>(n - 1);
  auto ramp = [&] {
    if (reversed) settings.BlendWeight += step;
    if (direct) settings.BlendWeight -= step;
  };

  long long s = startRow;
  long long c = startCol;
  size_t p = 0;
  const long long last = static_cast<long long>(path.size()) - 1;
  for (long long k = 1; k < last; ++k) {
    switch (path[static_cast<size_t>(k)]) {
      case 'm': {
        ++c;
        // Each "m" has its own in-between entry; a missing one is reported and its entry
        // is passed over, so the following "m" letters keep their own frames.
        const bool hasEntry = p < inBetweens.size();
        const TFrame* between =
            hasEntry && inBetweens[p].Frame ? &*inBetweens[p].Frame : nullptr;
        const long long source = hasEntry ? inBetweens[p].Row : s;
        const double time = hasEntry ? inBetweens[p].Time : warp.Time(s);
        const bool firstPresent = FrameOf(first, c) != nullptr;
        if (AppendPair(pairs, first, s, c, between, source, time, settings.BlendWeight, ui)) {
          ramp();
        }
        if (firstPresent && hasEntry) ++p;
        break;
      }
      case 'n':
        ++s;
        break;
      case 's':
        ++s;
        ++c;
        if (AppendPair(pairs, first, s, c, warp.At(s), s, warp.Time(s), settings.BlendWeight, ui)) {
          ramp();
        }
        break;
      default:
        break;
    }
  }
}

// The path of the last search, or null when none has been computed.
std::string* ComputedPath(TBlending& blending) {
  if (!blending.EndCell || blending.EndCell->Path.empty()) return nullptr;
  return &blending.EndCell->Path;
}

}  // namespace

void DiscreteTimewarp(TBlending& blending, const TSkeleton& first, const TSkeleton& second,
                      TBlendSettings& settings, TUiServices& ui, const TResultOutput& output,
                      std::unique_ptr<TSkeleton>& resultSkeleton) {
  std::string* path = ComputedPath(blending);
  if (!path) return;
  TWarpFrames warp(second);
  if (settings.SlerpRotations) warp.Slots = RotationSlots(second);
  MergeSecondRuns(*path, blending.StartRow, warp, ui);
  const std::vector<TInBetween> inBetweens = MakeInBetweens(*path, blending.StartRow, warp, ui);

  StartResultMotion(resultSkeleton, output, 0);
  std::vector<TFramePair> pairs;
  PairFrames(*path, blending.StartRow, blending.StartCol, first, warp, inBetweens, settings, ui,
             pairs);
  FinishResultMotion(*resultSkeleton, pairs, first, second, settings);
  SaveResultMotion(*resultSkeleton, output);
}

void InterpolateMotionsRC(TBlending& blending, const TSkeleton& first, const TSkeleton& second,
                          TUiServices& ui, const TResultOutput& output,
                          std::unique_ptr<TSkeleton>& resultSkeleton) {
  std::string* path = ComputedPath(blending);
  if (!path) return;
  TWarpFrames warp(second);
  MergeSecondRuns(*path, blending.StartRow, warp, ui);
  ui.ShowMessage("Hotovo2");

  StartResultMotion(resultSkeleton, output, 0);
  std::vector<TFramePair> pairs;
  long long s = blending.StartRow;
  long long c = blending.StartCol;
  const long long last = static_cast<long long>(path->size()) - 1;
  for (long long k = 1; k < last; ++k) {
    switch ((*path)[static_cast<size_t>(k)]) {
      case 'd':
        ++c;
        AppendPair(pairs, first, s, c, warp.At(s), s, warp.Time(s), 0.5, ui);
        break;
      case 'n':
        ++s;
        break;
      case 's':
        ++s;
        ++c;
        AppendPair(pairs, first, s, c, warp.At(s), s, warp.Time(s), 0.5, ui);
        break;
      default:
        break;
    }
  }
  FinishResultMotion(*resultSkeleton, pairs, first, second, TBlendSettings{});
  SaveResultMotion(*resultSkeleton, output);
}

}  // namespace motionblend
