// Speed of the distance grid on long real motions (clips of subject 131 joined end to end
// and recorded as the viewer records them):
//   (a) 2,000 x 2,000 frames: the per-cell grid against the fast grid;
//   (b) 5,000 x 5,000 frames: the fast grid against the bare matrix products it is built on
//       (per-frame coordinate products in row blocks on all cores, nothing else).
// Both grids write their log into a discarding stream and their picture into a temporary
// file; the fast grid is timed from fresh objects (the first "Compute") and with the engine
// and picture kept from a previous build (later ones). A summary with the ratios is printed
// after the table.

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "comparison/MotionBlending.h"
#include "motion/FileBVH.h"

namespace motionblend {
namespace {

using TRowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Wall and processor seconds (all threads) of the fastest iteration of each benchmark, for
// the summary. Processor time is the steadier measure when other programs share the cores.
struct TTimes {
  double Wall = 0, Cpu = 0;
};

std::map<std::string, TTimes>& BestTimes() {
  static std::map<std::string, TTimes> times;
  return times;
}

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Times one run of `work` and keeps the best wall and processor times under `name`.
template <typename TWork>
auto Timed(const std::string& name, TWork work) {
  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = CpuSeconds();
  auto result = work();
  const TTimes times{
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count(),
      CpuSeconds() - cpuStart};
  auto [it, inserted] = BestTimes().emplace(name, times);
  if (!inserted) {
    it->second.Wall = std::min(it->second.Wall, times.Wall);
    it->second.Cpu = std::min(it->second.Cpu, times.Cpu);
  }
  return result;
}

// Frames of the given clips, repeated in turn until `frames` frames, recorded.
std::unique_ptr<TSkeleton> LongMotion(const std::vector<std::string>& clips, int frames,
                                      bool recordedSecond) {
  const std::string data = MOTIONBLEND_TEST_DATA;
  auto motion = TSkeleton::CreateFromFile(data + "/" + clips[0]);
  std::vector<std::unique_ptr<TSkeleton>> sources;
  for (const std::string& clip : clips)
    sources.push_back(TSkeleton::CreateFromFile(data + "/" + clip));
  auto& out = motion->Animation->Frames;
  out.clear();
  for (size_t i = 0; static_cast<int>(out.size()) < frames; i = (i + 1) % sources.size()) {
    for (const TFrame& frame : sources[i]->Animation->Frames) {
      if (static_cast<int>(out.size()) == frames) break;
      out.push_back(frame);
    }
  }
  motion->FrameCount = static_cast<uint16_t>(frames);
  RecordFramePositions(*motion, recordedSecond);
  return motion;
}

struct TMotionPair {
  std::unique_ptr<TSkeleton> First, Second;
};

TMotionPair& Pair(int frames) {
  static std::map<int, TMotionPair> pairs;
  TMotionPair& pair = pairs[frames];
  if (!pair.First) {
    pair.First = LongMotion({"131_01.bvh", "131_02.bvh", "131_03.bvh"}, frames, false);
    pair.Second = LongMotion({"131_02.bvh", "131_03.bvh", "131_01.bvh"}, frames, true);
  }
  return pair;
}

// Accepts and drops everything written to it.
class TDiscardBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// One grid per iteration. With `warm` the engine and the picture are kept from an untimed
// first build, as the program keeps them between two "Compute" commands, so the grid and
// picture memory is already mapped; otherwise each iteration starts from fresh objects, as
// the first "Compute" does.
void RunGrid(benchmark::State& state, const std::string& name, bool reference, bool warm) {
  TMotionPair& pair = Pair(static_cast<int>(state.range(0)));
  const std::string imageFile =
      (std::filesystem::temp_directory_path() / "motionblend-bench-distance-grid.bmp").string();
  TDiscardBuffer discard;
  std::ostream log(&discard);
  auto engine = std::make_unique<TBlending>();
  auto image = std::make_unique<TRgbImage>();
  TAlignmentState alignment;
  const auto build = [&] {
    return reference ? engine->BuildDistanceGridReference(*pair.First, *pair.Second, alignment,
                                                          *image, &log, imageFile)
                     : engine->BuildDistanceGrid(*pair.First, *pair.Second, alignment, *image, &log,
                                                 imageFile);
  };
  double maxValue = warm ? build() : 0;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      engine = std::make_unique<TBlending>();
      image = std::make_unique<TRgbImage>();
      state.ResumeTiming();
    }
    maxValue = Timed(name, build);
  }
  std::filesystem::remove(imageFile);
  const double cells = static_cast<double>(state.range(0) - 5) * (state.range(0) - 4);
  state.counters["max_value"] = maxValue;
  state.counters["cells_per_s"] =
      benchmark::Counter(cells * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ReferenceGrid(benchmark::State& state) {
  RunGrid(state, "reference " + std::to_string(state.range(0)), true, false);
}

void BM_FastGrid(benchmark::State& state) {
  RunGrid(state, "fast " + std::to_string(state.range(0)), false, false);
}

void BM_FastGridWarm(benchmark::State& state) {
  RunGrid(state, "fast warm " + std::to_string(state.range(0)), false, true);
}

// The floor: the three per-frame coordinate products the fast grid needs (x/z cross terms
// for S2 and S1, the height cross term), row block by row block on all cores.
void BM_BareProducts(benchmark::State& state) {
  TMotionPair& pair = Pair(static_cast<int>(state.range(0)));
  const int joints = pair.First->JointCount;
  const auto matrices = [joints](const TSkeleton& motion, bool moved, TRowMatrix& xz,
                                 TRowMatrix& y) {
    const auto& rows = motion.Animation->FramePositions;
    const int frames = static_cast<int>(rows.size());
    xz.resize(moved ? 2 * frames : frames, 2 * joints);
    y.resize(frames, joints);
    for (int f = 0; f < frames; ++f) {
      for (int j = 0; j < joints; ++j) {
        const double px = rows[f][3 * j], py = rows[f][3 * j + 1], pz = rows[f][3 * j + 2];
        y(f, j) = py;
        const int row = moved ? 2 * f : f;
        xz(row, j) = px;
        xz(row, joints + j) = pz;
        if (moved) {
          xz(row + 1, j) = pz;
          xz(row + 1, joints + j) = -px;
        }
      }
    }
  };
  TRowMatrix targetXZ, targetY, movedXZ, movedY;
  matrices(*pair.First, false, targetXZ, targetY);
  matrices(*pair.Second, true, movedXZ, movedY);
  const int frames = static_cast<int>(movedY.rows());
  const int blockRows = 64;
  const int blocks = (frames + blockRows - 1) / blockRows;
  const int threads =
      static_cast<int>(std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
  for (auto _ : state) {
    Timed("products " + std::to_string(state.range(0)), [&] {
      std::vector<std::thread> workers;
      for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
          TRowMatrix cross, height;
          for (int block = t; block < blocks; block += threads) {
            const int first = block * blockRows, count = std::min(blockRows, frames - first);
            cross.noalias() = movedXZ.middleRows(2 * first, 2 * count) * targetXZ.transpose();
            height.noalias() = movedY.middleRows(first, count) * targetY.transpose();
            benchmark::DoNotOptimize(cross.data());
            benchmark::DoNotOptimize(height.data());
          }
        });
      }
      for (auto& worker : workers) worker.join();
      return 0;
    });
  }
}

