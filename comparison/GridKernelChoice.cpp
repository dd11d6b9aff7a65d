// Chooses the grid kernel for the processor the program runs on.

#include <cstdlib>
#include <cstring>

#include "comparison/GridKernel.h"

namespace motionblend {

void GridKernelBaseline(const TGridKernelInput&, int, int, double*);
void SearchPassBaseline(const TSearchPass&);
#if MOTIONBLEND_X86_KERNELS
void GridKernelX86_64_V3(const TGridKernelInput&, int, int, double*);
void GridKernelX86_64_V4(const TGridKernelInput&, int, int, double*);
void SearchPassX86_64_V3(const TSearchPass&);
void SearchPassX86_64_V4(const TSearchPass&);
#endif

namespace {

struct TKernelChoice {
  TGridKernel Kernel;
  TSearchPassCode SearchPass;
  const char* Name;
};

TKernelChoice Choose() {
  const char* wanted = std::getenv("MOTIONBLEND_GRID_KERNEL");
  const auto allowed = [wanted](const char* name) {
    return wanted == nullptr || *wanted == '\0' || std::strcmp(wanted, name) == 0 ||
           std::strcmp(wanted, "native") == 0;
  };
#if MOTIONBLEND_X86_KERNELS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("x86-64-v4") && allowed("x86-64-v4")) {
    return {GridKernelX86_64_V4, SearchPassX86_64_V4, "x86-64-v4"};
  }
  if (__builtin_cpu_supports("x86-64-v3") && allowed("x86-64-v3")) {
    return {GridKernelX86_64_V3, SearchPassX86_64_V3, "x86-64-v3"};
  }
#else
  (void)allowed;
#endif
  return {GridKernelBaseline, SearchPassBaseline, "baseline"};
}

const TKernelChoice& Choice() {
  static const TKernelChoice choice = Choose();
  return choice;
}

}  // namespace

size_t GridKernelScratchSize(int rows, const TGridKernelInput& input) {
  const size_t frames = static_cast<size_t>(rows) + 4;
  const size_t targets = static_cast<size_t>(input.BlockCols) + 4;
  return 3 * frames * targets + 4 * static_cast<size_t>(input.BlockCols);
}

TGridKernel ChosenGridKernel() { return Choice().Kernel; }

TSearchPassCode ChosenSearchPass() { return Choice().SearchPass; }

const char* ChosenGridKernelName() { return Choice().Name; }

}  // namespace motionblend
