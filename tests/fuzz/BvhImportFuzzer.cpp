// libFuzzer target for the import of other exporters' BVH files. Any input must either be
// imported or refused with a TMessageError; anything else (another exception, a crash, a
// sanitizer report) is a bug. An imported text must load with the strict reader and save
// back to the very same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "motion/BvhImport.h"
#include "motion/Errors.h"
#include "motion/Skeleton.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using motionblend::TMessageError;
  using motionblend::TSkeleton;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte, when there is one, picks the options: both up axes, three scales.
  motionblend::TImportOptions options;
  if (size > 0) {
    options.ZUp = (data[0] & 1) != 0;
    options.Scale = (data[0] & 6) == 2 ? 100 : (data[0] & 6) == 4 ? 0.01 : 1;
  }
  std::string imported;
  try {
    imported = motionblend::ImportBvhText(text, options);
  } catch (const TMessageError&) {
    return 0;
  }
  // Not caught: the import's output must always load and be written back unchanged.
  const auto skeleton = TSkeleton::CreateFromText(imported, "fuzz");
  if (skeleton->SaveToText() != imported) __builtin_trap();
  return 0;
}
