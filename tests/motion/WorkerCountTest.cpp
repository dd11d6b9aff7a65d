#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "motion/WorkerCount.h"

namespace motionblend {
namespace {

// Every item is covered by exactly one piece, whatever the piece size; a piece that throws
// stops the work and its exception reaches the caller after every thread has stopped.
TEST(WorkerCountTest, ForEachPieceCoversEveryItemOnceAndPassesFailuresOn) {
  for (const size_t count : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{10007}}) {
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{64}, size_t{100000}}) {
      std::vector<std::atomic<int>> seen(count);
      ForEachPiece(count, piece, [&](size_t from, size_t to) {
        ASSERT_LT(from, to);
        for (size_t i = from; i < to; ++i) ++seen[i];
      });
      for (size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << count << " " << piece;
    }
  }
  std::atomic<int> running{0};
  EXPECT_THROW(ForEachPiece(100000, 10,
                            [&](size_t from, size_t) {
                              ++running;
                              if (from == 5000) throw std::runtime_error("piece failed");
                              --running;
                            }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 1);  // only the failed piece never finished, and none still runs
}

}  // namespace
}  // namespace motionblend
