#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <Eigen/Core>
#include <filesystem>
#include <string>
#include <vector>

#include "motion/UiServices.h"

namespace motionblend::test {

// Records every call the core makes to the window toolkit.
class TRecordingUi : public TUiServices {
 public:
  std::vector<std::string> Messages;
  std::vector<std::string> Progress;
  double Clock = 0;

  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  void ShowProgress(const std::string& text) override { Progress.push_back(text); }
  double Now() override { return Clock; }
  std::string FormatTime(double days) override;
};

// A fresh empty folder under the system's temporary folder, removed with the object.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The full path of a fixture in tests/data.
std::string DataFile(const std::string& name);

// Reads a whole file as bytes; writes bytes to a file.
std::string ReadBytes(const std::string& fileName);
void WriteBytes(const std::string& fileName, const std::string& bytes);

// |actual - expected| <= tolerance, with both values in the failure message.
::testing::AssertionResult Near(double actual, double expected, double tolerance);

// An independent reading of a BVH text for the forward kinematics below: whitespace
// tokens (a UTF-8 byte-order mark skipped, keywords and channel names in any case), each
// node's OFFSET and channel names (written as Xposition ... Zrotation), and the frame values.
struct TReferenceNode {
  int Parent = -1;
  Eigen::Vector3d Offset = Eigen::Vector3d::Zero();
  std::vector<std::string> Channels;
};

struct TReferenceMotion {
  std::vector<TReferenceNode> Nodes;  // ROOT and JOINT nodes in file order
  std::vector<std::vector<double>> Frames;
  // False when a number could not be read where one was expected (the values after it are
  // then zeros).
  bool Complete = true;
};

TReferenceMotion ReadReference(const std::string& text);

// World position of every ROOT and JOINT node: each node's matrix is its parent's times
// the translation to its origin times its rotations, multiplied in the order the channel
// line names them. The root's position values are added to its OFFSET; an inner joint's
// position values replace its OFFSET's coordinates (axes without a channel keep the OFFSET's).
std::vector<Eigen::Vector3d> ForwardKinematics(const TReferenceMotion& motion, int frame);

// The height of the root's position values in frame 0, which the pose takes off every
// captured height (0 for a root without position channels).
double ReferenceBaseHeight(const TReferenceMotion& motion);

// Pins the calling thread to the first of its CPUs for the object's life (when `pin`), so
// that work the code splits over the usable CPUs runs on the calling thread alone; the
// former CPUs are given back at the end.
class TOneCpu {
 public:
  explicit TOneCpu(bool pin) : pinned_(pin) {
    if (!pinned_) return;
    EXPECT_EQ(sched_getaffinity(0, sizeof(saved_), &saved_), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    EXPECT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  }
  ~TOneCpu() {
    if (pinned_) sched_setaffinity(0, sizeof(saved_), &saved_);
  }
  TOneCpu(const TOneCpu&) = delete;
  TOneCpu& operator=(const TOneCpu&) = delete;

 private:
  bool pinned_;
  cpu_set_t saved_;
};

}  // namespace motionblend::test
