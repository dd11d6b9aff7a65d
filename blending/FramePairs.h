#pragma once

#include <array>
#include <vector>

#include "blending/BlendSettings.h"
#include "motion/BodyRoot.h"
#include "motion/Rotation.h"
#include "motion/Skeleton.h"

namespace motionblend {

// A second-motion frame read between two frames: Low and High blended with weight Fraction
// (High null: Low itself). The frames belong to the motion and outlive the blend.
struct TSampleSource {
  const TFrame* Low = nullptr;
  const TFrame* High = nullptr;
  double Fraction = 0;
};

// One frame of a blend before it is blended: the first motion's frame and the second
// motion's frame that make it (either may be a sample between frames, a merged or an
// in-between frame), the weight and the order of the frame blend, and the frames of the
// two motions it was made from. The warps collect these; BlendFramePairs makes the result.
struct TFramePair {
  TFrame FirstMotion;
  TFrame SecondMotion;
  // The weight TFrame::CreateBlend gives its second operand.
  double Weight = 0.5;
  // The operand order: false blends CreateBlend(FirstMotion, SecondMotion, Weight), true
  // blends CreateBlend(SecondMotion, FirstMotion, Weight) (the B-spline path; the linear
  // blend when its shorter motion is the second).
  bool SecondMotionFirst = false;
  // The frame of each motion this result frame was made from (0-based).
  int FirstFrame = 0;
  int SecondFrame = 0;
  // Where in each motion the pair's frames lie, in frames (0-based, fractional): a merged
  // frame's mean time, an in-between frame's time, a B-spline sample's position. The root
  // path steps between these times, so that the root moves as smoothly as the legs.
  double FirstTime = 0;
  double SecondTime = 0;
  // For a second-motion frame sampled between two of its frames (the B-spline path): where
  // it was read. The aligned blend aligns both frames and samples again, so that the sample
  // of a turned motion is the turned sample (Euler angles do not interpolate rigidly).
  TSampleSource SecondSource;
};

// The floor-plane alignment (theta degrees about the vertical axis, then x0 and z0) that
// moves the second motion onto the first.
struct TRootAlignment {
  double Theta = 0;
  double X0 = 0;
  double Z0 = 0;
};

// The alignment curve along the pairs: for each pair, the alignment of the point clouds of
// its two source frames (the second motion's cloud moved onto the first's, as the distance
// grid aligns them). Pairs where either cloud does not exist (near a motion's ends, outside
// the grid's computed rows and columns) take the nearest pair's that has both (the earlier
// one on a tie), and all zeros when no pair has. Theta is unwrapped along the pairs (each
// value moved by whole turns to lie within half a turn of the one before), then the three
// curves are smoothed with a centred moving average over about a quarter of a second
// (frameTime seconds per pair; the window is cut at the ends of the curve). The motions'
// FramePositions must be recorded.
std::vector<TRootAlignment> AlignmentCurve(const TSkeleton& first, const TSkeleton& second,
                                           const std::vector<TFramePair>& pairs, double frameTime);

// Moves the body root of `frame` (`body`, BodyRootOf the motions) by the alignment: its
// position channels' x and z turned by Theta about the vertical axis and shifted by (X0, Z0)
// (the height stays), its orientation turned by Theta about the vertical axis and written
// back in its own rotation order as the Euler solution nearest to `reference` (the angles
// written for the frame before). Returns its new angles in channel order. A body root without
// position channels only turns.
std::array<double, 3> AlignRoot(TFrame& frame, const TBodyRoot& body,
                                const TRootAlignment& alignment,
                                const std::array<double, 3>& reference);

// The result frames: each pair blended with TFrame::CreateBlend, rotation angles the short
// way round (with settings.SlerpRotations, each joint's rotation by SlerpFrame). With
// settings.Root First, the second motion's body root is first moved along AlignmentCurve in
// every pair; with Path, the blended frames' body root is then placed by BuildRootPath. Pairs whose frames hold different numbers of values are refused with the
// message of different joint counts.
std::vector<TFrame> BlendFramePairs(std::vector<TFramePair>& pairs, const TSkeleton& first,
                                    const TSkeleton& second, const TBlendSettings& settings,
                                    double frameTime);

// Fills the result's animation from the pairs: its frames from BlendFramePairs (the
// alignment curve smoothed over the result's frame time) and its SourceFrames; with
// settings.LockFeet, then cleans up its foot skate (LockFeet) on the final root. Of the
// settings only Root, SlerpRotations and LockFeet are read.
void FinishResultMotion(TSkeleton& result, std::vector<TFramePair>& pairs, const TSkeleton& first,
                        const TSkeleton& second, const TBlendSettings& settings);

// Blends the rotations of `blended` (already the channel-by-channel blend of a and b with
// weight w, which its positions keep) as rotations: each joint's rotation is the spherical
// linear interpolation from a's to b's (the shorter way), written as the Euler solution
// nearest `reference` (the frame before; null: nearest the channel-by-channel angles).
void SlerpFrame(const TFrame& a, const TFrame& b, double w, const std::vector<TRotationSlot>& slots,
                const TFrame* reference, TFrame& blended);

// The blend of two frames of one motion (an in-between, merged or sampled frame): BlendFrames
// angle by angle, and with slots (RotationSlots of the motion, given when rotations blend as
// rotations) each joint's rotation by SlerpFrame.
TFrame BlendMotionFrames(const TFrame& a, const TFrame& b, double w,
                         const std::vector<uint8_t>& rotationChannels,
                         const std::vector<TRotationSlot>& slots);

// The source frames of the pairs, [first, second] per result frame.
std::vector<std::array<int, 2>> SourceFrames(const std::vector<TFramePair>& pairs);

}  // namespace motionblend
