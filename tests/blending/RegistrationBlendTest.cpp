// The whole registration-curve pipeline on real motions, as the "Compute" button runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

#include "TestSupport.h"
#include "blending/RegistrationBlend.h"
#include "motion/FileBVH.h"

namespace motionblend::test {
namespace {

// Holds what ComputeRegistrationBlend takes, so a test can change Settings or Inputs after
// construction and before Compute. Inputs borrows First, Second and Log by raw pointer, and
// Blending borrows Ui, so the object has to stay where it was built: a moved copy would still
// point at the old Ui and Log.
struct TPipeline {
  std::unique_ptr<TSkeleton> First;
  std::unique_ptr<TSkeleton> Second;
  TBlending Blending;
  TAlignmentState Alignment;
  TRgbImage Image;
  TBlendSettings Settings;
  TRecordingUi Ui;
  std::ostringstream Log;
  std::unique_ptr<TSkeleton> Result;
  TComputeInputs Inputs;

  TPipeline(const std::string& firstFile, const std::string& secondFile, const TTempDir& dir) {
    First = TSkeleton::CreateFromFile(firstFile);
    Second = TSkeleton::CreateFromFile(secondFile);
    // Point clouds are taken from recorded positions, not from channel values, so recording comes
    // before Compute. The flag marks the second motion, whose last position row stays empty.
    RecordFramePositions(*First, false);
    RecordFramePositions(*Second, true);
    Blending.Ui = &Ui;
    Inputs.First = First.get();
    Inputs.Second = Second.get();
    Inputs.FirstFileName = firstFile;
    Inputs.GridImageFile = dir.File("grid.bmp");
    Inputs.ResultFile = dir.File("RC_Result.bvh");
    Inputs.Log = &Log;
  }

