// glTF out and scene files in. Poses are compared with the tests' own forward kinematics of
// the BVH text (TestSupport), never with the pose walk under test; the glTF files are read
// back by assimp (and by three.js and Blender in gltf_readers_test.sh).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "formats/GltfExport.h"
#include "formats/SceneImport.h"
#include "motion/Errors.h"
#include "motion/FileBVH.h"

namespace motionblend::test {
namespace {

// The largest height span of the nodes over every frame.
double FigureHeight(const TReferenceMotion& motion) {
  double height = 0;
  for (size_t f = 0; f < motion.Frames.size(); ++f) {
    double low = INFINITY, high = -INFINITY;
    for (const Eigen::Vector3d& p : ForwardKinematics(motion, static_cast<int>(f))) {
      low = std::min(low, p.y());
      high = std::max(high, p.y());
    }
    height = std::max(height, high - low);
  }
  return height;
}

// The largest distance between the joints of two readings over every frame, as a share of
// the first's figure height; the frame counts must match.
double WorstDistance(const TReferenceMotion& expected, const TReferenceMotion& actual,
                     double scale) {
  EXPECT_EQ(expected.Frames.size(), actual.Frames.size());
  EXPECT_EQ(expected.Nodes.size(), actual.Nodes.size());
  const double height = FigureHeight(expected);
  double worst = 0;
  for (size_t f = 0; f < std::min(expected.Frames.size(), actual.Frames.size()); ++f) {
    const auto a = ForwardKinematics(expected, static_cast<int>(f));
    const auto b = ForwardKinematics(actual, static_cast<int>(f));
    for (size_t j = 0; j < std::min(a.size(), b.size()); ++j) {
      worst = std::max(worst, (b[j] / scale - a[j]).norm() / height);
    }
  }
  return worst;
}

// The names of the ROOT and JOINT nodes of a motion, in file order.
std::vector<std::string> JointNames(const TSkeleton& motion) {
  std::vector<std::string> names;
  std::vector<const TJoint*> stack = {motion.Root.get()};
  while (!stack.empty()) {
    const TJoint* joint = stack.back();
    stack.pop_back();
    if (!joint->IsEndSite) names.push_back(joint->Name);
    for (auto it = joint->Children.rbegin(); it != joint->Children.rend(); ++it) {
      stack.push_back(it->get());
    }
  }
  return names;
}

uint32_t Word(const std::string& bytes, size_t at) {
  uint32_t word = 0;
  std::memcpy(&word, bytes.data() + at, 4);
  return word;
}

struct TRoundTrip {
  const char* File;
  const char* Output;
  double Scale;
};

// Written as glTF and read back through assimp, every joint of every frame stands where the
// BVH puts it, and names, frame count and frame time are kept: the CMU clips, a clip with
// mixed rotation orders and a file with position channels on inner joints and a root
// without them, in both glTF forms and with a scale.
TEST(GltfExport, ReadBackThroughAssimpKeepsEveryPose) {
  const TRoundTrip cases[] = {
      {"16_35.bvh", "a.glb", 1},
      {"16_35.bvh", "a.gltf", 0.0254},
      {"131_01.bvh", "b.glb", 1},
      {"channels/mixed_channels.bvh", "c.gltf", 1},
      {"channels/zxy_chain.bvh", "d.glb", 0.01},
  };
  TTempDir dir;
  for (const TRoundTrip& c : cases) {
    SCOPED_TRACE(c.Output);
    const auto motion = TSkeleton::CreateFromFile(DataFile(c.File));
    TGltfExportOptions options;
    options.Scale = c.Scale;
    SaveGltfFile(*motion, dir.File(c.Output), options);

    const std::string text = ImportSceneFile(dir.File(c.Output));
    const auto back = TSkeleton::CreateFromText(text, c.Output);
    EXPECT_EQ(JointNames(*back), JointNames(*motion));
    EXPECT_EQ(back->FrameCount, motion->FrameCount);
    EXPECT_EQ(back->FrameTime, motion->FrameTime);
    const double worst =
        WorstDistance(ReadReference(ReadBytes(DataFile(c.File))), ReadReference(text), c.Scale);
    EXPECT_LT(worst, 1e-5);
  }
}

TEST(GltfExport, BinaryFileIsOneGlbWithJsonAndBinaryChunks) {
  const auto motion = TSkeleton::CreateFromFile(DataFile("16_35.bvh"));
  const std::string bytes = GltfFileBytes(*motion, {});
  ASSERT_GT(bytes.size(), 28u);
  EXPECT_EQ(bytes.substr(0, 4), "glTF");
  EXPECT_EQ(Word(bytes, 4), 2u);
  EXPECT_EQ(Word(bytes, 8), bytes.size());
  const uint32_t jsonLength = Word(bytes, 12);
  EXPECT_EQ(bytes.substr(16, 4), "JSON");
  EXPECT_EQ(jsonLength % 4, 0u);
  EXPECT_EQ(bytes.substr(20 + jsonLength + 4, 4), std::string("BIN\0", 4));
  EXPECT_EQ(20 + jsonLength + 8 + Word(bytes, 20 + jsonLength), bytes.size());

  TGltfExportOptions text;
  text.Binary = false;
  const std::string json = GltfFileBytes(*motion, text);
  EXPECT_EQ(json.rfind("{\"asset\":{\"version\":\"2.0\"", 0), 0u);
  EXPECT_NE(json.find("\"uri\":\"data:application/octet-stream;base64,"), std::string::npos);
}

TEST(GltfExport, RefusesScalesThatAreNotPositiveNumbers) {
  const auto motion = TSkeleton::CreateFromFile(DataFile("16_35.bvh"));
  for (const double scale : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    TGltfExportOptions options;
    options.Scale = scale;
    try {
      GltfFileBytes(*motion, options);
      ADD_FAILURE() << "scale " << scale << " was taken";
    } catch (const TMessageError& error) {
      EXPECT_STREQ(error.what(), "The glTF scale must be a positive number");
    }
  }
}

TEST(GltfExport, NamesTheFormatFromTheExtension) {
  EXPECT_TRUE(IsGltfFileName("a.glb"));
  EXPECT_TRUE(IsGltfFileName("dir/A.GLTF"));
  EXPECT_FALSE(IsGltfFileName("a.bvh"));
  EXPECT_FALSE(IsGltfFileName("glb"));
  EXPECT_TRUE(IsSceneFileName("a.fbx"));
  EXPECT_TRUE(IsSceneFileName("a.glb"));
  EXPECT_TRUE(IsSceneFileName("a.dae"));
  EXPECT_FALSE(IsSceneFileName("a.bvh"));
  EXPECT_FALSE(IsSceneFileName("a.BVH"));
  EXPECT_FALSE(IsSceneFileName("a"));
}

// A glTF text with one node and, when animated, one animation named "walk" that turns it.
std::string SmallGltf(bool animated) {
  std::string json =
      R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],)"
      R"("nodes":[{"name":"Hips","children":[1]},{"name":"Tip","translation":[0,1,0]}])";
  if (!animated) return json + "}";
  // Times 0 and 1 (floats), rotations identity and a quarter turn about Y.
  return json +
         R"(,"animations":[{"name":"walk","channels":[{"sampler":0,"target":{"node":0,"path":"rotation"}}],)"
         R"("samplers":[{"input":0,"output":1}]}],)"
         R"("buffers":[{"byteLength":40,"uri":"data:application/octet-stream;base64,)"
         R"(AAAAAAAAgD8AAAAAAAAAAAAAAAAAAIA/AAAAAPMENT8AAAAA8wQ1Pw=="}],)"
         R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":8},{"buffer":0,"byteOffset":8,"byteLength":32}],)"
         R"("accessors":[{"bufferView":0,"componentType":5126,"count":2,"type":"SCALAR","min":[0],"max":[1]},)"
         R"({"bufferView":1,"componentType":5126,"count":2,"type":"VEC4"}]})";
}

