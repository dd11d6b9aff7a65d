#pragma once

#include <functional>
#include <string>

#include "motion/Cancellation.h"
#include "motion/Skeleton.h"

namespace motionblend {

// How the result's body root (BodyRootOf) is placed in the floor plane.
enum class TRootMode {
  // The root's channels blended as the files store them, value by value.
  Stored,
  // Built step by step: each result frame moves from the one before by the blend of the two
  // motions' own steps between the same source times, measured in each motion's own heading
  // (BuildRootPath). Walks that start apart or head different ways still travel and turn.
  Path,
  // The second motion's root moved onto the first along the alignment curve of the pairs
  // (AlignmentCurve) before blending: the result follows the first motion's path.
  First,
};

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
  // Where the result's body root stands and heads in the floor plane. Defaults to Stored (the
  // root's channels blended as the files store them); the front ends start at Path.
  TRootMode Root = TRootMode::Stored;
  // Foot-skate cleanup of the result (LockFeet): feet planted in both sources stay planted.
  // Off by default.
  bool LockFeet = false;
  // Joint rotations of the two motions blended as rotations (spherical linear interpolation
  // of each joint's rotation, written back as the Euler solution nearest the frame before)
  // instead of channel by channel. Off by default.
  bool SlerpRotations = false;
};

// The settings both front ends start with, for blends a person can trust: rotations blended
// as rotations, the root as a path, feet planted per footstep (the rest as TBlendSettings{}).
inline TBlendSettings TrustedBlendSettings() {
  TBlendSettings settings;
  settings.SlerpRotations = true;
  settings.Root = TRootMode::Path;
  settings.LockFeet = true;
  return settings;
}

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
  // Called once the result's text is made, before the last cancellation poll and the
  // file's write; what it throws ends the blend with nothing written. May be empty.
  std::function<void()> BeforeWrite = nullptr;
};

}  // namespace motionblend
