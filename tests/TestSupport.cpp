/*
 * Gives the tests a readable elapsed time, throwaway folders, whole-file byte access and a
 * tolerance check.
 */
#include "TestSupport.h"

#include <atomic>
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

}  // namespace motionblend::test
