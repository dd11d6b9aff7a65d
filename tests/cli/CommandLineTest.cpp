// Runs the real motionblend executable and checks its exit status, output and files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ToolRun.h"
#include "blending/RegistrationBlend.h"
#include "comparison/GridImage.h"
#include "motion/BvhImport.h"
#include "motion/FileBVH.h"

namespace motionblend::test {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif

// A small valid motion with two joints below the root and one frame.
const char* const TwoJointMotion =
    "HIERARCHY\r\nROOT Hips\r\n{\r\n  OFFSET 0 0 0\r\n"
    "  CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\r\n"
    "  JOINT Chest\r\n  {\r\n    OFFSET 0 5 0\r\n    CHANNELS 3 Zrotation Xrotation Yrotation\r\n"
    "    End Site\r\n    {\r\n      OFFSET 0 4 0\r\n    }\r\n  }\r\n}\r\n"
    "MOTION\r\nFrames: 1\r\nFrame Time: 0.04\r\n1 2 3 0 0 0 0 0 0 \r\n";

TEST(CommandLineTest, InfoReportsEachFileAsTextAndJson) {
  TTempDir dir;
  TRun text = RunTool(dir, Quoted(DataFile("16_35.bvh")));
  EXPECT_EQ(text.Status, 1) << "a subcommand is required";

  text = RunTool(dir, "info " + Quoted(DataFile("16_35.bvh")));
  ASSERT_EQ(text.Status, 0) << text.Err;
  EXPECT_NE(text.Out.find("root:          Hips"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("joints:        31"), std::string::npos);
  EXPECT_NE(text.Out.find("Zrotation Yrotation Xrotation"), std::string::npos);
  EXPECT_NE(text.Out.find("frames:        163"), std::string::npos);
  EXPECT_NE(text.Out.find("frame time:    0.0083333 s"), std::string::npos);

  // One good and one missing file: the good one is still reported in full, the exit status turns
  // to 1, and the error shows up twice, as an entry in the JSON and as a line on stderr.
  const TRun json = RunTool(dir, "info --json " + Quoted(DataFile("16_35.bvh")) + " missing.bvh");
  EXPECT_EQ(json.Status, 1) << "one file failed";
  // The fragment spans two keys, so it also fixes their order and the absence of spaces.
  EXPECT_NE(json.Out.find("\"root\":\"Hips\",\"joints\":31"), std::string::npos) << json.Out;
  EXPECT_NE(json.Out.find("\"frames\":163,\"frameTime\":0.0083333"), std::string::npos);
  EXPECT_NE(json.Out.find("{\"file\":\"missing.bvh\",\"error\":\"Cannot open file"),
            std::string::npos);
  EXPECT_NE(json.Err.find("missing.bvh: Cannot open file \""), std::string::npos) << json.Err;
}

TEST(CommandLineTest, ResaveWritesTheSameMotionAndKeepsTargetsOnFailure) {
  TTempDir dir;
  const TRun first = RunTool(dir, "resave " + Quoted(DataFile("16_46.bvh")) + " once.bvh");
  ASSERT_EQ(first.Status, 0) << first.Err;
  ASSERT_EQ(RunTool(dir, "resave once.bvh twice.bvh").Status, 0);
  // The first save may lay the text out differently from the source file, so the bytes are
  // compared between two saves. The second must reproduce the first exactly.
  EXPECT_EQ(ReadBytes(dir.File("once.bvh")), ReadBytes(dir.File("twice.bvh")));
  const auto original = TSkeleton::CreateFromFile(DataFile("16_46.bvh"));
  const auto resaved = TSkeleton::CreateFromFile(dir.File("once.bvh"));
  EXPECT_EQ(resaved->FrameCount, original->FrameCount);
  EXPECT_EQ(resaved->JointCount, original->JointCount);

  // A malformed input neither writes nor damages the target.
  WriteBytes(dir.File("bad.bvh"), "HIERARCHY\r\nNOT A ROOT\r\n");
  // The target already holds a valid motion, so a writer that opened it before the input had been
  // parsed would be caught by the comparison below.
  const std::string before = ReadBytes(dir.File("once.bvh"));
  const TRun bad = RunTool(dir, "resave bad.bvh once.bvh");
  EXPECT_EQ(bad.Status, 1);
  EXPECT_EQ(bad.Err, "motionblend: bad.bvh:2: ROOT not found\n");
  EXPECT_EQ(ReadBytes(dir.File("once.bvh")), before);

  const TRun unwritable = RunTool(dir, "resave once.bvh no-such-folder/out.bvh");
  EXPECT_EQ(unwritable.Status, 1);
  EXPECT_NE(unwritable.Err.find("Cannot create file \""), std::string::npos) << unwritable.Err;
}

TEST(CommandLineTest, RcWritesResultGridPictureAndLog) {
  TTempDir dir;
  const TRun run = RunTool(dir, "rc " + Quoted(DataFile("16_35.bvh")) + " " +
                                    Quoted(DataFile("16_46.bvh")) + " -o out --png --json");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("\"grid\":{\"rows\":137,\"columns\":163"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\"search\":\"optimal\""), std::string::npos) << "the default search";
  EXPECT_NE(run.Err.find("Elapsed time : "), std::string::npos) << run.Err;

  const auto result = TSkeleton::CreateFromFile(dir.File("out/RC_Result.bvh"));
  EXPECT_GT(result->FrameCount, 0);
  EXPECT_EQ(result->JointCount, 31);
  ASSERT_TRUE(fs::exists(dir.File("out/grid.png")));
  EXPECT_FALSE(ReadBytes(dir.File("out/subor.txt")).empty());

  TRgbImage picture;
  picture.LoadFromFile(dir.File("out/grid.bmp"));
  ASSERT_EQ(picture.Width, 137);  // one pixel per grid entry: x is the row (second motion)
  ASSERT_EQ(picture.Height, 163);
  int blue = 0, red = 0;
  for (int y = 0; y < picture.Height; ++y) {
    for (int x = 0; x < picture.Width; ++x) {
      blue += picture.GetPixel(x, y) == 0x0000FF;
      red += picture.GetPixel(x, y) == 0xFF0000;
    }
  }
  EXPECT_EQ(blue, 1);
  EXPECT_GT(red, 0);
}

TEST(CommandLineTest, QualityIsReportedAloneAndWithEveryBlend) {
  TTempDir dir;
  const std::string a = Quoted(DataFile("16_35.bvh")), b = Quoted(DataFile("16_46.bvh"));
  const TRun text = RunTool(dir, "quality " + a + " missing.bvh");
  EXPECT_EQ(text.Status, 1) << "one file failed";
  for (const char* line : {"figure height: ", "feet:          ", "foot skate:    ",
                           "peak speed:    ", "fast steps:    "}) {
    EXPECT_NE(text.Out.find(line), std::string::npos) << line << text.Out;
  }
  EXPECT_NE(text.Err.find("missing.bvh: Cannot open file \""), std::string::npos) << text.Err;

  const TRun json = RunTool(dir, "quality --json " + a);
  ASSERT_EQ(json.Status, 0) << json.Err;
  EXPECT_NE(json.Out.find("\"quality\":{\"figureHeight\":"), std::string::npos) << json.Out;
  EXPECT_NE(json.Out.find("\"fastSteps\":"), std::string::npos) << json.Out;

  // rc and li: the figures of both sources and of the result, in JSON and as one line.
  for (const std::string command : {"rc", "li"}) {
    SCOPED_TRACE(command);
    const TRun blend = RunTool(
        dir, command + " " + a + " " + b + " --align --feet lock --rotations slerp --json -o out");
    ASSERT_EQ(blend.Status, 0) << blend.Err;
    EXPECT_NE(blend.Out.find("\"aligned\":true,\"feet\":\"lock\",\"rotations\":\"slerp\""),
              std::string::npos)
        << blend.Out;
    EXPECT_NE(blend.Out.find("\"quality\":{\"first\":{\"figureHeight\":"), std::string::npos);
    EXPECT_NE(blend.Out.find("},\"second\":{\"figureHeight\":"), std::string::npos);
    EXPECT_NE(blend.Out.find("},\"result\":{\"figureHeight\":"), std::string::npos);
    const TRun summary = RunTool(dir, command + " " + a + " " + b + " -o out");
    ASSERT_EQ(summary.Status, 0) << summary.Err;
    EXPECT_NE(summary.Out.find("quality: foot skate "), std::string::npos) << summary.Out;
  }
}

// Under the quality line, a warning when the result skates where its sources do not, naming
// the options that help; none once they are used (131_01 x 131_02: skate 0.38 without them
// against 0.14 and 0.15, 0.05 with them).
TEST(CommandLineTest, BlendSummaryWarnsOfSkateAndNamesTheOptionsThatHelp) {
  TTempDir dir;
  const std::string pair =
      " " + Quoted(DataFile("131_01.bvh")) + " " + Quoted(DataFile("131_02.bvh")) + " -o out";
  const TRun plain = RunTool(dir, "rc --threshold 70 --rotations channels --feet off" + pair);
  ASSERT_EQ(plain.Status, 0) << plain.Err;
  EXPECT_NE(plain.Out.find("\nwarning: foot skate "), std::string::npos) << plain.Out;
  EXPECT_NE(plain.Out.find("try --feet lock, --rotations slerp\n"), std::string::npos) << plain.Out;
  const TRun mended = RunTool(dir, "rc --threshold 70 --rotations slerp --feet lock" + pair);
  ASSERT_EQ(mended.Status, 0) << mended.Err;
  EXPECT_EQ(mended.Out.find("warning:"), std::string::npos) << mended.Out;
}

// A threshold of 0 lies within the permitted range, so the options are accepted and the run fails
// later, at the path search. That failure has status 3, which tells it apart from the 1 for bad
// options and inputs.
TEST(CommandLineTest, RcWithoutPathExitsThreeAndWritesNoResult) {
  TTempDir dir;
  const TRun run = RunTool(dir, "rc --threshold 0 " + Quoted(DataFile("16_35.bvh")) + " " +
                                    Quoted(DataFile("16_46.bvh")));
  EXPECT_EQ(run.Status, 3);
  EXPECT_NE(run.Err.find("Optimal path has not been found, input motions are not blendable"),
            std::string::npos)
      << run.Err;
  EXPECT_FALSE(fs::exists(dir.File("RC_Result.bvh")));
}

// 16_46 with LeftUpLeg renamed LeftThigh and its channel line turned to Z X Y.
std::string TurnedMotion() {
  std::string text = ReadBytes(DataFile("16_46.bvh"));
  const std::string zyx = "CHANNELS 3 Zrotation Yrotation Xrotation";
  // The inner find stops at the first joint with this channel line, and searching from one
  // character further yields the second, which belongs to LeftUpLeg.
  const size_t leftUpLeg = text.find(zyx, text.find(zyx) + 1);
  // The new channel line is as long as the old one, and so are the two joint names below, so no
  // later text moves.
  text.replace(leftUpLeg, zyx.size(), "CHANNELS 3 Zrotation Xrotation Yrotation");
  text.replace(text.find("LeftUpLeg"), 9, "LeftThigh");
  return text;
}

TEST(CommandLineTest, BadOptionsAndInputsExitOneWithTheirMessage) {
  TTempDir dir;
  WriteBytes(dir.File("small.bvh"), TwoJointMotion);
  WriteBytes(dir.File("turned.bvh"), TurnedMotion());
  WriteBytes(dir.File("bad.bvh"), "HIERARCHY\r\nROOT Hips\r\n{\r\n  OFFSET 0 0 x\r\n");
  const std::string pair =
      " " + Quoted(DataFile("16_35.bvh")) + " " + Quoted(DataFile("16_46.bvh"));
  struct TCase {
    std::string Arguments;
    std::string Message;
  };
  const TCase cases[] = {
      {"rc --threshold abc" + pair, "'abc' is not a valid integer value"},
      {"rc --threshold 101" + pair, "--threshold must lie between 0 and 100"},
      {"rc --frames 70000" + pair, "--frames must lie between 0 and 65534"},
      {"li --weight 5x" + pair, "'5x' is not a valid integer value"},
      {"rc --path spiral" + pair, "spiral"},
      {"li --feet glue" + pair, "glue"},
      {"rc --rotations quaternion" + pair, "quaternion"},
      {"rc missing.bvh " + Quoted(DataFile("16_46.bvh")), "missing.bvh: Cannot open file \""},
      {"rc small.bvh " + Quoted(DataFile("16_46.bvh")),
       "Different number of joints in skeletons, load another please."},
      {"li small.bvh " + Quoted(DataFile("16_46.bvh")),
       "Different number of joints in skeletons, load another please."},
      // The name is the first motion's; the refusal comes before the output folder is made.
      {"rc -o out " + Quoted(DataFile("16_35.bvh")) + " turned.bvh",
       "motionblend: Different channels at joint LeftUpLeg\n"},
      {"li -o out turned.bvh " + Quoted(DataFile("16_35.bvh")),
       "motionblend: Different channels at joint LeftThigh\n"},
      // Reader errors name the file and the line.
      {"rc " + Quoted(DataFile("16_35.bvh")) + " bad.bvh",
       "motionblend: bad.bvh:4: 'x' is not a valid floating point value\n"},
      {"li bad.bvh " + Quoted(DataFile("16_35.bvh")),
       "motionblend: bad.bvh:4: 'x' is not a valid floating point value\n"},
      // Both files refused: the first one's refusal is told.
      {"rc missing.bvh bad.bvh", "motionblend: missing.bvh: Cannot open file \""},
      {"li bad.bvh missing.bvh",
       "motionblend: bad.bvh:4: 'x' is not a valid floating point value\n"},
      {"info bad.bvh", "motionblend: bad.bvh:4: 'x' is not a valid floating point value\n"},
      {"resave bad.bvh out.bvh",
       "motionblend: bad.bvh:4: 'x' is not a valid floating point value\n"},
  };
  for (const TCase& c : cases) {
    const TRun run = RunTool(dir, c.Arguments);
    EXPECT_EQ(run.Status, 1) << c.Arguments;
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << c.Arguments << "\n" << run.Err;
  }
  EXPECT_FALSE(fs::exists(dir.File("RC_Result.bvh")));
  EXPECT_FALSE(fs::exists(dir.File("LI_Result.bvh")));
  EXPECT_FALSE(fs::exists(dir.File("out")));
  EXPECT_FALSE(fs::exists(dir.File("out.bvh")));
}

TEST(CommandLineTest, LiBlendsOverTheShorterMotion) {
  TTempDir dir;
  const TRun run = RunTool(dir, "li --json " + Quoted(DataFile("16_35.bvh")) + " " +
                                    Quoted(DataFile("16_46.bvh")) + " --out li");
  ASSERT_EQ(run.Status, 0) << run.Err;
  const auto result = TSkeleton::CreateFromFile(dir.File("li/LI_Result.bvh"));
  EXPECT_EQ(result->FrameCount, 137);  // 16_46 is the shorter motion
  // No --weight was given, so this is the default.
  EXPECT_NE(run.Out.find("\"weight\":0.5"), std::string::npos) << run.Out;
}

// A real motion cut down to its first `frames` frames, written as `name` in dir.
std::string CutMotion(const TTempDir& dir, const std::string& source, int frames,
                      const std::string& name) {
  auto motion = TSkeleton::CreateFromFile(DataFile(source));
  motion->Animation->Frames.resize(static_cast<size_t>(frames));
  motion->FrameCount = static_cast<uint16_t>(frames);
  motion->SaveToFile(dir.File(name));
  return name;
}

// The files of a folder (names and bytes), hidden ones included.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    contents[entry.path().filename().string()] = ReadBytes(entry.path().string());
  }
  return contents;
}

