/*
 * Checks how a result motion is begun and finished. StartResultMotion loads a template BVH file
 * for the skeleton and gives it a number of empty frames; the caller then fills or appends frames,
 * and SaveResultMotion takes the frame count from that list and writes the file. The tests pin
 * what survives a failure at either end: a template that cannot be read leaves the earlier result
 * alone, and a refused frame count leaves no file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "blending/ResultMotion.h"
#include "motion/Errors.h"
#include "motion/Skeleton.h"

namespace motionblend {
namespace {

using test::DataFile;
using test::Near;
using test::ReadBytes;
using test::TTempDir;
using test::WriteBytes;

TEST(ResultMotionTest, StartReloadsTheTemplateWithEmptyFrames) {
  // Starts at a value that is no joint count, so a callback that is never called fails the check
  // below.
  int reported = -1;
  const TResultOutput output{DataFile("16_46.bvh"), "unused.bvh",
                             [&](int joints) { reported = joints; }};
  std::unique_ptr<TSkeleton> result;
  StartResultMotion(result, output, 7);

  EXPECT_EQ(reported, 31);
  EXPECT_EQ(result->JointCount, 31);
  EXPECT_EQ(result->Root->Name, "Hips");
  EXPECT_TRUE(result->OrderZYX);
  EXPECT_EQ(result->Animation->SourceName, "resulting motion");
  EXPECT_EQ(result->Animation->Frames.size(), 7u);
  for (const TFrame& frame : result->Animation->Frames) EXPECT_TRUE(frame.Values.empty());

  // A template that cannot be loaded leaves the previous result in place.
  const TSkeleton* previous = result.get();
  EXPECT_THROW(StartResultMotion(result, {DataFile("missing.bvh"), "unused.bvh", {}}, 0),
               TMessageError);
  EXPECT_EQ(result.get(), previous);
}

TEST(ResultMotionTest, SavedResultHasTheTemplateHierarchyAndItsOwnFrames) {
  TTempDir dir;
  // The template is read again at every start: an edit on disk shows in the next result.
  const std::string templateFile = dir.File("template.bvh");
  std::string text = ReadBytes(DataFile("16_46.bvh"));
  WriteBytes(templateFile, text);
  // Loaded before the template is edited, so it keeps the old frame time and serves as the
  // reference for hierarchy and frames.
  const auto source = TSkeleton::CreateFromFile(templateFile);
  const size_t timeAt = text.find("Frame Time:");
  // Replaces up to the first CR or LF, so the line ending of the file stays as it was.
  text.replace(timeAt, text.find_first_of("\r\n", timeAt) - timeAt, "Frame Time: 0.05");
  WriteBytes(templateFile, text);

  std::unique_ptr<TSkeleton> result;
  // Starts with no frames, so the three appended below are the whole motion. The callback may be
  // left empty.
  StartResultMotion(result, {templateFile, "unused.bvh", {}}, 0);
  for (int k : {3, 4, 5}) result->Animation->Frames.push_back(source->Animation->Frames[k]);
  const std::string resultFile = dir.File("RC_Result.bvh");
  SaveResultMotion(*result, resultFile);

  // The motion was started with 0 frames and grew by push_back, so the 3 comes from
  // SaveResultMotion counting the list.
  EXPECT_EQ(result->FrameCount, 3);
  const auto written = TSkeleton::CreateFromFile(resultFile);
  EXPECT_EQ(written->FrameCount, 3);
  EXPECT_EQ(written->FrameTime, 0.05);
  EXPECT_EQ(written->JointCount, source->JointCount);
  EXPECT_EQ(written->OrderZYX, source->OrderZYX);
  const std::string writtenText = ReadBytes(resultFile);
  // Compared with a fresh save of the source and not with the file's own text, whose spacing may
  // differ from what the writer produces.
  const std::string sourceText = source->SaveToText();
  EXPECT_EQ(writtenText.substr(0, writtenText.find("MOTION")),
            sourceText.substr(0, sourceText.find("MOTION")));
  // Frames 3, 4 and 5 became 0, 1 and 2, so written frame 1 must equal source frame 4.
  for (size_t i = 0; i < written->Animation->Frames[1].Values.size(); ++i) {
    EXPECT_TRUE(Near(written->Animation->Frames[1].Values[i],
                     source->Animation->Frames[4].Values[i], 1e-12));
  }
}

TEST(ResultMotionTest, ResultsWithoutFramesOrWithTooManyAreRefused) {
  TTempDir dir;
  // FrameCount is a 16-bit number, so 65536 is the first size that does not fit and would wrap to
  // 0. The other case is a list that is really empty, and it has its own message.
  const struct {
    int frames;
    const char* message;
  } cases[] = {
      {65536, "The result has 65536 frames; a motion holds at most 65535"},
      {0, "The blend produced no frames: the timewarp path pairs no frames of the two motions"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TSkeleton> result;
    // Starting accepts both sizes; the limit is applied when the motion is saved.
    StartResultMotion(result, {DataFile("16_46.bvh"), "unused.bvh", {}}, c.frames);
    const std::string resultFile = dir.File("RC_Result.bvh");
    try {
      SaveResultMotion(*result, resultFile);
      // Unlike FAIL, this records the failure and goes on, so the second case still runs.
      ADD_FAILURE() << "no error for " << c.frames << " frames";
    } catch (const TMessageError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(resultFile));
  }
}

}  // namespace
}  // namespace motionblend
