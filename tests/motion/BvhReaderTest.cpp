/*
 * Tests for reading BVH motion text into a TSkeleton, plus one test of blending two frames. Most
 * cases start from one small valid text: Join builds it with a chosen line end, Replace changes
 * one spot in it, and the result goes to TSkeleton::CreateFromText. Refused input is checked by
 * its exact message and line number, accepted input by the hierarchy, channel orders and frame
 * values it yields. CreateFromFile has tests of its own for what a stream adds: a missing file, a
 * line without end, and lines split between chunks. The helpers share the constants Lines and
 * Valid, so a change to either moves the line numbers and search strings the tests rely on.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "motion/Errors.h"
#include "motion/Numbers.h"
#include "motion/Skeleton.h"

namespace motionblend {
namespace {

using test::TTempDir;

// Three ROOT and JOINT nodes (12 values per frame), two frames. LeftArm names the other
// rotation order, which it keeps as its own.
constexpr const char* Lines[] = {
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
    "  JOINT LeftArm",
    "  {",
    "    OFFSET 1.5 -2 3e-1",
    "    CHANNELS 3 Zrotation Yrotation Xrotation",
    "    End Site",
    "    {",
    "      OFFSET 2 0 0",
    "    }",
    "  }",
    "}",
    "MOTION",
    "Frames: 2",
    "Frame Time: 0.0333333",
    "1 2 3 4 5 6 7 8 9 10 11 12",
    "-1.5 .25 3. 4e1 5 6 7 8 9 10 11 12 ",
};

// Ends the last line with lineEnd too, so a caller that wants a text without a final line end must
// cut it off.
std::string Join(const char* lineEnd) {
  std::string text;
  for (const char* line : Lines) text += std::string(line) + lineEnd;
  return text;
}

// Built during static initialization, which works because Lines is constexpr and so is ready
// before any code runs. With CR LF ends, search strings passed to Replace that span lines must
// contain \r\n.
const std::string Valid = Join("\r\n");

// The valid text with the first occurrence of from replaced by to.
std::string Replace(const std::string& from, const std::string& to) {
  // Works on a copy, so Valid stays the same for the other cases. When from no longer occurs, the
  // check reports it and the text comes back unchanged; calling replace with npos would throw
  // out_of_range instead and end the test. As the first match is the one replaced, a from that
  // occurs several times must carry enough context, such as "Yrotation\r\n  JOINT Chest".
  std::string text = Valid;
  const size_t pos = text.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  return pos == std::string::npos ? text : text.replace(pos, from.size(), to);
}

// The valid text with tabs between the numbers of the OFFSET and frame lines; the keyword
// lines keep their single spaces.
std::string TabSeparated() {
  std::string text;
  constexpr int firstFrameLine = 27;
  for (int index = 0; index < static_cast<int>(std::size(Lines)); ++index) {
    std::string copy = Lines[index];
    if (copy.find("OFFSET") != std::string::npos || index >= firstFrameLine) {
      // Starting at the first character that is not a space keeps the indentation: "    OFFSET 0
      // 5.21 0" keeps its four leading spaces and gets three tabs. The trailing space of the
      // second frame line becomes a tab as well.
      for (size_t pos = copy.find_first_not_of(' '); pos < copy.size(); ++pos) {
        if (copy[pos] == ' ') copy[pos] = '\t';
      }
    }
    text += copy + "\r\n";
  }
  return text;
}

// A root with childCount JOINT children, each ending in an end site; no frames.
std::string WideSkeleton(int childCount) {
  std::string text = "HIERARCHY\nROOT Hips\n{\n OFFSET 0 0 0\n CHANNELS 6 " +
                     std::string("Xposition Yposition Zposition Zrotation Xrotation Yrotation\n");
  for (int i = 0; i < childCount; ++i) {
    text += " JOINT J" + std::to_string(i) +
            "\n {\n OFFSET 0 1 0\n CHANNELS 3 Zrotation Xrotation Yrotation\n End Site\n {\n"
            " OFFSET 0 1 0\n }\n }\n";
  }
  // The closing brace of the root comes first, then a motion part with zero frames, so no frame
  // line has to match the large number of channels.
  return text + "}\nMOTION\nFrames: 0\nFrame Time: 0.01\n";
}

// Pins the exact wording and line of each refusal. The cases change one thing in a valid text
// where they can, so the error comes from that change and not from an earlier fault.
TEST(BvhReaderTest, RefusesMalformedTextWithItsMessage) {
  // Fields are split at single separators, so two in a row give an empty field and the message
  // quotes ''. The last expected field takes the rest of the line, trimmed: with three root
  // channels a frame has 3 + 3 + 3 = 9 values, and the ninth field reads '9 10 11 12'. With six
  // channels on Chest 15 values are expected, and the missing ones read as ''.
  const struct {
    const char* name;
    // For the indented frames line the number is taken from behind the first seven characters, the
    // length of "Frames:", of the line as it stands. Two leading spaces therefore leave 's: 2'.
    std::string text;
    // The wording of a channel error follows the channel count, not the place in the tree. Six
    // channels in a wrong order give "Wrong root channels" even on the joint Chest, while three in
    // a wrong order name the node, as in "Wrong Hips channels" for the root.
    const char* message;
    // When the text ends too early this is the line after the last one. With Frames: 3 the third
    // frame would be at index 29, so the message says 29 and the line is 30.
    int line;  // 1-based line of the file the error names
  } cases[] = {
      {"empty", "", "The file is empty", 1},
      {"header with space", Replace("HIERARCHY", "HIERARCHY "), "BVH HIERARCHY required", 1},
      {"header in lower case", Replace("HIERARCHY", "hierarchy"), "BVH HIERARCHY required", 1},
      {"no root", Replace("ROOT Hips", "Root Hips"), "ROOT not found", 2},
      {"hierarchy cut after root line", "HIERARCHY\r\nROOT Hips\r\n{\r\n",
       "List index out of bounds (3)", 4},
      {"no root brace", Replace("Hips\r\n{", "Hips\r\n("), "\"{\" expected but not found", 3},
      {"no offset", Replace("OFFSET 0 0 0", "OFSET 0 0 0"), "\"OFFSET\" expected but not found", 4},
      {"offset two spaces", Replace("OFFSET 0 5.21", "OFFSET  0 5.21"),
       "'' is not a valid floating point value", 8},
      {"offset two numbers", Replace("OFFSET 0 5.21 0", "OFFSET 0 5.21"),
       "'' is not a valid floating point value", 8},
      {"offset not a number", Replace("OFFSET 0 5.21", "OFFSET 0 5,21"),
       "'5,21' is not a valid floating point value", 8},
      {"no channels", Replace("CHANNELS 6", "CHANNEL 6"), "\"CHANNELS\" expected but not found", 5},
      {"root channels reversed",
       Replace("Zrotation Xrotation Yrotation\r\n  JOINT Chest",
               "Xrotation Yrotation Zrotation\r\n  JOINT Chest"),
       "Wrong root channels", 5},
      {"root channels two spaces", Replace("6 Xposition Yposition", "6 Xposition  Yposition"),
       "Wrong root channels", 5},
      {"joint channels reversed",
       Replace("3 Zrotation Yrotation Xrotation", "3 Xrotation Yrotation Zrotation"),
       "Wrong LeftArm channels", 18},
      {"five channels", Replace("CHANNELS 6", "CHANNELS 5"), "Wrong number of channels", 5},
      {"channel count not a digit", Replace("CHANNELS 6", "CHANNELS x"),
       "'x' is not a valid integer value", 5},
      {"no joint or end site", Replace("JOINT Chest", "JOIN Chest"),
       "\"JOINT\" or \"End Site\" expected but not found", 6},
      {"end site after joints",
       Replace("  }\r\n}\r\nMOTION",
               "  }\r\n  End Site\r\n  {\r\n    OFFSET 0 0 0\r\n  }\r\n}\r\nMOTION"),
       "\"}\" expected but not found", 24},
      {"no end site brace", Replace("End Site\r\n    {", "End Site\r\n    ["),
       "\"{\" expected but not found", 11},
      {"no end site offset", Replace("OFFSET 0 4.5 0", "0 4.5 0"),
       "\"OFFSET\" expected but not found", 12},
      {"no end site closing brace", Replace("OFFSET 0 4.5 0\r\n    }", "OFFSET 0 4.5 0\r\n    ]"),
       "\"}\" expected but not found", 13},
      {"no motion", Replace("MOTION", "MOTON"), "\"MOTION\" expected but not found", 25},
      {"no frames line", Replace("Frames: 2", "Frame: 2"), "\"Frames:\" expected but not found",
       26},
      {"frames line indented", Replace("Frames: 2", "  Frames: 2"),
       "'s: 2' is not a valid integer value", 26},
      {"frame count not a number", Replace("Frames: 2", "Frames: two"),
       "'two' is not a valid integer value", 26},
      {"frame count too large", Replace("Frames: 2", "Frames: 65536"),
       "Frame count 65536 is out of range (0 to 65535 frames)", 26},
      {"frame count negative", Replace("Frames: 2", "Frames: -1"),
       "Frame count -1 is out of range (0 to 65535 frames)", 26},
      {"no frame time", Replace("Frame Time:", "FrameTime:"),
       "\"Frame Time:\" expected but not found", 27},
      {"frame time not a number", Replace("0.0333333", "1/30"),
       "'1/30' is not a valid floating point value", 27},
      {"frame line one number too many", Replace("11 12\r\n", "11 12 13\r\n"),
       "'12 13' is not a valid floating point value", 28},
      {"frame line one number too few", Replace("10 11 12\r\n", "10 11\r\n"),
       "'' is not a valid floating point value", 28},
      {"frame line double separator", Replace("1 2 3", "1 2  3"),
       "'' is not a valid floating point value", 28},
      {"frame line starts with separator", Replace("\r\n1 2 3", "\r\n 1 2 3"),
       "'' is not a valid floating point value", 28},
      {"too few frame lines", Replace("Frames: 2", "Frames: 3"), "List index out of bounds (29)",
       30},
      {"256 joints", WideSkeleton(255), "Too many joints (more than 255 ROOT and JOINT nodes)",
       2292},
      {"frame time zero", Replace("0.0333333", "0"),
       "Frame time 0 is out of range (a positive number of seconds)", 27},
      {"frame time negative", Replace("0.0333333", "-0.04"),
       "Frame time -0.04 is out of range (a positive number of seconds)", 27},
      {"frame time too small for a double", Replace("0.0333333", "1e-400"),
       "Frame time 0 is out of range (a positive number of seconds)", 27},
      {"frame line one number too many, trailing separator", Replace("11 12 \r\n", "11 12 13 \r\n"),
       "'12 13' is not a valid floating point value", 29},
      {"six joint channels in another order",
       Replace("CHANNELS 3 Zrotation Xrotation Yrotation",
               "CHANNELS 6 Xposition Yposition Zposition Xrotation Yrotation Zrotation"),
       "Wrong root channels", 9},
      {"three root channels in another order",
       Replace("CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation",
               "CHANNELS 3 Yrotation Xrotation Zrotation"),
       "Wrong Hips channels", 5},
      {"six joint channels, frame lines of three per joint",
       Replace("CHANNELS 3 Zrotation Xrotation Yrotation",
               "CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation"),
       "'' is not a valid floating point value", 28},
      {"three root channels, frame lines of six",
       Replace("CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation",
               "CHANNELS 3 Zrotation Xrotation Yrotation"),
       "'9 10 11 12' is not a valid floating point value", 28},
      // Numbers whose 15-digit form, as the writer would write them, exceeds the largest double.
      {"frame value above what the writer writes back",
       Replace("\r\n1 2 3", "\r\n1.7976931348623157E308 2 3"),
       "'1.7976931348623157E308' is too large: written with 15 digits it would exceed the "
       "largest number (1.79769313486231E308)",
       28},
      {"offset above what the writer writes back",
       Replace("OFFSET 0 5.21 0", "OFFSET 0 -1.7976931348623152e308 0"),
       "'-1.7976931348623152e308' is too large: written with 15 digits it would exceed the "
       "largest number (1.79769313486231E308)",
       8},
      {"frame time above what the writer writes back",
       Replace("0.0333333", "1.7976931348623157E308"),
       "'1.7976931348623157E308' is too large: written with 15 digits it would exceed the largest "
       "number (1.79769313486231E308)",
       27},
      {"hierarchy line longer than 16 MiB, met looking ahead",
       Replace("Hips\r\n{", "Hips\r\n{" + std::string(16 * 1024 * 1024 + 1, ' ')),
       "Line 3 is longer than 16777216 characters", 3},
      {"frame line longer than 16 MiB",
       Replace("\r\n1 2 3", "\r\n1 2 3" + std::string(16 * 1024 * 1024, '4')),
       "Line 28 is longer than 16777216 characters", 28},
  };
  for (const auto& c : cases) {
    // Another exception type is not caught here and fails the test as a whole. The checks are
    // EXPECT and not ASSERT, so one wrong case does not hide those after it.
    try {
      TSkeleton::CreateFromText(c.text, "case");
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const TBvhReadError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.name;
      EXPECT_EQ(error.Line, c.line) << c.name;
    }
  }
}

TEST(BvhReaderTest, MissingFileGivesThePlatformMessageWithTheFullPath) {
  TTempDir dir;
  const std::string name = dir.File("missing.bvh");
  try {
    TSkeleton::CreateFromFile(name);
    ADD_FAILURE() << "loaded";
  } catch (const TBvhReadError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot open file \"" + name + "\". No such file or directory");
    EXPECT_EQ(error.Line, 0);
  }
}

TEST(BvhReaderTest, LoadsHierarchyFramesAndFreshState) {
  const auto skeleton = TSkeleton::CreateFromText(Valid, "valid.bvh");
  const TJoint& root = *skeleton->Root;
  EXPECT_EQ(root.Name, "Hips");
  EXPECT_TRUE(root.IsRoot);
  EXPECT_EQ(root.Parent, nullptr);
  ASSERT_EQ(root.Children.size(), 2u);
  const TJoint& chest = *root.Children[0];
  const TJoint& arm = *root.Children[1];
  EXPECT_EQ(chest.Name, "Chest");
  EXPECT_EQ(arm.Name, "LeftArm");
  EXPECT_EQ(arm.Parent, &root);
  EXPECT_FALSE(arm.IsRoot || arm.IsEndSite);
  EXPECT_EQ(chest.OffsetY, 5.21);
  EXPECT_EQ(arm.OffsetX, 1.5);
  EXPECT_EQ(arm.OffsetY, -2);
  // The source text is 3e-1. Comparing doubles exactly is right here, because both the reader and
  // the compiler are expected to give the double nearest to 0.3.
  EXPECT_EQ(arm.OffsetZ, 0.3);
  ASSERT_EQ(chest.Children.size(), 1u);
  const TJoint& head = *chest.Children[0];
  // An end site has no name in the text; it gets the name of its parent with "End" added.
  EXPECT_EQ(head.Name, "ChestEnd");
  EXPECT_TRUE(head.IsEndSite);
  EXPECT_TRUE(head.Children.empty());
  EXPECT_EQ(head.Parent, &chest);
  EXPECT_EQ(head.OffsetY, 4.5);
  EXPECT_EQ(arm.Children[0]->Name, "LeftArmEnd");

  // The two end sites are not counted, although they are nodes in the tree with a parent and an
  // offset.
  EXPECT_EQ(skeleton->JointCount, 3);
  EXPECT_FALSE(skeleton->OrderZYX);
  EXPECT_EQ(root.ChannelCount, 6);
  EXPECT_EQ(chest.ChannelCount, 3);
  EXPECT_EQ(head.ChannelCount, 0);
  EXPECT_FALSE(root.OrderZYX);
  EXPECT_FALSE(chest.OrderZYX);
  EXPECT_TRUE(arm.OrderZYX);
  // The sum of the channel counts: 6 for Hips, 3 for Chest and 3 for LeftArm.
  EXPECT_EQ(skeleton->ValueCount(), 12u);
  EXPECT_EQ(skeleton->Separator, ' ');
  EXPECT_EQ(skeleton->FrameCount, 2);
  EXPECT_EQ(skeleton->FrameTime, 0.0333333);
  EXPECT_EQ(skeleton->CurrentFrame, 0);
  EXPECT_EQ(skeleton->BaseHeight, 0);
  EXPECT_TRUE(skeleton->Positions.empty());
  EXPECT_FALSE(skeleton->CaptureComplete);

  const TAnimation& animation = *skeleton->Animation;
  EXPECT_EQ(animation.SourceName, "valid.bvh");
  ASSERT_EQ(animation.Frames.size(), 2u);
  EXPECT_EQ(animation.Frames[0].Values,
            (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // The second frame line spells its numbers in less usual ways: .25 has no leading digit, 3. has
  // no decimals, and 4e1 is 40. It also ends in a space, which must not count as one more value.
  EXPECT_EQ(animation.Frames[1].Values,
            (std::vector<double>{-1.5, 0.25, 3, 40, 5, 6, 7, 8, 9, 10, 11, 12}));
  ASSERT_EQ(animation.FramePositions.size(), 2u);
  // Right after loading, the first frame has a row of nine zeros, three for each of the three
  // counted joints. The second frame's row exists but is still empty, so code that reads a row has
  // to check its size.
  EXPECT_EQ(animation.FramePositions[0], std::vector<double>(9, 0.0));
  EXPECT_TRUE(animation.FramePositions[1].empty());
}

// Compares each variant with the plain valid text, so a change that makes the reader stricter
// shows up here. The lines after the last frame are ignored because Frames: 2 decides how many are
// read, and ROOTHips still gives the name Hips.
TEST(BvhReaderTest, AcceptsTheVariantsTheFormatAllows) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"LF line ends", Join("\n")},
      {"CR line ends", Join("\r")},
      {"mixed line ends",
       [] {
         std::string text;
         const char* ends[] = {"\r\n", "\n", "\r"};
         int i = 0;
         // The ends rotate by line index: CR LF, LF, CR, and again. No line is empty, so a lone CR
         // is never followed directly by an LF and cannot be taken for half of a CR LF pair.
         for (const char* line : Lines) text += std::string(line) + ends[i++ % 3];
         return text;
       }()},
      {"no final line end", Valid.substr(0, Valid.size() - 2)},
      {"lines after the last frame", Valid + "\r\n\r\ngarbage\r\n"},
      {"spaces after Frames:", Replace("Frames: 2", "Frames:      2")},
      {"root line without space", Replace("ROOT Hips", "ROOTHips")},
      {"tab separated", TabSeparated()},
  };
  const auto reference = TSkeleton::CreateFromText(Valid, "valid");
  for (const auto& c : cases) {
    std::unique_ptr<TSkeleton> skeleton;
    try {
      skeleton = TSkeleton::CreateFromText(c.text, "variant");
    } catch (const TMessageError& error) {
      ADD_FAILURE() << c.name << ": " << error.what();
      // Without this the checks below would use a null skeleton. The remaining variants still run.
      continue;
    }
    EXPECT_EQ(skeleton->Root->Name, "Hips") << c.name;
    EXPECT_EQ(skeleton->JointCount, 3) << c.name;
    EXPECT_EQ(skeleton->Root->Children[0]->OffsetY, 5.21) << c.name;
    // ASSERT leaves the test here when the number is wrong, as the loop below indexes both frames.
    ASSERT_EQ(skeleton->Animation->Frames.size(), 2u) << c.name;
    for (int f = 0; f < 2; ++f) {
      EXPECT_EQ(skeleton->Animation->Frames[f].Values, reference->Animation->Frames[f].Values)
          << c.name;
    }
  }
}

// The frame line with `field` as value `index` of the first frame.
std::string WithField(const std::string& field, int index) {
  // Index runs from 0 to 11; the other values are 7. WithField("x", 1) gives a line that starts "7
  // x 7". The search string matches the first frame alone, since the second starts with -1.5.
  std::string line;
  for (int i = 0; i < 12; ++i) line += (i > 0 ? " " : "") + (i == index ? field : "7");
  return Replace("1 2 3 4 5 6 7 8 9 10 11 12", line);
}

// Frame values are read in one pass where they are plain decimals: every field must get the
// correctly rounded double (glibc's strtod as the independent reference) in the middle of
// the line and at its end, and every other field the general conversion's value or error.
TEST(BvhReaderTest, FrameFieldsReadAsCorrectlyRoundedDoubles) {
  // Chosen around the limits of exact decimal conversion. 9007199254740993 is 2^53 + 1, halfway
  // between two doubles, and must round to the even one, 9007199254740992. 1e-400 is too small for
  // a double and reads as 0.
  std::vector<std::string> fields = {"0",
                                     "-0",
                                     "+0",
                                     "5",
                                     "+5",
                                     "-5",
                                     ".5",
                                     "5.",
                                     "-.5",
                                     "0.1",
                                     "123456789012345",
                                     "1234567890123456",
                                     "12345678901234567890",
                                     "0.000000000000001",
                                     "0.0000000000000001",
                                     "999999999999999.",
                                     "9007199254740993",
                                     "1e5",
                                     "-2.5E-3",
                                     "1.79769313486231e308",
                                     "4.9e-324",
                                     "1e-400",
                                     "00000000000000000001.5"};
  // The fixed seed gives the same fields in each run, so a failure can be repeated.
  std::mt19937_64 random(21);
  for (int i = 0; i < 3000; ++i) {
    const int digits = static_cast<int>(random() % 18) + 1;
    std::string text = random() % 2 ? "-" : "";
    // The point may fall before any digit, giving texts such as ".5". When it equals digits the
    // loop below never reaches it, and the field is a whole number without a point.
    const int point = static_cast<int>(random() % (digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    fields.push_back(text);
  }
  for (const std::string& field : fields) {
    const double expected = std::strtod(field.c_str(), nullptr);
    // The first, a middle and the last value. The last one is a case of its own because it ends
    // with the line and not with a separator.
    for (const int index : {0, 5, 11}) {
      double value = 0;
      try {
        value = TSkeleton::CreateFromText(WithField(field, index), "fields")
                    ->Animation->Frames[0]
                    .Values[index];
      } catch (const TMessageError& error) {
        FAIL() << field << " at " << index << ": " << error.what();
      }
      // Compares the bytes, because == treats -0 and 0 as equal and would miss a lost sign. ASSERT
      // stops at the first difference, which keeps a broken reader from printing thousands of
      // lines.
      ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0)
          << field << " at " << index << ": " << value << " instead of " << expected;
    }
  }
  // Fields that are not plain decimals take the general conversion: its value, or its
  // message with the line.
  const struct {
    const char* Field;
    const char* Error;  // null: read as the trimmed field's StrToFloat
  } others[] = {
      {"-", "'-' is not a valid floating point value"},
      {".", "'.' is not a valid floating point value"},
      {"1.2.3", "'1.2.3' is not a valid floating point value"},
      {"5x", "'5x' is not a valid floating point value"},
      {"1e", "'1e' is not a valid floating point value"},
      {"nan", "'nan' is not a valid floating point value"},
      {"1e999", "'1e999' is not a valid floating point value"},
      {"\t5", nullptr},  // (last on the line: the first frame's first blank is the separator)
      {"5\t", nullptr},
  };
  for (const auto& other : others) {
    for (const int index : {0, 11}) {
      // In the first field the tab would come before the first space and be taken as the separator
      // of the line, so the blank fields are tried at the end of the line alone.
      if (other.Error == nullptr && index != 11) continue;
      SCOPED_TRACE(std::string(other.Field) + " at " + std::to_string(index));
      const std::string text = WithField(other.Field, index);
      if (other.Error == nullptr) {
        const auto motion = TSkeleton::CreateFromText(text, "fields");
        EXPECT_EQ(motion->Animation->Frames[0].Values[index], StrToFloat(Trim(other.Field)));
        continue;
      }
      try {
        TSkeleton::CreateFromText(text, "fields");
        ADD_FAILURE() << "no error";
      } catch (const TMessageError& error) {
        EXPECT_NE(std::string(error.what()).find(other.Error), std::string::npos) << error.what();
      }
    }
  }
}

TEST(BvhReaderTest, TabSeparatedFramesSetTheSeparator) {
  // The text has tabs in the OFFSET and frame lines and spaces in the keyword lines. The separator
  // follows the numbers, not the CHANNELS lines.
  EXPECT_EQ(TSkeleton::CreateFromText(TabSeparated(), "tabs")->Separator, '\t');
}

TEST(BvhReaderTest, RootChannelsDecideTheSkeletonsRotationOrder) {
  // The end of the pattern ties it to the root's channel line: the same three rotations also stand
  // in Chest's line, but there End Site follows.
  const std::string text = Replace("Zrotation Xrotation Yrotation\r\n  JOINT",
                                   "Zrotation Yrotation Xrotation\r\n  JOINT");
  const auto skeleton = TSkeleton::CreateFromText(text, "zyx");
  EXPECT_TRUE(skeleton->OrderZYX);
  EXPECT_TRUE(skeleton->Root->OrderZYX);
  EXPECT_FALSE(skeleton->Root->Children[0]->OrderZYX);  // Chest keeps its own
}

// Each node keeps its own channel line: a root with three channels has no position values,
// a joint with six has its position values first, and the frame holds the sum of the
// counts. The fixture is written the way the writer writes, so it resaves byte for byte.
TEST(BvhReaderTest, EachNodeKeepsItsChannelCountAndOrder) {
  const std::string text = test::ReadBytes(test::DataFile("channels/mixed_channels.bvh"));
  const auto skeleton = TSkeleton::CreateFromText(text, "mixed");
  const struct {
    const char* name;
    int channels;
    bool orderZYX;
  } expected[] = {
      {"Pelvis", 3, true}, {"Spine", 6, false}, {"Head", 3, true},
      {"Leg", 6, true},    {"Foot", 3, false},
  };
  const TJoint& pelvis = *skeleton->Root;
  // Listed depth first, the order in which the nodes' values follow each other in a frame.
  const TJoint* nodes[] = {&pelvis, pelvis.Children[0].get(), pelvis.Children[0]->Children[0].get(),
                           pelvis.Children[1].get(), pelvis.Children[1]->Children[0].get()};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(nodes[i]->Name, expected[i].name);
    EXPECT_EQ(nodes[i]->ChannelCount, expected[i].channels) << expected[i].name;
    EXPECT_EQ(nodes[i]->OrderZYX, expected[i].orderZYX) << expected[i].name;
  }
  EXPECT_FALSE(pelvis.HasPositionChannels());
  EXPECT_TRUE(nodes[1]->HasPositionChannels());
  EXPECT_TRUE(skeleton->OrderZYX);
  EXPECT_EQ(skeleton->JointCount, 5);
  // 3 + 6 + 3 + 6 + 3. Pelvis has values 0 to 2, so Spine starts at index 3 with its Xposition,
  // and index 20 is the last value of Foot.
  EXPECT_EQ(skeleton->ValueCount(), 21u);
  EXPECT_EQ(skeleton->RootPositionCount(), 0u);
  ASSERT_EQ(skeleton->Animation->Frames.size(), 3u);
  EXPECT_EQ(skeleton->Animation->Frames[0].Values.size(), 21u);
  EXPECT_EQ(skeleton->Animation->Frames[0].Values[3], 0.5);  // Spine's Xposition
  EXPECT_EQ(skeleton->Animation->Frames[0].Values[20], 35);
  // Saving has to write the channel count and order of each node as it was read; one common order
  // for the whole skeleton would change the text.
  EXPECT_EQ(skeleton->SaveToText(), text);
}

// With no frames there is not even the row of zeros that the first frame otherwise gets, so code
// that uses FramePositions[0] must check for frames first.
TEST(BvhReaderTest, ZeroFramesLoadWithoutFramesOrPositionRows) {
  const std::string text =
      Valid.substr(0, Valid.find("Frames: 2")) + "Frames: 0\r\nFrame Time: 0.0333333\r\n";
  const auto skeleton = TSkeleton::CreateFromText(text, "empty");
  EXPECT_EQ(skeleton->FrameCount, 0);
  EXPECT_TRUE(skeleton->Animation->Frames.empty());
  EXPECT_TRUE(skeleton->Animation->FramePositions.empty());
}

TEST(BvhReaderTest, JointCountLimitIsTwoHundredFiftyFive) {
  // The root counts too: 254 children make 255 nodes, the most allowed. The refusal with 255
  // children is among the malformed texts.
  const auto skeleton = TSkeleton::CreateFromText(WideSkeleton(254), "wide");
  EXPECT_EQ(skeleton->JointCount, 255);
  EXPECT_EQ(skeleton->Root->Children.size(), 254u);
  EXPECT_EQ(skeleton->Root->Children[253]->Name, "J253");
}

// A file without line ends (or an endless one) is refused at the line cap: memory stays
// bounded by it.
TEST(BvhReaderTest, EndlessLineIsRefusedAtTheCap) {
  try {
    // This device gives zero bytes without end, so there is never a line end, and the load returns
    // only because the reader stops at the cap.
    TSkeleton::CreateFromFile("/dev/zero");
    ADD_FAILURE() << "loaded";
  } catch (const TBvhReadError& error) {
    EXPECT_STREQ(error.what(), "Line 1 is longer than 16777216 characters");
    EXPECT_EQ(error.Line, 1);
  }
  TTempDir dir;
  const std::string name = dir.File("long.bvh");
  std::string text = Valid;
  text.insert(text.find("\r\nMOTION"), "\r\n" + std::string(16 * 1024 * 1024 + 1, 'x'));
  test::WriteBytes(name, text);
  try {
    TSkeleton::CreateFromFile(name);
    ADD_FAILURE() << "loaded";
  } catch (const TBvhReadError& error) {
    EXPECT_STREQ(error.what(), "Line 25 is longer than 16777216 characters");
    EXPECT_EQ(error.Line, 25);
  }
  // A line of exactly the cap is read (and then refused for what it says).
  text = Valid;
  text.insert(text.find("\r\nMOTION"), "\r\n" + std::string(16 * 1024 * 1024, 'x'));
  test::WriteBytes(name, text);
  try {
    TSkeleton::CreateFromFile(name);
    ADD_FAILURE() << "loaded";
  } catch (const TBvhReadError& error) {
    EXPECT_STREQ(error.what(), "\"MOTION\" expected but not found");
    EXPECT_EQ(error.Line, 25);
  }
}

// The callback runs between the hierarchy and the motion part. The valid text reports 3, the text
// without MOTION also reports 3 before it throws, and the text with a broken JOINT line throws
// before any report, which leaves two entries.
TEST(BvhReaderTest, ReportsTheJointCountOnceTheHierarchyIsRead) {
  std::vector<int> counts;
  const auto record = [&counts](int count) { counts.push_back(count); };
  TSkeleton::CreateFromText(Valid, "valid", record);
  EXPECT_THROW(TSkeleton::CreateFromText(Replace("MOTION", "MOTON"), "x", record), TMessageError);
  EXPECT_THROW(TSkeleton::CreateFromText(Replace("JOINT Chest", "JOIN"), "x", record),
               TMessageError);
  EXPECT_EQ(counts, (std::vector<int>{3, 3}));
}

// Files are read in chunks; these files put each byte of the line ends around offset 64 KiB
// (and so every chunk boundary of a power-of-two size up to 64 KiB) on a boundary, with
// CR LF, LF and lone CR line ends. The result must equal reading the same text in memory.
TEST(BvhReaderTest, FileReadingSplitsLinesAcrossChunkBoundaries) {
  const std::string header =
      "HIERARCHY\r\nROOT Hips\r\n{\r\n OFFSET 0 0 0\r\n CHANNELS 6 Xposition Yposition Zposition"
      " Zrotation Xrotation Yrotation\r\n End Site\r\n {\r\n OFFSET 0 1 0\r\n }\r\n}\r\nMOTION\r\n";
  std::string frames;
  const char* ends[] = {"\r\n", "\n", "\r"};
  // Has to stay a constant expression: size_t{frameCount} below would otherwise be a narrowing
  // conversion and not compile.
  const int frameCount = 6000;
  for (int f = 0; f < frameCount; ++f) {
    // Frame numbers of four digits give 17 characters and a line end, so three lines in a row take
    // 19 + 18 + 18 = 55 bytes. The 64 shifts below are more than that, so each byte of the pattern
    // passes the boundary. The 6000 lines together are longer than 64 KiB, so the boundary lies
    // among them.
    frames += std::to_string(f) + " 1.5 -2 3 4 5" + ends[f % 3];
  }
  TTempDir dir;
  const std::string name = dir.File("chunks.bvh");
  for (int shift = 0; shift < 64; ++shift) {
    // The spaces follow the frame time, where they do not change its value, and move the frame
    // lines on by shift bytes.
    const std::string text = header + "Frames: " + std::to_string(frameCount) +
                             "\r\nFrame Time: 0.01" + std::string(shift, ' ') + "\r\n" + frames;
    test::WriteBytes(name, text);
    const auto fromFile = TSkeleton::CreateFromFile(name);
    const auto fromText = TSkeleton::CreateFromText(text, name);
    ASSERT_EQ(fromFile->Animation->Frames.size(), size_t{frameCount});
    for (int f = 0; f < frameCount; ++f) {
      ASSERT_EQ(fromFile->Animation->Frames[f].Values, fromText->Animation->Frames[f].Values)
          << "shift " << shift << " frame " << f;
      // Each line starts with its own frame number. This catches a line lost or read twice even if
      // both ways of reading had the same fault.
      ASSERT_EQ(fromFile->Animation->Frames[f].Values[0], f);
    }
  }
}

// The result has as many values as the first frame. At 0.25 the first value is 1 + 0.25 * (5 - 1)
// = 2, and the extra 99 in b is ignored. With the frames swapped the second one is too short,
// which throws.
TEST(TFrameTest, CreateBlendMixesValueByValueOverTheFirstFrame) {
  TFrame a{{1, 2, 4}};
  TFrame b{{5, 10, 20, 99}};
  EXPECT_EQ(TFrame::CreateBlend(a, b, 0).Values, a.Values);
  EXPECT_EQ(TFrame::CreateBlend(a, b, 1).Values, (std::vector<double>{5, 10, 20}));
  EXPECT_EQ(TFrame::CreateBlend(a, b, 0.25).Values, (std::vector<double>{2, 4, 8}));
  EXPECT_THROW(TFrame::CreateBlend(b, a, 0.5), TMessageError);
}

}  // namespace
}  // namespace motionblend
