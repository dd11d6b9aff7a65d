// Speed of the timewarp path search on the real grid of 131_01.bvh (first motion) against
// 131_02.bvh (second motion): the depth-first search at the default area threshold (35 %),
// with and without a cancellation request to poll, and at 70 %, and the cheapest-path
// search at both; then the cheapest-path search on a 10,000 x 10,000 grid on 1, 2, 4, 8
// and 14 threads and on the number it picks itself.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "comparison/MotionBlending.h"
#include "motion/FileBVH.h"

namespace motionblend {
namespace {

// The grid of the real pair, built once, with the start cell chosen as "Compute" does.
struct TRealPair {
  std::unique_ptr<TSkeleton> First;
  std::unique_ptr<TSkeleton> Second;
  TBlending Engine;
  double MaxValue = 0;

  TRealPair() {
    const std::string data = MOTIONBLEND_TEST_DATA;
    First = TSkeleton::CreateFromFile(data + "/131_01.bvh");
    Second = TSkeleton::CreateFromFile(data + "/131_02.bvh");
    RecordFramePositions(*First, false);
    RecordFramePositions(*Second, true);
    TAlignmentState alignment;
    TRgbImage image;
    const std::string imageFile =
        (std::filesystem::temp_directory_path() / "motionblend-bench-grid.bmp").string();
    MaxValue = Engine.BuildDistanceGrid(*First, *Second, alignment, image, nullptr, imageFile);
    std::filesystem::remove(imageFile);
  }

  // Threshold from the area percentage, fresh cells, start cell and search set-up.
  void Prepare(int areaPercent) {
    Engine.SetThreshold(MaxValue, std::to_string(areaPercent));
    Engine.PrepareCells();
    Engine.ChooseStartCell(First->FrameCount, Second->FrameCount);
    Engine.StartSearch(static_cast<int>(First->Animation->Frames.size()),
                       static_cast<int>(Second->Animation->Frames.size()));
  }
};

TRealPair& RealPair() {
  static TRealPair pair;
  return pair;
}

void ReportPath(benchmark::State& state, const TBlending& engine) {
  const bool found = engine.EndCell->Cost < UnreachedCost;
  state.counters["cost"] = found ? static_cast<double>(engine.EndCell->Cost) : -1;
  state.counters["letters"] = found ? static_cast<double>(engine.EndCell->Path.size()) : 0;
}

// The depth-first search; with state.range(1) = 1 under a cancellation request that is
// never made (the window's worker polls it), which shows what the polling costs.
void BM_SearchPath(benchmark::State& state) {
  TRealPair& pair = RealPair();
  const TCancellation cancel;
  pair.Engine.Cancel = state.range(1) != 0 ? &cancel : nullptr;
  uint64_t calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pair.Prepare(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    calls += pair.Engine.SearchPath(pair.Engine.StartRow, pair.Engine.StartCol, 'z', 2, 2, 0, "");
  }
  state.counters["calls"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
  ReportPath(state, pair.Engine);
  pair.Engine.Cancel = nullptr;
}

void BM_SearchOptimalPath(benchmark::State& state) {
  TRealPair& pair = RealPair();
  uint64_t states = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pair.Prepare(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    states += pair.Engine.SearchOptimalPath();
  }
  state.counters["states"] = static_cast<double>(states) / static_cast<double>(state.iterations());
  ReportPath(state, pair.Engine);
}

// The cheapest-path search on a synthetic 10,000 x 10,000 grid (a valley along a slope
// with noise, open everywhere below 35 % of its largest value) on state.range(0) threads
// (0: as many as the search picks itself).
void BM_SearchOptimalPathLarge(benchmark::State& state) {
  constexpr int Size = 10000;
  static const TIntGrid grid = [] {
    TIntGrid values;
    values.Assign(Size, Size, 0);
    uint32_t noise = 12345;
    for (int r = 0; r < Size; ++r) {
      for (int c = 0; c < Size; ++c) {
        noise = noise * 1664525u + 1013904223u;
        values[r][c] = std::abs(r - c * 9 / 10) * 40 + static_cast<int32_t>(noise >> 24);
      }
    }
    return values;
  }();
  TBlending engine;
  engine.Grid.Assign(Size, Size, 0);
  std::copy(grid.Values.begin(), grid.Values.end(), engine.Grid.Values.begin());
  engine.Threshold = 0.35 * 40 * Size;
  engine.SearchThreads = static_cast<int>(state.range(0));
  engine.StartRow = 2;
  engine.StartCol = 2;
  engine.StartSearch(Size, Size);
  uint64_t states = 0;
  for (auto _ : state) states += engine.SearchOptimalPath();
  state.counters["states"] = static_cast<double>(states) / static_cast<double>(state.iterations());
  ReportPath(state, engine);
}

BENCHMARK(BM_SearchPath)->Args({35, 0})->Args({35, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPath)->Args({70, 0})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SearchOptimalPath)->Arg(35)->Arg(70)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchOptimalPathLarge)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(14)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace motionblend

BENCHMARK_MAIN();