BENCHMARK(BM_ReferenceGrid)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastGrid)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastGrid)->Arg(5000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastGridWarm)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastGridWarm)->Arg(5000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareProducts)->Arg(5000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintSummary() {
  const auto& times = BestTimes();
  const auto ratio = [&times](const char* slow, const char* fast) {
    const auto a = times.find(slow), b = times.find(fast);
    if (a == times.end() || b == times.end()) return;
    std::printf(
        "  %-15s %8.3f s wall %8.3f s cpu | %-14s %8.3f s wall %8.3f s cpu | %6.1fx wall %6.1fx "
        "cpu\n",
        slow, a->second.Wall, a->second.Cpu, fast, b->second.Wall, b->second.Cpu,
        a->second.Wall / b->second.Wall, a->second.Cpu / b->second.Cpu);
  };
  std::printf("\nBest iteration (cpu = processor time of all threads):\n");
  for (const auto& [name, t] : times) {
    std::printf("  %-16s %8.3f s wall %8.3f s cpu\n", name.c_str(), t.Wall, t.Cpu);
  }
  std::printf("Side by side:\n");
  ratio("reference 2000", "fast 2000");  // target: at least 50x
  ratio("fast 5000", "products 5000");   // target: within 4x
  ratio("fast warm 5000", "products 5000");
}

}  // namespace
}  // namespace motionblend

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  motionblend::PrintSummary();
  return 0;
}
