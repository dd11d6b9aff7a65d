// The committed seeds of the pipeline fuzzer, run through the same checks as the fuzzer.
// Every seed must get past the reader to the grid check, and together they must reach
// every later check, so that fuzzing starts from inputs that exercise the pipeline.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "PipelineInput.h"
#include "TestSupport.h"

namespace motionblend::test {
namespace {

namespace fs = std::filesystem;

TEST(PipelineSeedsTest, EverySeedReachesTheGridCheckAndTogetherTheyReachEveryCheck) {
  std::vector<fs::path> seeds;
  for (const auto& entry : fs::directory_iterator(MOTIONBLEND_PIPELINE_CORPUS)) {
    seeds.push_back(entry.path());
  }
  std::sort(seeds.begin(), seeds.end());
  ASSERT_GE(seeds.size(), 4u);
  TPipelineStages reached;
  for (const fs::path& seed : seeds) {
    SCOPED_TRACE(seed.filename().string());
    const std::string bytes = ReadBytes(seed.string());
    TTempDir dir;
    const TPipelineStages stages =
        RunPipelineInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), dir.Path());
    EXPECT_TRUE(stages.MotionsRead) << "the reader refused a motion";
    EXPECT_TRUE(stages.GridsCompared) << "the grids were not compared";
    reached.SearchesChecked |= stages.SearchesChecked;
    reached.DiscreteChecked |= stages.DiscreteChecked;
    reached.BSplineChecked |= stages.BSplineChecked;
    reached.LinearChecked |= stages.LinearChecked;
    reached.SourceFramesChecked |= stages.SourceFramesChecked;
  }
  EXPECT_TRUE(reached.SearchesChecked);
  EXPECT_TRUE(reached.DiscreteChecked);
  EXPECT_TRUE(reached.BSplineChecked);
  EXPECT_TRUE(reached.LinearChecked);
  EXPECT_TRUE(reached.SourceFramesChecked);
}

}  // namespace
}  // namespace motionblend::test