TEST(CommandLineTest, RcWithoutPathWritesOnlyTheGridPictureAndTheLog) {
  // An output folder holding a previous result; the run finds no path (threshold 0).
  TTempDir dir;
  fs::create_directory(dir.File("out"));
  WriteBytes(dir.File("out/RC_Result.bvh"), "previous result");
  const TRun run = RunTool(dir, "rc --threshold 0 --png " + Quoted(DataFile("16_35.bvh")) + " " +
                                    Quoted(DataFile("16_46.bvh")) + " -o out");
  EXPECT_EQ(run.Status, 3) << run.Err;
  const auto written = FolderContents(dir.File("out"));
  std::set<std::string> names;
  for (const auto& [name, bytes] : written) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"RC_Result.bvh", "grid.bmp", "subor.txt"}))
      << "no grid.png and no temporary";
  EXPECT_EQ(ReadBytes(dir.File("out/RC_Result.bvh")), "previous result");

  // The log holds every computed grid value: rows 2 ... 133 of the 137 frames of 16_46,
  // columns 2 ... 160 of the 163 of 16_35.
  std::istringstream log(ReadBytes(dir.File("out/subor.txt")));
  int values = 0, negative = 0;
  for (int value; log >> value; ++values) negative += value < 0;
  EXPECT_EQ(values, 132 * 159);
  EXPECT_EQ(negative, 0);
  // The picture is the grey grid alone: no start, no path.
  TRgbImage picture;
  picture.LoadFromFile(dir.File("out/grid.bmp"));
  ASSERT_EQ(picture.Width, 137);
  ASSERT_EQ(picture.Height, 163);
  int coloured = 0;
  for (int y = 0; y < picture.Height; ++y) {
    for (int x = 0; x < picture.Width; ++x) {
      const uint32_t pixel = picture.GetPixel(x, y);
      coloured += (pixel & 0xFF) * 0x010101u != pixel;
    }
  }
  EXPECT_EQ(coloured, 0);
}

