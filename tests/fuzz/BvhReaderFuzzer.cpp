// libFuzzer target for the BVH reader. Any input must either load or be refused with a
// TMessageError; anything else (another exception, a crash, a sanitizer report) is a bug.
// A loaded motion must also save, load again and save to the very same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "motion/Errors.h"
#include "motion/Skeleton.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using motionblend::TMessageError;
  using motionblend::TSkeleton;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<TSkeleton> skeleton;
  try {
    skeleton = TSkeleton::CreateFromText(text, "fuzz");
  } catch (const TMessageError&) {
    return 0;
  }
  // Not caught: the writer's output must always load again.
  const std::string saved = skeleton->SaveToText();
  const auto reloaded = TSkeleton::CreateFromText(saved, "fuzz");
  if (reloaded->SaveToText() != saved) __builtin_trap();
  return 0;
}
