#pragma once

#include <cstddef>
#include <functional>

namespace motionblend {

// The number of CPUs this process may run on (its affinity mask), at least 1.
int UsableCpuCount();

// Worker threads for `tasks` independent pieces of work: one per usable CPU, no more than
// the pieces, at least 1.
int WorkerCount(int tasks);

// Runs work(from, to) over [0, count) in pieces of `piece` items, on the CPUs the process
// may use. With one usable CPU (or one piece) a single call work(0, count) covers it all, so
// `work` must handle any range, not just one piece. Every item is covered once; after a
// call throws, no new piece starts, and the first exception is rethrown once every thread
// has stopped.
void ForEachPiece(size_t count, size_t piece, const std::function<void(size_t, size_t)>& work);

}  // namespace motionblend
