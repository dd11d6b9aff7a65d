/*
 * Makes file names absolute for messages, falling back instead of throwing filesystem errors.
 */
#include "motion/Errors.h"

#include <filesystem>
#include <system_error>

namespace motionblend {

std::string AbsolutePath(const std::string& fileName) {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(fileName, error);
  // Normalising is purely textual: "/a/../b" becomes "/b" even if a is a symbolic link.
  return error ? fileName : path.lexically_normal().string();
}

}  // namespace motionblend
