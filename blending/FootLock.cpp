#include "blending/FootLock.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "motion/MotionQuality.h"
#include "motion/Rotation.h"

namespace motionblend {

namespace {

// Where each node's values lie in a frame and how it turns.
struct TNodeLayout {
  std::vector<int> Parent;    // -1 for the root
  std::vector<int> Rotation;  // index of the first rotation value; -1 without rotations
  std::vector<TOrder> Order;
};

// The layout of the evaluated nodes: parents from the hierarchy, rotation values from the
// motion's rotation slots.
TNodeLayout LayoutOf(const TSkeleton& motion, const TMotionPositions& positions) {
  const size_t count = positions.Nodes.size();
  TNodeLayout layout{std::vector<int>(count, -1), std::vector<int>(count, -1),
                     std::vector<TOrder>(count)};
  std::unordered_map<const TJoint*, int> index;
  for (size_t n = 0; n < count; ++n) index[positions.Nodes[n]] = static_cast<int>(n);
  for (size_t n = 0; n < count; ++n) {
    const auto parent = index.find(positions.Nodes[n]->Parent);
    if (parent != index.end()) layout.Parent[n] = parent->second;
  }
  for (const TRotationSlot& slot : RotationSlots(motion)) {
    const auto node = index.find(slot.Joint);
    if (node == index.end()) continue;
    layout.Rotation[node->second] = static_cast<int>(slot.Value);
    layout.Order[node->second] = slot.Order;
  }
  return layout;
}

// The leg of a foot: the ankle (the foot's parent), the knee and the hip above it.
struct TLeg {
  int Foot = -1, Ankle = -1, Knee = -1, Hip = -1;
};

bool FindLeg(const TNodeLayout& layout, int foot, TLeg& leg) {
  leg.Foot = foot;
  leg.Ankle = layout.Parent[foot];
  leg.Knee = leg.Ankle >= 0 ? layout.Parent[leg.Ankle] : -1;
  leg.Hip = leg.Knee >= 0 ? layout.Parent[leg.Knee] : -1;
  // The hip turns the thigh, so it must have a parent that stays and angles of its own.
  return leg.Hip >= 0 && layout.Parent[leg.Hip] >= 0 && layout.Rotation[leg.Hip] >= 0 &&
         layout.Rotation[leg.Knee] >= 0 && layout.Rotation[leg.Ankle] >= 0;
}

std::array<double, 3> AnglesOf(const TFrame& frame, int index) {
  return {frame.Values[index], frame.Values[index + 1], frame.Values[index + 2]};
}

Eigen::Matrix3d LocalRotation(const TNodeLayout& layout, const TFrame& frame, int node) {
  if (layout.Rotation[node] < 0) return Eigen::Matrix3d::Identity();
  return EulerRotation(AnglesOf(frame, layout.Rotation[node]), layout.Order[node]);
}

// The world rotation of a node: the product of the local rotations from the root down.
Eigen::Matrix3d WorldRotation(const TNodeLayout& layout, const TFrame& frame, int node) {
  if (node < 0) return Eigen::Matrix3d::Identity();
  return WorldRotation(layout, frame, layout.Parent[node]) * LocalRotation(layout, frame, node);
}

// A frame is planted when it ends a contact step.
std::vector<bool> PlantedFrames(const std::vector<bool>& contactSteps, size_t frames) {
  std::vector<bool> planted(frames, false);
  for (size_t s = 0; s < contactSteps.size() && s + 1 < frames; ++s) {
    if (contactSteps[s]) planted[s] = planted[s + 1] = true;
  }
  return planted;
}

// The planted runs of one foot in the result, from the planted frames of both sources.
// A run also ends where the uncorrected foot jumps (breaks[k]: between frames k and k + 1).
std::vector<TPlantedRun> PlantedRuns(int foot, const std::vector<bool>& first,
                                     const std::vector<bool>& second,
                                     const std::vector<std::array<int, 2>>& sources,
                                     const std::vector<bool>& breaks, int minFrames) {
  auto plantedIn = [](const std::vector<bool>& planted, int frame) {
    return frame >= 0 && static_cast<size_t>(frame) < planted.size() && planted[frame];
  };
  std::vector<TPlantedRun> runs;
  const int count = static_cast<int>(sources.size());
  for (int k = 0; k < count;) {
    if (!(plantedIn(first, sources[k][0]) && plantedIn(second, sources[k][1]))) {
      ++k;
      continue;
    }
    int end = k;
    while (end + 1 < count && !breaks[end] && plantedIn(first, sources[end + 1][0]) &&
           plantedIn(second, sources[end + 1][1])) {
      ++end;
    }
    if (end - k + 1 >= minFrames) runs.push_back({foot, k, end, Eigen::Vector3d::Zero()});
    k = end + 1;
  }
  return runs;
}

// Joins two runs of a foot when the blend keeps the foot on the ground all the way from the
// one to the other (every step between them a contact step of the result, none a jump):
// the sources lift it at different moments there, and holding it at two targets would make
// it slide from the one to the other while it stands.
void BridgeGroundedGaps(std::vector<TPlantedRun>& runs, const std::vector<bool>& contactSteps,
                        const std::vector<bool>& breaks) {
  std::vector<TPlantedRun> joined;
  const int steps = static_cast<int>(contactSteps.size());
  auto grounded = [&](int s) { return s >= 0 && s < steps && contactSteps[s] && !breaks[s]; };
  for (TPlantedRun run : runs) {
    // While the blend keeps the foot on the ground next to a run, the foot stays planted.
    while (grounded(run.FirstFrame - 1)) --run.FirstFrame;
    while (grounded(run.LastFrame)) ++run.LastFrame;
    if (!joined.empty()) {
      TPlantedRun& last = joined.back();
      if (run.FirstFrame <= last.LastFrame) {
        last.LastFrame = std::max(last.LastFrame, run.LastFrame);
        continue;
      }
    }
    joined.push_back(run);
  }
  runs = std::move(joined);
}

double SmoothStep(double t) { return t * t * (3 - 2 * t); }

// A unit vector along the knee's side of the line from hip along u: the current knee's
// offset from that line, or, for a straight leg, the hip's forward axis made square to u.
Eigen::Vector3d KneeSide(const Eigen::Vector3d& hip, const Eigen::Vector3d& knee,
                         const Eigen::Vector3d& u, const Eigen::Matrix3d& hipWorld) {
  const Eigen::Vector3d thigh = knee - hip;
  Eigen::Vector3d side = thigh - thigh.dot(u) * u;
  if (side.norm() > 1e-9 * thigh.norm()) return side.normalized();
  for (int axis : {2, 0, 1}) {
    side = hipWorld.col(axis) - hipWorld.col(axis).dot(u) * u;
    if (side.norm() > 1e-6) return side.normalized();
  }
  return Eigen::Vector3d::UnitZ();
}

// Moves one leg of one frame so that the foot goes to footTarget; positions are the frame's
// evaluated node positions before any change.
void SolveLeg(const TNodeLayout& layout, const TLeg& leg,
              const std::vector<Eigen::Vector3d>& positions, const Eigen::Vector3d& footTarget,
              const Eigen::Vector3d& bendAxis, TFrame& frame) {
  const Eigen::Vector3d hip = positions[leg.Hip], knee = positions[leg.Knee],
                        ankle = positions[leg.Ankle], foot = positions[leg.Foot];
  const double thigh = (knee - hip).norm(), shin = (ankle - knee).norm();
  if (!(thigh > 0) || !(shin > 0)) return;
  // The foot keeps its world orientation, so the ankle moves as the foot does.
  const Eigen::Vector3d wanted = ankle + (footTarget - foot);
  const Eigen::Vector3d reach = wanted - hip;
  const double original = (ankle - hip).norm();
  // Out of reach the ankle stops short of a straight knee (or where the knee already was).
  const double longest = std::min(thigh + shin, std::max(original, 0.999 * (thigh + shin)));
  const double shortest = std::abs(thigh - shin) * 1.001;
  const double d = std::clamp(reach.norm(), shortest, longest);
  if (!(d > 0)) return;
  const Eigen::Vector3d u = reach.norm() > 0 ? Eigen::Vector3d(reach / reach.norm())
                                             : Eigen::Vector3d((ankle - hip).normalized());

  const Eigen::Matrix3d parentWorld = WorldRotation(layout, frame, layout.Parent[leg.Hip]);
  const Eigen::Matrix3d hipWorld = parentWorld * LocalRotation(layout, frame, leg.Hip);
  const Eigen::Matrix3d kneeWorld = hipWorld * LocalRotation(layout, frame, leg.Knee);
  const Eigen::Matrix3d ankleWorld = kneeWorld * LocalRotation(layout, frame, leg.Ankle);

  const double along = (thigh * thigh - shin * shin + d * d) / (2 * d);
  const double out = std::sqrt(std::max(0.0, thigh * thigh - along * along));
  // The knee goes where the leg's own bend axis puts it (K - H) x (A - K) points along the
  // axis, so the knee lies along u x axis); a leg without one keeps the current side.
  Eigen::Vector3d side = u.cross(hipWorld * bendAxis);
  side = side.norm() > 1e-6 ? Eigen::Vector3d(side.normalized()) : KneeSide(hip, knee, u, hipWorld);
  const Eigen::Vector3d newKnee = hip + along * u + out * side;
  const Eigen::Vector3d newAnkle = hip + d * u;

  const Eigen::Matrix3d turnThigh =
      Eigen::Quaterniond::FromTwoVectors(knee - hip, newKnee - hip).toRotationMatrix();
  const Eigen::Matrix3d turnShin =
      Eigen::Quaterniond::FromTwoVectors(turnThigh * (ankle - knee), newAnkle - newKnee)
          .toRotationMatrix();
  const Eigen::Matrix3d newHipWorld = turnThigh * hipWorld;
  const Eigen::Matrix3d newKneeWorld = turnShin * turnThigh * kneeWorld;

  const std::array<std::pair<int, Eigen::Matrix3d>, 3> locals = {{
      {leg.Hip, parentWorld.transpose() * newHipWorld},
      {leg.Knee, newHipWorld.transpose() * newKneeWorld},
      {leg.Ankle, newKneeWorld.transpose() * ankleWorld},
  }};
  for (const auto& [node, local] : locals) {
    const int index = layout.Rotation[node];
    const std::array<double, 3> angles =
        NearestEulerAngles(local, layout.Order[node], AnglesOf(frame, index));
    std::copy(angles.begin(), angles.end(), frame.Values.begin() + index);
  }
}

// How far the cleanup moves one foot in every frame (none where it leaves the frame alone):
// in a run, from the uncorrected foot to the run's target; between two runs closer than two
// fades, from the one's last offset to the other's first (eased); otherwise easing out to
// nothing over fadeFrames after a run and in from nothing before one. The offsets change
// smoothly wherever the uncorrected foot does, so the correction adds no jump.
std::vector<std::optional<Eigen::Vector3d>> FootOffsets(const std::vector<TPlantedRun>& runs,
                                                        const TMotionPositions& positions, int foot,
                                                        int fadeFrames) {
  const int count = static_cast<int>(positions.Positions.size());
  std::vector<std::optional<Eigen::Vector3d>> offsets(positions.Positions.size());
  auto offsetAt = [&](const TPlantedRun& run, int k) -> Eigen::Vector3d {
    return run.Target - positions.Positions[k][foot];
  };
  for (size_t r = 0; r < runs.size(); ++r) {
    const TPlantedRun& run = runs[r];
    for (int k = run.FirstFrame; k <= run.LastFrame; ++k) offsets[k] = offsetAt(run, k);
    const Eigen::Vector3d last = offsetAt(run, run.LastFrame);
    const int nextFirst = r + 1 < runs.size() ? runs[r + 1].FirstFrame : count;
    const int gap = nextFirst - run.LastFrame - 1;
    if (r + 1 < runs.size() && gap <= 2 * fadeFrames) {
      const Eigen::Vector3d next = offsetAt(runs[r + 1], nextFirst);
      for (int k = run.LastFrame + 1; k < nextFirst; ++k) {
        const double t = SmoothStep(static_cast<double>(k - run.LastFrame) / (gap + 1));
        offsets[k] = (1 - t) * last + t * next;
      }
      continue;
    }
    for (int k = run.LastFrame + 1; k <= std::min(count - 1, run.LastFrame + fadeFrames); ++k) {
      offsets[k] =
          (1 - SmoothStep(static_cast<double>(k - run.LastFrame) / (fadeFrames + 1))) * last;
    }
    if (r + 1 < runs.size()) {
      const Eigen::Vector3d next = offsetAt(runs[r + 1], nextFirst);
      for (int k = nextFirst - fadeFrames; k < nextFirst; ++k) {
        offsets[k] = (1 - SmoothStep(static_cast<double>(nextFirst - k) / (fadeFrames + 1))) * next;
      }
    }
  }
  if (!runs.empty()) {
    const TPlantedRun& first = runs.front();
    const Eigen::Vector3d start = offsetAt(first, first.FirstFrame);
    for (int k = std::max(0, first.FirstFrame - fadeFrames); k < first.FirstFrame; ++k) {
      offsets[k] =
          (1 - SmoothStep(static_cast<double>(first.FirstFrame - k) / (fadeFrames + 1))) * start;
    }
  }
  return offsets;
}

// The axis the knee bends about, in the hip's own coordinates: the mean over the frames of
// the bend normal (K - H) x (A - K), each weighted by how far the knee is bent. A knee is
// close to a hinge, so the axis stays put in the thigh's frame and keeps the knee from
// flipping sides where the leg is nearly straight. Zero when the leg never bends.
Eigen::Vector3d BendAxis(const TNodeLayout& layout, const TLeg& leg,
                         const TMotionPositions& positions, const std::vector<TFrame>& frames) {
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (size_t k = 0; k < frames.size() && k < positions.Positions.size(); ++k) {
    const auto& p = positions.Positions[k];
    const Eigen::Vector3d normal = (p[leg.Knee] - p[leg.Hip]).cross(p[leg.Ankle] - p[leg.Knee]);
    sum += WorldRotation(layout, frames[k], leg.Hip).transpose() * normal;
  }
  return sum.norm() > 0 ? Eigen::Vector3d(sum.normalized()) : Eigen::Vector3d::Zero();
}

int FramesFor(double seconds, double frameTime) {
  if (!(frameTime > 0) || !std::isfinite(frameTime)) return 0;
  return static_cast<int>(std::clamp(std::round(seconds / frameTime), 0.0, 1e6));
}

}  // namespace

TFootLockReport LockFeet(TSkeleton& result, const TSkeleton& first, const TSkeleton& second) {
  TFootLockReport report;
  if (!result.Animation || !first.Animation || !second.Animation) return report;
  const auto& sources = result.Animation->SourceFrames;
  std::vector<TFrame>& frames = result.Animation->Frames;
  report.ChangedFrames.assign(frames.size(), false);
  if (sources.size() != frames.size() || frames.empty()) return report;

  // The sources are posed on copies: a window may be drawing them.
  const auto firstCopy = CopyMotion(first);
  const auto secondCopy = CopyMotion(second);
  const TMotionPositions firstPositions = EvaluateMotionPositions(*firstCopy);
  const TMotionPositions secondPositions = EvaluateMotionPositions(*secondCopy);
  const TMotionPositions resultPositions = EvaluateMotionPositions(result);
  const size_t nodes = resultPositions.Nodes.size();
  if (firstPositions.Nodes.size() != nodes || secondPositions.Nodes.size() != nodes) return report;

  const TNodeLayout layout = LayoutOf(result, resultPositions);
  const size_t valueCount = result.ValueCount();
  const double firstHeight = FigureHeight(firstPositions);
  const double secondHeight = FigureHeight(secondPositions);
  const double resultHeight = FigureHeight(resultPositions);
  const int minFrames = std::max(MinPlantFrames, FramesFor(MinPlantSeconds, result.FrameTime));
  const int fadeFrames = FramesFor(FootFadeSeconds, result.FrameTime);

  for (const int foot : FindFootContacts(firstPositions, firstHeight).Feet) {
    TLeg leg;
    if (!FindLeg(layout, foot, leg)) continue;
    const std::vector<bool> firstPlanted = PlantedFrames(
        ContactSteps(firstPositions, foot, firstHeight), firstPositions.Positions.size());
    const std::vector<bool> secondPlanted = PlantedFrames(
        ContactSteps(secondPositions, foot, secondHeight), secondPositions.Positions.size());
    // A foot cannot be held across a pop of the blend itself (a step faster than
    // FastStepSpeed, where the whole body jumps): the run ends there.
    std::vector<bool> breaks(frames.size(), false);
    const double popDistance = FastStepSpeed * resultHeight * result.FrameTime;
    for (size_t k = 0; k + 1 < frames.size(); ++k) {
      breaks[k] =
          !((resultPositions.Positions[k + 1][foot] - resultPositions.Positions[k][foot]).norm() <=
            popDistance);
    }
    std::vector<TPlantedRun> runs =
        PlantedRuns(foot, firstPlanted, secondPlanted, sources, breaks, minFrames);
    BridgeGroundedGaps(runs, ContactSteps(resultPositions, foot, resultHeight), breaks);
    if (runs.empty()) continue;
    const double ground = GroundHeight(resultPositions, foot);

    for (TPlantedRun& run : runs) {
      Eigen::Vector3d sum = Eigen::Vector3d::Zero();
      for (int k = run.FirstFrame; k <= run.LastFrame; ++k)
        sum += resultPositions.Positions[k][foot];
      run.Target = sum / static_cast<double>(run.LastFrame - run.FirstFrame + 1);
      run.Target.y() = ground;
    }
    const Eigen::Vector3d bendAxis = BendAxis(layout, leg, resultPositions, frames);
    const std::vector<std::optional<Eigen::Vector3d>> offsets =
        FootOffsets(runs, resultPositions, foot, fadeFrames);
    for (size_t k = 0; k < frames.size(); ++k) {
      if (!offsets[k] || frames[k].Values.size() < valueCount) continue;
      const Eigen::Vector3d target = resultPositions.Positions[k][foot] + *offsets[k];
      SolveLeg(layout, leg, resultPositions.Positions[k], target, bendAxis, frames[k]);
      report.ChangedFrames[k] = true;
    }
    report.Runs.insert(report.Runs.end(), runs.begin(), runs.end());
  }
  return report;
}

}  // namespace motionblend
