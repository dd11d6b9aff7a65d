#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "motion/BvhImport.h"
#include "motion/Errors.h"
#include "motion/Skeleton.h"

namespace motionblend {
namespace {

using test::DataFile;
using test::ReadBytes;
using test::TTempDir;

// ---- an independent reading of BVH text and forward kinematics -------------------------
// Written for well-formed test files only: tokens split at blanks, one node per ROOT, JOINT
// and End Site, channel values taken in file order. Each joint's rotation is the product of
// its channel rotations in file order; a JOINT with position channels stands at those
// values instead of its OFFSET; the root's position values add to its OFFSET.

struct TFkNode {
  std::string Key;  // the joint's name, or the parent's name + "/End Site"
  int Parent = -1;
  Eigen::Vector3d Offset = Eigen::Vector3d::Zero();
  std::vector<std::string> Channels;
};

struct TFkMotion {
  std::vector<TFkNode> Nodes;
  int FrameCount = 0;
  double FrameTime = 0;
  std::vector<std::vector<double>> Frames;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TFkMotion ParseForKinematics(std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::istringstream in(text);
  std::vector<std::string> tokens;
  for (std::string token; in >> token;) tokens.push_back(token);
  size_t t = 0;
  TFkMotion motion;
  const auto number = [&] { return std::stod(tokens.at(t++)); };
  // Reads a block from its "{" for node n.
  const auto block = [&](auto&& self, int n) -> void {
    EXPECT_EQ(tokens.at(t++), "{");
    while (tokens.at(t) != "}") {
      const std::string keyword = Lower(tokens.at(t++));
      if (keyword == "offset") {
        for (int axis = 0; axis < 3; ++axis) motion.Nodes[n].Offset[axis] = number();
      } else if (keyword == "channels") {
        const int count = std::stoi(tokens.at(t++));
        for (int c = 0; c < count; ++c) motion.Nodes[n].Channels.push_back(Lower(tokens.at(t++)));
      } else if (keyword == "joint" || keyword == "end") {
        TFkNode child;
        child.Key = keyword == "joint" ? tokens.at(t) : motion.Nodes[n].Key + "/End Site";
        child.Parent = n;
        ++t;
        motion.Nodes.push_back(child);
        self(self, static_cast<int>(motion.Nodes.size()) - 1);
      } else {
        ADD_FAILURE() << "unexpected " << keyword;
        return;
      }
    }
    ++t;
  };
  EXPECT_EQ(tokens.at(t++), "HIERARCHY");
  EXPECT_EQ(tokens.at(t++), "ROOT");
  motion.Nodes.push_back({tokens.at(t++), -1, Eigen::Vector3d::Zero(), {}});
  block(block, 0);
  EXPECT_EQ(tokens.at(t++), "MOTION");
  EXPECT_EQ(tokens.at(t++), "Frames:");
  motion.FrameCount = std::stoi(tokens.at(t++));
  t += 2;  // "Frame" "Time:"
  motion.FrameTime = number();
  size_t channels = 0;
  for (const TFkNode& node : motion.Nodes) channels += node.Channels.size();
  for (int f = 0; f < motion.FrameCount; ++f) {
    std::vector<double>& frame = motion.Frames.emplace_back();
    for (size_t c = 0; c < channels; ++c) frame.push_back(number());
  }
  EXPECT_EQ(t, tokens.size()) << "values left after the last frame";
  return motion;
}

// World position of every node, frame by frame, keyed by node.
std::vector<std::map<std::string, Eigen::Vector3d>> WorldPositions(const TFkMotion& motion) {
  constexpr double pi = 3.14159265358979323846;
  std::vector<std::map<std::string, Eigen::Vector3d>> result;
  for (const std::vector<double>& frame : motion.Frames) {
    std::vector<Eigen::Isometry3d> world(motion.Nodes.size());
    size_t value = 0;
    auto& points = result.emplace_back();
    for (size_t n = 0; n < motion.Nodes.size(); ++n) {
      const TFkNode& node = motion.Nodes[n];
      Eigen::Vector3d translation = node.Offset;
      Eigen::Vector3d position = node.Parent < 0 ? Eigen::Vector3d::Zero() : node.Offset;
      Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
      bool hasPosition = false;
      for (const std::string& channel : node.Channels) {
        const double v = frame.at(value++);
        const int axis = channel[0] - 'x';
        if (channel.substr(1) == "position") {
          position[axis] = v;
          hasPosition = true;
        } else {
          rotation = rotation * Eigen::AngleAxisd(v * pi / 180, Eigen::Vector3d::Unit(axis));
        }
      }
      if (hasPosition) translation = node.Parent < 0 ? node.Offset + position : position;
      Eigen::Isometry3d local = Eigen::Isometry3d::Identity();
      local.translate(translation).rotate(rotation);
      world[n] = node.Parent < 0 ? local : world[node.Parent] * local;
      points[node.Key] = world[n].translation();
    }
  }
  return result;
}

// Checks that the imported text poses every joint and end site of the original where the
// original puts it, turned and scaled as the options say, to 1e-9 of the motion's size.
void ExpectSameMotion(const std::string& original, const std::string& imported,
                      const TImportOptions& options, const std::string& name) {
  const TFkMotion source = ParseForKinematics(original);
  const TFkMotion result = ParseForKinematics(imported);
  ASSERT_EQ(result.FrameCount, source.FrameCount) << name;
  EXPECT_EQ(result.FrameTime, source.FrameTime) << name;
  const auto expected = WorldPositions(source);
  const auto actual = WorldPositions(result);
  Eigen::Matrix3d turn = Eigen::Matrix3d::Identity();
  if (options.ZUp) turn = Eigen::AngleAxisd(-3.14159265358979323846 / 2, Eigen::Vector3d::UnitX());
  for (int f = 0; f < source.FrameCount; ++f) {
    double size = 1;
    for (const auto& [key, point] : expected[f])
      size = std::max(size, point.norm() * options.Scale);
    for (const auto& [key, point] : expected[f]) {
      const auto found = actual[f].find(key);
      ASSERT_NE(found, actual[f].end()) << name << ": " << key << " missing";
      const Eigen::Vector3d want = turn * (point * options.Scale);
      EXPECT_LE((found->second - want).norm(), 1e-9 * size)
          << name << ", frame " << f << ", " << key << ": " << found->second.transpose()
          << " instead of " << want.transpose();
    }
  }
}

std::string ImportFixture(const std::string& file, const TImportOptions& options,
                          TImportReport* report = nullptr) {
  return ImportBvhText(ReadBytes(DataFile("import/" + file)), options, report);
}

TImportOptions Options(double scale, bool zUp) {
  TImportOptions options;
  options.Scale = scale;
  options.ZUp = zUp;
  return options;
}

// ---- the dialects ------------------------------------------------------------------------

struct TDialect {
  const char* File;
  TImportOptions Options;
  // What import makes of it: the root's channel line and the nodes converted to Z Y X.
  const char* RootChannels;
  std::vector<std::string> Converted;
};

const std::vector<TDialect>& Dialects() {
  static const std::vector<TDialect> dialects = {
      {"order_xyz.bvh",
       {},
       "Xposition Yposition Zposition Zrotation Yrotation Xrotation",
       {"Hips", "Spine", "Head", "LeftUpLeg", "LeftLeg"}},
      {"order_yxz.bvh",
       {},
       "Xposition Yposition Zposition Zrotation Yrotation Xrotation",
       {"hip", "abdomen", "chest", "neck", "head", "lShldr", "lForeArm"}},
      {"spacing.bvh", {}, "Xposition Yposition Zposition Zrotation Yrotation Xrotation", {}},
      {"cr_bom_scientific.bvh",
       {},
       "Xposition Yposition Zposition Zrotation Xrotation Yrotation",
       {}},
      {"blender_zup_metres.bvh",
       Options(100, true),
       "Xposition Yposition Zposition Zrotation Yrotation Xrotation",
       {"Hips", "Spine", "Head", "Thigh.L", "Shin.L"}},
      {"channels_minimal.bvh",
       {},
       "Xposition Yposition Zposition Zrotation Xrotation Yrotation",
       {"Fixed", "Hinge", "Slider", "NoChannels", "Leaf"}},
      {"mixed_orders.bvh",
       {},
       "Xposition Yposition Zposition Zrotation Yrotation Xrotation",
       {"LeftElbow"}},
      {"mixamo_tabs.bvh", {}, "Xposition Yposition Zposition Zrotation Yrotation Xrotation", {}},
  };
  return dialects;
}

TEST(BvhImportTest, EveryDialectBecomesTheSameMotionInTheToolsFormat) {
  for (const TDialect& d : Dialects()) {
    SCOPED_TRACE(d.File);
    const std::string original = ReadBytes(DataFile(std::string("import/") + d.File));
    EXPECT_THROW(TSkeleton::CreateFromText(original, d.File), TMessageError)
        << "the strict reader takes it as it is";
    TImportReport report;
    std::string imported;
    try {
      imported = ImportFixture(d.File, d.Options, &report);
    } catch (const TMessageError& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    EXPECT_NE(imported.find("ROOT "), std::string::npos);
    EXPECT_NE(imported.find("\r\n  CHANNELS 6 " + std::string(d.RootChannels) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(report.ConvertedJoints, d.Converted);

    // The strict reader takes it, and the writer writes exactly the same text back.
    std::unique_ptr<TSkeleton> skeleton;
    try {
      skeleton = TSkeleton::CreateFromText(imported, d.File);
    } catch (const TMessageError& error) {
      ADD_FAILURE() << "strict reader: " << error.what();
      continue;
    }
    EXPECT_EQ(skeleton->JointCount, report.JointCount);
    EXPECT_EQ(skeleton->FrameCount, report.FrameCount);
    EXPECT_EQ(skeleton->SaveToText(), imported);

    ExpectSameMotion(original, imported, d.Options, d.File);
  }
}

// A file the reader already takes is imported exactly as resave writes it.
TEST(BvhImportTest, FilesInTheToolsDialectComeOutAsResaveWritesThem) {
  for (const char* file : {"16_35.bvh", "131_01.bvh"}) {
    const std::string text = ReadBytes(DataFile(file));
    EXPECT_EQ(ImportBvhText(text), TSkeleton::CreateFromText(text, file)->SaveToText()) << file;
  }
}

// Orders the tool uses are copied value for value; nothing is re-derived.
TEST(BvhImportTest, KeptOrdersKeepTheirValues) {
  for (const char* file : {"spacing.bvh", "cr_bom_scientific.bvh", "mixamo_tabs.bvh"}) {
    const TFkMotion source = ParseForKinematics(ReadBytes(DataFile(std::string("import/") + file)));
    const TFkMotion result = ParseForKinematics(ImportFixture(file, {}));
    ASSERT_EQ(result.Frames.size(), source.Frames.size()) << file;
    for (size_t f = 0; f < source.Frames.size(); ++f) {
      EXPECT_EQ(result.Frames[f], source.Frames[f]) << file << " frame " << f;
    }
  }
}

TEST(BvhImportTest, RootWithoutPositionsStandsAtItsOffsetAndChannelsAreFilled) {
  TImportReport report;
  const std::string imported = ImportFixture("channels_minimal.bvh", {}, &report);
  EXPECT_TRUE(report.RootPositionsAdded);
  EXPECT_EQ(report.PositionJoints, std::vector<std::string>{"Slider"});
  EXPECT_EQ(report.EndSitesAdded, std::vector<std::string>{"Leaf"});
  EXPECT_NE(imported.find("ROOT Pelvis\r\n{\r\n  OFFSET 0 0 0\r\n"), std::string::npos);
  EXPECT_NE(imported.find("\r\n5 90 -3 10 20 30 "), std::string::npos) << imported;
  // The slider's position channels, read Y X Z, are written X Y Z.
  EXPECT_NE(imported.find("    CHANNELS 6 Xposition Yposition Zposition Zrotation Yrotation "
                          "Xrotation\r\n    JOINT NoChannels"),
            std::string::npos);
}

TEST(BvhImportTest, EndSitesBesideJointsAndSecondEndSitesAreDropped) {
  // Spine has an End Site beside its JOINT child, Head a second End Site.
  const std::string original = ReadBytes(DataFile("import/end_sites_extra.bvh"));
  EXPECT_THROW(TSkeleton::CreateFromText(original, "end_sites_extra.bvh"), TMessageError);
  TImportReport report;
  const std::string imported = ImportFixture("end_sites_extra.bvh", {}, &report);
  EXPECT_EQ(report.EndSitesDropped, (std::vector<std::string>{"Spine", "Head"}));
  EXPECT_TRUE(report.EndSitesAdded.empty());
  // One End Site is left, Head's first, with its OFFSET.
  EXPECT_EQ(imported.find("End Site"), imported.rfind("End Site"));
  EXPECT_NE(imported.find("      CHANNELS 3 Zrotation Yrotation Xrotation\r\n      End Site\r\n"
                          "      {\r\n        OFFSET 0 4 0\r\n      }\r\n    }\r\n  }\r\n}\r\n"),
            std::string::npos)
      << imported;
  const auto skeleton = TSkeleton::CreateFromText(imported, "end_sites_extra.bvh");
  EXPECT_EQ(skeleton->SaveToText(), imported);
  // The joints stand where they stood, frame by frame (end sites carry no channels).
  const auto before = WorldPositions(ParseForKinematics(original));
  const auto after = WorldPositions(ParseForKinematics(imported));
  ASSERT_EQ(after.size(), 2u);
  for (size_t f = 0; f < after.size(); ++f) {
    for (const char* joint : {"Hips", "Spine", "Head"}) {
      EXPECT_LE((after[f].at(joint) - before[f].at(joint)).norm(), 1e-9) << joint << f;
    }
    EXPECT_EQ(after[f].count("Spine/End Site"), 0u);
  }
}

TEST(BvhImportTest, ZUpMetresBecomeYUpCentimetres) {
  const std::string imported = ImportFixture("blender_zup_metres.bvh", Options(100, true));
  const auto skeleton = TSkeleton::CreateFromText(imported, "blender");
  // The root stands 95 cm up on Y; the thigh's OFFSET (below the root, in its own frame)
  // is only scaled.
  EXPECT_NE(imported.find("\r\n0 95 0 "), std::string::npos) << imported;
  EXPECT_NE(imported.find("OFFSET 10 0 -5\r\n"), std::string::npos);
}

// ---- conversion of every order, gimbal lock and the +-180 wrap -----------------------------

// One joint chain in the given order, values per frame for root and joint.
std::string ChainText(const std::string& order, const std::vector<std::vector<double>>& frames) {
  std::string channels;
  for (const char axis : order) channels += std::string(" ") + axis + "rotation";
  std::string text =
      "HIERARCHY\nROOT R\n{\nOFFSET 1 2 3\nCHANNELS 6 Xposition Yposition Zposition" + channels +
      "\nJOINT J\n{\nOFFSET 0 10 2\nCHANNELS 3" + channels +
      "\nEnd Site\n{\nOFFSET 4 7 -3\n}\n}\n}\nMOTION\nFrames: " + std::to_string(frames.size()) +
      "\nFrame Time: 0.01\n";
  for (const auto& frame : frames) {
    text += "5 6 7";
    for (const double value : frame) {
      std::ostringstream number;
      number.precision(17);
      number << value;
      text += ' ';
      text += number.str();
    }
    text += "\n";
  }
  return text;
}

// The imported frame values as numbers.
std::vector<std::vector<double>> ImportedFrames(const std::string& imported) {
  return ParseForKinematics(imported).Frames;
}

TEST(BvhImportTest, EverySixOrdersConvertExactly) {
  std::vector<std::vector<double>> frames;
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / double(1u << 24) * 360.0 - 180.0;
  };
  for (int f = 0; f < 40; ++f) frames.push_back({next(), next(), next(), next(), next(), next()});
  frames.push_back({0, 90, 0, 30, -90, 45});  // middle angle at +-90 in the file's own order
  frames.push_back({180, -180, 180, 179.999999, 90, -0.000001});
  for (const std::string order : {"XYZ", "XZY", "YXZ", "YZX", "ZXY", "ZYX"}) {
    for (const bool zUp : {false, true}) {
      const std::string text = ChainText(order, frames);
      const std::string imported = ImportBvhText(text, Options(1, zUp));
      ExpectSameMotion(text, imported, Options(1, zUp), order + (zUp ? " z up" : ""));
      // Middle angles lie in [-90, 90] wherever the angles were derived.
      const bool derived = order != "ZXY" && order != "ZYX";
      for (const auto& frame : ImportedFrames(imported)) {
        for (const size_t middle : {4u, 7u}) {
          if (derived || (zUp && middle == 4)) {
            EXPECT_LE(std::abs(frame[middle]), 90.0) << order;
          }
        }
      }
    }
  }
}

// Small steps in the file give small steps in the converted angles, also where the Z Y X
// angles reach gimbal lock (the middle angle at 90 degrees, where only the difference of the
// others is fixed) and where an angle passes +-180. (Where the middle angle would pass 90,
// the first and third angles turn by 180 degrees: no continuous choice keeps it in
// [-90, 90].)
TEST(BvhImportTest, ConvertedAnglesStayContinuous) {
  const struct {
    const char* name;
    std::string order;
    std::vector<std::vector<double>> frames;
    // The largest step of a converted angle from one frame to the next.
    double largestStep;
  } cases[] = {
      // X Z Y with X = 0 and Y = 90 is Rz(u) Ry(90): the Z Y X angles are locked in every frame.
      {"locked",
       "XZY",
       {{0, 10, 90, 0, 10, 90},
        {0, 15, 90, 0, 15, 90},
        {0, 20, 90, 0, 20, 90},
        {0, 25, 90, 0, 25, 90}},
       5},
      // Locked in every other frame: there the change is split between the first and third
      // angles (5 degrees each way), so the next frame moves them by 7.5 and 2.5.
      {"near lock",
       "XZY",
       {{0, 10, 89.9999999, 0, 10, 89.9999999},
        {0, 15, 90, 0, 15, 90},
        {0, 20, 89.9999999, 0, 20, 89.9999999},
        {0, 25, 90, 0, 25, 90}},
       7.5},
      // Y X Z (90, t, 180) is locked in Z Y X, and the matrix leaves the first angle to the
      // rounding noise of its entries: each frame follows from the one before instead, the
      // 5 degrees of change split between the first and third angles.
      {"locked, first angle from noise",
       "YXZ",
       {{90, 0, 180, 90, 0, 180},
        {90, 5, 180, 90, 5, 180},
        {90, 10, 180, 90, 10, 180},
        {90, 15, 180, 90, 15, 180},
        {90, 20, 180, 90, 20, 180}},
       2.5},
      {"wrap",
       "XZY",
       {{170, 0, 0, 170, 5, 0},
        {175, 0, 0, 175, 5, 0},
        {180, 0, 0, 180, 5, 0},
        {185, 0, 0, 185, 5, 0},
        {190, 0, 0, 190, 5, 0}},
       5},
  };
  for (const auto& c : cases) {
    const std::string text = ChainText(c.order, c.frames);
    const std::string imported = ImportBvhText(text);
    ExpectSameMotion(text, imported, {}, c.name);
    const auto frames = ImportedFrames(imported);
    for (size_t f = 1; f < frames.size(); ++f) {
      for (size_t v = 3; v < frames[f].size(); ++v) {
        EXPECT_LE(std::abs(frames[f][v] - frames[f - 1][v]), c.largestStep + 1e-6)
            << c.name << ", frame " << f << ", value " << v;
      }
    }
  }
}

// ---- errors ------------------------------------------------------------------------------

const char* const SmallMotion =
    "HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0 0\n"
    "  CHANNELS 6 Xposition Yposition Zposition Xrotation Yrotation Zrotation\n"
    "  JOINT Chest\n  {\n    OFFSET 0 5 0\n    CHANNELS 3 Xrotation Yrotation Zrotation\n"
    "    End Site\n    {\n      OFFSET 0 4 0\n    }\n  }\n}\n"
    "MOTION\nFrames: 2\nFrame Time: 0.04\n1 2 3 4 5 6 7 8 9\n1 2 3 4 5 6 7 8 9\n";

std::string Replaced(const std::string& from, const std::string& to) {
  std::string text = SmallMotion;
  const size_t pos = text.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  return pos == std::string::npos ? text : text.replace(pos, from.size(), to);
}

TEST(BvhImportTest, RefusesWhatIsNotWellFormedBvhNamingTheLine) {
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"empty", "", "Line 1: this is not a BVH file: \"HIERARCHY\" expected but the file ends"},
      {"not bvh", "\n\nname,x,y\n1,2,3\n",
       "Line 3: this is not a BVH file: \"HIERARCHY\" expected but 'name,x,y' found"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10),
       "Line 1: this is not a BVH file: \"HIERARCHY\" expected but '\x89PNG' found"},
      {"no root", Replaced("ROOT Hips", "JOINT Hips"),
       "Line 2: \"ROOT\" expected but 'JOINT' found"},
      {"root without name", Replaced("ROOT Hips", "ROOT"), "Line 2: ROOT without a name"},
      {"no brace", Replaced("Hips\n{", "Hips\n("), "Line 3: \"{\" expected but '(' found"},
      {"unknown keyword", Replaced("OFFSET 0 5 0", "OFFSTE 0 5 0"),
       "Line 8: \"OFFSET\", \"CHANNELS\", \"JOINT\", \"End Site\" or \"}\" expected but 'OFFSTE' "
       "found"},
      {"offset not a number", Replaced("OFFSET 0 5 0", "OFFSET 0 5,5 0"),
       "Line 8: '5,5' is not a valid floating point value"},
      {"no offset", Replaced("    OFFSET 0 5 0\n", ""), "Line 6: joint Chest has no OFFSET"},
      {"channel name", Replaced("3 Xrotation", "3 Wrotation"),
       "Line 9: 'Wrotation' is not a channel name"},
      {"channel twice",
       Replaced("3 Xrotation Yrotation Zrotation", "3 Xrotation Yrotation Xrotation"),
       "Line 9: channel 'Xrotation' named twice"},
      {"seven channels", Replaced("CHANNELS 3", "CHANNELS 7"),
       "Line 9: CHANNELS 7: a joint has 0 to 6 channels (3 positions, 3 rotations)"},
      {"end site", Replaced("End Site", "End Sight"),
       "Line 10: \"End Site\" expected but 'Sight' found"},
      {"second root", Replaced("MOTION", "ROOT Other"),
       "Line 16: a second ROOT: only motions with one root can be converted"},
      {"no motion", Replaced("MOTION", "MOTON"), "Line 16: \"MOTION\" expected but 'MOTON' found"},
      {"no frames", Replaced("Frames: 2", "Frame: 2"),
       "Line 17: \"Frames:\" expected but 'Frame:' found"},
      {"frame count", Replaced("Frames: 2", "Frames: 70000"),
       "Line 17: frame count 70000 is out of range (0 to 65535 frames)"},
      {"frame time zero", Replaced("Frame Time: 0.04", "Frame Time: 0"),
       "Line 18: the frame time must be a positive number of seconds, not '0'"},
      {"hierarchy cut",
       std::string(SmallMotion).substr(0, std::string(SmallMotion).find("    CHANNELS 3")),
       "Line 9: the file ends before the hierarchy is complete"},
      {"frames cut", Replaced("1 2 3 4 5 6 7 8 9\n1 2 3 4 5 6 7 8 9\n", "1 2 3 4 5 6 7 8 9\n"),
       "Line 20: the file ends after 1 of 2 frames"},
      {"value missing", Replaced("7 8 9\n1", "7 8\n1"),
       "Line 19: 8 values on a frame line, 9 expected (one per channel)"},
      {"value too many", Replaced("7 8 9\n1", "7 8 9 10\n1"),
       "Line 19: 10 values on a frame line, 9 expected (one per channel)"},
      {"value not a number", Replaced("7 8 9\n1", "7 8 nan\n1"),
       "Line 19: 'nan' is not a valid floating point value"},
  };
  for (const auto& c : cases) {
    try {
      ImportBvhText(c.text);
      ADD_FAILURE() << c.name << ": imported";
    } catch (const TMessageError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.name;
    }
  }
}

TEST(BvhImportTest, RefusesMoreJointsThanTheToolReads) {
  std::string text = "HIERARCHY\nROOT R\n{\nOFFSET 0 0 0\nCHANNELS 0\n";
  for (int j = 0; j < 255; ++j) text += "JOINT J" + std::to_string(j) + "\n{\nOFFSET 0 1 0\n}\n";
  text += "}\nMOTION\nFrames: 0\nFrame Time: 1\n";
  try {
    ImportBvhText(text);
    ADD_FAILURE() << "imported";
  } catch (const TMessageError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Line 1022: more than 255 ROOT and JOINT nodes; the tool reads at most 255");
  }
}

TEST(BvhImportTest, ReadsFilesAndTellsWhichItCanRead) {
  TTempDir dir;
  test::WriteBytes(dir.File("bad.bvh"), Replaced("7 8 9\n1", "7 8\n1"));
  EXPECT_THROW(ImportBvhFile(dir.File("bad.bvh")), TMessageError);
  try {
    ImportBvhFile(dir.File("missing.bvh"));
    ADD_FAILURE() << "imported";
  } catch (const TMessageError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot open file \"" + dir.File("missing.bvh") + "\". No such file or directory");
  }
  EXPECT_THROW(ImportBvhText(SmallMotion, Options(0, false)), TMessageError);
  const struct {
    std::string text;
    const char* message;
  } tooLarge[] = {
      {Replaced("1 2 3 4 5 6 7 8 9\n1", "1e307 2 3 4 5 6 7 8 9\n1"),
       "Line 19: a value is too large once scaled"},
      {Replaced("OFFSET 0 4 0", "OFFSET 0 4e307 0"),
       "Line 6: an OFFSET of joint Chest is too large once scaled"},
  };
  // Read unscaled, a value whose 15-digit form would exceed the largest double is refused as
  // the strict reader refuses it; the largest one written readably imports and reads back.
  try {
    ImportBvhText(Replaced("1 2 3 4 5 6 7 8 9\n1", "1.7976931348623157E308 2 3 4 5 6 7 8 9\n1"),
                  Options(1, false));
    ADD_FAILURE() << "imported";
  } catch (const TMessageError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Line 19: '1.7976931348623157E308' is too large: written with 15 digits it would "
              "exceed the largest number (1.79769313486231E308)");
  }
  const std::string largest =
      ImportBvhText(Replaced("1 2 3 4 5 6 7 8 9\n1", "1.79769313486231E308 2 3 4 5 6 7 8 9\n1"),
                    Options(1, false));
  EXPECT_NE(largest.find("1.79769313486231E308"), std::string::npos);
  EXPECT_EQ(TSkeleton::CreateFromText(largest, "largest")->SaveToText(), largest);
  for (const auto& c : tooLarge) {
    try {
      ImportBvhText(c.text, Options(100, false));
      ADD_FAILURE() << c.message;
    } catch (const TMessageError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }

  TImportReport report;
  EXPECT_EQ(ImportBvhFile(DataFile("import/order_xyz.bvh"), {}, &report),
            ImportFixture("order_xyz.bvh", {}));
  EXPECT_EQ(report.FrameCount, 5);
  EXPECT_TRUE(CanImportBvhFile(DataFile("import/order_xyz.bvh")));
  EXPECT_FALSE(CanImportBvhFile(dir.File("bad.bvh")));
  EXPECT_FALSE(CanImportBvhFile(dir.File("missing.bvh")));
  EXPECT_FALSE(CanImportBvhFile(dir.Path().string())) << "a folder";
}

}  // namespace
}  // namespace motionblend
