// Speed of the window's "instant recording": every frame of both motions posed and stored
// at once (RecordFramePositions on the first motion, then on the second), on two motions of
// 10,000 frames each made by repeating the frames of two real walks. The window's played
// pass needs one timer tick per frame (over two minutes at 120 frames per second); the
// instant pass should take well under 2 seconds.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "motion/FileBVH.h"

namespace motionblend {
namespace {

constexpr int LongFrames = 10000;

// The motion of the file with its frames repeated up to `frames` frames.
std::unique_ptr<TSkeleton> LongMotion(const std::string& file, int frames) {
  auto motion = TSkeleton::CreateFromFile(file);
  std::vector<TFrame>& stored = motion->Animation->Frames;
  const size_t original = stored.size();
  for (size_t k = original; k < static_cast<size_t>(frames); ++k)
    stored.push_back(stored[k % original]);
  motion->FrameCount = static_cast<uint16_t>(frames);
  return motion;
}

void BM_InstantRecording(benchmark::State& state) {
  const std::string data = MOTIONBLEND_TEST_DATA;
  const auto first = LongMotion(data + "/16_35.bvh", LongFrames);
  const auto second = LongMotion(data + "/16_46.bvh", LongFrames);
  for (auto _ : state) {
    RecordFramePositions(*first, false);
    RecordFramePositions(*second, true);
    benchmark::DoNotOptimize(second->Animation->FramePositions.data());
  }
  state.counters["frames/s"] =
      benchmark::Counter(2.0 * LongFrames * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InstantRecording)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace motionblend

BENCHMARK_MAIN();