TEST(SceneImport, ReadsTheNamedTakeAtItsKeys) {
  TTempDir dir;
  WriteBytes(dir.File("walk.gltf"), SmallGltf(true));
  TSceneImportOptions options;
  options.Take = "walk";
  TSceneImportReport report;
  const auto motion = TSkeleton::CreateFromText(
      ImportSceneFile(dir.File("walk.gltf"), options, nullptr, &report), "walk");
  EXPECT_EQ(report.Take, "walk");
  EXPECT_EQ(motion->FrameCount, 2);
  EXPECT_TRUE(Near(motion->FrameTime, 1, 1e-9));
  ASSERT_EQ(motion->Root->Children.size(), 1u);
  EXPECT_TRUE(motion->Root->Children[0]->IsEndSite);
  const TReferenceMotion reference = ReadReference(motion->SaveToText());
  // The root: three positions, then Zrotation Xrotation Yrotation; a quarter turn about Y.
  EXPECT_TRUE(Near(reference.Frames[1][5], 90, 1e-4));
}

// A chain of 257 nodes whose first and last nodes turn: 257 joints, more than the tool holds.
std::string LongChainGltf() {
  std::string nodes;
  for (int i = 0; i < 257; ++i) {
    if (i > 0) nodes += ',';
    nodes += "{\"name\":\"J" + std::to_string(i) + "\"";
    if (i < 256) nodes += ",\"children\":[" + std::to_string(i + 1) + "]";
    nodes += "}";
  }
  std::string walk = SmallGltf(true);
  const size_t start = walk.find("\"nodes\":[{");
  const size_t end = walk.find("}]", start) + 2;
  walk.replace(start, end - start, "\"nodes\":[" + nodes + "]");
  const std::string channel = R"({"sampler":0,"target":{"node":0,"path":"rotation"}})";
  walk.replace(walk.find(channel), channel.size(),
               channel + R"(,{"sampler":0,"target":{"node":256,"path":"rotation"}})");
  return walk;
}

struct TRefusal {
  const char* Name;
  std::string Bytes;
  const char* Take;
  const char* Message;
};

TEST(SceneImport, RefusesFilesWithoutSkeletonOrAnimation) {
  const TRefusal cases[] = {
      {"still.gltf", SmallGltf(false), "",
       "The file holds no animation: a skeleton and its animation are needed"},
      {"walk.gltf", SmallGltf(true), "run",
       "The file holds no animation named 'run'; it holds 'walk'"},
      {"chain.gltf", LongChainGltf(), "",
       "The skeleton has 257 joints; the tool reads at most 255"},
      {"noise.glb", "not a scene at all", "",
       "The file cannot be read as a scene: No suitable reader found for the file format of file "},
  };
  TTempDir dir;
  for (const TRefusal& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteBytes(dir.File(c.Name), c.Bytes);
    TSceneImportOptions options;
    options.Take = c.Take;
    try {
      ImportSceneFile(dir.File(c.Name), options);
      ADD_FAILURE() << "the file was read";
    } catch (const TMessageError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.Message, 0), 0u) << error.what();
    }
  }
  try {
    ImportSceneFile(dir.File("missing.fbx"));
    ADD_FAILURE() << "a missing file was read";
  } catch (const TMessageError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot open file \"" + dir.File("missing.fbx") + "\". No such file or directory");
  }
}

}  // namespace
}  // namespace motionblend::test
