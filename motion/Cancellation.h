#pragma once

#include <atomic>

#include "motion/Errors.h"

namespace motionblend {

// Raised by a long core computation (the distance grid, the path search) that noticed a
// cancellation request. The command that ran it writes no result.
class TCancelledError : public TMessageError {
 public:
  TCancelledError() : TMessageError("The command was cancelled") {}
};

// A cancellation request that another thread may set while a worker runs. The grid polls it
// between rows and the path search every few million calls; both then throw
// TCancelledError. Safe to set and read from any thread.
class TCancellation {
 public:
  void Request() { requested_.store(true, std::memory_order_relaxed); }
  bool IsRequested() const { return requested_.load(std::memory_order_relaxed); }
  // Throws TCancelledError when a cancellation has been requested.
  void ThrowIfRequested() const {
    if (IsRequested()) throw TCancelledError();
  }

 private:
  std::atomic<bool> requested_{false};
};

}  // namespace motionblend
