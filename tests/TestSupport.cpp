#include "TestSupport.h"

#include <Eigen/Geometry>
#include <atomic>
#include <cctype>
#include <numbers>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace motionblend::test {

std::string TRecordingUi::FormatTime(double days) {
  // Rounding comes before the split, so 59.6 seconds carry over to 0:01:00. Hours do not wrap at
  // 24.
  long seconds = std::lround(days * 86400.0);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

TTempDir::TTempDir() {
  static std::atomic<int> counter{0};
  // The process id keeps parallel test processes apart, the counter the folders within one
  // process. A leftover folder of the same name is cleared first.
  path_ = std::filesystem::temp_directory_path() /
          ("motionblend-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TTempDir::~TTempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string DataFile(const std::string& name) { return std::string(MOTIONBLEND_TEST_DATA) + "/" + name; }

std::string ReadBytes(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened yields an empty string.
  out << in.rdbuf();
  return out.str();
}

void WriteBytes(const std::string& fileName, const std::string& bytes) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out << bytes;
}

::testing::AssertionResult Near(double actual, double expected, double tolerance) {
  // A NaN on either side makes this comparison false, so it is reported as a failure.
  if (std::fabs(actual - expected) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "actual " << actual << " differs from expected "
                                       << expected << " by more than " << tolerance;
}

namespace {

// The token in upper case, for comparing keywords in any case.
std::string Upper(std::string token) {
  for (char& c : token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return token;
}

// A channel name as Xposition ... Zrotation, whatever case it was written in.
std::string ChannelName(const std::string& token) {
  std::string name = Upper(token);
  for (size_t i = 1; i < name.size(); ++i) {
    name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  }
  return name;
}

}  // namespace

TReferenceMotion ReadReference(const std::string& text) {
  TReferenceMotion motion;
  std::istringstream in(text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text);
  std::string token;
  std::vector<int> open;  // the node of every open brace; -1 for an end site
  int current = -1;
  while (in >> token && Upper(token) != "MOTION") {
    token = Upper(token);
    if (token == "ROOT" || token == "JOINT") {
      in >> token;  // the name
      TReferenceNode node;
      node.Parent = open.empty() ? -1 : open.back();
      motion.Nodes.push_back(node);
      current = static_cast<int>(motion.Nodes.size()) - 1;
    } else if (token == "END") {
      in >> token;  // "Site"
      current = -1;
    } else if (token == "{") {
      open.push_back(current);
    } else if (token == "}") {
      // Tokens after a child's block belong to the node around it again.
      if (!open.empty()) open.pop_back();
      current = open.empty() ? -1 : open.back();
    } else if (token == "OFFSET") {
      Eigen::Vector3d offset;
      in >> offset.x() >> offset.y() >> offset.z();
      if (current >= 0) motion.Nodes[current].Offset = offset;
    } else if (token == "CHANNELS") {
      int count = 0;
      in >> count;
      if (current < 0 || count < 0) {
        motion.Complete = false;  // channels outside a ROOT or JOINT
        break;
      }
      motion.Nodes[current].Channels.resize(count);
      for (std::string& channel : motion.Nodes[current].Channels) {
        in >> channel;
        channel = ChannelName(channel);
      }
    }
    if (!in) motion.Complete = false;
  }
  size_t valueCount = 0;
  for (const TReferenceNode& node : motion.Nodes) valueCount += node.Channels.size();
  int frames = 0;
  in >> token >> frames >> token >> token >> token;  // "Frames:" n "Frame" "Time:" t
  motion.Frames.assign(frames, std::vector<double>(valueCount));
  for (auto& values : motion.Frames) {
    for (double& value : values) in >> value;
  }
  if (!in) motion.Complete = false;
  return motion;
}

// World position of every ROOT and JOINT node: each node's matrix is its parent's times
// the translation to its origin times its rotations, multiplied in the order the channel
// line names them. The root's position values are added to its OFFSET; an inner joint's
// position values replace its OFFSET.
std::vector<Eigen::Vector3d> ForwardKinematics(const TReferenceMotion& motion, int frame) {
  const std::vector<double>& values = motion.Frames[frame];
  std::vector<Eigen::Affine3d, Eigen::aligned_allocator<Eigen::Affine3d>> world;
  std::vector<Eigen::Vector3d> positions;
  size_t v = 0;
  for (const TReferenceNode& node : motion.Nodes) {
    Eigen::Vector3d translation = node.Offset;
    Eigen::Vector3d position = node.Parent < 0 ? Eigen::Vector3d::Zero() : node.Offset;
    bool hasPosition = false;
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    for (const std::string& channel : node.Channels) {
      const double value = values[v++];
      const int axis = channel[0] - 'X';
      if (channel.substr(1) == "position") {
        position[axis] = value;
        hasPosition = true;
      } else {
        rotation = rotation *
                   Eigen::AngleAxisd(value * std::numbers::pi / 180, Eigen::Vector3d::Unit(axis))
                       .toRotationMatrix();
      }
    }
    if (hasPosition) translation = node.Parent < 0 ? translation + position : position;
    Eigen::Affine3d local = Eigen::Affine3d::Identity();
    local.translate(translation).rotate(rotation);
    world.push_back(node.Parent < 0 ? local : world[node.Parent] * local);
    positions.push_back(world.back().translation());
  }
  return positions;
}

// The height of the root's position values in frame 0, which the pose takes off every
// captured height (0 for a root without position channels).
double ReferenceBaseHeight(const TReferenceMotion& motion) {
  const auto& root = motion.Nodes[0].Channels;
  for (size_t i = 0; i < root.size(); ++i) {
    if (root[i] == "Yposition") return motion.Frames[0][i];
  }
  return 0;
}

}  // namespace motionblend::test
