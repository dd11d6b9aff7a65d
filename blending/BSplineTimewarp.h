#pragma once

#include <memory>
#include <string>
#include <vector>

#include "blending/BlendSettings.h"
#include "comparison/MotionBlending.h"
#include "motion/Skeleton.h"

namespace motionblend {

// A control point of the B-spline path: X a row (second-motion frame), Y a column
// (first-motion frame); Z is always -1 and never read.
class TBod {
 public:
  TBod(float x, float y, float z) : X(x), Y(y), Z(z) {}
  float X, Y, Z;
};

// The Cox-de Boor basis function N(index, degree) at t over knots.
double BSplineBasis(int degree, int index, double t, const std::vector<double>& knots);

// The motion read at the fractional frame position p: CreateBlend of frame floor(p) and
// the next frame with weight p - floor(p) (the last frame itself when p lies on it).
TFrame SampleFrame(const TSkeleton& motion, double p);

// The B-spline path type: control points from the path, F = StrToInt(framesCountText) + 1
// samples of the uniform cubic B-spline, each blended as CreateBlend(second, first,
// BlendWeight), BlendWeight 0.5 fixed or a ramp from 0 in translation mode. Writes the
// result through StartResultMotion / SaveResultMotion. Throws TMessageError for a frames
// count that is not an integer or lies outside 0 ... 65534.
void BSplineTimewarp(TBlending& blending, const TSkeleton& first, const TSkeleton& second,
                     const std::string& framesCountText, TBlendSettings& settings,
                     const TResultOutput& output, std::unique_ptr<TSkeleton>& resultSkeleton);

}  // namespace motionblend
