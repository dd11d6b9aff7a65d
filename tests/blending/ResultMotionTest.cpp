#include <gtest/gtest.h>

#include <cmath>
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

// Rotation angles blend the short way round: the second value is moved by whole turns to
// lie within 180 degrees of the first (exactly 180 stays), and the result is not
// normalised; positions blend as plain numbers.
TEST(ResultMotionTest, AnglesBlendTheShortWayRound) {
  struct TCase {
    double A, B, W;
    double ExpectAngle;     // as a rotation channel
    double ExpectPosition;  // as a position channel
  };
  const TCase cases[] = {
      {170, -170, 0.5, 180, 0},     {179, -179, 0.5, 180, 0},      {-179, 179, 0.5, -180, 0},
      {10, 20, 0.5, 15, 15},        {0, 180, 0.5, 90, 90},         {0, -180, 0.5, -90, -90},
      {0, 181, 0.5, -89.5, 90.5},   {0, 540, 0.5, 90, 270},        {350, -350, 0.5, 360, 0},
      {90, -90, 0.25, 45, 45},      {-90, 200, 1, -160, 200},      {720, 0, 0, 720, 720},
      {30, 30 + 3 * 360.0, 0.5, 30, 570},
  };
  // A root with position channels and one joint: values 0-2 are positions, 3-8 angles.
  const std::vector<uint8_t> channels = {0, 0, 0, 1, 1, 1, 1, 1, 1};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.A << " and " << c.B << " at " << c.W);
    TFrame a, b;
    a.Values.assign(9, c.A);
    b.Values.assign(9, c.B);
    const TFrame blend = BlendFrames(a, b, c.W, channels);
    for (size_t i = 0; i < 9; ++i) {
      EXPECT_TRUE(Near(blend.Values[i], i < 3 ? c.ExpectPosition : c.ExpectAngle, 1e-12)) << i;
    }
  }
}

// Where no pair of angles lies more than 180 degrees apart, the blend is the plain one bit
// for bit; a NaN or an infinity blends as a plain number.
TEST(ResultMotionTest, AnglesWithinHalfATurnBlendAsPlainNumbers) {
  const auto motion = TSkeleton::CreateFromFile(DataFile("131_01.bvh"));
  const std::vector<uint8_t> channels = motion->RotationChannels();
  ASSERT_EQ(channels.size(), motion->ValueCount());
  const auto& frames = motion->Animation->Frames;
  for (size_t f = 0; f + 1 < frames.size(); f += 37) {
    TFrame a = frames[f], b = frames[f + 1];
    for (size_t i = 0; i < a.Values.size(); ++i) {
      if (channels[i] && std::abs(a.Values[i] - b.Values[i]) > 180) b.Values[i] = a.Values[i];
    }
    EXPECT_EQ(BlendFrames(a, b, 0.3, channels).Values, TFrame::CreateBlend(a, b, 0.3).Values);
  }
  TFrame a, b;
  a.Values = {0, 0, 0, std::nan(""), INFINITY, 10};
  b.Values = {0, 0, 0, 10, 10, -INFINITY};
  const TFrame blend = BlendFrames(a, b, 0.5, {0, 0, 0, 1, 1, 1});
  EXPECT_TRUE(std::isnan(blend.Values[3]));
  EXPECT_EQ(blend.Values[4], INFINITY);
  EXPECT_EQ(blend.Values[5], -INFINITY);
}

TEST(ResultMotionTest, RotationChannelsFollowEachJointsChannelLine) {
  // A three-channel root and six-channel inner joints: their position values are no angles.
  const auto mixed = TSkeleton::CreateFromFile(DataFile("channels/mixed_channels.bvh"));
  const std::vector<uint8_t> channels = mixed->RotationChannels();
  ASSERT_EQ(channels.size(), mixed->ValueCount());
  size_t angles = 0;
  for (const uint8_t c : channels) angles += c;
  EXPECT_EQ(angles, 3u * mixed->JointCount);
  EXPECT_EQ(channels[0], 1) << "the root has rotations only";
}

}  // namespace
}  // namespace motionblend
