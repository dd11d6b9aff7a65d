/*
 * Splits an index range among threads that draw piece numbers from one shared atomic counter.
 * Their number is the usable CPUs, capped by the pieces. The calling thread works too, and joins
 * the rest before returning or rethrowing.
 */
#include "motion/WorkerCount.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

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

void ForEachPiece(size_t count, size_t piece, const std::function<void(size_t, size_t)>& work) {
  if (count == 0) return;
  piece = std::max<size_t>(piece, 1);
  // Rounds up: count 10 with piece 4 gives 3 pieces, the last covering [8, 10).
  const size_t pieces = (count + piece - 1) / piece;
  const int workers = WorkerCount(static_cast<int>(std::min<size_t>(pieces, 1 << 20)));
  if (workers <= 1) {
    work(0, count);
    return;
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex mutex;
  const auto run = [&] {
    try {
      for (size_t p = next++; p < pieces && !failed; p = next++) {
        work(p * piece, std::min(count, (p + 1) * piece));
      }
    } catch (...) {
      // An exception leaving a thread's function would end the process, so the first is kept for
      // the caller.
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::thread> threads;
  try {
    for (int t = 1; t < workers; ++t) threads.emplace_back(run);
  } catch (...) {
    // Destroying a joinable std::thread calls std::terminate, so the threads already started are
    // joined before rethrowing.
    failed = true;
    for (std::thread& thread : threads) thread.join();
    throw;
  }
  run();
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace motionblend
