// What "Compute" refuses or abandons before it writes anything: a cancellation requested
// while it runs (the window closing during a computation).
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
  std::unique_ptr<TSkeleton> First = TSkeleton::CreateFromFile(DataFile("16_35.bvh"));
  std::unique_ptr<TSkeleton> Second = TSkeleton::CreateFromFile(DataFile("16_46.bvh"));
  TBlending Blending;
  TAlignmentState Alignment;
  TRgbImage Image;
  TBlendSettings Settings;
  TCancellingUi Ui;
  std::ostringstream Log;
  std::unique_ptr<TSkeleton> Result;
  TComputeInputs Inputs;

  TGuardedRun() {
    RecordFramePositions(*First, false);
    RecordFramePositions(*Second, true);
    Blending.Ui = &Ui;
    Inputs.First = First.get();
    Inputs.Second = Second.get();
    Inputs.FirstFileName = DataFile("16_35.bvh");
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

TEST(RegistrationBlendGuardsTest, CancelledComputeWritesNothing) {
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

}  // namespace
}  // namespace motionblend::test
