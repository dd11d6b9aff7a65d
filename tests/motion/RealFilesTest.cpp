#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "motion/Numbers.h"
#include "motion/Skeleton.h"

namespace motionblend {
namespace {

using test::ReadBytes;
using test::TTempDir;

// Same kind, name and offsets (to 15 significant digits), children compared in order.
void ExpectSameTree(const TJoint& a, const TJoint& b) {
  EXPECT_EQ(a.Name, b.Name);
  EXPECT_EQ(a.IsRoot, b.IsRoot);
  EXPECT_EQ(a.IsEndSite, b.IsEndSite);
  EXPECT_EQ(FloatToStr(a.OffsetX), FloatToStr(b.OffsetX)) << a.Name;
  EXPECT_EQ(FloatToStr(a.OffsetY), FloatToStr(b.OffsetY)) << a.Name;
  EXPECT_EQ(FloatToStr(a.OffsetZ), FloatToStr(b.OffsetZ)) << a.Name;
  ASSERT_EQ(a.Children.size(), b.Children.size()) << a.Name;
  for (size_t i = 0; i < a.Children.size(); ++i) ExpectSameTree(*a.Children[i], *b.Children[i]);
}

// The CHANNELS lines of a BVH text in order, without their indentation and trailing blanks.
std::vector<std::string> ChannelLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = Trim(std::string_view(text).substr(start, end - start));
    if (line.starts_with("CHANNELS")) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// What is known of the fixtures: frame count and the first value of frame 0.
struct TKnownFile {
  const char* File;
  int Frames;
  double FirstValue;
};
constexpr TKnownFile KnownFiles[] = {
    {"131_01.bvh", 994, 5.23},
    {"131_02.bvh", 1247, 4.8105},
    {"131_03.bvh", 1102, 5.1723},
    {"16_29.bvh", 283, 12.4705},
    {"16_35.bvh", 163, 0.9489},
    {"16_46.bvh", 137, 0.9914},
    {"scaled_131_01.bvh", 995, 0.295202},
};

// Every BVH file in the test data loads with its known shape, survives save and reload
// unchanged to 15 significant digits with every joint's own channel line, and saving the
// reloaded motion gives the same bytes again. The files mix CR LF and LF line ends, and
// 131_0x and scaled_131_01 mix Z Y X and Z X Y joints.
TEST(RealFilesTest, LoadSaveAndReloadKeepEverything) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(MOTIONBLEND_TEST_DATA)) {
    if (entry.path().extension() == ".bvh") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 6u);
  TTempDir dir;
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const auto original = TSkeleton::CreateFromFile(path.string());
    EXPECT_EQ(original->JointCount, 31);
    EXPECT_EQ(original->Root->Name, "Hips");
    EXPECT_TRUE(original->OrderZYX);
    ASSERT_EQ(original->Animation->Frames.size(), size_t{original->FrameCount});
    for (const TKnownFile& known : KnownFiles) {
      if (name != known.File) continue;
      EXPECT_EQ(original->FrameCount, known.Frames);
      EXPECT_EQ(original->Animation->Frames[0].Values[0], known.FirstValue);
    }

    const std::string first = dir.File("first_" + name);
    const std::string second = dir.File("second_" + name);
    original->SaveToFile(first);
    const auto reloaded = TSkeleton::CreateFromFile(first);
    ExpectSameTree(*original->Root, *reloaded->Root);
    EXPECT_EQ(reloaded->JointCount, original->JointCount);
    EXPECT_EQ(reloaded->OrderZYX, original->OrderZYX);
    EXPECT_EQ(reloaded->FrameCount, original->FrameCount);
    EXPECT_EQ(reloaded->FrameTime, original->FrameTime);
    ASSERT_EQ(reloaded->Animation->Frames.size(), original->Animation->Frames.size());
    for (size_t f = 0; f < original->Animation->Frames.size(); ++f) {
      const auto& a = original->Animation->Frames[f].Values;
      const auto& b = reloaded->Animation->Frames[f].Values;
      ASSERT_EQ(a.size(), 96u);
      ASSERT_EQ(b.size(), 96u);
      for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(FloatToStr(a[i]), FloatToStr(b[i])) << "frame " << f << " value " << i;
      }
    }
    const std::vector<std::string> channels = ChannelLines(ReadBytes(path.string()));
    EXPECT_EQ(channels.size(), 31u);
    EXPECT_EQ(ChannelLines(ReadBytes(first)), channels);
    reloaded->SaveToFile(second);
    EXPECT_EQ(ReadBytes(first), ReadBytes(second));
  }
}

}  // namespace
}  // namespace motionblend
