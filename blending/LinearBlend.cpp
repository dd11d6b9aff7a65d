#include "blending/LinearBlend.h"

#include <algorithm>
#include <utility>

#include "blending/FramePairs.h"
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
                 const TResultOutput& output, std::unique_ptr<TSkeleton>& resultSkeleton,
                 bool rampFromB) {
  CheckSameJointCount(first, second);
  CheckSameHierarchy(first, second);
  CheckSameChannels(first, second);
  const bool firstIsA = LinearBlendSlotA(first, second) == 0;
  const TSkeleton& a = firstIsA ? first : second;
  const TSkeleton& b = firstIsA ? second : first;
  // n is A's frame count; the frames actually held bound it, so nothing is read beyond them.
  const size_t n = std::min({static_cast<size_t>(a.FrameCount), FramesHeld(a), FramesHeld(b)});
  if (n == 0) {
    const TSkeleton& empty = a.FrameCount == 0 || FramesHeld(a) == 0 ? a : b;
    FailNoFrames(std::string("the ") + (&empty == &first ? "first" : "second") +
                 " motion has 0 frames");
  }

  // Built aside and swapped in at the end: a failure leaves the previous result in place.
  std::unique_ptr<TSkeleton> result;
  StartResultMotion(result, output, 0);
  std::vector<TFramePair> pairs(n);
  // The ramp runs from 0 to 1 (A to B), or from 1 to 0 for rampFromB, by repeated addition.
  const double magnitude = n > 1 ? 1.0 / static_cast<double>(n - 1) : 0.0;
  const double step = rampFromB ? -magnitude : magnitude;
  double w = settings.TranslationMode ? (rampFromB ? 1.0 : 0.0) : settings.BlendWeight;
  for (size_t k = 0; k < n; ++k) {
    // The pair keeps the blend's operand order: A's frame first, whichever motion A is.
    TFramePair& pair = pairs[k];
    pair.FirstMotion = first.Animation->Frames[k];
    pair.SecondMotion = second.Animation->Frames[k];
    pair.Weight = w;
    pair.SecondMotionFirst = !firstIsA;
    pair.FirstFrame = pair.SecondFrame = static_cast<int>(k);
    pair.FirstTime = pair.SecondTime = static_cast<double>(k);
    if (settings.TranslationMode) w += step;
  }
  FinishResultMotion(*result, pairs, first, second, settings);
  result->FrameCount = static_cast<uint16_t>(n);
  resultSkeleton = std::move(result);
}

TLinearBlendSummary ComputeLinearBlend(const TLinearBlendInputs& inputs,
                                       const TBlendSettings& settings, TUiServices& ui,
                                       std::unique_ptr<TSkeleton>& resultSkeleton) {
  TLinearBlendSummary summary;
  const double t0 = ui.Now();
  summary.SlotA = LinearBlendSlotA(*inputs.First, *inputs.Second);
  TResultOutput output;
  output.TemplateFile = summary.SlotA == 0 ? inputs.FirstFileName : inputs.SecondFileName;
  output.ResultFile = inputs.ResultFile;
  output.OnTemplateLoaded = inputs.OnTemplateLoaded;
  LinearBlend(*inputs.First, *inputs.Second, settings, output, resultSkeleton, inputs.RampFromB);
  summary.ElapsedDays = ui.Now() - t0;
  ui.ShowMessage("Elapsed time : " + ui.FormatTime(summary.ElapsedDays) +
                 " and the name of the blended motion is LI_Result");
  if (inputs.BeforeWrite) inputs.BeforeWrite();
  resultSkeleton->SaveToFile(output.ResultFile);
  return summary;
}

}  // namespace motionblend