// A motion of a root and two joints with the given names: B below A (a chain) or both
// below the root (flat). Two frames.
std::string ThreeJointMotion(const std::string& root, const std::string& a, const std::string& b,
                             bool chain) {
  const auto joint = [](const std::string& name, const std::string& inner) {
    return "JOINT " + name + "\n{\nOFFSET 0 5 0\nCHANNELS 3 Zrotation Xrotation Yrotation\n" +
           inner + "}\n";
  };
  const std::string endSite = "End Site\n{\nOFFSET 0 4 0\n}\n";
  const std::string joints =
      chain ? joint(a, joint(b, endSite)) : joint(a, endSite) + joint(b, endSite);
  return "HIERARCHY\nROOT " + root +
         "\n{\nOFFSET 0 0 0\nCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation "
         "Yrotation\n" +
         joints + "}\nMOTION\nFrames: 2\nFrame Time: 0.04\n1 2 3 0 0 0 0 0 0 0 0 0\n" +
         "2 2 3 0 0 0 0 0 0 0 0 0\n";
}

// The blends pair joints by place: the hierarchies must match (each joint's parent); names
// may differ, with a warning.
TEST(CommandLineTest, BlendsRefuseDifferentHierarchiesAndWarnOnDifferentNames) {
  TTempDir dir;
  WriteBytes(dir.File("chain.bvh"), ThreeJointMotion("Root", "A", "B", true));
  WriteBytes(dir.File("renamed.bvh"), ThreeJointMotion("Hips", "J1", "J2", true));
  WriteBytes(dir.File("flat.bvh"), ThreeJointMotion("Root", "A", "B", false));
  const struct {
    std::string Arguments;
    int Status;
    std::string Err;
  } cases[] = {
      {"li chain.bvh flat.bvh -o out", 1,
       "motionblend: Different hierarchies at joint B: its parent is A in the first motion and "
       "Root in the second\n"},
      {"li flat.bvh renamed.bvh -o out", 1,
       "motionblend: Different hierarchies at joint B: its parent is Root in the first motion "
       "and J1 in the second\n"},
      {"rc chain.bvh flat.bvh -o out", 1,
       "motionblend: Different hierarchies at joint B: its parent is A in the first motion and "
       "Root in the second\n"},
      {"li chain.bvh renamed.bvh -o named", 0,
       "motionblend: warning: joint names differ (first motion/second motion): Root/Hips, A/J1, "
       "B/J2; joints are paired by their place in the file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments);
    const TRun run = RunTool(dir, c.Arguments);
    EXPECT_EQ(run.Status, c.Status);
    if (c.Status == 0) {
      EXPECT_NE(run.Err.find(c.Err), std::string::npos) << run.Err;  // after the elapsed time
    } else {
      EXPECT_EQ(run.Err, c.Err);
    }
  }
  EXPECT_FALSE(fs::exists(dir.File("out")));
  EXPECT_TRUE(fs::exists(dir.File("named/LI_Result.bvh")));

  // A registration blend of one clip and a renamed copy runs and warns once.
  std::string renamed = ReadBytes(DataFile("16_35.bvh"));
  renamed.replace(renamed.find("ROOT Hips"), 9, "ROOT Pelvis");
  WriteBytes(dir.File("pelvis.bvh"), renamed);
  const TRun rc = RunTool(dir, "rc " + Quoted(DataFile("16_35.bvh")) + " pelvis.bvh -o rc");
  EXPECT_EQ(rc.Status, 0) << rc.Err;
  EXPECT_NE(rc.Err.find("motionblend: warning: joint names differ (first motion/second motion): "
                        "Hips/Pelvis; joints are paired by their place in the file\n"),
            std::string::npos)
      << rc.Err;
}

// The first `frames` frames of a clip, written as `name` in dir.
std::string ShortenedMotion(const TTempDir& dir, const std::string& clip, int frames,
                            const std::string& name) {
  auto motion = TSkeleton::CreateFromFile(DataFile(clip));
  motion->Animation->Frames.resize(static_cast<size_t>(frames));
  motion->FrameCount = static_cast<uint16_t>(frames);
  motion->SaveToFile(dir.File(name));
  return dir.File(name);
}

// A run that fails after its grid is done replaces none of the folder's files: the log and
// the pictures of the failed run never stand beside an older result.
TEST(CommandLineTest, AFailedRcLeavesEveryPreviousOutputAsItWas) {
  TTempDir dir;
  const std::string second = Quoted(DataFile("16_46.bvh"));
  const std::string six = Quoted(ShortenedMotion(dir, "16_35.bvh", 6, "six.bvh"));
  const struct {
    const char* Name;
    std::string Arguments;
    bool ResultIsFolder;
    std::string Message;
  } cases[] = {
      {"a first motion of 6 frames", "rc --png " + six + " " + second + " -o out", false,
       "motionblend: The blend produced no frames: the timewarp path pairs no frames of the two "
       "motions\n"},
      {"a result that is a folder",
       "rc --png " + Quoted(DataFile("16_35.bvh")) + " " + second + " -o out", true,
       "motionblend: Cannot create file \"" + dir.File("out/RC_Result.bvh") +
           "\". Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(dir.File("out"));
    fs::create_directory(dir.File("out"));
    for (const char* file : {"grid.bmp", "grid.png", "subor.txt"}) {
      WriteBytes(dir.File("out/") + file, std::string("previous ") + file);
    }
    if (c.ResultIsFolder) {
      fs::create_directory(dir.File("out/RC_Result.bvh"));
    } else {
      WriteBytes(dir.File("out/RC_Result.bvh"), "previous RC_Result.bvh");
    }
    const auto before = FolderContents(dir.File("out"));
    const TRun run = RunTool(dir, c.Arguments);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, c.Message);
    EXPECT_TRUE(FolderContents(dir.File("out")) == before) << "an output changed";
    EXPECT_EQ(fs::is_directory(dir.File("out/RC_Result.bvh")), c.ResultIsFolder);
  }
}

// The environment assignment that makes the tool's memory check see `bytes` available.
std::string AvailableMemory(uint64_t bytes) {
  return "MOTIONBLEND_AVAILABLE_MEMORY=" + std::to_string(bytes) + " ";
}

// The summary without its elapsed time, which differs from run to run.
std::string WithoutElapsed(std::string json) {
  const size_t at = json.find("\"elapsedSeconds\"");
  return at == std::string::npos ? json : json.substr(0, at);
}

// Every grid kernel build writes the same files; the baseline x86-64 build is forced
// through the environment, as on a processor without AVX.
TEST(CommandLineTest, TheBaselineGridKernelWritesTheSameFiles) {
  TTempDir dir;
  // A grid of many row blocks and column chunks with a wide optimal search, and the
  // depth-first search on a small pair.
  const std::string runs[] = {
      Quoted(DataFile("131_01.bvh")) + " " + Quoted(DataFile("131_02.bvh")) + " --threshold 70",
      Quoted(DataFile("16_35.bvh")) + " " + Quoted(DataFile("16_46.bvh")) +
          " --search depth-first"};
  for (const std::string& arguments : runs) {
    SCOPED_TRACE(arguments);
    const std::string options = "rc " + arguments + " --png --json -o out";
    const TRun chosen = RunTool(dir, options);
    ASSERT_EQ(chosen.Status, 0) << chosen.Err;
    const auto expected = FolderContents(dir.File("out"));
    fs::remove_all(dir.File("out"));
    const TRun baseline = RunTool(dir, options, "MOTIONBLEND_GRID_KERNEL=baseline ");
    ASSERT_EQ(baseline.Status, 0) << baseline.Err;
    EXPECT_TRUE(FolderContents(dir.File("out")) == expected) << "files differ";
    EXPECT_EQ(WithoutElapsed(baseline.Out), WithoutElapsed(chosen.Out));
    EXPECT_EQ(expected.size(), 4u);  // subor.txt, grid.bmp, grid.png, RC_Result.bvh
    fs::remove_all(dir.File("out"));
  }
}

TEST(CommandLineTest, NoGridFilesWritesOnlyTheBlendAndNeedsLessMemory) {
  TTempDir dir;
  const std::string pair = Quoted(DataFile("16_35.bvh")) + " " + Quoted(DataFile("16_46.bvh"));
  const TRun full = RunTool(dir, "rc " + pair + " -o full --json");
  ASSERT_EQ(full.Status, 0) << full.Err;
  const TRun lean = RunTool(dir, "rc " + pair + " -o lean --json --no-grid-files");
  ASSERT_EQ(lean.Status, 0) << lean.Err;
  const auto written = FolderContents(dir.File("lean"));
  ASSERT_EQ(written.size(), 1u) << "only the result";
  EXPECT_TRUE(written.at("RC_Result.bvh") == ReadBytes(dir.File("full/RC_Result.bvh")));
  // The same summary, but no picture named and the output folder's own name.
  std::string expected = WithoutElapsed(full.Out);
  const auto replace = [&expected](const std::string& from, const std::string& to) {
    const size_t at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  replace("\"image\":\"full/grid.bmp\"", "\"image\":\"\"");
  replace("full/RC_Result.bvh", "lean/RC_Result.bvh");
  EXPECT_EQ(WithoutElapsed(lean.Out), expected);
  const TRun text = RunTool(dir, "rc " + pair + " -o lean --no-grid-files");
  EXPECT_EQ(text.Out.find("picture:"), std::string::npos) << text.Out;

  // The picture goes from the grid straight into its file: the grid files need only the
  // buffers that format the log and the picture, whatever the grid's size, and a painted
  // picture only for the PNG copy. A machine too small for the full run still blends.
  const uint64_t fullNeed =
      ComputeMemoryNeed(163, 137, 31, TSearchKind::Optimal, TGridFiles::WhileSearching);
  const uint64_t leanNeed = ComputeMemoryNeed(163, 137, 31, TSearchKind::Optimal, TGridFiles::None);
  EXPECT_EQ(fullNeed - leanNeed, GridFileBuffers);
  EXPECT_EQ(ComputeMemoryNeed(10000, 10000, 31, TSearchKind::Optimal, TGridFiles::WhileSearching) -
                ComputeMemoryNeed(10000, 10000, 31, TSearchKind::Optimal, TGridFiles::None),
            GridFileBuffers);
  EXPECT_EQ(ComputeMemoryNeed(10000, 10000, 31, TSearchKind::Optimal,
                              TGridFiles::WhileSearchingWithImage) -
                ComputeMemoryNeed(10000, 10000, 31, TSearchKind::Optimal, TGridFiles::None),
            GridFileBuffers + uint64_t{300000000});
  const std::string small = AvailableMemory(leanNeed);
  EXPECT_EQ(RunTool(dir, "rc " + pair + " -o small --no-grid-files", small).Status, 0);
  EXPECT_EQ(RunTool(dir, "rc " + pair + " -o small2", small).Status, 1);
  EXPECT_FALSE(fs::exists(dir.File("small2")));

  // A PNG copy of a picture that is not written is refused before anything is read.
  const TRun both = RunTool(dir, "rc " + pair + " -o both --no-grid-files --png");
  EXPECT_NE(both.Status, 0);
  EXPECT_NE(both.Err.find("excludes"), std::string::npos) << both.Err;
  EXPECT_FALSE(fs::exists(dir.File("both")));
}

TEST(CommandLineTest, RcThatDoesNotFitInMemoryExitsOneAndWritesNothing) {
  TTempDir dir;
  const std::string pair = Quoted(DataFile("16_35.bvh")) + " " + Quoted(DataFile("16_46.bvh"));
  const uint64_t need =
      ComputeMemoryNeed(163, 137, 31, TSearchKind::Optimal, TGridFiles::WhileSearching);
  const std::string message = "motionblend: Not enough memory for the comparison: it needs about " +
                              std::to_string((need + (1 << 20) - 1) >> 20) +
                              " MiB (a 137 x 163 grid), and the machine has " +
                              std::to_string((need - 1) >> 20) + " MiB available\n";
  // A fresh output folder is not made; an existing one keeps its files.
  ASSERT_EQ(RunTool(dir, "rc " + pair + " -o keep --png").Status, 0);
  const auto kept = FolderContents(dir.File("keep"));
  for (const char* folder : {"fresh", "keep"}) {
    SCOPED_TRACE(folder);
    const TRun refused = RunTool(dir, "rc " + pair + " -o " + folder, AvailableMemory(need - 1));
    EXPECT_EQ(refused.Status, 1);
    EXPECT_EQ(refused.Err, message);
    EXPECT_TRUE(refused.Out.empty()) << refused.Out;
  }
  EXPECT_FALSE(fs::exists(dir.File("fresh")));
  EXPECT_TRUE(FolderContents(dir.File("keep")) == kept) << "the previous outputs changed";
  // With exactly the room it needs the run goes ahead.
  EXPECT_EQ(RunTool(dir, "rc " + pair + " -o fresh", AvailableMemory(need)).Status, 0);
  EXPECT_TRUE(fs::exists(dir.File("fresh/RC_Result.bvh")));
}

TEST(CommandLineTest, RcSearchIsOptimalUnlessDepthFirstIsAsked) {
  TTempDir dir;
  const std::string pair =
      " " + Quoted(DataFile("16_35.bvh")) + " " + Quoted(DataFile("16_46.bvh")) + " --json";
  for (const auto& [options, search] : {std::pair<std::string, std::string>{"", "optimal"},
                                        {" --search optimal", "optimal"},
                                        {" --search depth-first", "depth-first"}}) {
    const TRun run = RunTool(dir, "rc" + pair + options);
    ASSERT_EQ(run.Status, 0) << options << run.Err;
    EXPECT_NE(run.Out.find("\"search\":\"" + search + "\""), std::string::npos) << options;
  }
}

TEST(CommandLineTest, FailedRunsReportWhyWriteNothingAndKeepThePreviousOutputs) {
  TTempDir dir;
  const std::string walk = Quoted(DataFile("16_46.bvh"));
  const std::string other = Quoted(DataFile("16_35.bvh"));
  CutMotion(dir, "16_35.bvh", 5, "five.bvh");
  CutMotion(dir, "16_35.bvh", 0, "zero.bvh");
  CutMotion(dir, "16_35.bvh", 2, "two.bvh");
  CutMotion(dir, "16_46.bvh", 3, "three.bvh");
  // The outputs of a good run, which every failed run below must leave as they are.
  ASSERT_EQ(RunTool(dir, "rc " + other + " " + walk + " -o keep --png").Status, 0);
  ASSERT_EQ(RunTool(dir, "li " + other + " " + walk + " -o keep").Status, 0);
  const auto kept = FolderContents(dir.File("keep"));
  ASSERT_EQ(kept.size(), 5u);

  struct TCase {
    std::string Arguments;
    std::string Message;
  };
  const std::string tooShort =
      "Motions are too short to compare: the first needs at least 3 frames and the second at "
      "least 4";
  const TCase cases[] = {
      {"rc " + other + " " + walk + " -o ''",
       "Cannot create folder \"\". No such file or directory"},
      {"li " + other + " " + walk + " -o ''",
       "Cannot create folder \"\". No such file or directory"},
      {"rc five.bvh " + walk + " -o keep",
       "The blend produced no frames: the first motion has 5 frames, so the timewarp path "
       "cannot take a step (it needs at least 6)"},
      {"rc five.bvh " + walk + " -o fresh",
       "The blend produced no frames: the first motion has 5 frames"},
      {"li zero.bvh " + walk + " -o keep",
       "The blend produced no frames: the first motion has 0 frames"},
      {"li " + walk + " zero.bvh -o fresh",
       "The blend produced no frames: the second motion has 0 frames"},
      {"rc two.bvh " + walk + " -o keep", tooShort + " (the first has 2)"},
      {"rc " + other + " three.bvh -o keep", tooShort + " (the second has 3)"},
      {"rc two.bvh three.bvh -o keep", tooShort + " (the first has 2, the second has 3)"},
      {"rc " + other + " " + walk + " --threshold x -o keep", "'x' is not a valid integer value"},
  };
  auto before = FolderContents(dir.Path().string());
  for (const TCase& c : cases) {
    const TRun run = RunTool(dir, c.Arguments);
    EXPECT_EQ(run.Status, 1) << c.Arguments;
    EXPECT_NE(run.Err.find("motionblend: " + c.Message), std::string::npos) << c.Arguments << "\n"
                                                                            << run.Err;
    EXPECT_EQ(run.Err.find("terminate called"), std::string::npos) << c.Arguments;
    EXPECT_TRUE(FolderContents(dir.File("keep")) == kept) << c.Arguments << ": outputs changed";
    EXPECT_FALSE(fs::exists(dir.File("fresh"))) << c.Arguments << ": folder made";
  }
  auto after = FolderContents(dir.Path().string());
  for (auto* listing : {&before, &after}) {
    listing->erase("stdout.txt");
    listing->erase("stderr.txt");
  }
  EXPECT_EQ(after.size(), before.size()) << "a failed run left a file behind";
}

// The blends start trusted (rotations as rotations, the root as a path, feet planted), and the
// original method's blend stays one switch away: with it the results equal, byte for byte, what
// the tool wrote before these became the defaults.
TEST(CommandLineTest, DefaultsAreTheTrustedBlendAndTheOriginalOneIsASwitchAway) {
  TTempDir dir;
  const std::string a = Quoted(DataFile("16_35.bvh")), b = Quoted(DataFile("16_46.bvh"));
  const TRun trusted = RunTool(dir, "rc " + a + " " + b + " --json -o out");
  ASSERT_EQ(trusted.Status, 0) << trusted.Err;
  EXPECT_NE(trusted.Out.find("\"aligned\":false,\"feet\":\"lock\",\"rotations\":\"slerp\","
                             "\"root\":\"path\""),
            std::string::npos)
      << trusted.Out;
  const TRun aligned = RunTool(dir, "li " + a + " " + b + " --align --json -o out");
  ASSERT_EQ(aligned.Status, 0) << aligned.Err;
  EXPECT_NE(aligned.Out.find("\"aligned\":true,"), std::string::npos) << aligned.Out;
  EXPECT_NE(aligned.Out.find("\"root\":\"first\""), std::string::npos) << aligned.Out;
  EXPECT_EQ(RunTool(dir, "li " + a + " " + b + " --align --root stored -o out").Status, 1);
  EXPECT_EQ(RunTool(dir, "li " + a + " " + b + " --root sideways -o out").Status, 1);

  struct TCase {
    std::string Arguments;
    std::string Result;
    std::string Expected;
  };
  const TCase cases[] = {
      {"rc " + a + " " + b, "RC_Result.bvh", "rc_16_35_16_46.bvh"},
      {"rc " + Quoted(DataFile("131_01.bvh")) + " " + Quoted(DataFile("131_02.bvh")) +
           " --threshold 70 --path bspline --frames 80",
       "RC_Result.bvh", "rc_131_01_131_02_bspline80.bvh"},
      {"li " + a + " " + b + " --ramp", "LI_Result.bvh", "li_16_35_16_46_ramp.bvh"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Arguments);
    const TRun run =
        RunTool(dir, c.Arguments + " --rotations channels --root stored --feet off -o original");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(ReadBytes(dir.File("original/" + c.Result)) ==
                ReadBytes(DataFile("original_blend/" + c.Expected)));
  }
}

TEST(CommandLineTest, LiWeightAndRampFollowTheFirstMotionWhicheverIsShorter) {
  TTempDir dir;
  CutMotion(dir, "16_35.bvh", 137, "16_35_cut.bvh");  // as long as 16_46
  struct TPair {
    std::string First, Second;
  };
  const TPair pairs[] = {
      {DataFile("16_35.bvh"), DataFile("16_46.bvh")},      // the first is the longer (163, 137)
      {DataFile("16_46.bvh"), DataFile("16_35.bvh")},      // the first is the shorter
      {DataFile("16_46.bvh"), dir.File("16_35_cut.bvh")},  // equally long
  };
  // The first motion's share of frame k of n, or -1 for the ramp (1 at frame 0, 0 at the end).
  const std::pair<std::string, double> options[] = {
      {"--weight 0", 0.0}, {"--weight 100", 1.0}, {"--weight 30", 0.3}, {"", 0.5}, {"--ramp", -1}};
  for (const TPair& pair : pairs) {
    const auto first = TSkeleton::CreateFromFile(pair.First);
    const auto second = TSkeleton::CreateFromFile(pair.Second);
    const size_t n = std::min(first->FrameCount, second->FrameCount);
    for (const auto& [option, share] : options) {
      SCOPED_TRACE(pair.First + " " + pair.Second + " " + option);
      const TRun run = RunTool(
          dir, "li " + Quoted(pair.First) + " " + Quoted(pair.Second) + " " + option +
                               " --rotations channels --root stored --feet off -o li");
      ASSERT_EQ(run.Status, 0) << run.Err;
      const auto result = TSkeleton::CreateFromFile(dir.File("li/LI_Result.bvh"));
      ASSERT_EQ(result->FrameCount, n);
      for (size_t k = 0; k < n; ++k) {
        const double p = share >= 0 ? share : 1.0 - static_cast<double>(k) / (n - 1);
        const auto& a = first->Animation->Frames[k].Values;
        const auto& b = second->Animation->Frames[k].Values;
        const auto& values = result->Animation->Frames[k].Values;
        for (size_t i = 0; i < values.size(); ++i) {
          const double expected = p * a[i] + (1 - p) * b[i];
          ASSERT_TRUE(Near(values[i], expected, 1e-9 * (1 + std::fabs(expected))))
              << "frame " << k << " value " << i;
        }
      }
    }
  }
}

TEST(CommandLineTest, ConcurrentRunsOnOneFolderEachLeaveOneRunsFiles) {
  TTempDir dir;
  const std::string a = Quoted(DataFile("16_35.bvh")), b = Quoted(DataFile("16_46.bvh")),
                    c = Quoted(DataFile("16_29.bvh"));
  const std::string runs[] = {
      "rc " + a + " " + b + " --png",
      "rc " + b + " " + a + " --png --threshold 50",
      "rc " + c + " " + a + " --png --path bspline --frames 90 --threshold 40",
      "rc " + a + " " + c + " --png --threshold 60",
  };
  // What each run writes alone.
  std::map<std::string, std::set<std::string>> alone;
  for (size_t k = 0; k < std::size(runs); ++k) {
    const std::string folder = "alone" + std::to_string(k);
    const TRun run = RunTool(dir, runs[k] + " -o " + folder);
    ASSERT_EQ(run.Status, 0) << runs[k] << run.Err;
    for (const auto& [name, bytes] : FolderContents(dir.File(folder))) alone[name].insert(bytes);
  }
  ASSERT_EQ(alone.size(), 4u);
  for (const auto& [name, versions] : alone) EXPECT_EQ(versions.size(), 4u) << name;

  for (int round = 0; round < 3; ++round) {
    std::string together = "(";
    for (const std::string& run : runs) {
      together += "'" MOTIONBLEND_EXE "' " + run + " -o shared >/dev/null 2>&1 & ";
    }
    together += "wait)";
    ASSERT_EQ(std::system(("cd '" + dir.Path().string() + "' && " + together).c_str()), 0);
    const auto shared = FolderContents(dir.File("shared"));
    EXPECT_EQ(shared.size(), alone.size()) << "round " << round << ": other files in the folder";
    for (const auto& [name, bytes] : shared) {
      EXPECT_TRUE(alone.count(name) && alone.at(name).count(bytes))
          << "round " << round << ": " << name << " matches no single run";
    }
  }
}

TEST(CommandLineTest, ResaveWritesThroughALinkAndKeepsTheTargetsMode) {
  TTempDir dir;
  const std::string motion = Quoted(DataFile("16_46.bvh"));
  const std::string expected = TSkeleton::CreateFromFile(DataFile("16_46.bvh"))->SaveToText();
  fs::create_directory(dir.File("store"));
  for (const mode_t mode : {0640, 0400}) {
    SCOPED_TRACE(mode);
    WriteBytes(dir.File("store/take.bvh"), "previous");
    ASSERT_EQ(::chmod(dir.File("store/take.bvh").c_str(), mode), 0);
    fs::remove(dir.File("link.bvh"));
    fs::create_symlink("store/take.bvh", dir.File("link.bvh"));
    const TRun run = RunTool(dir, "resave " + motion + " link.bvh");
    EXPECT_TRUE(fs::is_symlink(dir.File("link.bvh")));
    struct stat status {};
    ASSERT_EQ(::stat(dir.File("store/take.bvh").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode);
    if ((mode & 0200) != 0 || ::geteuid() == 0) {
      EXPECT_EQ(run.Status, 0) << run.Err;
      EXPECT_EQ(ReadBytes(dir.File("store/take.bvh")), expected);
    } else {
      // A file the user may not write is refused, as writing it in place would be.
      EXPECT_EQ(run.Status, 1);
      EXPECT_NE(run.Err.find("Permission denied"), std::string::npos) << run.Err;
      EXPECT_EQ(ReadBytes(dir.File("store/take.bvh")), "previous");
    }
    EXPECT_EQ(FolderContents(dir.File("store")).size(), 1u);
  }
}

TEST(CommandLineTest, InfoJsonEscapesLatin1Names) {
  TTempDir dir;
  std::string text = TwoJointMotion;
  text.replace(text.find("ROOT Hips"), 9,
               "ROOT H\xFC"
               "fte\xA0");
  WriteBytes(dir.File("latin1.bvh"), text);
  const TRun run = RunTool(dir, "info --json latin1.bvh");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("\"root\":\"H\\u00fcfte\\u00a0\""), std::string::npos) << run.Out;
  for (const char ch : run.Out) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << run.Out;
}

// Names read from files are written as UTF-8 when they are valid UTF-8.
TEST(CommandLineTest, InfoJsonKeepsUtf8Names) {
  TTempDir dir;
  std::string text = TwoJointMotion;
  text.replace(text.find("ROOT Hips"), 9, "ROOT Bedr\xC3\xA1");
  WriteBytes(dir.File("utf8.bvh"), text);
  const TRun run = RunTool(dir, "info --json utf8.bvh");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("\"root\":\"Bedr\xC3\xA1\""), std::string::npos) << run.Out;
}

// Small faults of inputs, each with a message that says what is wrong.
TEST(CommandLineTest, EmptyFilesAndEmptyNamesAreNamedAsSuch) {
  TTempDir dir;
  WriteBytes(dir.File("empty.bvh"), "");
  WriteBytes(dir.File("small.bvh"), TwoJointMotion);
  const std::string noName = "motionblend: No file was named (the file name is empty)\n";
  const struct {
    std::string Arguments;
    std::string Err;
  } cases[] = {
      {"info empty.bvh", "motionblend: empty.bvh:1: The file is empty\n"},
      {"info ''", noName},
      {"resave '' out.bvh", noName},
      {"resave small.bvh ''", noName},
      {"import '' out.bvh", noName},
      {"import small.bvh ''", noName},
      {"rc '' small.bvh", noName},
      {"li small.bvh ''", noName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments);
    const TRun run = RunTool(dir, c.Arguments);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, c.Err);
  }
}

