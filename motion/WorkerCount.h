#pragma once

namespace motionblend {

// The number of CPUs this process may run on (its affinity mask), at least 1.
int UsableCpuCount();

// Worker threads for `tasks` independent pieces of work: one per usable CPU, no more than
// the pieces, at least 1.
int WorkerCount(int tasks);

}  // namespace motionblend
