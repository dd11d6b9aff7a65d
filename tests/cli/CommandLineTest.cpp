// Runs the real motionblend executable and checks its exit status, output and files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "comparison/GridImage.h"
#include "motion/FileBVH.h"

namespace motionblend::test {
namespace {

namespace fs = std::filesystem;

// Status keeps -1 when the tool did not exit by itself, for instance after a signal, and no test
// expects that value.
struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs motionblend with the arguments (already quoted for the shell) in folder `cwd`.
TRun RunTool(const TTempDir& dir, const std::string& arguments) {
  // Both files are overwritten by the next run in the same folder, so their text is copied into
  // TRun before returning.
  const std::string out = dir.File("stdout.txt");
  const std::string err = dir.File("stderr.txt");
  // The cd makes relative names such as "once.bvh" resolve inside the test folder, and && keeps
  // the tool from starting if it fails. MOTIONBLEND_EXE is a string literal joined in by the
  // compiler. The paths stand in single quotes, so they must not contain one.
  const std::string command = "cd '" + dir.Path().string() + "' && '" MOTIONBLEND_EXE "' " +
                              arguments + " >'" + out + "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  TRun run;
  // std::system returns a wait status, not the exit code. WEXITSTATUS has a meaning only when
  // WIFEXITED is true.
  run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.Out = ReadBytes(out);
  run.Err = ReadBytes(err);
  return run;
}

// Nothing is escaped, so the text itself must hold no single quote.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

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
  // Rows belong to the second motion with 137 frames and columns to the first with 163, the
  // reverse of the order on the command line.
  EXPECT_NE(run.Out.find("\"grid\":{\"rows\":137,\"columns\":163"), std::string::npos) << run.Out;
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
  // Colours read as 0xRRGGBB. Grid values are painted in greys with three equal channels and the
  // background is white, so neither can match the pure blue or red counted here.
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
  // Begins with a space so that it can be appended directly to the options in the table.
  const std::string pair =
      " " + Quoted(DataFile("16_35.bvh")) + " " + Quoted(DataFile("16_46.bvh"));
  // Message needs to be just a part of stderr, which lets one entry give a bare word and another a
  // complete line.
  struct TCase {
    std::string Arguments;
    std::string Message;
  };
  // The upper limit of --frames is 65534 because a B-spline result has one frame more than asked
  // for, and a motion holds at most 65535. In the bad.bvh entries the 4 is the line with "OFFSET 0
  // 0 x".
  const TCase cases[] = {
      {"rc --threshold abc" + pair, "'abc' is not a valid integer value"},
      {"rc --threshold 101" + pair, "--threshold must lie between 0 and 100"},
      {"rc --frames 70000" + pair, "--frames must lie between 0 and 65534"},
      {"li --weight 5x" + pair, "'5x' is not a valid integer value"},
      {"rc --path spiral" + pair, "spiral"},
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
      {"info bad.bvh", "motionblend: bad.bvh:4: 'x' is not a valid floating point value\n"},
      {"resave bad.bvh out.bvh",
       "motionblend: bad.bvh:4: 'x' is not a valid floating point value\n"},
  };
  // The cases share one folder, so the checks after the loop cover them together: a single run
  // that left a result or made "out" would fail them.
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

}  // namespace
}  // namespace motionblend::test