// The import refuses a file over 1 GiB from its size, before reading any of it: under an
// address-space limit far below the file's size the refusal is the size's, not memory's.
TEST(CommandLineTest, ImportRefusesAnOversizedFileBeforeReadingIt) {
  if (UnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs the limit";
  TTempDir dir;
  WriteBytes(dir.File("huge.bvh"), "HIERARCHY\n");
  fs::resize_file(dir.File("huge.bvh"), (uintmax_t{1} << 30) + 1);  // sparse
  const TRun run = RunTool(dir, "import huge.bvh out.bvh", "ulimit -v 200000; ");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "motionblend: huge.bvh: File \"" + dir.File("huge.bvh") +
                         "\" is larger than 1 GiB, more than a BVH motion the tool reads\n");
  EXPECT_FALSE(fs::exists(dir.File("out.bvh")));
}

// On a file system with no space left every output fails with the system's own text, and
// the previous outputs and nothing else stay. The small full file system is a tmpfs mounted
// in a private mount namespace (unshare), so no privileges are needed; without unshare the
// test is skipped.
TEST(CommandLineTest, AFullDiskIsReportedAndKeepsThePreviousOutputs) {
  TTempDir dir;
  fs::create_directory(dir.File("disk"));
  WriteBytes(dir.File("full.sh"), R"(
cd "$1" || exit 98
exe="$2"; a="$3"; b="$4"
unshare -rm sh -c '
  mount -t tmpfs -o size=1m tmpfs disk || exit 99
  for f in RC_Result.bvh LI_Result.bvh grid.bmp subor.txt resaved.bvh; do
    echo "previous $f" > disk/$f
  done
  head -c 4000000 /dev/zero > disk/filler 2>/dev/null
  "$0" rc "$1" "$2" -o disk > rc.out 2> rc.err; echo $? > rc.status
  "$0" li "$1" "$2" -o disk > li.out 2> li.err; echo $? > li.status
  "$0" resave "$1" disk/resaved.bvh > resave.out 2> resave.err; echo $? > resave.status
  rm disk/filler
  ls -A disk > listing.txt
  cat disk/RC_Result.bvh disk/LI_Result.bvh disk/grid.bmp disk/subor.txt disk/resaved.bvh > kept.txt
' "$exe" "$a" "$b"
)");
  const std::string command = "sh '" + dir.File("full.sh") + "' '" + dir.Path().string() +
                              "' '" MOTIONBLEND_EXE "' '" + DataFile("16_35.bvh") + "' '" +
                              DataFile("16_46.bvh") + "' 2>/dev/null";
  const int raw = std::system(command.c_str());
  if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0 || !fs::exists(dir.File("listing.txt"))) {
    GTEST_SKIP() << "cannot mount a small file system here (unshare)";
  }
  const std::string disk = dir.File("disk");
  const struct {
    const char* Command;
    std::string Message;
  } cases[] = {
      {"rc", "Cannot write file " + disk + "/subor.txt: No space left on device"},
      {"li", "Cannot write file " + disk + "/LI_Result.bvh: No space left on device"},
      {"resave", "Cannot write file " + disk + "/resaved.bvh: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    EXPECT_EQ(ReadBytes(dir.File(std::string(c.Command) + ".status")), "1\n");
    EXPECT_NE(ReadBytes(dir.File(std::string(c.Command) + ".err")).find(c.Message),
              std::string::npos)
        << ReadBytes(dir.File(std::string(c.Command) + ".err"));
  }
  EXPECT_EQ(ReadBytes(dir.File("listing.txt")),
            "LI_Result.bvh\nRC_Result.bvh\ngrid.bmp\nresaved.bvh\nsubor.txt\n");
  EXPECT_EQ(ReadBytes(dir.File("kept.txt")),
            "previous RC_Result.bvh\nprevious LI_Result.bvh\nprevious grid.bmp\n"
            "previous subor.txt\nprevious resaved.bvh\n");
}

