// Reading speed and memory of the BVH reader on a 50,000-frame file made from the frames of
// tests/data/131_01.bvh. Counters: MB/s of file text, the frame data size, and the peak
// heap growth during one load, also as a multiple of the frame data.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "motion/Skeleton.h"

namespace {

// Heap bytes in use and their high-water mark, counted by the replaced operator new.
std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};

void* CountedAllocate(size_t size) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (!memory) throw std::bad_alloc();
  const size_t live = liveBytes += malloc_usable_size(memory);
  size_t peak = peakBytes.load(std::memory_order_relaxed);
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
  }
  return memory;
}

void CountedFree(void* memory) {
  if (!memory) return;
  liveBytes -= malloc_usable_size(memory);
  std::free(memory);
}

constexpr int BenchFrames = 50000;

// The benchmark file, written once and removed at exit.
struct TBenchFile {
  std::string Path;
  size_t Bytes = 0;
  size_t FrameDataBytes = 0;

  TBenchFile() {
    std::ifstream in(std::string(MOTIONBLEND_TEST_DATA) + "/131_01.bvh", std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string source = buffer.str();
    // Header up to the Frames line, then the source's frame lines repeated.
    const size_t framesLine = source.find("Frames:");
    const size_t timeLine = source.find("Frame Time:");
    const size_t firstFrame = source.find('\n', timeLine) + 1;
    std::vector<std::string> frameLines;
    for (size_t pos = firstFrame; pos < source.size();) {
      const size_t end = source.find('\n', pos);
      const size_t next = end == std::string::npos ? source.size() : end + 1;
      frameLines.push_back(source.substr(pos, next - pos));
      if (frameLines.back().back() != '\n') frameLines.back() += '\n';
      pos = next;
    }
    std::string text = source.substr(0, framesLine) + "Frames: " + std::to_string(BenchFrames) +
                       "\n" + source.substr(timeLine, firstFrame - timeLine);
    for (int f = 0; f < BenchFrames; ++f) text += frameLines[f % frameLines.size()];

    Path = (std::filesystem::temp_directory_path() /
            ("motionblend-bench-" + std::to_string(::getpid()) + ".bvh"))
               .string();
    std::ofstream(Path, std::ios::binary) << text;
    Bytes = text.size();
    FrameDataBytes = size_t{BenchFrames} * 96 * sizeof(double);
  }
  ~TBenchFile() { std::remove(Path.c_str()); }
};

const TBenchFile& BenchFile() {
  static const TBenchFile file;
  return file;
}

void BM_CreateFromFile(benchmark::State& state) {
  const TBenchFile& file = BenchFile();
  size_t peakGrowth = 0;
  for (auto _ : state) {
    const size_t before = liveBytes.load();
    peakBytes = before;
    auto skeleton = motionblend::TSkeleton::CreateFromFile(file.Path);
    benchmark::DoNotOptimize(skeleton.get());
    peakGrowth = std::max(peakGrowth, peakBytes.load() - before);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Bytes));
  state.counters["FileMB"] = file.Bytes / 1e6;
  state.counters["FrameDataMB"] = file.FrameDataBytes / 1e6;
  state.counters["PeakHeapMB"] = peakGrowth / 1e6;
  state.counters["PeakPerFrameData"] = static_cast<double>(peakGrowth) / file.FrameDataBytes;
}
BENCHMARK(BM_CreateFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

void* operator new(size_t size) { return CountedAllocate(size); }
void* operator new[](size_t size) { return CountedAllocate(size); }
void operator delete(void* memory) noexcept { CountedFree(memory); }
void operator delete[](void* memory) noexcept { CountedFree(memory); }
void operator delete(void* memory, size_t) noexcept { CountedFree(memory); }
void operator delete[](void* memory, size_t) noexcept { CountedFree(memory); }

BENCHMARK_MAIN();
