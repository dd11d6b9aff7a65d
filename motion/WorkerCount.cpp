#include "motion/WorkerCount.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace motionblend {

int UsableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int WorkerCount(int tasks) { return std::clamp(UsableCpuCount(), 1, std::max(1, tasks)); }

}  // namespace motionblend
