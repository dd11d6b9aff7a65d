#pragma once

#include <string>

#include "motion/Cancellation.h"
#include "motion/Skeleton.h"

namespace motionblend {

// The weight and path-type settings of the main window (its module variables), passed to
// the blends explicitly. The blends read them and, where the window's blends do, change
// BlendWeight in place.
struct TBlendSettings {
  // Weight of the second operand of TFrame::CreateBlend: the second motion's share in the
  // discrete blend. Set by the percentage buttons ("10%" gives 0.9).
  double BlendWeight = 0.5;
  // false: percentage weights; true: the "translation 1 --> 2" ramp.
  bool TranslationMode = false;
  // The two ramp variants: "1 --> 2 (rev)" and the hidden "1 --> 2 nepouzivam".
  bool TranslationReversed = false;
  bool TranslationDirect = false;
  // Path type of the registration-curve blend: false discrete, true B-spline.
  bool PathIsBSpline = false;
  // The aligned blend: before the frames are blended, the second motion's root is moved
  // along the alignment curve of the pairs (AlignmentCurve), so both motions stand and head
  // alike. Off by default.
  bool AlignedBlend = false;
  // Foot-skate cleanup of the result (LockFeet): feet planted in both sources stay planted.
  // Off by default.
  bool LockFeet = false;
  // Joint rotations of the two motions blended as rotations (spherical linear interpolation
  // of each joint's rotation, written back as the Euler solution nearest the frame before)
  // instead of channel by channel. Off by default.
  bool SlerpRotations = false;
};

// Where a blend's result comes from and goes: the file reloaded as the result's template
// and the file the result is written to.
struct TResultOutput {
  // The template: the first motion's file (registration curve) or the shorter motion's
  // file (linear blend). Read again from disk when the result is started.
  std::string TemplateFile;
  // The result file, for instance "RC_Result.bvh" in the output folder.
  std::string ResultFile;
  // Passed to the template's loader; the viewer shows "Joints = <count>" from it.
  TSkeleton::TJointCountHandler OnTemplateLoaded;
  // The command's cancellation request, polled once the template is read and just before
  // the result is written (TCancelledError; nothing is written). May be null.
  const TCancellation* Cancel = nullptr;
};

}  // namespace motionblend
