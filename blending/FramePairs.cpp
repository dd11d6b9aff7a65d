#include "blending/FramePairs.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <utility>

#include "blending/FootLock.h"
#include "blending/ResultMotion.h"
#include "blending/RootPath.h"
#include "comparison/GridCells.h"
#include "comparison/MotionBlending.h"
#include "comparison/PointCloud.h"
#include "motion/WorkerCount.h"
#include "motion/BodyRoot.h"
#include "motion/Rotation.h"

namespace motionblend {

namespace {

constexpr double SmoothingSeconds = 0.25;

int RecordedFrames(const TSkeleton& motion) {
  return motion.Animation ? static_cast<int>(motion.Animation->Frames.size()) : 0;
}

// Whether the grid computes the pair's cell: its clouds exist and hold recorded rows only.
bool HasClouds(const TFramePair& pair, int firstFrames, int secondFrames) {
  return ComputedCells(secondFrames, firstFrames).Contains(pair.SecondFrame, pair.FirstFrame);
}

// The alignment of the clouds of one pair, as the distance grid finds it.
TRootAlignment PairAlignment(TBlending& engine, const TSkeleton& first, const TSkeleton& second,
                             const TFramePair& pair) {
  engine.Clouds[0] = BuildPointCloud(first, pair.FirstFrame);
  engine.Clouds[1] = BuildPointCloud(second, pair.SecondFrame);
  TAlignmentState state;
  engine.AlignClouds(state);
  return {state.AlignTheta, state.AlignX0, state.AlignZ0};
}

// Gives every pair without clouds the alignment of the nearest pair with them.
void FillFromNearest(std::vector<TRootAlignment>& curve, const std::vector<bool>& known) {
  const long long count = static_cast<long long>(curve.size());
  std::vector<long long> nearest(curve.size(), -1);
  long long last = -1;
  for (long long k = 0; k < count; ++k) {
    if (known[k]) last = k;
    nearest[k] = last;
  }
  long long next = -1;
  for (long long k = count - 1; k >= 0; --k) {
    if (known[k]) next = k;
    if (known[k]) continue;
    const long long before = nearest[k];
    long long source = before;
    if (next >= 0 && (before < 0 || next - k < k - before)) source = next;
    curve[k] = source >= 0 ? curve[source] : TRootAlignment{};
  }
}

void Unwrap(std::vector<TRootAlignment>& curve) {
  for (size_t k = 1; k < curve.size(); ++k) {
    const double previous = curve[k - 1].Theta;
    curve[k].Theta += 360.0 * std::round((previous - curve[k].Theta) / 360.0);
  }
}

// A centred moving average of half-width h over each of the three curves, by prefix sums.
void Smooth(std::vector<TRootAlignment>& curve, long long h) {
  const long long count = static_cast<long long>(curve.size());
  if (h <= 0 || count < 2) return;
  std::vector<TRootAlignment> sums(curve.size() + 1);
  for (long long k = 0; k < count; ++k) {
    sums[k + 1] = {sums[k].Theta + curve[k].Theta, sums[k].X0 + curve[k].X0,
                   sums[k].Z0 + curve[k].Z0};
  }
  for (long long k = 0; k < count; ++k) {
    const long long from = std::max(0LL, k - h);
    const long long to = std::min(count - 1, k + h);
    const double n = static_cast<double>(to - from + 1);
    curve[k] = {(sums[to + 1].Theta - sums[from].Theta) / n, (sums[to + 1].X0 - sums[from].X0) / n,
                (sums[to + 1].Z0 - sums[from].Z0) / n};
  }
}

}  // namespace

std::vector<TRootAlignment> AlignmentCurve(const TSkeleton& first, const TSkeleton& second,
                                           const std::vector<TFramePair>& pairs, double frameTime) {
  std::vector<TRootAlignment> curve(pairs.size());
  std::vector<bool> known(pairs.size(), false);
  const int firstFrames = RecordedFrames(first);
  const int secondFrames = RecordedFrames(second);
  // The clouds leave out the nodes that stand still, as the distance grid's do.
  const std::vector<bool> fixed = FixedJoints(first, second);
  const std::unique_ptr<TSkeleton> cloudFirst = CloudMotion(first, fixed);
  const std::unique_ptr<TSkeleton> cloudSecond = CloudMotion(second, fixed);
  const TSkeleton& firstClouds = cloudFirst ? *cloudFirst : first;
  const TSkeleton& secondClouds = cloudSecond ? *cloudSecond : second;
  TBlending engine;
  for (size_t k = 0; k < pairs.size(); ++k) {
    if (!HasClouds(pairs[k], firstFrames, secondFrames)) continue;
    curve[k] = PairAlignment(engine, firstClouds, secondClouds, pairs[k]);
    known[k] = true;
  }
  FillFromNearest(curve, known);
  Unwrap(curve);
  const double perPair = frameTime > 0 && std::isfinite(frameTime) ? frameTime : 1.0 / 120;
  const double halfWidth = std::round(SmoothingSeconds / 2 / perPair);
  Smooth(curve, static_cast<long long>(std::clamp(halfWidth, 0.0, 1e6)));
  return curve;
}

std::array<double, 3> AlignRoot(TFrame& frame, const TBodyRoot& body,
                                const TRootAlignment& alignment,
                                const std::array<double, 3>& reference) {
  std::array<double, 3> angles = reference;
  const size_t rotation = body.Rotation.Value;
  if (!body.Rotation.Joint || frame.Values.size() < rotation + 3) return angles;
  const double t = alignment.Theta / DegreesPerRadian;
  const double c = std::cos(t);
  const double s = std::sin(t);
  const size_t position = static_cast<size_t>(std::max(0LL, body.PositionValue));
  if (body.PositionValue >= 0 && frame.Values.size() >= position + 3) {
    const double x = frame.Values[position];
    const double z = frame.Values[position + 2];
    frame.Values[position] = c * x + s * z + alignment.X0;
    frame.Values[position + 2] = -s * x + c * z + alignment.Z0;
  }
  // The root turns about its own position (the pose rotates the whole body about the root
  // translation), so turning the translation and the orientation by the same angle moves
  // every joint rigidly.
  double* values = frame.Values.data() + rotation;
  const Eigen::Matrix3d turned =
      AxisRotation(1, t) * EulerRotation({values[0], values[1], values[2]}, body.Rotation.Order);
  angles = NearestEulerAngles(turned, body.Rotation.Order, reference);
  std::copy(angles.begin(), angles.end(), values);
  return angles;
}

namespace {

// The joint's rotation R(o[0], v0) R(o[1], v1) R(o[2], v2) as a quaternion, composed from the
// three axis turns directly (cheaper than through the matrix).
Eigen::Quaterniond SlotRotation(const TFrame& frame, const TRotationSlot& slot) {
  const double* v = frame.Values.data() + slot.Value;
  const auto turn = [](double degrees, int axis) {
    return Eigen::Quaterniond(
        Eigen::AngleAxisd(degrees / DegreesPerRadian, Eigen::Vector3d::Unit(axis)));
  };
  return turn(v[0], slot.Order[0]) * turn(v[1], slot.Order[1]) * turn(v[2], slot.Order[2]);
}

// One joint of one frame blend as rotations, before its Euler solution is chosen: the
// trigonometry, which needs no other frame and so can run for every frame at once.
struct TSlerpedJoint {
  enum TKind : uint8_t {
    // The slot's values are missing from a frame: the joint is left as blended.
    Skip,
    // Angles are written as they stand: the source's at a weight of 0 or 1, or between two
    // equal rotations.
    Copy,
    // Angles are the blended rotation's as its matrix gives them (EulerBaseAngles).
    Base,
    // The blended rotation is at gimbal lock: its angles need the reference (made again then).
    Locked,
  };
  TKind Kind = Skip;
  std::array<double, 3> Angles{};
};

// The blended rotation of one joint.
Eigen::Quaterniond SlerpedRotation(const TFrame& a, const TFrame& b, double w,
                                   const TRotationSlot& slot) {
  // Eigen's slerp takes the shorter of the two ways between the rotations.
  return SlotRotation(a, slot).slerp(w, SlotRotation(b, slot));
}

TSlerpedJoint SlerpJoint(const TFrame& a, const TFrame& b, double w, const TRotationSlot& slot,
                         size_t blendedSize) {
  TSlerpedJoint joint;
  const size_t end = slot.Value + 3;
  if (a.Values.size() < end || b.Values.size() < end || blendedSize < end) return joint;
  const bool same = std::equal(a.Values.begin() + static_cast<long>(slot.Value),
                               a.Values.begin() + static_cast<long>(end),
                               b.Values.begin() + static_cast<long>(slot.Value));
  if (w == 0 || w == 1 || same) {
    const TFrame& source = w == 1 ? b : a;
    joint.Kind = TSlerpedJoint::Copy;
    std::copy_n(source.Values.begin() + static_cast<long>(slot.Value), 3, joint.Angles.begin());
    return joint;
  }
  const TEulerBase base =
      EulerBaseAngles(SlerpedRotation(a, b, w, slot).toRotationMatrix(), slot.Order);
  joint.Kind = base.Locked ? TSlerpedJoint::Locked : TSlerpedJoint::Base;
  joint.Angles = base.Angles;
  return joint;
}

// Writes the joint of the blend of a and b into `blended` as the Euler solution nearest the
// reference frame's angles (the frame before; null: the blended frame's own).
void WriteJoint(const TSlerpedJoint& joint, const TFrame& a, const TFrame& b, double w,
                const TRotationSlot& slot, const TFrame* reference, TFrame& blended) {
  if (joint.Kind == TSlerpedJoint::Skip) return;
  double* out = blended.Values.data() + slot.Value;
  if (joint.Kind == TSlerpedJoint::Copy) {
    std::copy(joint.Angles.begin(), joint.Angles.end(), out);
    return;
  }
  const TFrame& near =
      reference && reference->Values.size() >= slot.Value + 3 ? *reference : blended;
  const double* r = near.Values.data() + slot.Value;
  const std::array<double, 3> angles =
      joint.Kind == TSlerpedJoint::Locked
          ? NearestEulerAngles(SlerpedRotation(a, b, w, slot).toRotationMatrix(), slot.Order,
                               {r[0], r[1], r[2]})
          : NearestEulerAngles(TEulerBase{joint.Angles, false}, {r[0], r[1], r[2]});
  std::copy(angles.begin(), angles.end(), out);
}

// Runs work(from, to) over [0, count) in pieces of `piece`, on the CPUs the process may use.
void ForEachPiece(size_t count, size_t piece, const std::function<void(size_t, size_t)>& work) {
  const size_t pieces = (count + piece - 1) / piece;
  const int workers = WorkerCount(static_cast<int>(std::min<size_t>(pieces, 1 << 20)));
  if (workers <= 1) {
    work(0, count);
    return;
  }
  std::atomic<size_t> next{0};
  const auto run = [&] {
    for (size_t p = next++; p < pieces; p = next++) work(p * piece, std::min(count, (p + 1) * piece));
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < workers; ++t) threads.emplace_back(run);
  run();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

std::vector<TFrame> BlendFramePairs(std::vector<TFramePair>& pairs, const TSkeleton& first,
                                    const TSkeleton& second, const TBlendSettings& settings,
                                    double frameTime) {
  if (settings.Root == TRootMode::First && !pairs.empty()) {
    const std::vector<TRootAlignment> curve = AlignmentCurve(first, second, pairs, frameTime);
    // The body root carries the travel; a stand-in above it stays where it is.
    const TBodyRoot body = BodyRootOf(first, &second);
    const size_t positions = body.Rotation.Value;
    std::array<double, 3> reference{};
    const std::vector<uint8_t> secondRotations = second.RotationChannels();
    const std::vector<TRotationSlot> secondSlots =
        settings.SlerpRotations ? RotationSlots(second) : std::vector<TRotationSlot>{};
    for (size_t k = 0; k < pairs.size(); ++k) {
      TFramePair& pair = pairs[k];
      // The second motion's turned root is written as the Euler solution nearest the first
      // motion's root angles in the same pair, which it is blended with channel by channel:
      // two orientations that are alike then have alike angles, even near gimbal lock where
      // the two solutions lie half a turn apart in two channels. The first motion's angles
      // change smoothly along the pairs, so the chosen solution does too. A pair whose first
      // frame holds no root angles keeps the solution nearest the frame before.
      const std::vector<double>& firstValues = pair.FirstMotion.Values;
      if (body.Rotation.Joint && firstValues.size() >= positions + 3) {
        std::copy_n(firstValues.begin() + static_cast<long>(positions), 3, reference.begin());
      }
      const TSampleSource& source = pair.SecondSource;
      if (source.Low && source.High) {
        TFrame low = *source.Low;
        TFrame high = *source.High;
        AlignRoot(low, body, curve[k], reference);
        reference = AlignRoot(high, body, curve[k], reference);
        pair.SecondMotion =
            BlendMotionFrames(low, high, source.Fraction, secondRotations, secondSlots);
      } else {
        reference = AlignRoot(pair.SecondMotion, body, curve[k], reference);
      }
    }
  }
  const std::vector<uint8_t> rotations = first.RotationChannels();
  const std::vector<TRotationSlot> slots =
      settings.SlerpRotations ? RotationSlots(first) : std::vector<TRotationSlot>{};
  const auto operands = [&pairs](size_t k) {
    const TFramePair& pair = pairs[k];
    return pair.SecondMotionFirst ? std::pair(&pair.SecondMotion, &pair.FirstMotion)
                                  : std::pair(&pair.FirstMotion, &pair.SecondMotion);
  };
  std::vector<TFrame> frames;
  frames.reserve(pairs.size());
  for (size_t k = 0; k < pairs.size(); ++k) {
    const auto [a, b] = operands(k);
    frames.push_back(BlendFrames(*a, *b, pairs[k].Weight, rotations));
  }
  // The trigonometry of every frame's rotations at once (it allocates nothing); then, frame by
  // frame in order, each rotation's Euler solution nearest the frame before.
  std::vector<TSlerpedJoint> joints(settings.SlerpRotations ? pairs.size() * slots.size() : 0);
  if (settings.SlerpRotations) {
    ForEachPiece(pairs.size(), 64, [&](size_t from, size_t to) {
      for (size_t k = from; k < to; ++k) {
        const auto [a, b] = operands(k);
        for (size_t s = 0; s < slots.size(); ++s) {
          joints[k * slots.size() + s] =
              SlerpJoint(*a, *b, pairs[k].Weight, slots[s], frames[k].Values.size());
        }
      }
    });
  }
  for (size_t k = 0; k < frames.size() && settings.SlerpRotations; ++k) {
    const auto [a, b] = operands(k);
    const TFrame* before = k > 0 ? &frames[k - 1] : nullptr;
    for (size_t s = 0; s < slots.size(); ++s) {
      WriteJoint(joints[k * slots.size() + s], *a, *b, pairs[k].Weight, slots[s], before,
                 frames[k]);
    }
  }
  if (settings.Root == TRootMode::Path) BuildRootPath(frames, pairs, first, second);
  return frames;
}

void FinishResultMotion(TSkeleton& result, std::vector<TFramePair>& pairs, const TSkeleton& first,
                        const TSkeleton& second, const TBlendSettings& settings) {
  if (!result.Animation) result.Animation = std::make_unique<TAnimation>("resulting motion");
  result.Animation->Frames = BlendFramePairs(pairs, first, second, settings, result.FrameTime);
  result.Animation->SourceFrames = SourceFrames(pairs);
  if (settings.LockFeet) LockFeet(result, first, second);
}

TFrame BlendMotionFrames(const TFrame& a, const TFrame& b, double w,
                         const std::vector<uint8_t>& rotationChannels,
                         const std::vector<TRotationSlot>& slots) {
  TFrame blended = BlendFrames(a, b, w, rotationChannels);
  if (!slots.empty()) SlerpFrame(a, b, w, slots, nullptr, blended);
  return blended;
}

void SlerpFrame(const TFrame& a, const TFrame& b, double w, const std::vector<TRotationSlot>& slots,
                const TFrame* reference, TFrame& blended) {
  for (const TRotationSlot& slot : slots) {
    WriteJoint(SlerpJoint(a, b, w, slot, blended.Values.size()), a, b, w, slot, reference,
               blended);
  }
}

std::vector<std::array<int, 2>> SourceFrames(const std::vector<TFramePair>& pairs) {
  std::vector<std::array<int, 2>> sources;
  sources.reserve(pairs.size());
  for (const TFramePair& pair : pairs) sources.push_back({pair.FirstFrame, pair.SecondFrame});
  return sources;
}

}  // namespace motionblend
