#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace motionblend::test
