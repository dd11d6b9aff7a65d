#pragma once

#include <memory>

#include "blending/BlendSettings.h"
#include "comparison/MotionBlending.h"
#include "motion/Skeleton.h"
#include "motion/UiServices.h"

namespace motionblend {

// The discrete path type: turns the letters of blending.EndCell->Path (starting at
// StartRow, StartCol) into frame pairs in three passes (merging runs of "r" into "n",
// making in-between frames for runs of "d" into "m", then pairing), blends each pair with
// TFrame::CreateBlend(first motion's frame, second motion's frame, BlendWeight) and the
// ramps of the translation mode, and writes the result through StartResultMotion /
// SaveResultMotion. Diagnostics ("Je tam este r", ...) go to ui.ShowMessage. The path
// letters stay rewritten afterwards; settings.BlendWeight is changed by the ramps.
void DiscreteTimewarp(TBlending& blending, const TSkeleton& first, const TSkeleton& second,
                      TBlendSettings& settings, TUiServices& ui, const TResultOutput& output,
                      std::unique_ptr<TSkeleton>& resultSkeleton);

// The hidden "Interpolate motions (RC)" command: pass 1 only, shows "Hotovo2", then pairs
// with the fixed weight 0.5 (a "d" repeats the second motion's frame). Does nothing when no
// path has been computed.
void InterpolateMotionsRC(TBlending& blending, const TSkeleton& first, const TSkeleton& second,
                          TUiServices& ui, const TResultOutput& output,
                          std::unique_ptr<TSkeleton>& resultSkeleton);

}  // namespace motionblend
