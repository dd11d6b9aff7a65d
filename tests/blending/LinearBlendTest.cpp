/*
 * Checks the linear blend, which pairs frame k of one motion with frame k of the other, without
 * any time alignment. The shorter motion becomes A: it sets the length of the result, and its file
 * serves as the template. Expected frames come from TFrame::CreateBlend on the same pair, for a
 * fixed weight and for a weight that ramps along the result. LinearBlend hands its result back
 * through a pointer that a refusal must leave alone; ComputeLinearBlend adds the elapsed-time
 * message, the hook and the written file.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "blending/LinearBlend.h"
#include "motion/Errors.h"
#include "motion/Skeleton.h"

namespace motionblend {
namespace {

using test::DataFile;
using test::Near;

// A real motion cut down to its first `frames` frames.
std::unique_ptr<TSkeleton> Motion(const std::string& file, int frames) {
  auto motion = TSkeleton::CreateFromFile(DataFile(file));
  // Frames and FrameCount are stored separately, so both are cut here or they would disagree. The
  // callers ask for at most 9 frames, fewer than either file holds, so resize() never appends
  // empty ones; 0 gives a motion without frames.
  motion->Animation->Frames.resize(frames);
  motion->FrameCount = static_cast<uint16_t>(frames);
  return motion;
}

TEST(LinearBlendTest, TheShorterMotionIsA) {
  struct TCase {
    int firstFrames, secondFrames, slotA;
  };
  // Slot 0 is the first motion and slot 1 the second. With 80 frames each the answer is 1, so a
  // tie goes to the second motion.
  for (const TCase& c : {TCase{120, 100, 1}, TCase{100, 120, 0}, TCase{80, 80, 1}}) {
    TSkeleton first, second;
    first.FrameCount = static_cast<uint16_t>(c.firstFrames);
    second.FrameCount = static_cast<uint16_t>(c.secondFrames);
    EXPECT_EQ(LinearBlendSlotA(first, second), c.slotA) << c.firstFrames << " " << c.secondFrames;
  }
}

TEST(LinearBlendTest, FixedWeightBlendsFrameKWithFrameK) {
  // First 163 frames, second 137: A is the second motion and its file is the template.
  const auto first = TSkeleton::CreateFromFile(DataFile("16_35.bvh"));
  const auto second = TSkeleton::CreateFromFile(DataFile("16_46.bvh"));
  // Planted before the blend to force a wrap. From A's 170 to B's -170 is 20 degrees forwards
  // rather than 340 back, so weight 0.5 gives 170 + 10 = 180.
  second->Animation->Frames[7].Values[5] = 170;
  first->Animation->Frames[7].Values[5] = -170;
  TBlendSettings settings;
  settings.BlendWeight = 0.5;
  const TResultOutput output{DataFile("16_46.bvh"), "unused.bvh", {}};
  std::unique_ptr<TSkeleton> result;
  LinearBlend(*first, *second, settings, output, result);

  // An ASSERT, because the loop below indexes 137 frames and must not run on a shorter result.
  ASSERT_EQ(result->Animation->Frames.size(), 137u);
  EXPECT_EQ(result->FrameCount, 137);
  EXPECT_EQ(result->FrameTime, second->FrameTime);
  EXPECT_EQ(result->Animation->SourceName, "resulting motion");
  const std::vector<uint8_t> rotations = first->RotationChannels();
  for (size_t k = 0; k < 137; ++k) {
    EXPECT_EQ(result->Animation->Frames[k].Values,
              TFrame::CreateBlend(second->Animation->Frames[k], first->Animation->Frames[k], 0.5,
                                  rotations)
                  .Values);
    // Both source indices equal the output index, so the last 26 of the longer motion's 163 frames
    // are not used.
    EXPECT_EQ(result->Animation->SourceFrames[k],
              (std::array<int, 2>{static_cast<int>(k), static_cast<int>(k)}));
  }
  // 170 and -170 meet the short way round, at 180 (not 0).
  EXPECT_EQ(result->Animation->Frames[7].Values[5], 180);
}

// The whole command: A's file is the template, the elapsed-time message comes before the
// hook and the write, and a refused blend writes nothing.
TEST(LinearBlendTest, ComputeLinearBlendMessagesThenWritesTheResult) {
  const test::TTempDir dir;
  // 5 frames against 9 make the first motion A, hence slot 0 below and 5 frames in the written
  // file.
  const auto first = Motion("16_35.bvh", 5);
  const auto second = Motion("16_46.bvh", 9);
  TLinearBlendInputs inputs;
  inputs.First = first.get();
  inputs.Second = second.get();
  inputs.FirstFileName = DataFile("16_35.bvh");
  inputs.SecondFileName = DataFile("missing.bvh");  // B's file is never read
  inputs.ResultFile = dir.File("LI_Result.bvh");
  test::TRecordingUi ui;
  size_t messagesBeforeWrite = 0;
  // The hook samples the message count just before the write; it would read 0 if the message came
  // later.
  inputs.BeforeWrite = [&] { messagesBeforeWrite = ui.Messages.size(); };
  std::unique_ptr<TSkeleton> result;
  const TLinearBlendSummary summary = ComputeLinearBlend(inputs, TBlendSettings(), ui, result);
  EXPECT_EQ(summary.SlotA, 0);
  EXPECT_EQ(messagesBeforeWrite, 1u);
  ASSERT_EQ(ui.Messages.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test. The time itself
  // varies from run to run, so just the text around it is compared.
  EXPECT_EQ(ui.Messages[0].rfind("Elapsed time : ", 0), 0u);
  EXPECT_TRUE(ui.Messages[0].ends_with(" and the name of the blended motion is LI_Result"));
  EXPECT_EQ(TSkeleton::CreateFromFile(inputs.ResultFile)->FrameCount, 5);

  const auto other = TSkeleton::CreateFromFile(DataFile("16_35.bvh"));
  // Only the count is changed, while the joint tree still matches the first motion's, so the count
  // alone causes the refusal.
  other->JointCount = 30;
  inputs.Second = other.get();
  // A new name is needed here: LI_Result.bvh already exists from the run above and would hide
  // whether the refused blend wrote anything.
  inputs.ResultFile = dir.File("refused.bvh");
  EXPECT_THROW(ComputeLinearBlend(inputs, TBlendSettings(), ui, result), TMessageError);
  EXPECT_FALSE(std::filesystem::exists(inputs.ResultFile));
}

TEST(LinearBlendTest, RampRunsFromAToB) {
  const auto first = Motion("16_35.bvh", 5);
  const auto second = Motion("16_46.bvh", 9);
  TBlendSettings settings;
  settings.TranslationMode = true;
  // Not one of the ramp's weights, so a blend that used the fixed weight would fail the
  // comparisons below. The ramp must also leave this setting unchanged.
  settings.BlendWeight = 0.9;
  const TResultOutput output{DataFile("16_35.bvh"), "unused.bvh", {}};
  std::unique_ptr<TSkeleton> result;
  LinearBlend(*first, *second, settings, output, result);

  // With 5 frames the weight is k / (5 - 1), so frame 1 gets 0.25 and frame 4 gets 1.
  const double weights[] = {0, 0.25, 0.5, 0.75, 1};
  ASSERT_EQ(result->Animation->Frames.size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(
        result->Animation->Frames[k].Values,
        TFrame::CreateBlend(first->Animation->Frames[k], second->Animation->Frames[k], weights[k])
            .Values);
  }
  // At weight 1 the result is exactly B's frame 4, not B's last frame, which is frame 8.
  EXPECT_EQ(result->Animation->Frames[4].Values, second->Animation->Frames[4].Values);
  EXPECT_EQ(settings.BlendWeight, 0.9);

  // The command line's ramp from B to A runs the weights the other way.
  LinearBlend(*first, *second, settings, output, result, true);
  ASSERT_EQ(result->Animation->Frames.size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    const std::vector<double> expected =
        TFrame::CreateBlend(first->Animation->Frames[k], second->Animation->Frames[k],
                            weights[4 - k])
            .Values;
    // Reversed weights are compared within a tolerance, since an equivalent calculation may round
    // differently in the last bits.
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(Near(result->Animation->Frames[k].Values[i], expected[i], 1e-12))
          << "frame " << k << " value " << i;
    }
  }
  EXPECT_EQ(result->Animation->Frames[0].Values, second->Animation->Frames[0].Values);

  // One frame: the ramp has no step and uses weight 0.
  const auto single = Motion("16_35.bvh", 1);
  // Dividing by the frame count less one would be 0 / 0 here. The pointer still holds the
  // five-frame result, which this call must replace.
  LinearBlend(*single, *second, settings, output, result);
  ASSERT_EQ(result->Animation->Frames.size(), 1u);
  EXPECT_EQ(result->Animation->Frames[0].Values, single->Animation->Frames[0].Values);
}

TEST(LinearBlendTest, RefusalsKeepThePreviousResult) {
  const auto second = Motion("16_46.bvh", 5);
  auto previous = std::make_unique<TSkeleton>();
  // Taken before the move, which leaves `previous` empty; comparing addresses then shows that each
  // refusal kept the very same object.
  const TSkeleton* previousAddress = previous.get();
  std::unique_ptr<TSkeleton> result = std::move(previous);
  TBlendSettings settings;

  struct TCase {
    int firstFrames, jointCount;
    std::string templateFile, messageStart;
  };
  // The template follows the choice of A: 5 frames against 5 is a tie, so A is the second motion,
  // while 0 against 5 makes it the first. A joint count of 31 matches, which lets the later cases
  // get past that check.
  const TCase cases[] = {
      {5, 30, DataFile("16_46.bvh"),
       "Different number of joints in skeletons, load another please."},
      {5, 31, DataFile("missing.bvh"), "Cannot open file"},
      {0, 31, DataFile("16_35.bvh"), "The blend produced no frames: the first motion has 0 frames"},
  };
  for (const TCase& c : cases) {
    const auto first = Motion("16_35.bvh", c.firstFrames);
    // The second motion is shared by the cases, so its count is set afresh each time.
    second->JointCount = static_cast<uint8_t>(c.jointCount);
    try {
      LinearBlend(*first, *second, settings, {c.templateFile, "unused.bvh", {}}, result);
      ADD_FAILURE() << "no error for " << c.messageStart;
    } catch (const TMessageError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.messageStart, 0), 0u) << error.what();
    }
    EXPECT_EQ(result.get(), previousAddress);
  }
}

// Values are blended position by position, so every ROOT and JOINT node must have the same
// channel line in both motions; the first node that differs is named from the first motion.
TEST(LinearBlendTest, RefusesMotionsWhoseChannelLinesDiffer) {
  struct TCase {
    const char* change;
    void (*apply)(TJoint& pelvis);
    int secondJointCount;
    std::string message;
  };
  // The file has 5 joints, so 5 passes the count check. The last case breaks both the count and a
  // channel order, and the count must be the one reported.
  const TCase cases[] = {
      {"root order", [](TJoint& pelvis) { pelvis.OrderZYX = false; }, 5,
       "Different channels at joint Pelvis"},
      {"order below a joint", [](TJoint& pelvis) { pelvis.Children[1]->OrderZYX = false; }, 5,
       "Different channels at joint Leg"},
      {"position channels dropped", [](TJoint& pelvis) { pelvis.Children[0]->ChannelCount = 3; }, 5,
       "Different channels at joint Spine"},
      {"joint count checked first",
       [](TJoint& pelvis) { pelvis.Children[0]->Children[0]->OrderZYX = false; }, 4,
       "Different number of joints in skeletons, load another please."},
  };
  const std::string file = DataFile("channels/mixed_channels.bvh");
  for (const TCase& c : cases) {
    const auto first = TSkeleton::CreateFromFile(file);
    const auto second = TSkeleton::CreateFromFile(file);
    // Different names on the same node show which motion the message quotes: the dropped-channels
    // case must say Spine, not Chest.
    first->Root->Children[0]->Name = "Spine";
    second->Root->Children[0]->Name = "Chest";  // names play no part
    c.apply(*second->Root);
    second->JointCount = static_cast<uint8_t>(c.secondJointCount);
    std::unique_ptr<TSkeleton> result;
    try {
      LinearBlend(*first, *second, {}, {file, "unused.bvh", {}}, result);
      ADD_FAILURE() << c.change << ": blended";
    } catch (const TMessageError& error) {
      EXPECT_EQ(error.what(), c.message) << c.change;
    }
    EXPECT_EQ(result, nullptr) << c.change;
  }
  // The same lines blend.
  const auto motion = TSkeleton::CreateFromFile(file);
  std::unique_ptr<TSkeleton> result;
  // Blending a motion with itself returns its own values whatever the default weight is.
  LinearBlend(*motion, *motion, {}, {file, "unused.bvh", {}}, result);
  ASSERT_EQ(result->FrameCount, 3);
  EXPECT_EQ(result->Animation->Frames[1].Values, motion->Animation->Frames[1].Values);
}

}  // namespace
}  // namespace motionblend
