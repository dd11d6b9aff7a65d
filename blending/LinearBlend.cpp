#include "blending/LinearBlend.h"

#include <algorithm>
#include <utility>

#include "blending/ResultMotion.h"
#include "motion/Errors.h"

namespace motionblend {

namespace {

size_t FramesHeld(const TSkeleton& motion) {
  return motion.Animation ? motion.Animation->Frames.size() : 0;
}

}  // namespace

int LinearBlendSlotA(const TSkeleton& first, const TSkeleton& second) {
  return first.FrameCount < second.FrameCount ? 0 : 1;
}

void LinearBlend(const TSkeleton& first, const TSkeleton& second, const TBlendSettings& settings,
                 const TResultOutput& output, std::unique_ptr<TSkeleton>& resultSkeleton) {
  CheckSameJointCount(first, second);
  CheckSameChannels(first, second);
  const bool firstIsA = LinearBlendSlotA(first, second) == 0;
  const TSkeleton& a = firstIsA ? first : second;
  const TSkeleton& b = firstIsA ? second : first;
  // n is A's frame count; the frames actually held bound it, so nothing is read beyond them.
  const size_t n = std::min({static_cast<size_t>(a.FrameCount), FramesHeld(a), FramesHeld(b)});

  // Built aside and swapped in at the end: a failure leaves the previous result in place.
  std::unique_ptr<TSkeleton> result;
  StartResultMotion(result, output, static_cast<int>(n));
  std::vector<TFrame>& frames = result->Animation->Frames;
  const double step = n > 1 ? 1.0 / static_cast<double>(n - 1) : 0.0;
  double w = settings.TranslationMode ? 0.0 : settings.BlendWeight;
  for (size_t k = 0; k < n; ++k) {
    const TFrame& frameA = a.Animation->Frames[k];
    const TFrame& frameB = b.Animation->Frames[k];
    frames[k] = BlendFrames(frameA, frameB, w);
    if (settings.TranslationMode) w += step;
  }
  result->FrameCount = static_cast<uint16_t>(n);
  resultSkeleton = std::move(result);
}

}  // namespace motionblend
