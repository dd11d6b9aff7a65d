#include "blending/BSplineTimewarp.h"

#include <cmath>
#include <limits>
#include <string>

#include "blending/ResultMotion.h"
#include "motion/Errors.h"
#include "motion/Numbers.h"

namespace motionblend {

namespace {

constexpr int Degree = 3;
// The largest "frames count": F = count + 1 samples must fit the 16-bit FrameCount.
constexpr int MaxFramesCount = 65534;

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
    const char letter = path[k];
    if (letter == 'd' || letter == 's') ++c;
    if (letter == 'r' || letter == 's') ++r;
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
    throw TMessageError("Frames count must lie between 0 and 65534");
  }
  return count + 1;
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
  if (!motion.Animation || motion.Animation->Frames.empty()) return TFrame{};
  const std::vector<TFrame>& frames = motion.Animation->Frames;
  const long long last = static_cast<long long>(frames.size()) - 1;
  // Positions outside the motion read its first or last frame.
  if (!(p >= 0)) return frames.front();
  const double whole = std::floor(p);
  if (whole >= static_cast<double>(last)) return frames.back();
  const long long k = static_cast<long long>(whole);
  return BlendFrames(frames[static_cast<size_t>(k)], frames[static_cast<size_t>(k + 1)], p - whole);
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

  std::vector<TFrame>& result = resultSkeleton->Animation->Frames;
  const double first3 = knots[3];
  const double range = knots[static_cast<size_t>(len + 1)] - first3;
  for (int sample = 0; sample < sampleCount; ++sample) {
    const double t = first3 + static_cast<double>(sample) / (sampleCount + 1) * range;
    double x = 0;
    double y = 0;
    CurvePoint(points, knots, t, x, y);
    const TFrame secondFrame = SampleFrame(second, x);
    const TFrame firstFrame = SampleFrame(first, y);
    result[static_cast<size_t>(sample)] =
        BlendFrames(secondFrame, firstFrame, settings.BlendWeight);
    settings.BlendWeight += step;
  }
  SaveResultMotion(*resultSkeleton, output.ResultFile);
}

}  // namespace motionblend
