#pragma once

#include <memory>
#include <string>

#include "blending/BlendSettings.h"
#include "motion/Skeleton.h"

namespace motionblend {

// The roles of the linear blend: A is the motion with fewer frames (the second motion when
// both are equally long), B the other one. Returns 0 or 1, the slot of A.
int LinearBlendSlotA(const TSkeleton& first, const TSkeleton& second);

// "Compute LI" without its window: reloads A's file (output.TemplateFile must be that
// file) as the result's template and puts it in resultSkeleton with frame k the blend of
// frame k of A with frame k of B for every frame of A (fixed BlendWeight, or a ramp from 0
// to 1 in translation mode). The caller writes it (the window shows its elapsed time
// first). Throws TMessageError "Different number of joints in skeletons, load another
// please." when the motions differ in joint count, and "The blend produced no frames: ..."
// when A has none; nothing is changed then.
// rampFromB runs the ramp the other way, from 1 down to 0 (B to A): the command line's
// ramp always runs from the first motion to the second, and A may be the second. The
// window's "Compute LI" leaves it false.
void LinearBlend(const TSkeleton& first, const TSkeleton& second, const TBlendSettings& settings,
                 const TResultOutput& output, std::unique_ptr<TSkeleton>& resultSkeleton,
                 bool rampFromB = false);

}  // namespace motionblend
