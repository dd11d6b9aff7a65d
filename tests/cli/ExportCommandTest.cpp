// "export", "import" of scene files and the blends' --format, through the real executable.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "ToolRun.h"

namespace motionblend::test {
namespace {

namespace fs = std::filesystem;

// Runs the tool in a temporary directory and judges it by exit status, printed text and the files
// left behind. The first test feeds a table of unusable inputs and option values through one
// shared directory, so an output left by an early case is still there when the names are checked
// after the loop. The second blends one pair of clips three times, as .glb, as .gltf and without
// --format, and looks at the first bytes of each glTF result. Relative names in the arguments
// resolve inside the temporary directory, so expected messages build their full paths with
// dir.File.
TEST(ExportCommandTest, BadInputsAndOptionsExitOneWriteNothingAndSayWhy) {
  TTempDir dir;
  // The x stands on the fourth line, after HIERARCHY, ROOT and the brace, so the message has to
  // name bad.bvh:4.
  WriteBytes(dir.File("bad.bvh"), "HIERARCHY\r\nROOT Hips\r\n{\r\n  OFFSET 0 0 x\r\n");
  // Well-formed glTF with one node and no animation, so the refusal comes from what is absent and
  // not from a syntax error.
  WriteBytes(dir.File("still.gltf"),
             R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"nodes":[{"name":"A"}]})");
  const std::string walk = Quoted(DataFile("16_35.bvh"));
  const std::string pair = walk + " " + Quoted(DataFile("16_29.bvh"));
  struct TCase {
    std::string Arguments;
    std::string Message;
  };
  const TCase cases[] = {
      {"export missing.bvh out.glb", "motionblend: missing.bvh: Cannot open file \"" +
                                         dir.File("missing.bvh") +
                                         "\". No such file or directory\n"},
      {"export bad.bvh out.glb",
       "motionblend: bad.bvh:4: 'x' is not a valid floating point value\n"},
      {"export " + walk + " out.fbx",
       "motionblend: the output's name must end in .glb or .gltf, not 'out.fbx'\n"},
      {"export " + walk + " out.glb --scale 0",
       "motionblend: --scale must be a positive number, not '0'\n"},
      {"export " + walk + " out.glb --scale inch",
       "motionblend: --scale must be a positive number, not 'inch'\n"},
      {"export " + walk + " nowhere/out.glb",
       "motionblend: nowhere/out.glb: Cannot create file \"" + dir.File("nowhere/out.glb") +
           "\". No such file or directory\n"},
      {"export still.gltf out.glb",
       "motionblend: still.gltf: The file holds no animation: a skeleton and its animation are "
       "needed\n"},
      {"import still.gltf out.bvh",
       "motionblend: still.gltf: The file holds no animation: a skeleton and its animation are "
       "needed\n"},
      {"li --format glb --gltf-scale -1 -o out " + pair,
       "motionblend: --gltf-scale must be a positive number, not '-1'\n"},
      {"li --format obj " + pair, "obj"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Arguments);
    const TRun run = RunTool(dir, c.Arguments);
    EXPECT_EQ(run.Status, 1);
    // A substring search: other text may surround the message on the error stream.
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
  }
  // The output names asked for above, where "out" is the blend's -o folder, plus LI_Result.glb,
  // the name a blend gives its own result.
  for (const char* file : {"out.glb", "out.fbx", "out.bvh", "out", "LI_Result.glb"}) {
    EXPECT_FALSE(fs::exists(dir.File(file))) << file;
  }
}

TEST(ExportCommandTest, BlendsWriteTheirResultAsGltfBesideTheBvh) {
  TTempDir dir;
  const std::string pair = Quoted(DataFile("16_35.bvh")) + " " + Quoted(DataFile("16_46.bvh"));
  TRun run =
      RunTool(dir, "rc " + pair + " --rotations channels --feet off --format glb --json");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find(R"("gltf":"./RC_Result.glb")"), std::string::npos) << run.Out;
  EXPECT_EQ(ReadBytes(dir.File("RC_Result.glb")).substr(0, 4), "glTF");

  run = RunTool(dir, "li " + pair + " --rotations channels --feet off --format gltf -o li");
  ASSERT_EQ(run.Status, 0) << run.Err;
  // With start position 0, rfind can only match at the very beginning, so this is a prefix test.
  EXPECT_EQ(ReadBytes(dir.File("li/LI_Result.gltf")).rfind("{\"asset\"", 0), 0u);
  // Without --format only the BVH is written, and the summary names no glTF.
  run = RunTool(dir, "li " + pair + " --rotations channels --feet off --json -o plain");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.find("gltf"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.File("plain/LI_Result.bvh")));
  EXPECT_FALSE(fs::exists(dir.File("plain/LI_Result.glb")));
}

}  // namespace
}  // namespace motionblend::test