  TComputeSummary Compute() {
    return ComputeRegistrationBlend(Inputs, Blending, Alignment, Image, Settings, Ui, Result);
  }
};

// Recurses through the children, so one call on the root scales the whole skeleton. Rotations need
// no change, because enlarging a figure evenly keeps its angles.
void ScaleJoint(TJoint& joint, double factor) {
  joint.OffsetX *= factor;
  joint.OffsetY *= factor;
  joint.OffsetZ *= factor;
  for (auto& child : joint.Children) ScaleJoint(*child, factor);
}

// A real motion enlarged ten times, so that neighbouring frames (120 per second) lie far
// enough apart for their rounded distance not to be 0.
std::string EnlargedMotion(const TTempDir& dir) {
  auto motion = TSkeleton::CreateFromFile(DataFile("16_46.bvh"));
  ScaleJoint(*motion->Root, 10);
  // The first three values of a frame get the same factor as the offsets, so the travel of the
  // root grows in step with the bones. The remaining values stay as read.
  for (TFrame& frame : motion->Animation->Frames) {
    for (int i = 0; i < 3; ++i) frame.Values[i] *= 10;
  }
  // TPipeline takes file names, and Inputs.FirstFileName is one of them, so the enlarged motion
  // has to exist on disk. It lies in the caller's folder, which must outlive its use.
  const std::string file = dir.File("enlarged.bvh");
  motion->SaveToFile(file);
  return file;
}

// With one motion on both sides, the zero-cost path is the grid's diagonal and each pair blends a
// frame with itself. Such a blend gives the same frame at any weight, so the 0.3 must leave no
// trace in the result.
TEST(RegistrationBlendTest, SameMotionTwiceGivesItsInnerFramesBack) {
  TTempDir dir;
  const std::string motion = EnlargedMotion(dir);
  TPipeline pipeline(motion, motion, dir);
  pipeline.Settings.BlendWeight = 0.3;
  const TComputeSummary summary = pipeline.Compute();

  const int n = pipeline.First->FrameCount;
  EXPECT_EQ(pipeline.Blending.StartRow, 2);
  EXPECT_EQ(pipeline.Blending.StartCol, 2);
  EXPECT_EQ(summary.PathCost, 0);
  // The computed diagonal runs from cell 2 to cell n - 4, which is n - 5 cells and so n - 6 steps.
  // For n = 137 that is 131 times "s" between the opening "z" and the closing "n".
  EXPECT_EQ(pipeline.Blending.EndCell->Path, "z" + std::string(n - 6, 's') + "n");

  const auto result = TSkeleton::CreateFromFile(dir.File("RC_Result.bvh"));
  ASSERT_EQ(result->FrameCount, n - 6);
  for (int k = 0; k < n - 6; ++k) {
    // The start cell (2, 2) gives no frame itself; the first step leads to cell 3. Result frame 0
    // is therefore source frame 3, and the last one, k = n - 7, is source frame n - 4.
    const auto& expected = pipeline.First->Animation->Frames[k + 3].Values;
    const auto& actual = result->Animation->Frames[k].Values;
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(Near(actual[i], expected[i], 1e-9)) << "frame " << k << " value " << i;
    }
  }
  EXPECT_EQ(pipeline.Ui.Progress,
            (std::vector<std::string>{"Computing 0%", "Computing 20%", "Computing 40%",
                                      "Computing 50%", "Computing 80%", "Computing 100%"}));
  // Calling back() on an empty vector is undefined, so the test has to stop here if no message
  // arrived.
  ASSERT_FALSE(pipeline.Ui.Messages.empty());
  EXPECT_EQ(pipeline.Ui.Messages.back(),
            "Elapsed time : 0:00:00 and the name of the blended motion is RC_Result");
}

// The first `frames` frames of a real motion, written to a file of the folder.
std::string CutMotion(const TTempDir& dir, const std::string& file, int frames) {
  // The frame list and FrameCount are separate and must be cut together. `frames` must not exceed
  // the length of the file, since resize would then append frames without values.
  auto motion = TSkeleton::CreateFromFile(DataFile(file));
  motion->Animation->Frames.resize(frames);
  motion->FrameCount = static_cast<uint16_t>(frames);
  const std::string cut = dir.File("cut_" + file);
  motion->SaveToFile(cut);
  return cut;
}

// On these walks at 90 % the path steps through many ties, with first-motion steps right
// next to second-motion steps: every "m" and "s" still gets its result frame, nothing is
// reported, and the ramp reaches its end.
TEST(RegistrationBlendTest, EveryPairedLetterGivesAFrameOnARealPair) {
  TTempDir dir;
  TPipeline pipeline(CutMotion(dir, "131_01.bvh", 120), CutMotion(dir, "131_03.bvh", 120), dir);
  // The text is a percentage of the largest grid value: with a largest value of 1000, "90" puts
  // the threshold at 900.
  pipeline.Inputs.AreaThresholdText = "90";
  pipeline.Settings.TranslationMode = true;
  pipeline.Settings.TranslationReversed = true;
  const TComputeSummary summary = pipeline.Compute();

  const std::string& path = pipeline.Blending.EndCell->Path;
  // The first and last letters stand for no pair and are cut off before counting. A path "zsmnsn"
  // leaves "smns", which makes three pairs, because "n" is not counted either.
  const std::string paired = path.substr(1, path.size() - 2);
  const auto count = [&paired](char letter) {
    return std::count(paired.begin(), paired.end(), letter);
  };
  const long long pairs = count('m') + count('s');
  int besideMerged = 0;
  // Compares each letter with the one before it, hence the start at 1. Both orders count, so "mnm"
  // adds two.
  for (size_t k = 1; k < path.size(); ++k) {
    besideMerged +=
        (path[k - 1] == 'm' && path[k] == 'n') || (path[k - 1] == 'n' && path[k] == 'm');
  }
  // Guards the test data rather than the blend: without enough such neighbours the frame counts
  // below would prove nothing about this case.
  EXPECT_GT(besideMerged, 20) << path;
  EXPECT_EQ(summary.ResultFrames, pairs) << path;
  EXPECT_EQ(TSkeleton::CreateFromFile(dir.File("RC_Result.bvh"))->FrameCount, pairs);
  // A successful run leaves its closing message in the list, so the check looks for a word instead
  // of expecting no messages.
  for (const std::string& message : pipeline.Ui.Messages) {
    EXPECT_EQ(message.find("chyba"), std::string::npos) << message;
  }
  // The ramp moves by 1 / (pairs - 1) after each pair, the last one included, so the setting ends
  // one step past 1. With 101 pairs the step is 0.01 and the value left behind is 1.01.
  EXPECT_TRUE(Near(pipeline.Settings.BlendWeight, 1 + 1.0 / static_cast<double>(pairs - 1), 1e-9));
}

// A threshold of 0 leaves no path between these two different motions. The grid picture is
// finished before the path search, so it exists although the run throws, while neither the result
// object nor its file has been created.
TEST(RegistrationBlendTest, NoPathStopsBeforeAnyResultIsWritten) {
  TTempDir dir;
  TPipeline pipeline(DataFile("16_35.bvh"), DataFile("16_46.bvh"), dir);
  pipeline.Inputs.AreaThresholdText = "0";
  EXPECT_THROW(pipeline.Compute(), TNoPathError);
  EXPECT_FALSE(std::filesystem::exists(dir.File("RC_Result.bvh")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("grid.bmp")));
  EXPECT_EQ(pipeline.Result, nullptr);
  EXPECT_EQ(pipeline.Ui.Progress.back(), "Computing 80%");
}

// Each block repairs the defect of the block before it and then adds its own, so the expected
// message can have just one cause. The order of the blocks therefore matters.
TEST(RegistrationBlendTest, RefusesMissingOrDissimilarMotionsBeforeChangingAnything) {
  TTempDir dir;
  TPipeline pipeline(DataFile("16_35.bvh"), DataFile("16_46.bvh"), dir);
  pipeline.Inputs.Second = nullptr;
  try {
    pipeline.Compute();
    // FAIL leaves the test function without throwing, so the catch below does not swallow it.
    FAIL() << "expected an error";
  } catch (const TMessageError& error) {
    EXPECT_STREQ(error.what(), "Firstly, both motions must be loaded");
  }
  pipeline.Inputs.Second = pipeline.Second.get();
  // Changes the count alone and leaves the joints in place, which shows that the comparison uses
  // JointCount.
  pipeline.Second->JointCount = 30;
  try {
    pipeline.Compute();
    FAIL() << "expected an error";
  } catch (const TMessageError& error) {
    EXPECT_STREQ(error.what(), "Different number of joints in skeletons, load another please.");
  }
  pipeline.Second->JointCount = pipeline.First->JointCount;
  pipeline.Second->Root->Children[1]->Children[0]->OrderZYX = false;  // RHipJoint's child
  try {
    pipeline.Compute();
    FAIL() << "expected an error";
  } catch (const TMessageError& error) {
    EXPECT_STREQ(error.what(), "Different channels at joint RightUpLeg");
  }
  // After three refusals the grid is still empty and not even the 0% step was reported, so the
  // checks run ahead of the first stage.
  EXPECT_TRUE(pipeline.Blending.Grid.Empty());
  EXPECT_TRUE(pipeline.Ui.Progress.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.File("grid.bmp")));
}

TEST(RegistrationBlendTest, BSplinePathWritesFramesCountPlusOneFrames) {
  TTempDir dir;
  TPipeline pipeline(DataFile("16_35.bvh"), DataFile("16_46.bvh"), dir);
  pipeline.Settings.PathIsBSpline = true;
  pipeline.Settings.BlendWeight = 0.9;
  // The result has one frame more than the text asks for, here 51 for "50".
  pipeline.Inputs.FramesCountText = "50";
  const TComputeSummary summary = pipeline.Compute();
  EXPECT_EQ(summary.ResultFrames, 51);
  // The run overwrites the weight in the caller's settings: 0.9 went in and 0.5 comes out.
  EXPECT_EQ(pipeline.Settings.BlendWeight, 0.5);
  EXPECT_EQ(TSkeleton::CreateFromFile(dir.File("RC_Result.bvh"))->FrameCount, 51);
}

}  // namespace
}  // namespace motionblend::test
