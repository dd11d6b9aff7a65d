#pragma once

#include <functional>
#include <memory>
#include <string>

#include "blending/BlendSettings.h"
#include "motion/OutputNames.h"
#include "motion/Skeleton.h"
#include "motion/UiServices.h"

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

// The inputs of one "Compute LI", taken from the window's state or the command line.
struct TLinearBlendInputs {
  // The two motions (slot 0 and slot 1); both must be non-null.
  const TSkeleton* First = nullptr;
  const TSkeleton* Second = nullptr;
  // The files they were loaded from: A's file is read again as the result's template.
  std::string FirstFileName;
  std::string SecondFileName;
  // The result file.
  std::string ResultFile = LinearResultName;
  // Passed to the template's loader (the viewer shows "Joints = <count>").
  TSkeleton::TJointCountHandler OnTemplateLoaded;
  // Called after the elapsed-time message, right before the result is written (the command
  // line makes its output folder there). May be empty.
  std::function<void()> BeforeWrite;
  // LinearBlend's rampFromB.
  bool RampFromB = false;
};

// What one "Compute LI" did.
struct TLinearBlendSummary {
  // The slot of A, the motion whose hierarchy and frame time the result has.
  int SlotA = 0;
  // The time the blend took, in days, by ui's clock.
  double ElapsedDays = 0;
};

// "Compute LI" without its window: chooses A and B (LinearBlendSlotA), blends them
// (LinearBlend), shows "Elapsed time : <time> and the name of the blended motion is
// LI_Result" through ui and writes the result to ResultFile. Throws as LinearBlend does
// (nothing is written then), and TMessageError when the file cannot be written.
TLinearBlendSummary ComputeLinearBlend(const TLinearBlendInputs& inputs,
                                       const TBlendSettings& settings, TUiServices& ui,
                                       std::unique_ptr<TSkeleton>& resultSkeleton);

}  // namespace motionblend
