#include "blending/FootLock.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>

#include "motion/MotionQuality.h"
#include "motion/Rotation.h"
#include "motion/WorkerCount.h"

namespace motionblend {

namespace {

// Frames per piece of work where the frames are solved on several threads.
constexpr size_t FramesPerPiece = 256;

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

// Per frame: the node's local ground, its lowest height within GroundWindowSeconds either side
// (the whole clip when the frame time is not positive). A clip whose floor is not level, or a
// blend that sinks for a while, keeps its footsteps: measured against one height for the
// whole clip, a stretch of sunken steps would leave every other step above contact height.
std::vector<double> LocalGround(const TMotionPositions& positions, int node) {
  const auto& frames = positions.Positions;
  const int count = static_cast<int>(frames.size());
  const int reach =
      positions.FrameTime > 0 && std::isfinite(positions.FrameTime)
          ? static_cast<int>(std::min(std::round(GroundWindowSeconds / positions.FrameTime), 1e6))
          : count;
  std::vector<double> ground(frames.size());
  // The minimum over a sliding window, from a queue of frames whose heights rise.
  std::deque<int> rising;
  int next = 0;
  for (int f = 0; f < count; ++f) {
    for (; next < count && next <= f + reach; ++next) {
      while (!rising.empty() && frames[rising.back()][node].y() >= frames[next][node].y()) {
        rising.pop_back();
      }
      rising.push_back(next);
    }
    while (rising.front() < f - reach) rising.pop_front();
    ground[f] = frames[rising.front()][node].y();
  }
  return ground;
}

// Per frame: whether the node is down, low and slow: within PlantHeightShare x height of
// its local ground (LocalGround), and moving (the mean of its floor moves into and out of the
// frame) no faster than SlowFootSpeed heights per second.
std::vector<bool> DownFrames(const TMotionPositions& positions, int node, double height) {
  const auto& frames = positions.Positions;
  const size_t count = frames.size();
  std::vector<bool> down(count, false);
  if (!(height > 0) || !(positions.FrameTime > 0)) return down;
  const std::vector<double> ground = LocalGround(positions, node);
  const double slow = SlowFootSpeed * height * positions.FrameTime;
  auto floorMove = [&](size_t s) {
    const Eigen::Vector3d move = frames[s + 1][node] - frames[s][node];
    return std::hypot(move.x(), move.z());
  };
  for (size_t f = 0; f < count; ++f) {
    double move = 0;
    int steps = 0;
    if (f > 0) move += floorMove(f - 1), ++steps;
    if (f + 1 < count) move += floorMove(f), ++steps;
    down[f] = frames[f][node].y() <= ground[f] + PlantHeightShare * height &&
              (steps == 0 || move / steps <= slow);
  }
  return down;
}

// Per frame: the footstep it belongs to (the index of its run of down frames), -1 where the
// foot is not down.
std::vector<int> FootstepOf(const std::vector<bool>& down) {
  std::vector<int> step(down.size(), -1);
  int next = 0;
  for (size_t f = 0; f < down.size(); ++f) {
    if (!down[f]) continue;
    step[f] = f > 0 && down[f - 1] ? step[f - 1] : next++;
  }
  return step;
}

// The plants of one foot in the result: runs of result frames in which the result's foot is
// down and, through the pairs, some source's foot is down too. A run ends where the result's
// foot is not down (so never spans a lift), where it jumps (breaks[k]: between frames k and
// k + 1), and where a source's foot comes down on another footstep than the one the run has
// met (one plant per footstep: the two sources taking turns would otherwise chain footstep
// after footstep into one run), and where the result's foot (track) has slid more than
// maxDrift over the floor from where the run began (a foot that slides that far is not
// standing in one place, whatever the sources say); runs shorter than minFrames are dropped.
std::vector<TPlantedRun> PlantedRuns(int foot, const std::vector<bool>& resultDown,
                                     const std::vector<int>& firstStep,
                                     const std::vector<int>& secondStep,
                                     const std::vector<std::array<int, 2>>& sources,
                                     const std::vector<bool>& breaks,
                                     const std::vector<Eigen::Vector3d>& track, double maxDrift,
                                     int minFrames) {
  auto stepIn = [](const std::vector<int>& steps, int frame) {
    return frame >= 0 && static_cast<size_t>(frame) < steps.size() ? steps[frame] : -1;
  };
  const int count = static_cast<int>(sources.size());
  auto steps = [&](int k) -> std::array<int, 2> {
    return {stepIn(firstStep, sources[k][0]), stepIn(secondStep, sources[k][1])};
  };
  auto planted = [&](int k) {
    const auto s = steps(k);
    return resultDown[k] && (s[0] >= 0 || s[1] >= 0);
  };
  // The footstep of each source the run has met so far (-1: none yet).
  std::array<int, 2> met{-1, -1};
  auto meet = [&](int k) {
    const auto s = steps(k);
    for (int m = 0; m < 2; ++m) {
      if (s[m] >= 0) met[m] = s[m];
    }
  };
  int first = 0;
  auto continues = [&](int k) {
    if (breaks[k] || !planted(k + 1)) return false;
    const Eigen::Vector3d drift = track[k + 1] - track[first];
    if (std::hypot(drift.x(), drift.z()) > maxDrift) return false;
    const auto next = steps(k + 1);
    for (int m = 0; m < 2; ++m) {
      if (next[m] >= 0 && met[m] >= 0 && next[m] != met[m]) return false;
    }
    return true;
  };
  std::vector<TPlantedRun> runs;
  for (int k = 0; k < count;) {
    if (!planted(k)) {
      ++k;
      continue;
    }
    int end = first = k;
    met = {-1, -1};
    meet(k);
    while (end + 1 < count && continues(end)) meet(++end);
    if (end - k + 1 >= minFrames) runs.push_back({foot, k, end, Eigen::Vector3d::Zero()});
    k = end + 1;
  }
  return runs;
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

// How far from the hip the leg of one frame may put the ankle: short of a straight knee
// (0.999 of the leg's length), or where the ankle already is when the knee is straighter.
double LongestReach(const TLeg& leg, const std::vector<Eigen::Vector3d>& positions) {
  const Eigen::Vector3d& hip = positions[leg.Hip];
  const Eigen::Vector3d& knee = positions[leg.Knee];
  const Eigen::Vector3d& ankle = positions[leg.Ankle];
  const double length = (knee - hip).norm() + (ankle - knee).norm();
  return std::min(length, std::max((ankle - hip).norm(), 0.999 * length));
}

// Where the ankle must go for the foot to stand at footTarget once the foot (the ankle and
// everything below it) is turned by footTurn in world axes about the foot node.
Eigen::Vector3d WantedAnkle(const TLeg& leg, const std::vector<Eigen::Vector3d>& positions,
                            const Eigen::Vector3d& footTarget, const Eigen::Matrix3d& footTurn) {
  return footTarget - footTurn * (positions[leg.Foot] - positions[leg.Ankle]);
}

// Moves one leg of one frame so that the foot goes to footTarget, the foot turned by footTurn
// (world axes); positions are the frame's evaluated node positions before any change.
void SolveLeg(const TNodeLayout& layout, const TLeg& leg,
              const std::vector<Eigen::Vector3d>& positions, const Eigen::Vector3d& footTarget,
              const Eigen::Matrix3d& footTurn, const Eigen::Vector3d& bendAxis, TFrame& frame) {
  const Eigen::Vector3d hip = positions[leg.Hip], knee = positions[leg.Knee],
                        ankle = positions[leg.Ankle];
  const double thigh = (knee - hip).norm(), shin = (ankle - knee).norm();
  if (!(thigh > 0) || !(shin > 0)) return;
  // The foot turns rigidly about the foot node, so the ankle goes where the turned foot puts it.
  const Eigen::Vector3d wanted = WantedAnkle(leg, positions, footTarget, footTurn);
  const Eigen::Vector3d reach = wanted - hip;
  const double longest = LongestReach(leg, positions);
  const double shortest = std::abs(thigh - shin) * 1.001;
  const double d = std::clamp(reach.norm(), shortest, longest);
  if (!(d > 0)) return;
  const Eigen::Vector3d u = reach.norm() > 0 ? Eigen::Vector3d(reach / reach.norm())
                                             : Eigen::Vector3d((ankle - hip).normalized());

  const Eigen::Matrix3d parentWorld = WorldRotation(layout, frame, layout.Parent[leg.Hip]);
  const Eigen::Matrix3d hipWorld = parentWorld * LocalRotation(layout, frame, leg.Hip);
  const Eigen::Matrix3d kneeWorld = hipWorld * LocalRotation(layout, frame, leg.Knee);
  const Eigen::Matrix3d ankleWorld = footTurn * kneeWorld * LocalRotation(layout, frame, leg.Ankle);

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

// A span of frames (inclusive) in which a correction holds its full value.
struct TSpan {
  int First = 0, Last = 0;
};

// How far a correction moves something in every frame (none where it leaves the frame
// alone), from spans in order in which it holds fullAt(k): between two spans closer than two
// fades it eases from the one's last value to the other's first; otherwise it eases out to
// nothing over fadeFrames after a span and in from nothing before one. The values change
// smoothly wherever fullAt does, so the correction adds no jump. The feet and the root are
// eased alike.
std::vector<std::optional<Eigen::Vector3d>> EasedOffsets(
    const std::vector<TSpan>& spans, const std::function<Eigen::Vector3d(int)>& fullAt, int count,
    int fadeFrames) {
  std::vector<std::optional<Eigen::Vector3d>> offsets(static_cast<size_t>(std::max(count, 0)));
  for (size_t r = 0; r < spans.size(); ++r) {
    const TSpan& span = spans[r];
    for (int k = span.First; k <= span.Last; ++k) offsets[k] = fullAt(k);
    const Eigen::Vector3d last = fullAt(span.Last);
    const int nextFirst = r + 1 < spans.size() ? spans[r + 1].First : count;
    const int gap = nextFirst - span.Last - 1;
    if (r + 1 < spans.size() && gap <= 2 * fadeFrames) {
      const Eigen::Vector3d next = fullAt(nextFirst);
      for (int k = span.Last + 1; k < nextFirst; ++k) {
        const double t = SmoothStep(static_cast<double>(k - span.Last) / (gap + 1));
        offsets[k] = (1 - t) * last + t * next;
      }
      continue;
    }
    for (int k = span.Last + 1; k <= std::min(count - 1, span.Last + fadeFrames); ++k) {
      offsets[k] = (1 - SmoothStep(static_cast<double>(k - span.Last) / (fadeFrames + 1))) * last;
    }
    if (r + 1 < spans.size()) {
      const Eigen::Vector3d next = fullAt(nextFirst);
      for (int k = nextFirst - fadeFrames; k < nextFirst; ++k) {
        offsets[k] = (1 - SmoothStep(static_cast<double>(nextFirst - k) / (fadeFrames + 1))) * next;
      }
    }
  }
  if (!spans.empty()) {
    const TSpan& first = spans.front();
    const Eigen::Vector3d start = fullAt(first.First);
    for (int k = std::max(0, first.First - fadeFrames); k < first.First; ++k) {
      offsets[k] =
          (1 - SmoothStep(static_cast<double>(first.First - k) / (fadeFrames + 1))) * start;
    }
  }
  return offsets;
}

// How far the cleanup moves one foot in every frame (none where it leaves the frame alone).
// Over the floor: in a plant from the uncorrected foot to the plant's target, eased in and out
// around it (EasedOffsets). Upwards: only inside a plant, easing from nothing at its ends to the
// target's height over up to fadeFrames; a correction that lowered the foot outside a plant
// would keep a lifting foot on the ground longer, and a foot on the ground that moves is what
// skating is.
std::vector<std::optional<Eigen::Vector3d>> FootOffsets(const std::vector<TPlantedRun>& runs,
                                                        const TMotionPositions& positions, int foot,
                                                        int fadeFrames) {
  std::vector<TSpan> spans;
  for (const TPlantedRun& run : runs) spans.push_back({run.FirstFrame, run.LastFrame});
  size_t r = 0;
  auto floorOffset = [&](int k) {
    // The spans are asked for in order of frame within each span; find k's from the last.
    while (runs[r].LastFrame < k) ++r;
    while (runs[r].FirstFrame > k) --r;
    Eigen::Vector3d offset = runs[r].Target - positions.Positions[k][foot];
    offset.y() = 0;
    return offset;
  };
  std::vector<std::optional<Eigen::Vector3d>> offsets =
      EasedOffsets(spans, floorOffset, static_cast<int>(positions.Positions.size()), fadeFrames);
  for (const TPlantedRun& run : runs) {
    for (int k = run.FirstFrame; k <= run.LastFrame; ++k) {
      const int fromEnd = std::min(k - run.FirstFrame, run.LastFrame - k) + 1;
      const double share = SmoothStep(std::min(1.0, fromEnd / (fadeFrames + 1.0)));
      offsets[k]->y() = share * (run.Target.y() - positions.Positions[k][foot].y());
    }
  }
  return offsets;
}

// The least move d of the hips that brings every ankle within its reach: |c_i - d| <= r_i for
// each leg i, c_i the wanted ankle less the hip and r_i its longest reach. The nearest point
// to zero of an intersection of balls, by Dykstra's alternating projections (exact for one
// ball; for two it converges to the nearest point where they meet, and where they do not it
// ends between them, the legs then falling short alike).
Eigen::Vector3d LeastRootMove(const std::vector<std::pair<Eigen::Vector3d, double>>& balls) {
  auto project = [](const Eigen::Vector3d& x, const Eigen::Vector3d& c, double r) {
    const Eigen::Vector3d away = x - c;
    const double distance = away.norm();
    return distance <= r ? x : Eigen::Vector3d(c + away * (r / distance));
  };
  Eigen::Vector3d x = Eigen::Vector3d::Zero();
  if (balls.size() == 1) return project(x, balls[0].first, balls[0].second);
  std::vector<Eigen::Vector3d> carried(balls.size(), Eigen::Vector3d::Zero());
  for (int round = 0; round < 100; ++round) {
    for (size_t i = 0; i < balls.size(); ++i) {
      const Eigen::Vector3d y = project(x + carried[i], balls[i].first, balls[i].second);
      carried[i] = x + carried[i] - y;
      x = y;
    }
  }
  return x;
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

// One foot the cleanup holds: its leg, its plants and its correction in every frame.
struct TFootPlan {
  TLeg Leg;
  Eigen::Vector3d BendAxis = Eigen::Vector3d::Zero();
  std::vector<std::optional<Eigen::Vector3d>> Offsets;
  // Per frame: how far the foot turns about the vertical (radians, in x), where it turns.
  std::vector<std::optional<Eigen::Vector3d>> Turns;

  // The turn of frame k as a rotation in world axes.
  Eigen::Matrix3d TurnAt(size_t k) const {
    return Turns[k] ? AxisRotation(1, Turns[k]->x()) : Eigen::Matrix3d::Identity();
  }
};

// The foot's heading over the floor in one frame: the angle about the vertical of the line
// from the ankle to the foot node (atan2 of its x and z); none where that line is within
// about 11 degrees of vertical, which gives no heading to hold.
std::optional<double> FootHeading(const TLeg& leg, const std::vector<Eigen::Vector3d>& p) {
  const Eigen::Vector3d line = p[leg.Foot] - p[leg.Ankle];
  const double floor = std::hypot(line.x(), line.z());
  if (!(floor > 0.2 * line.norm())) return std::nullopt;
  return std::atan2(line.x(), line.z());
}

// The angle a - b moved by whole turns into (-pi, pi].
double AngleBetween(double a, double b) {
  constexpr double turn = 2 * 3.14159265358979323846;
  double d = std::fmod(a - b, turn);
  if (d > turn / 2) d -= turn;
  if (d <= -turn / 2) d += turn;
  return d;
}

// How far the cleanup turns one foot about the vertical in every frame: in a plant from the
// uncorrected heading to the plant's (the mean of the foot's headings over it, where the result
// itself points the foot), eased in and out as the offsets are. A planted foot that twists on
// the spot slides its heel around its toe; held, the whole foot stands. A plant whose foot
// has no heading in some frame is not turned.
std::vector<std::optional<Eigen::Vector3d>> FootTurns(const std::vector<TPlantedRun>& runs,
                                                      const TLeg& leg,
                                                      const TMotionPositions& positions,
                                                      int fadeFrames) {
  std::vector<TSpan> spans;
  std::vector<double> headings;
  for (const TPlantedRun& run : runs) {
    // The mean of the headings as unit vectors, so that it never averages across a turn.
    double x = 0, z = 0;
    bool all = true;
    for (int k = run.FirstFrame; k <= run.LastFrame && all; ++k) {
      const std::optional<double> h = FootHeading(leg, positions.Positions[k]);
      all = h.has_value();
      if (all) x += std::sin(*h), z += std::cos(*h);
    }
    if (!all || !(std::hypot(x, z) > 0)) continue;
    spans.push_back({run.FirstFrame, run.LastFrame});
    headings.push_back(std::atan2(x, z));
  }
  size_t r = 0;
  auto turnAt = [&](int k) {
    while (spans[r].Last < k) ++r;
    while (spans[r].First > k) --r;
    const double h = *FootHeading(leg, positions.Positions[k]);
    return Eigen::Vector3d(AngleBetween(headings[r], h), 0, 0);
  };
  return EasedOffsets(spans, turnAt, static_cast<int>(positions.Positions.size()), fadeFrames);
}

// The node's position in every frame.
std::vector<Eigen::Vector3d> FootTrack(const TMotionPositions& positions, int node) {
  std::vector<Eigen::Vector3d> track;
  track.reserve(positions.Positions.size());
  for (const auto& frame : positions.Positions) track.push_back(frame[node]);
  return track;
}

// Widens the gap between two plants of a foot that follow each other closely (a source's next
// footstep, a frame without a source's foot down, a pop) to at least `transition` frames, by
// taking frames off the two plants' facing ends alike (never leaving a plant shorter than
// minFrames): the correction then passes from the one target to the other over that gap, not
// in a frame or two, where it would pop. Plants that a pop of the blend (breaks) separates are
// left as they are.
void SpreadTransitions(std::vector<TPlantedRun>& runs, const std::vector<bool>& breaks,
                       int transition, int minFrames) {
  for (size_t r = 0; r + 1 < runs.size(); ++r) {
    TPlantedRun& a = runs[r];
    TPlantedRun& b = runs[r + 1];
    // Across a pop of the blend the foot jumps anyway; the plants keep their frames.
    if (std::any_of(breaks.begin() + a.LastFrame, breaks.begin() + b.FirstFrame,
                    [](bool pop) { return pop; })) {
      continue;
    }
    int missing = transition - (b.FirstFrame - a.LastFrame - 1);
    while (missing > 0) {
      const bool fromA = a.LastFrame - a.FirstFrame + 1 > minFrames;
      const bool fromB = b.LastFrame - b.FirstFrame + 1 > minFrames;
      if (!fromA && !fromB) break;
      if (fromA && (missing % 2 == 0 || !fromB)) {
        --a.LastFrame;
      } else {
        ++b.FirstFrame;
      }
      --missing;
    }
  }
}

// The plants of one foot, with their targets: where the result puts the foot over the plant
// (its mean floor position there, one footstep only) at the result's ground height for it.
std::vector<TPlantedRun> PlantsOf(int foot, const TMotionPositions& result, double height,
                                  const TMotionPositions& first, double firstHeight,
                                  const TMotionPositions& second, double secondHeight,
                                  const std::vector<std::array<int, 2>>& sources, int minFrames,
                                  int transition) {
  // A foot cannot be held across a pop of the blend itself (a step faster than
  // FastStepSpeed, where the whole body jumps): the plant ends there.
  const size_t count = result.Positions.size();
  std::vector<bool> breaks(count, false);
  const double popDistance = FastStepSpeed * height * result.FrameTime;
  for (size_t k = 0; k + 1 < count; ++k) {
    breaks[k] =
        !((result.Positions[k + 1][foot] - result.Positions[k][foot]).norm() <= popDistance);
  }
  std::vector<TPlantedRun> runs = PlantedRuns(
      foot, DownFrames(result, foot, height), FootstepOf(DownFrames(first, foot, firstHeight)),
      FootstepOf(DownFrames(second, foot, secondHeight)), sources, breaks, FootTrack(result, foot),
      MaxPlantDrift * height, minFrames);
  SpreadTransitions(runs, breaks, transition, minFrames);
  const std::vector<double> ground = LocalGround(result, foot);
  for (TPlantedRun& run : runs) {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    double floor = ground[run.FirstFrame];
    for (int k = run.FirstFrame; k <= run.LastFrame; ++k) {
      sum += result.Positions[k][foot];
      floor = std::min(floor, ground[k]);
    }
    run.Target = sum / static_cast<double>(run.LastFrame - run.FirstFrame + 1);
    run.Target.y() = floor;
  }
  return runs;
}

// The body's root and where its position values lie: the root's first three values, or those
// before an inner six-channel joint's rotations; Value -1 when it has none.
struct TBodyRoot {
  int Node = 0;
  int Value = -1;
};

TBodyRoot BodyRootOf(const TSkeleton& motion, const TMotionPositions& positions) {
  TBodyRoot root;
  root.Node = BodyRootNode(positions);
  const TJoint* joint = positions.Nodes[root.Node];
  if (joint->ChannelCount != 6) return root;
  for (const TRotationSlot& slot : RotationSlots(motion)) {
    if (slot.Joint == joint) root.Value = static_cast<int>(slot.Value) - 3;
  }
  return root;
}

// Whether node n lies in the subtree of node `root` (the node itself included).
bool Below(const TNodeLayout& layout, int n, int root) {
  for (; n >= 0; n = layout.Parent[n]) {
    if (n == root) return true;
  }
  return false;
}

// The least move of the body's root in every frame that lets each held leg reach its target
// (zero where every leg reaches), eased in and out as the feet are.
std::vector<Eigen::Vector3d> RootMoves(const std::vector<TFootPlan>& plans,
                                       const TMotionPositions& positions, int fadeFrames) {
  const int count = static_cast<int>(positions.Positions.size());
  std::vector<Eigen::Vector3d> needed(count, Eigen::Vector3d::Zero());
  std::vector<TSpan> spans;
  for (int k = 0; k < count; ++k) {
    const auto& p = positions.Positions[k];
    std::vector<std::pair<Eigen::Vector3d, double>> balls;
    for (const TFootPlan& plan : plans) {
      if (!plan.Offsets[k]) continue;
      const TLeg& leg = plan.Leg;
      const Eigen::Vector3d wanted =
          WantedAnkle(leg, p, p[leg.Foot] + *plan.Offsets[k], plan.TurnAt(k));
      balls.emplace_back(wanted - p[leg.Hip], LongestReach(leg, p));
    }
    if (balls.empty()) continue;
    needed[k] = LeastRootMove(balls);
    // Non-finite poses (a degenerate leg) get no move.
    if (!needed[k].allFinite()) needed[k].setZero();
    if (needed[k].isZero(0)) continue;
    if (!spans.empty() && spans.back().Last == k - 1) {
      spans.back().Last = k;
    } else {
      spans.push_back({k, k});
    }
  }
  const auto eased = EasedOffsets(
      spans, [&](int k) { return needed[k]; }, count, fadeFrames);
  std::vector<Eigen::Vector3d> moves(count, Eigen::Vector3d::Zero());
  for (int k = 0; k < count; ++k) {
    if (eased[k]) moves[k] = *eased[k];
  }
  return moves;
}

}  // namespace

TFootLockReport LockFeet(TSkeleton& result, const TSkeleton& first, const TSkeleton& second) {
  TFootLockReport report;
  if (!result.Animation || !first.Animation || !second.Animation) return report;
  const auto& sources = result.Animation->SourceFrames;
  std::vector<TFrame>& frames = result.Animation->Frames;
  report.ChangedFrames.assign(frames.size(), false);
  report.RootMoves.assign(frames.size(), Eigen::Vector3d::Zero());
  if (sources.size() != frames.size() || frames.empty()) return report;

  // The sources are evaluated without being posed: a window may be drawing them.
  const TMotionPositions firstPositions = MotionPositionsOf(first);
  const TMotionPositions secondPositions = MotionPositionsOf(second);
  const TMotionPositions resultPositions = MotionPositionsOf(result);
  const size_t nodes = resultPositions.Nodes.size();
  if (nodes == 0 || firstPositions.Nodes.size() != nodes || secondPositions.Nodes.size() != nodes) {
    return report;
  }

  const TNodeLayout layout = LayoutOf(result, resultPositions);
  const size_t valueCount = result.ValueCount();
  // The result is measured with the first motion's feet and height, each source with its own.
  const TBodyMeasure body = MeasureBody(firstPositions);
  const double secondHeight = MeasureBody(secondPositions).FigureHeight;
  const int minFrames = std::max(MinPlantFrames, FramesFor(MinPlantSeconds, result.FrameTime));
  const int fadeFrames = FramesFor(FootFadeSeconds, result.FrameTime);

  std::vector<TFootPlan> plans;
  for (const int foot : body.Feet) {
    TFootPlan plan;
    if (!FindLeg(layout, foot, plan.Leg)) continue;
    std::vector<TPlantedRun> runs =
        PlantsOf(foot, resultPositions, body.FigureHeight, firstPositions, body.FigureHeight,
                 secondPositions, secondHeight, sources, minFrames, fadeFrames);
    // A foot without plants keeps its leg here: where the root moves, that foot stays put.
    plan.Offsets = FootOffsets(runs, resultPositions, foot, fadeFrames);
    plan.Turns = FootTurns(runs, plan.Leg, resultPositions, fadeFrames);
    plan.BendAxis = BendAxis(layout, plan.Leg, resultPositions, frames);
    plans.push_back(std::move(plan));
    report.Runs.insert(report.Runs.end(), runs.begin(), runs.end());
  }
  if (report.Runs.empty()) return report;

  // The root moves first, where a leg cannot reach; the legs then reach from where it stands.
  const TBodyRoot root = BodyRootOf(result, resultPositions);
  if (root.Value >= 0) report.RootMoves = RootMoves(plans, resultPositions, fadeFrames);
  // Each frame is solved from its own positions and plans alone: the frames are solved on
  // all CPUs.
  const auto solveFrame = [&](size_t k) {
    if (frames[k].Values.size() < valueCount) return false;
    bool changed = false;
    const Eigen::Vector3d move = report.RootMoves[k];
    std::vector<Eigen::Vector3d> positions = resultPositions.Positions[k];
    if (!move.isZero(0)) {
      // The move is in world axes; the root's position values are in its parent's.
      const Eigen::Matrix3d parent = WorldRotation(layout, frames[k], layout.Parent[root.Node]);
      const Eigen::Vector3d local = parent.transpose() * move;
      for (int axis = 0; axis < 3; ++axis) frames[k].Values[root.Value + axis] += local[axis];
      for (size_t n = 0; n < nodes; ++n) {
        if (Below(layout, static_cast<int>(n), root.Node)) positions[n] += move;
      }
      changed = true;
    }
    // A held foot goes to its target; a free one, where the root moved, stays where the blend
    // put it, so that moving the body does not drag a swinging foot along (or onto the floor).
    for (const TFootPlan& plan : plans) {
      if (!plan.Offsets[k] && move.isZero(0)) continue;
      const Eigen::Vector3d target = resultPositions.Positions[k][plan.Leg.Foot] +
                                     plan.Offsets[k].value_or(Eigen::Vector3d::Zero());
      SolveLeg(layout, plan.Leg, positions, target, plan.TurnAt(k), plan.BendAxis, frames[k]);
      changed = true;
    }
    return changed;
  };
  std::vector<uint8_t> changed(frames.size(), 0);
  ForEachPiece(frames.size(), FramesPerPiece, [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) changed[k] = solveFrame(k) ? 1 : 0;
  });
  for (size_t k = 0; k < frames.size(); ++k) report.ChangedFrames[k] = changed[k] != 0;
  return report;
}

}  // namespace motionblend
