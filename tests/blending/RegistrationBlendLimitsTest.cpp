// "Compute" at its limits: a cancellation requested while it runs (the window closing
// during a computation), path costs beyond a million, and the cheapest path on a grid of
// many equal values.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "blending/RegistrationBlend.h"
#include "motion/FileBVH.h"

namespace motionblend::test {
namespace {

// Records the calls and requests the cancellation at one progress text, or at the first
// row report of the grid when the text is "rows".
class TCancellingUi : public TRecordingUi {
 public:
  std::string CancelAt;
  TCancellation Cancel;
  void ShowProgress(const std::string& text) override {
    TRecordingUi::ShowProgress(text);
    if (text == CancelAt) Cancel.Request();
  }
  void GridProgress(int, int) override {
    if (CancelAt == "rows") Cancel.Request();
  }
};

// One "Compute" on two real motions with every output in a fresh folder.
struct TGuardedRun {
  TTempDir Dir;
  std::unique_ptr<TSkeleton> First;
  std::unique_ptr<TSkeleton> Second;
  TBlending Blending;
  TAlignmentState Alignment;
  TRgbImage Image;
  TBlendSettings Settings;
  TCancellingUi Ui;
  std::ostringstream Log;
  std::unique_ptr<TSkeleton> Result;
  TComputeInputs Inputs;

  explicit TGuardedRun(const std::string& first = "16_35.bvh",
                       const std::string& second = "16_46.bvh")
      : First(TSkeleton::CreateFromFile(DataFile(first))),
        Second(TSkeleton::CreateFromFile(DataFile(second))) {
    RecordFramePositions(*First, false);
    RecordFramePositions(*Second, true);
    Blending.Ui = &Ui;
    Inputs.First = First.get();
    Inputs.Second = Second.get();
    Inputs.FirstFileName = DataFile(first);
    Inputs.GridImageFile = Dir.File("grid.bmp");
    Inputs.ResultFile = Dir.File("RC_Result.bvh");
    Inputs.Log = &Log;
    Inputs.Cancel = &Ui.Cancel;
  }
  TComputeSummary Compute() {
    return ComputeRegistrationBlend(Inputs, Blending, Alignment, Image, Settings, Ui, Result);
  }
  bool WroteNothing() const {
    return Log.str().empty() && std::filesystem::is_empty(Dir.Path()) && Result == nullptr;
  }
};

TEST(RegistrationBlendLimitsTest, CancelledComputeWritesNothing) {
  struct TCase {
    const char* CancelAt;
    TSearchKind Search;
  };
  const TCase cases[] = {
      {"Computing 0%", TSearchKind::DepthFirst},  // seen by the grid's workers
      {"rows", TSearchKind::Optimal},             // between rows of the grid
      {"Computing 50%", TSearchKind::DepthFirst},
      {"Computing 50%", TSearchKind::Optimal},
      {"Computing 80%", TSearchKind::DepthFirst},  // after the search, before any output
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.CancelAt);
    TGuardedRun run;
    run.Ui.CancelAt = test.CancelAt;
    run.Inputs.Search = test.Search;
    EXPECT_THROW(run.Compute(), TCancelledError);
    EXPECT_TRUE(run.WroteNothing());
    EXPECT_TRUE(run.Ui.Messages.empty());
    EXPECT_EQ(run.Blending.Cancel, nullptr);  // the request is not left with the engine
  }
  // Without a request the same run completes and writes its three outputs.
  TGuardedRun run;
  run.Compute();
  EXPECT_FALSE(run.Log.str().empty());
  EXPECT_TRUE(std::filesystem::exists(run.Dir.File("grid.bmp")));
  EXPECT_TRUE(std::filesystem::exists(run.Dir.File("RC_Result.bvh")));
}

TEST(RegistrationBlendLimitsTest, PathsCostingMoreThanAMillionAreFound) {
  // The real pair in millimetres: positions times 10, grid values about 100 times larger.
  TGuardedRun centimetres("131_01.bvh", "131_02.bvh");
  TGuardedRun millimetres("131_01.bvh", "131_02.bvh");
  for (TSkeleton* motion : {millimetres.First.get(), millimetres.Second.get()}) {
    for (auto& row : motion->Animation->FramePositions) {
      for (double& value : row) value *= 10;
    }
  }
  for (TGuardedRun* run : {&centimetres, &millimetres}) {
    run->Inputs.AreaThresholdText = "70";
    run->Inputs.Search = TSearchKind::Optimal;
  }
  const TComputeSummary small = centimetres.Compute();
  const TComputeSummary large = millimetres.Compute();
  EXPECT_LT(small.PathCost, 1000000);
  EXPECT_GT(large.PathCost, 1000000);
  EXPECT_GT(large.PathCost, 90 * small.PathCost);
  EXPECT_GT(large.ResultFrames, 0);
}

TEST(RegistrationBlendLimitsTest, SameMotionTwiceKeepsAlmostEveryFrameWithTheOptimalSearch) {
  // 131_01 against itself: many rounded values of 0 near the diagonal, so many paths cost
  // 0. The fewest letters are those of the diagonal (n - 5 steps from (2, 2) to the last
  // row), and every frame but the three at each end comes back. Where the actor stands
  // still a "d" step also costs 0 without lengthening the path, and d comes first.
  TGuardedRun run("131_01.bvh", "131_01.bvh");
  run.Inputs.Search = TSearchKind::Optimal;
  const TComputeSummary summary = run.Compute();
  const int n = run.First->FrameCount;
  EXPECT_EQ(summary.PathCost, 0);
  EXPECT_EQ(summary.PathLetters, static_cast<size_t>(n - 4));
  EXPECT_EQ(summary.Path.find('r'), std::string::npos);
  EXPECT_EQ(summary.ResultFrames, n - 6);
  EXPECT_EQ(TSkeleton::CreateFromFile(run.Dir.File("RC_Result.bvh"))->FrameCount, n - 6);
}

}  // namespace
}  // namespace motionblend::test
