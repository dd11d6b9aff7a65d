#include "blending/BSplineTimewarp.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "blending/FramePairs.h"
#include "blending/ResultMotion.h"
#include "motion/Errors.h"
#include "motion/Numbers.h"

namespace motionblend {

namespace {

constexpr int Degree = 3;

// The control points of the path: the start twice, then the cell before each step, then
// the end twice, so that the curve begins exactly at the start cell.
std::vector<TBod> ControlPoints(const TBlending& blending) {
  const std::string path = blending.EndCell ? blending.EndCell->Path : std::string();
  long long r = blending.StartRow;
  long long c = blending.StartCol;
  std::vector<TBod> points;
  points.reserve(path.size() + 4);
  auto append = [&] { points.emplace_back(static_cast<float>(r), static_cast<float>(c), -1.0f); };
  append();
  append();
  for (size_t k = 1; k < path.size(); ++k) {
    append();
    const TPathStep step = PathStep(path[k]);
    r += step.Rows;
    c += step.Cols;
  }
  append();
  append();
  return points;
}

// The curve at parameter t: the sums over j = 0 ... len of N(j, 3)(t) times the control
// point, accumulated in the order of j. Only j = floor(t) - 3 ... floor(t) can have a
// non-zero basis value (the support of N(j, 3) is [j, j + 4)); every other term of the full
// sum is a signed zero, and adding a signed zero to a sum that starts at +0 never changes
// it, so this gives the full sum bit for bit.
void CurvePoint(const std::vector<TBod>& points, const std::vector<double>& knots, double t,
                double& x, double& y) {
  const long long len = static_cast<long long>(points.size()) - 1;
  const long long span = static_cast<long long>(std::floor(t));
  const long long from = std::max(0LL, span - Degree);
  const long long to = std::min(len, span);
  x = 0;
  y = 0;
  for (long long j = from; j <= to; ++j) {
    const double basis = BSplineBasis(Degree, static_cast<int>(j), t, knots);
    x += basis * points[static_cast<size_t>(j)].X;
    y += basis * points[static_cast<size_t>(j)].Y;
  }
}

// The "frames count" text as F = count + 1 samples; refuses what FrameCount cannot hold.
int SampleCount(const std::string& framesCountText) {
  const int32_t count = StrToInt(framesCountText);
  if (count < 0 || count > MaxFramesCount) {
    throw TMessageError("Frames count must lie between 0 and " + std::to_string(MaxFramesCount));
  }
  return count + 1;
}

// Where SampleFrame reads position p: p within the motion's frames, its first or last
// frame outside them.
double SampleTime(const TSkeleton& motion, double p) {
  const double frames =
      motion.Animation ? static_cast<double>(motion.Animation->Frames.size()) : 0.0;
  if (frames == 0 || !(p >= 0)) return 0;
  return std::min(p, frames - 1);
}

}  // namespace

double BSplineBasis(int degree, int index, double t, const std::vector<double>& knots) {
  const long long last = static_cast<long long>(knots.size()) - 1;
  if (degree < 0 || index < 0 || index + degree + 1 > last) return 0;
  const size_t i = static_cast<size_t>(index);
  if (degree == 0) {
    return (index < last && knots[i] <= t && t < knots[i + 1]) ? 1.0 : 0.0;
  }
  const size_t p = static_cast<size_t>(degree);
  const double leftSpan = knots[i + p] - knots[i];
  const double rightSpan = knots[i + p + 1] - knots[i + 1];
  const double a = leftSpan == 0 ? 0 : (t - knots[i]) / leftSpan;
  const double b = rightSpan == 0 ? 0 : (knots[i + p + 1] - t) / rightSpan;
  return a * BSplineBasis(degree - 1, index, t, knots) +
         b * BSplineBasis(degree - 1, index + 1, t, knots);
}

TFrame SampleFrame(const TSkeleton& motion, double p) {
  return SampleFrame(motion, p, motion.RotationChannels(), {});
}

int NearestFrame(const TSkeleton& motion, double p) {
  const long long frames =
      motion.Animation ? static_cast<long long>(motion.Animation->Frames.size()) : 0;
  if (frames == 0 || !(p >= 0)) return 0;
  if (p >= static_cast<double>(frames - 1)) return static_cast<int>(frames - 1);
  return static_cast<int>(RoundHalfEven(p));
}

TSampleSource SampleSource(const TSkeleton& motion, double p) {
  if (!motion.Animation || motion.Animation->Frames.empty()) return {};
  const std::vector<TFrame>& frames = motion.Animation->Frames;
  const long long last = static_cast<long long>(frames.size()) - 1;
  // Positions outside the motion read its first or last frame.
  if (!(p >= 0)) return {&frames.front(), nullptr, 0};
  const double whole = std::floor(p);
  if (whole >= static_cast<double>(last)) return {&frames.back(), nullptr, 0};
  const auto k = static_cast<size_t>(whole);
  return {&frames[k], &frames[k + 1], p - whole};
}

TFrame SampleFrame(const TSkeleton& motion, double p, const std::vector<uint8_t>& rotationChannels,
                   const std::vector<TRotationSlot>& slots) {
  const TSampleSource source = SampleSource(motion, p);
  if (!source.Low) return TFrame{};
  if (!source.High) return *source.Low;
  return BlendMotionFrames(*source.Low, *source.High, source.Fraction, rotationChannels, slots);
}

void BSplineTimewarp(TBlending& blending, const TSkeleton& first, const TSkeleton& second,
                     const std::string& framesCountText, TBlendSettings& settings,
                     const TResultOutput& output, std::unique_ptr<TSkeleton>& resultSkeleton) {
  if (!blending.EndCell) return;
  const std::vector<TBod> points = ControlPoints(blending);
  const long long len = static_cast<long long>(points.size()) - 1;
  std::vector<double> knots(static_cast<size_t>(len + 5));
  for (size_t i = 0; i < knots.size(); ++i) knots[i] = static_cast<double>(i);

  const int sampleCount = SampleCount(framesCountText);
  StartResultMotion(resultSkeleton, output, sampleCount);

  double step = 0;
  if (settings.TranslationMode) {
    settings.BlendWeight = 0;
    // One sample makes the step a division by zero: infinite, as the masked
    // floating-point arithmetic of the system gives.
    step = sampleCount == 1 ? std::numeric_limits<double>::infinity()
                            : 1.0 / static_cast<double>(sampleCount - 1);
  } else {
    settings.BlendWeight = 0.5;
  }

  const std::vector<uint8_t> firstRotations = first.RotationChannels();
  const std::vector<uint8_t> secondRotations = second.RotationChannels();
  const std::vector<TRotationSlot> firstSlots =
      settings.SlerpRotations ? RotationSlots(first) : std::vector<TRotationSlot>{};
  const std::vector<TRotationSlot> secondSlots =
      settings.SlerpRotations ? RotationSlots(second) : std::vector<TRotationSlot>{};
  std::vector<TFramePair> pairs(static_cast<size_t>(sampleCount));
  const double first3 = knots[3];
  const double range = knots[static_cast<size_t>(len + 1)] - first3;
  for (int sample = 0; sample < sampleCount; ++sample) {
    const double t = first3 + static_cast<double>(sample) / (sampleCount + 1) * range;
    double x = 0;
    double y = 0;
    CurvePoint(points, knots, t, x, y);
    TFramePair& pair = pairs[static_cast<size_t>(sample)];
    pair.SecondMotion = SampleFrame(second, x, secondRotations, secondSlots);
    pair.SecondSource = SampleSource(second, x);
    pair.FirstMotion = SampleFrame(first, y, firstRotations, firstSlots);
    pair.Weight = settings.BlendWeight;
    pair.SecondMotionFirst = true;
    pair.FirstFrame = NearestFrame(first, y);
    pair.SecondFrame = NearestFrame(second, x);
    pair.FirstTime = SampleTime(first, y);
    pair.SecondTime = SampleTime(second, x);
    settings.BlendWeight += step;
  }
  FinishResultMotion(*resultSkeleton, pairs, first, second, settings);
  SaveResultMotion(*resultSkeleton, output);
}

}  // namespace motionblend
