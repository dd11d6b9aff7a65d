#pragma once

#include <memory>
#include <string>
#include <vector>

#include "blending/BlendSettings.h"
#include "blending/FramePairs.h"
#include "comparison/MotionBlending.h"
#include "motion/Skeleton.h"

namespace motionblend {

// The largest "frames count": F = count + 1 samples must fit the 16-bit FrameCount.
inline constexpr int MaxFramesCount = MaxFrameCount - 1;

// A control point of the B-spline path: X a row (second-motion frame), Y a column
// (first-motion frame); Z is always -1 and never read.
class TBod {
 public:
  TBod(float x, float y, float z) : X(x), Y(y), Z(z) {}
  float X, Y, Z;
};

// The Cox-de Boor basis function N(index, degree) at t over knots.
double BSplineBasis(int degree, int index, double t, const std::vector<double>& knots);

// Where the motion is read at the fractional frame position p: frame floor(p) and the next
// frame with the weight p - floor(p), or a single frame (High null) when p lies on or beyond
// the last frame or before the first. Low is null for a motion without frames.
TSampleSource SampleSource(const TSkeleton& motion, double p);

// The motion read at the fractional frame position p: CreateBlend of frame floor(p) and
// the next frame with weight p - floor(p) (the last frame itself when p lies on it), angles
// the short way round (rotationChannels: TSkeleton::RotationChannels() of the motion), and
// with slots (RotationSlots, given when rotations blend as rotations) slerped joint by joint:
// BlendMotionFrames.
TFrame SampleFrame(const TSkeleton& motion, double p, const std::vector<uint8_t>& rotationChannels,
                   const std::vector<TRotationSlot>& slots);
// The same with the motion's own rotation channels, angle by angle.
TFrame SampleFrame(const TSkeleton& motion, double p);

// The frame nearest the fractional position p (halves to even), within the motion.
int NearestFrame(const TSkeleton& motion, double p);

// The B-spline path type: control points from the path, F = StrToInt(framesCountText) + 1
// samples of the uniform cubic B-spline, each blended as CreateBlend(second, first,
// BlendWeight), BlendWeight 0.5 fixed or a ramp from 0 in translation mode. Each result
// frame's source frames are the two sampled positions rounded to the nearest frame. Writes the
// result through StartResultMotion / SaveResultMotion. Throws TMessageError for a frames
// count that is not an integer or lies outside 0 ... 65534.
void BSplineTimewarp(TBlending& blending, const TSkeleton& first, const TSkeleton& second,
                     const std::string& framesCountText, TBlendSettings& settings,
                     const TResultOutput& output, std::unique_ptr<TSkeleton>& resultSkeleton);

}  // namespace motionblend
