/*
 * Checks the text a skeleton is saved as, byte for byte where it can. A small two-joint skeleton
 * built in memory is paired with the exact text expected for it. Most tests change one thing in a
 * fresh copy of that skeleton and either make the same change to the text or expect a particular
 * error. The parsing test goes the other way, reading loosely formatted text and checking how it
 * is written back. The last two tests save to a real directory, where the bytes on disk and the
 * number of directory entries both matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "motion/Errors.h"
#include "motion/Numbers.h"
#include "motion/Skeleton.h"

namespace motionblend {
namespace {

using test::ReadBytes;
using test::TTempDir;
using test::WriteBytes;

// Joins lines with CR LF after each one.
std::string CrLf(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

// Hips with one inner joint Chest ending in an end site, one frame.
std::unique_ptr<TSkeleton> ChestSkeleton() {
  auto skeleton = std::make_unique<TSkeleton>();
  skeleton->Root = TJoint::CreateRoot("Hips");
  TJoint* chest = skeleton->Root->AddChild(TJoint::CreateJoint("Chest", skeleton->Root.get()));
  chest->OffsetY = 5.21;
  TJoint* end = chest->AddChild(TJoint::CreateEndSite("ChestEnd", chest));
  end->OffsetY = 4.5;
  // Hips and Chest count as joints; the end site has no channels and is left out.
  skeleton->JointCount = 2;
  skeleton->FrameCount = 1;
  skeleton->FrameTime = 0.0333333;
  skeleton->Animation = std::make_unique<TAnimation>("made");
  // Nine values, in the order of the channel lines: six for Hips (1.5 35.2 -3 is its position),
  // then 10 -5.25 0.5 for the rotations of Chest.
  skeleton->Animation->Frames.push_back(TFrame{{1.5, 35.2, -3, 0, 0, 0, 10, -5.25, 0.5}});
  return skeleton;
}

// Must stay in step with ChestSkeleton, since several tests edit this text to get their own
// expectation. Each frame value is followed by a space, so the one before the final CR LF belongs
// to the format.
const std::string ChestText = CrLf({
    "HIERARCHY",
    "ROOT Hips",
    "{",
    "  OFFSET 0 0 0",
    "  CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation",
    "  JOINT Chest",
    "  {",
    "    OFFSET 0 5.21 0",
    "    CHANNELS 3 Zrotation Xrotation Yrotation",
    "    End Site",
    "    {",
    "      OFFSET 0 4.5 0",
    "    }",
    "  }",
    "}",
    "MOTION",
    "Frames: 1",
    "Frame Time: 0.0333333",
    "1.5 35.2 -3 0 0 0 10 -5.25 0.5 ",
});

TEST(BvhWriterTest, WritesTheExactText) {
  const auto skeleton = ChestSkeleton();
  EXPECT_EQ(skeleton->SaveToText(), ChestText);
  // ChestSkeleton sets neither flag itself, so these check what building the tree through the
  // Create functions and AddChild leaves behind.
  EXPECT_TRUE(skeleton->Root->IsRoot);
  EXPECT_TRUE(skeleton->Root->Children[0]->Children[0]->IsEndSite);
}

TEST(BvhWriterTest, EachNodeOrderChangesItsOwnChannelLineOnly) {
  const struct { bool rootZYX, chestZYX; } cases[] = {{true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    auto skeleton = ChestSkeleton();
    skeleton->Root->OrderZYX = c.rootZYX;
    skeleton->Root->Children[0]->OrderZYX = c.chestZYX;
    std::string expected = ChestText;
    // Both nodes have the same rotation names, so each search text runs on into the next line: two
    // spaces and JOINT follow the root's channels, four spaces and End follow Chest's.
    const char* lines[] = {"Zrotation Xrotation Yrotation\r\n  JOINT",
                           "Zrotation Xrotation Yrotation\r\n    End"};
    const bool turned[] = {c.rootZYX, c.chestZYX};
    for (int i = 0; i < 2; ++i) {
      if (!turned[i]) continue;
      const size_t pos = expected.find(lines[i]);
      ASSERT_NE(pos, std::string::npos);
      // 29 is three names of 9 characters plus two spaces. The replacement covers just the names
      // and keeps the line break and the next line.
      expected.replace(pos, 29, "Zrotation Yrotation Xrotation");
    }
    EXPECT_EQ(skeleton->SaveToText(), expected) << c.rootZYX << c.chestZYX;
  }
}

TEST(BvhWriterTest, ZeroFramesEndAtTheFrameTimeLine) {
  auto skeleton = ChestSkeleton();
  // The one frame stays in Animation, so this also shows that FrameCount decides how many frames
  // are written and that a surplus frame is no error.
  skeleton->FrameCount = 0;
  const std::string text = skeleton->SaveToText();
  const std::string tail = "Frames: 0\r\nFrame Time: 0.0333333\r\n";
  // Without this check a shorter text would make the unsigned subtraction below wrap around.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(BvhWriterTest, WritesTrailingZerosAsBareZeroAndIndentsByDepth) {
  // A chain Hips > A > B > C > D: D is four levels below the root.
  std::string text =
      "HIERARCHY\nROOT Hips\n{\nOFFSET 0.00 0.000000 -0.0\n"
      "CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n";
  for (const char* name : {"A", "B", "C", "D"}) {
    text += std::string("JOINT ") + name + "\n{\nOFFSET 1.50 0 0\n" +
            "CHANNELS 3 Zrotation Xrotation Yrotation\n";
  }
  // The six closing braces belong to the end site, D, C, B, A and Hips, in that order.
  text += "End Site\n{\nOFFSET 0 0 0\n}\n}\n}\n}\n}\n}\nMOTION\nFrames: 1\nFrame Time: 0.010\n";
  // 18 values: 6 for Hips and 3 for each of the four joints.
  for (int i = 0; i < 18; ++i) text += "0.000000 ";
  const std::string saved = TSkeleton::CreateFromText(text, "chain")->SaveToText();
  // The indent of exactly two spaces singles out the root's offset, whose -0.0 must lose its sign
  // as well as its decimals.
  EXPECT_NE(saved.find("\r\n  OFFSET 0 0 0\r\n"), std::string::npos);
  EXPECT_NE(saved.find("\r\n        JOINT D\r\n        {\r\n          OFFSET 1.5 0 0\r\n"
                       "          CHANNELS 3 Zrotation Xrotation Yrotation\r\n"),
            std::string::npos);
  EXPECT_NE(saved.find("Frame Time: 0.01\r\n"), std::string::npos);
  std::string zeros;
  for (int i = 0; i < 18; ++i) zeros += "0 ";
  // The 2 is the closing CR LF, so the compared piece is the whole frame line up to the end of the
  // text.
  EXPECT_EQ(saved.substr(saved.size() - zeros.size() - 2), zeros + "\r\n");
}

TEST(BvhWriterTest, RefusesFramesTheModelDoesNotHold) {
  // breakModel is a plain function pointer, so the lambdas in the table cannot capture anything.
  const struct {
    const char* name;
    void (*breakModel)(TSkeleton&);
    const char* message;
  } cases[] = {
      {"frame missing", [](TSkeleton& s) { s.FrameCount = 2; },
       "The motion holds 1 frames, 2 expected"},
      {"values missing", [](TSkeleton& s) { s.Animation->Frames[0].Values.pop_back(); },
       "Frame 0 holds 8 values, 9 expected"},
      {"no animation", [](TSkeleton& s) { s.Animation.reset(); },
       "The motion holds 0 frames, 1 expected"},
      // Values the reader would refuse are not written (what a file holds reads back).
      {"value beyond the largest written",
       [](TSkeleton& s) {
         // The next double above the limit is still finite, but at 15 digits it rounds up to
         // 1.79769313486232E308, which is more than a double can hold and so could not be read
         // back.
         s.Animation->Frames[0].Values[4] = std::nextafter(LargestFileValue, INFINITY);
       },
       "Frame 0 holds 1.79769313486232E308, beyond the numbers a BVH file holds (up to "
       "1.79769313486231E308)"},
      {"value not a number", [](TSkeleton& s) { s.Animation->Frames[0].Values[0] = NAN; },
       "Frame 0 holds NAN, beyond the numbers a BVH file holds (up to 1.79769313486231E308)"},
      {"offset infinite", [](TSkeleton& s) { s.Root->Children[0]->OffsetY = -INFINITY; },
       "The OFFSET of joint Chest holds -INF, beyond the numbers a BVH file holds (up to "
       "1.79769313486231E308)"},
      {"frame time infinite", [](TSkeleton& s) { s.FrameTime = INFINITY; },
       "The frame time holds INF, beyond the numbers a BVH file holds (up to "
       "1.79769313486231E308)"},
  };
  for (const auto& c : cases) {
    // A new skeleton for each case keeps one case's damage out of the next.
    auto skeleton = ChestSkeleton();
    c.breakModel(*skeleton);
    try {
      skeleton->SaveToText();
      ADD_FAILURE() << c.name << ": written";
    } catch (const TMessageError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.name;
    }
  }
}

// A long motion's frames are formatted in pieces on threads: the frame lines come out in
// order, and the first refused value in frame order is the one reported.
TEST(BvhWriterTest, LongMotionsWriteEveryFrameInOrder) {
  constexpr int Frames = 9001;
  auto skeleton = ChestSkeleton();
  skeleton->FrameCount = Frames;
  skeleton->Animation->Frames.resize(Frames, skeleton->Animation->Frames[0]);
  // Keeps the hierarchy and the MOTION line and drops everything from the frame count on, which is
  // rebuilt below for 9001 frames.
  std::string expected = ChestText.substr(0, ChestText.find("Frames: 1"));
  expected += "Frames: 9001\r\nFrame Time: 0.0333333\r\n";
  for (int f = 0; f < Frames; ++f) {
    std::vector<double>& values = skeleton->Animation->Frames[f].Values;
    for (size_t i = 0; i < values.size(); ++i) {
      // Frame 3000, for example, runs from 3000 down to 2998 in steps of 0.25. The first value
      // equals the frame number, so a swapped, lost or repeated line changes the text.
      values[i] = f - 0.25 * static_cast<double>(i);  // exact in binary and in 15 digits
      char number[32];
      std::snprintf(number, sizeof number, "%.15g ", values[i]);
      expected += number;
    }
    expected += "\r\n";
  }
  EXPECT_EQ(skeleton->SaveToText(), expected);

  // The later frame gets INF and the earlier one NAN, so the message shows which was reported even
  // if another thread meets frame 7000 first.
  skeleton->Animation->Frames[7000].Values[3] = INFINITY;
  skeleton->Animation->Frames[3000].Values[5] = NAN;
  try {
    skeleton->SaveToText();
    ADD_FAILURE() << "written";
  } catch (const TMessageError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Frame 3000 holds NAN, beyond the numbers a BVH file holds (up to "
              "1.79769313486231E308)");
  }
}

TEST(BvhWriterTest, SaveToFileReplacesALongerFileAndLeavesNoTemporaryFile) {
  TTempDir dir;
  const std::string name = dir.File("Result.bvh");
  // Far longer than the new text: writing over it without cutting it off would leave a tail of x
  // characters for the comparison to catch.
  WriteBytes(name, std::string(100000, 'x'));
  ChestSkeleton()->SaveToFile(name);
  EXPECT_EQ(ReadBytes(name), ChestText);
  // The single entry is Result.bvh itself; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(BvhWriterTest, FailedSaveKeepsTheExistingFile) {
  TTempDir dir;
  const std::string name = dir.File("Result.bvh");
  WriteBytes(name, "previous");
  auto broken = ChestSkeleton();
  // FrameCount is still 1, so the save is refused because of the model, before the old file may be
  // touched.
  broken->Animation->Frames.clear();
  EXPECT_THROW(broken->SaveToFile(name), TMessageError);
  EXPECT_EQ(ReadBytes(name), "previous");

  // Here the model is good and the target is not: one path lies in a directory that does not
  // exist, the other is a directory itself. The system's own reason must end the message.
  const struct {
    std::string target;
    const char* systemText;
  } cases[] = {
      {dir.File("missing/Result.bvh"), "No such file or directory"},
      {dir.Path().string(), "Is a directory"},
  };
  for (const auto& c : cases) {
    try {
      ChestSkeleton()->SaveToFile(c.target);
      ADD_FAILURE() << c.target << ": written";
    } catch (const TMessageError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Cannot create file \"" + c.target + "\". " + c.systemText);
    }
  }
  // Only the earlier Result.bvh remains, so the failed saves neither left a temporary file nor
  // created the missing directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

}  // namespace
}  // namespace motionblend
