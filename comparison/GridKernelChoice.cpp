// Chooses the grid kernel for the processor the program runs on.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comparison/GridKernel.h"

namespace motionblend {

// These names must match the macros that the per-instruction-set sources define before including
// GridKernel.inc, because nothing else ties a declaration here to its definition.
void GridKernelBaseline(const TGridKernelInput&, int, int, double*);
void SearchRowBaseline(const TSearchRow<int64_t>&);
void WideSearchRowBaseline(const TSearchRow<TWideSearchKey>&);
#if MOTIONBLEND_X86_KERNELS
void GridKernelX86_64_V3(const TGridKernelInput&, int, int, double*);
void GridKernelX86_64_V4(const TGridKernelInput&, int, int, double*);
void SearchRowX86_64_V3(const TSearchRow<int64_t>&);
void SearchRowX86_64_V4(const TSearchRow<int64_t>&);
void WideSearchRowX86_64_V3(const TSearchRow<TWideSearchKey>&);
void WideSearchRowX86_64_V4(const TSearchRow<TWideSearchKey>&);
#endif

namespace {

// One build's three entry points and its name stay together, so switching builds replaces all of
// them through a single pointer.
struct TKernelChoice {
  TGridKernel Kernel;
  TSearchRowCode SearchRow;
  TWideSearchRowCode WideSearchRow;
  const char* Name;
};

#if MOTIONBLEND_X86_KERNELS
// Whether the processor (and the system, for the wider registers) supports each level.
// GCC knows the levels by name; clang is asked for their chief features.
#if defined(__clang__)
bool SupportsV3() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}
bool SupportsV4() {
  // Requiring V3 as well means a V4 processor also lists the V3 build, which can then still be
  // picked by name.
  return SupportsV3() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512cd");
}
#else
bool SupportsV3() { return __builtin_cpu_supports("x86-64-v3"); }
bool SupportsV4() { return __builtin_cpu_supports("x86-64-v4"); }
#endif
#endif

// The builds this processor can run, the best first.
std::vector<TKernelChoice> Runnable() {
  std::vector<TKernelChoice> kernels;
#if MOTIONBLEND_X86_KERNELS
  // Fills in the processor data that the support checks read, which matters if this runs from a
  // static initialiser ahead of the runtime's own set-up.
  __builtin_cpu_init();
  if (SupportsV4()) {
    kernels.push_back(
        {GridKernelX86_64_V4, SearchRowX86_64_V4, WideSearchRowX86_64_V4, "x86-64-v4"});
  }
  if (SupportsV3()) {
    kernels.push_back(
        {GridKernelX86_64_V3, SearchRowX86_64_V3, WideSearchRowX86_64_V3, "x86-64-v3"});
  }
#endif
  // Added without any check, so the list is never empty and Choose can take its front.
  kernels.push_back({GridKernelBaseline, SearchRowBaseline, WideSearchRowBaseline, "baseline"});
  return kernels;
}

// The best runnable build, or the one MOTIONBLEND_GRID_KERNEL names when it is runnable.
TKernelChoice Choose() {
  const std::vector<TKernelChoice> kernels = Runnable();
  const char* wanted = std::getenv("MOTIONBLEND_GRID_KERNEL");
  if (wanted != nullptr) {
    for (const TKernelChoice& kernel : kernels) {
      // A name that is unknown or not runnable here matches nothing and falls back to the best
      // build: "x86-64-v4" on a V3 processor yields "x86-64-v3".
      if (std::strcmp(wanted, kernel.Name) == 0) return kernel;
    }
  }
  return kernels.front();
}

std::atomic<const TKernelChoice*>& Current() {
  // Initialised once, on first use, so later changes to the environment variable have no effect.
  // It is static because the atomic below holds its address.
  static const TKernelChoice chosen = Choose();
  static std::atomic<const TKernelChoice*> current{&chosen};
  return current;
}

// The acquire load pairs with the release store in UseGridKernel, so a thread that sees the new
// pointer also sees the entry behind it.
const TKernelChoice& Choice() { return *Current().load(std::memory_order_acquire); }

}  // namespace

size_t GridKernelScratchSize(int rows, const TGridKernelInput& input) {
  // Widening to size_t before multiplying keeps the products out of int range limits. With 10 rows
  // and BlockCols 20 the result is 3 * 14 * 24 + 4 * 20 = 1088.
  const size_t frames = static_cast<size_t>(rows) + 4;
  const size_t targets = static_cast<size_t>(input.BlockCols) + 4;
  return 3 * frames * targets + 4 * static_cast<size_t>(input.BlockCols);
}

TGridKernel ChosenGridKernel() { return Choice().Kernel; }

TSearchRowCode ChosenSearchRow() { return Choice().SearchRow; }

TWideSearchRowCode ChosenWideSearchRow() { return Choice().WideSearchRow; }

const char* ChosenGridKernelName() { return Choice().Name; }

bool UseGridKernel(const char* name) {
  // Must stay static and unmodified: Current keeps a pointer to one of its elements after this
  // function returns.
  static const std::vector<TKernelChoice> kernels = Runnable();
  for (const TKernelChoice& kernel : kernels) {
    if (std::strcmp(name, kernel.Name) == 0) {
      Current().store(&kernel, std::memory_order_release);
      return true;
    }
  }
  // No match leaves the current choice as it was.
  return false;
}

}  // namespace motionblend