// A motion of `frames` frames: the hierarchy of the first clip, then the frames of the clips
// in turn, cycling (clips of one skeleton), written as `name` in dir.
std::string ConcatenatedMotion(const TTempDir& dir, const std::vector<std::string>& clips,
                               int frames, const std::string& name) {
  auto motion = TSkeleton::CreateFromFile(DataFile(clips[0]));
  std::vector<TFrame> all;
  for (const std::string& clip : clips) {
    const auto source = TSkeleton::CreateFromFile(DataFile(clip));
    all.insert(all.end(), source->Animation->Frames.begin(), source->Animation->Frames.end());
  }
  motion->Animation->Frames.clear();
  for (int f = 0; f < frames; ++f) motion->Animation->Frames.push_back(all[f % all.size()]);
  motion->FrameCount = static_cast<uint16_t>(frames);
  motion->SaveToFile(dir.File(name));
  return name;
}

// The resident memory of this process now, in bytes (VmRSS).
uint64_t ResidentMemory() {
  std::istringstream status(ReadBytes("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Runs motionblend with the arguments in folder dir as a child process and returns its
// exit status and its peak resident memory in bytes. The peak of a forked child includes
// what it held before it started the tool, a copy of this process: the caller compares it
// with ResidentMemory().
std::pair<int, uint64_t> RunMeasured(const TTempDir& dir, const std::vector<std::string>& args) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(dir.Path().c_str()) != 0) ::_exit(126);
    const int out = ::open("measured.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(MOTIONBLEND_EXE)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(MOTIONBLEND_EXE, argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, uint64_t(usage.ru_maxrss) * 1024};
}

// The memory check's estimate against the real peak of a run on two 3,000-frame takes: the
// estimate must not be below the peak (the check would let runs through that do not fit)
// and may lie above it by at most its fixed margin for the rest of the run (48 MiB), so
// that it does not refuse runs that would fit.
TEST(CommandLineTest, TheMemoryEstimateCoversTheRealPeakOfAMidSizeRun) {
  if (UnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's own memory is not the tool's";
  TTempDir dir;
  constexpr int Frames = 3000;
  const std::string first =
      ConcatenatedMotion(dir, {"131_02.bvh", "131_03.bvh"}, Frames, "first.bvh");
  const std::string second =
      ConcatenatedMotion(dir, {"131_03.bvh", "131_01.bvh"}, Frames, "second.bvh");
  const uint64_t before = ResidentMemory();
  const auto [status, peak] = RunMeasured(dir, {"rc", first, second, "-o", "out"});
  ASSERT_EQ(status, 0) << ReadBytes(dir.File("measured.txt"));
  const uint64_t need =
      ComputeMemoryNeed(Frames, Frames, 31, TSearchKind::Optimal, TGridFiles::WhileSearching);
  constexpr uint64_t MiB = uint64_t{1} << 20;
  ASSERT_LT(4 * before, peak) << "this process (" << before / MiB
                              << " MiB) is too large to measure the tool's peak";
  EXPECT_GE(need, peak) << "estimate " << need / MiB << " MiB, peak " << peak / MiB << " MiB";
  EXPECT_LE(need, peak + 48 * MiB)
      << "estimate " << need / MiB << " MiB, peak " << peak / MiB << " MiB";

  // With the PNG picture, whose encoding comes last with everything else still held.
  const auto [pngStatus, pngPeak] = RunMeasured(dir, {"rc", first, second, "-o", "png", "--png"});
  ASSERT_EQ(pngStatus, 0) << ReadBytes(dir.File("measured.txt"));
  const uint64_t pngNeed = ComputeMemoryNeed(Frames, Frames, 31, TSearchKind::Optimal,
                                           TGridFiles::WhileSearchingWithImage, true);
  EXPECT_GE(pngNeed, pngPeak) << "estimate " << pngNeed / MiB << " MiB, peak " << pngPeak / MiB
                              << " MiB";
  EXPECT_LE(pngNeed, pngPeak + 48 * MiB)
      << "estimate " << pngNeed / MiB << " MiB, peak " << pngPeak / MiB << " MiB";
}

// The memory check counts the address-space limit: under "ulimit -v" a run that would not
// fit is refused before anything changes. Past the check (the figure posed as plenty), an
// allocation that fails anywhere, in the grid's threads, the search, the result or the PNG
// encoding, ends with the tool's memory message and leaves every previous output; a run
// that succeeds replaces them all.
TEST(CommandLineTest, AnAddressSpaceLimitIsCheckedAndAnyAllocationFailureReplacesNothing) {
  if (UnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs the limit";
  TTempDir dir;
  constexpr int Frames = 3000;
  const std::string pair =
      Quoted(ConcatenatedMotion(dir, {"131_02.bvh", "131_03.bvh"}, Frames, "first.bvh")) + " " +
      Quoted(ConcatenatedMotion(dir, {"131_03.bvh", "131_01.bvh"}, Frames, "second.bvh"));
  const TRun refused = RunTool(dir, "rc --png " + pair + " -o out", "ulimit -v 300000; ");
  EXPECT_EQ(refused.Status, 1);
  const uint64_t need = ComputeMemoryNeed(Frames, Frames, 31, TSearchKind::Optimal,
                                           TGridFiles::WhileSearchingWithImage, true);
  EXPECT_EQ(refused.Err.rfind("motionblend: Not enough memory for the comparison: it needs about " +
                                  std::to_string((need + (1 << 20) - 1) >> 20) +
                                  " MiB (a 3000 x 3000 grid), and the process's address-space "
                                  "limit leaves ",
                              0),
            0u)
      << refused.Err;
  EXPECT_FALSE(fs::exists(dir.File("out")));

  const std::vector<std::string> outputs = {"RC_Result.bvh", "grid.bmp", "grid.png", "subor.txt"};
  int failures = 0, successes = 0;
  for (int kilobytes = 30000; kilobytes <= 870000; kilobytes += 40000) {
    SCOPED_TRACE(kilobytes);
    fs::remove_all(dir.File("out"));
    fs::create_directory(dir.File("out"));
    for (const std::string& name : outputs) WriteBytes(dir.File("out/" + name), "previous");
    const TRun run = RunTool(
        dir, "rc --png " + pair + " -o out",
        "ulimit -v " + std::to_string(kilobytes) + "; " + AvailableMemory(uint64_t{1} << 40));
    const auto contents = FolderContents(dir.File("out"));
    EXPECT_EQ(contents.size(), outputs.size()) << "no temporary is left";
    int previous = 0;
    for (const auto& [name, bytes] : contents) previous += bytes == "previous";
    if (run.Status == 0) {
      ++successes;
      EXPECT_EQ(previous, 0) << "every output is this run's";
    } else {
      ++failures;
      EXPECT_EQ(run.Status, 1);
      // After the core's closing message when the PNG encoding is what failed.
      const std::string message =
          "motionblend: Out of memory: the system refused the memory this run needs\n";
      EXPECT_TRUE(run.Err.ends_with(message)) << run.Err;
      EXPECT_EQ(run.Err.find("motionblend:"), run.Err.size() - message.size()) << run.Err;
      EXPECT_EQ(previous, 4) << "an output was replaced";
    }
  }
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
}

// Under a small address-space limit the run fails somewhere (a thread, a grid, a buffer):
// always with a message and exit status 1, never as an abort.
TEST(CommandLineTest, RunningOutOfMemoryIsAMessage) {
  if (UnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs the limit";
  TTempDir dir;
  const std::string pair = Quoted(DataFile("131_01.bvh")) + " " + Quoted(DataFile("131_02.bvh"));
  int failures = 0;
  for (const int kilobytes : {30000, 45000, 60000, 80000, 120000}) {
    SCOPED_TRACE(kilobytes);
    const TRun run =
        RunTool(dir, "rc " + pair + " -o out", "ulimit -v " + std::to_string(kilobytes) + "; ");
    EXPECT_TRUE(run.Status == 0 || run.Status == 1 || run.Status == 3) << run.Status;
    EXPECT_EQ(run.Err.find("terminate called"), std::string::npos) << run.Err;
    if (run.Status == 1) {
      ++failures;
      EXPECT_EQ(run.Err.rfind("motionblend: ", 0), 0u) << run.Err;
    }
  }
  EXPECT_GT(failures, 0) << "no limit was small enough to make the run fail";
}

// ---- import and its hints -------------------------------------------------------------------

TEST(CommandLineTest, ImportConvertsAFileTheReaderRefuses) {
  TTempDir dir;
  WriteBytes(dir.File("xyz.bvh"), ReadBytes(DataFile("import/order_xyz.bvh")));
  const TRun run = RunTool(dir, "import xyz.bvh out.bvh");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "xyz.bvh -> out.bvh\n"
            "  joints:        5, root order Zrotation Yrotation Xrotation\n"
            "  frames:        5, frame time 0.033333 s\n"
            "  to Z Y X:      Hips, Spine, Head, LeftUpLeg, LeftLeg\n");
  EXPECT_EQ(RunTool(dir, "info out.bvh").Status, 0);
  EXPECT_EQ(ReadBytes(dir.File("out.bvh")),
            ImportBvhText(ReadBytes(DataFile("import/order_xyz.bvh"))));

  // Scaled and turned: the same text the core makes.
  const TRun blender = RunTool(dir, "import " + Quoted(DataFile("import/blender_zup_metres.bvh")) +
                                        " blender.bvh --scale 100 --up z");
  ASSERT_EQ(blender.Status, 0) << blender.Err;
  TImportOptions options;
  options.Scale = 100;
  options.ZUp = true;
  EXPECT_EQ(ReadBytes(dir.File("blender.bvh")),
            ImportBvhText(ReadBytes(DataFile("import/blender_zup_metres.bvh")), options));
  EXPECT_NE(blender.Out.find("  six channels:  Head, Thigh.L\n"), std::string::npos) << blender.Out;

  // Failures write nothing and leave an existing target alone.
  WriteBytes(dir.File("notes.txt"), "shopping list\n");
  const struct {
    std::string Arguments;
    std::string Message;
  } failures[] = {
      {"import notes.txt out.bvh",
       "motionblend: notes.txt: Line 1: this is not a BVH file: \"HIERARCHY\" expected but "
       "'shopping' found\n"},
      {"import missing.bvh out.bvh", "motionblend: missing.bvh: Cannot open file \""},
      {"import xyz.bvh out.bvh --scale 0",
       "motionblend: --scale must be a positive number, not '0'\n"},
      {"import xyz.bvh out.bvh --scale abc",
       "motionblend: --scale must be a positive number, not 'abc'\n"},
      {"import xyz.bvh out.bvh --up x", "--up: x not in {y,z}"},
      {"import xyz.bvh no-such-folder/out.bvh",
       "motionblend: no-such-folder/out.bvh: Cannot create file \""},
  };
  const std::string before = ReadBytes(dir.File("out.bvh"));
  for (const auto& c : failures) {
    const TRun failed = RunTool(dir, c.Arguments);
    EXPECT_EQ(failed.Status, 1) << c.Arguments;
    EXPECT_NE(failed.Err.find(c.Message), std::string::npos) << c.Arguments << "\n" << failed.Err;
    EXPECT_EQ(ReadBytes(dir.File("out.bvh")), before) << c.Arguments;
  }
}

// The hint follows the reader's message, for a file the import reads and only for such a file.
TEST(CommandLineTest, RefusedFilesThatImportReadsGetAHint) {
  TTempDir dir;
  WriteBytes(dir.File("xyz.bvh"), ReadBytes(DataFile("import/order_xyz.bvh")));
  WriteBytes(dir.File("bad.bvh"), "HIERARCHY\r\nROOT Hips\r\n{\r\n  OFFSET 0 0 x\r\n");
  const std::string walk = " " + Quoted(DataFile("16_35.bvh"));
  const std::string hint = "hint: 'motionblend import xyz.bvh OUT' converts this file\n";
  const struct {
    std::string Arguments;
    bool Hint;
  } cases[] = {
      {"info xyz.bvh", true},           {"info --json xyz.bvh", true},
      {"resave xyz.bvh out.bvh", true}, {"rc xyz.bvh" + walk, true},
      {"rc" + walk + " xyz.bvh", true}, {"li xyz.bvh" + walk, true},
      {"info bad.bvh", false},          {"info missing.bvh", false},
      {"rc bad.bvh" + walk, false},
  };
  for (const auto& c : cases) {
    const TRun run = RunTool(dir, c.Arguments);
    EXPECT_EQ(run.Status, 1) << c.Arguments;
    if (c.Hint) {
      // Second line: right after the reader's message.
      EXPECT_NE(run.Err.find("xyz.bvh:5: Wrong root channels\n" + hint), std::string::npos)
          << c.Arguments << "\n"
          << run.Err;
    } else {
      EXPECT_EQ(run.Err.find("hint:"), std::string::npos) << c.Arguments << "\n" << run.Err;
    }
  }
}

TEST(CommandLineTest, RcOnMotionsInMetresHintsAtTheScale) {
  TTempDir dir;
  ASSERT_EQ(RunTool(dir, "import " + Quoted(DataFile("16_35.bvh")) + " a.bvh --scale 0.01").Status,
            0);
  ASSERT_EQ(RunTool(dir, "import " + Quoted(DataFile("16_46.bvh")) + " b.bvh --scale 0.01").Status,
            0);
  const TRun small = RunTool(dir, "rc a.bvh b.bvh --search optimal");
  EXPECT_EQ(small.Status, 3) << small.Err;
  EXPECT_NE(small.Err.find("input motions are not blendable\nhint: every grid value is 0: the "
                           "motions look too small (lengths in metres?); 'motionblend import FILE "
                           "OUT --scale 100' converts them to centimetres\n"),
            std::string::npos)
      << small.Err;

  ASSERT_EQ(RunTool(dir, "import a.bvh a100.bvh --scale 100").Status, 0);
  ASSERT_EQ(RunTool(dir, "import b.bvh b100.bvh --scale 100").Status, 0);
  const TRun scaled = RunTool(dir, "rc a100.bvh b100.bvh --search optimal");
  EXPECT_EQ(scaled.Status, 0) << scaled.Err;

  // A grid with values that finds no path gets no hint.
  const TRun blocked = RunTool(dir, "rc --threshold 0 a100.bvh b100.bvh");
  EXPECT_EQ(blocked.Status, 3);
  EXPECT_EQ(blocked.Err.find("hint:"), std::string::npos) << blocked.Err;

  // Nor does a grid of zeros from values too large to measure: the figure is no figure in
  // metres when its root lies beyond 1e300.
  std::istringstream source(ReadBytes(DataFile("16_35.bvh")));
  std::string far;
  bool frames = false;
  for (std::string line; std::getline(source, line);) {
    // Every frame's root X position becomes 1e300.
    if (frames && !line.empty()) line = "1e300" + line.substr(line.find(' '));
    frames = frames || line.rfind("Frame Time:", 0) == 0;
    far += line + "\n";
  }
  WriteBytes(dir.File("far.bvh"), far);
  const TRun farRun = RunTool(dir, "rc far.bvh far.bvh");
  EXPECT_EQ(farRun.Status, 3) << farRun.Err;
  EXPECT_EQ(farRun.Err.find("hint:"), std::string::npos) << farRun.Err;
}

}  // namespace
}  // namespace motionblend::test
