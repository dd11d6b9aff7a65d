// libFuzzer target for the BVH reader. Any input must either load or be refused with a
// TMessageError; anything else (another exception, a crash, a sanitizer report) is a bug.
// A loaded motion must also save, load again and save to the very same text, and its
// frames must pose whatever channel lines its joints have.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "motion/Errors.h"
#include "motion/Pose.h"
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
  // Not caught either: every loaded frame holds the values its channel lines promise.
  motionblend::RecordFramePositions(*skeleton, false);
  if (!skeleton->Animation->Frames.empty()) {
    skeleton->DrawInterpolatedPose(0.5f, Eigen::Matrix4d::Identity());
  }
  return 0;
}
