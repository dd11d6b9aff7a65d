#include "motion/MotionQuality.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <set>
#include <thread>
#include <unordered_map>

#include "motion/Pose.h"
#include "motion/WorkerCount.h"

namespace motionblend {

namespace {

void CollectNodes(const TJoint& joint, std::vector<const TJoint*>& nodes) {
  nodes.push_back(&joint);
  for (const auto& child : joint.Children) CollectNodes(*child, nodes);
}

// The value at quantile q (0 ... 1) of values, by linear interpolation between the sorted
// values; 0 for none.
double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const auto low = static_cast<size_t>(std::floor(at));
  const size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (at - static_cast<double>(low)) * (values[high] - values[low]);
}

std::vector<double> Heights(const TMotionPositions& positions, int node) {
  std::vector<double> heights;
  heights.reserve(positions.Positions.size());
  for (const auto& frame : positions.Positions) heights.push_back(frame[node].y());
  return heights;
}

// Per frame step: whether the node lies at or below height `limit` at both of its ends.
std::vector<bool> StepsBelow(const TMotionPositions& positions, int node, double limit) {
  const size_t frames = positions.Positions.size();
  const size_t steps = frames > 0 ? frames - 1 : 0;
  std::vector<bool> below(steps);
  for (size_t s = 0; s < steps; ++s) {
    below[s] =
        positions.Positions[s][node].y() <= limit && positions.Positions[s + 1][node].y() <= limit;
  }
  return below;
}

// ROOT and JOINT nodes whose only child is an end site.
std::vector<int> FootCandidates(const TMotionPositions& positions) {
  std::vector<int> candidates;
  for (size_t k = 0; k < positions.Nodes.size(); ++k) {
    const TJoint& joint = *positions.Nodes[k];
    if (!joint.IsEndSite && joint.Children.size() == 1 && joint.Children[0]->IsEndSite) {
      candidates.push_back(static_cast<int>(k));
    }
  }
  return candidates;
}

// The height span of one frame's nodes; 0 for none.
double HeightSpan(const std::vector<Eigen::Vector3d>& frame) {
  if (frame.empty()) return 0;
  double low = frame[0].y(), high = frame[0].y();
  for (const Eigen::Vector3d& p : frame) {
    low = std::min(low, p.y());
    high = std::max(high, p.y());
  }
  return high - low;
}

// The depth of a node in the hierarchy (0 for the root).
int Depth(const TJoint* joint) {
  int depth = 0;
  for (; joint && joint->Parent; joint = joint->Parent) ++depth;
  return depth;
}

// Whether a rest pose stands: its height span against its widest floor span, and its two
// lowest foot candidates (feet) at least a quarter of the height below the body's root.
bool Upright(const std::vector<Eigen::Vector3d>& figure, const std::vector<Eigen::Vector3d>& rest,
             const std::vector<int>& feet, int root) {
  if (figure.empty() || feet.size() < 2) return false;
  Eigen::Vector3d low = figure[0], high = figure[0];
  for (const Eigen::Vector3d& p : figure) {
    low = low.cwiseMin(p);
    high = high.cwiseMax(p);
  }
  const Eigen::Vector3d span = high - low;
  return span.y() > 0 && span.y() >= RestPoseUpright * std::max(span.x(), span.z()) &&
         rest[root].y() - rest[feet[1]].y() >= 0.25 * span.y();
}

// The nodes of the subtree of node `root` (nodes in file order, so a subtree is a run).
std::vector<Eigen::Vector3d> Subtree(const std::vector<Eigen::Vector3d>& all,
                                     const std::vector<const TJoint*>& nodes, size_t root) {
  const int depth = Depth(nodes[root]);
  size_t end = root + 1;
  while (end < nodes.size() && Depth(nodes[end]) > depth) ++end;
  return {all.begin() + static_cast<long>(root), all.begin() + static_cast<long>(end)};
}

// The first two nodes of candidates by a height, lower first, equal heights in file order.
std::vector<int> LowestTwo(const std::vector<int>& candidates,
                           const std::function<double(int)>& heightOf) {
  std::vector<std::pair<double, int>> byHeight;
  for (const int node : candidates) byHeight.emplace_back(heightOf(node), node);
  std::stable_sort(byHeight.begin(), byHeight.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int> lowest;
  for (size_t k = 0; k < byHeight.size() && k < 2; ++k) lowest.push_back(byHeight[k].second);
  return lowest;
}

// Converts a distance per frame step into figure heights per second; 0 where either the
// height or the frame time is not positive.
double PerSecondScale(double height, double frameTime) {
  if (!(height > 0) || !(frameTime > 0) || !std::isfinite(height * frameTime)) return 0;
  return 1.0 / (height * frameTime);
}

}  // namespace

TMotionPositions MotionPositionsOf(const TSkeleton& motion) {
  TMotionPositions positions;
  positions.FrameTime = motion.FrameTime;
  if (motion.Root) CollectNodes(*motion.Root, positions.Nodes);
  positions.Positions = NodePositionsOf(motion);
  return positions;
}

TMotionPositions EvaluateMotionPositions(TSkeleton& motion) {
  TMotionPositions positions = MotionPositionsOf(motion);
  // The pose state ends as evaluating every frame in turn leaves it: the height base from
  // frame 0, the pose of the last frame.
  const size_t frames = positions.Positions.size();
  if (frames > 0) {
    std::vector<Eigen::Vector3d> nodes;
    EvaluateNodePositions(motion, 0, nodes);
    if (frames > 1) EvaluateNodePositions(motion, static_cast<long long>(frames) - 1, nodes);
  }
  return positions;
}

std::vector<TMotionPositions> EvaluateMotionPositions(const std::vector<TSkeleton*>& motions) {
  std::vector<TMotionPositions> positions;
  positions.reserve(motions.size());
  for (TSkeleton* motion : motions) positions.push_back(EvaluateMotionPositions(*motion));
  return positions;
}

double FigureHeight(const TMotionPositions& positions) {
  double height = 0;
  for (const auto& frame : positions.Positions) height = std::max(height, HeightSpan(frame));
  return height;
}

// The feet with their contacts: the lowest median height over the clip picks them.
TFootContacts FindFootContacts(const TMotionPositions& positions, double height) {
  TFootContacts contacts;
  const std::vector<int> feet = LowestTwo(
      FootCandidates(positions), [&](int node) { return Quantile(Heights(positions, node), 0.5); });
  for (const int node : feet) {
    const double ground = GroundHeight(positions, node);
    contacts.Feet.push_back(node);
    contacts.Ground.push_back(ground);
    contacts.Contact.push_back(StepsBelow(positions, node, ground + ContactHeightShare * height));
  }
  return contacts;
}

std::vector<Eigen::Vector3d> RestPose(const TMotionPositions& positions) {
  std::vector<Eigen::Vector3d> rest(positions.Nodes.size(), Eigen::Vector3d::Zero());
  std::unordered_map<const TJoint*, size_t> index;
  // Nodes come in file order, so every parent is placed before its children.
  for (size_t n = 0; n < positions.Nodes.size(); ++n) {
    const TJoint& joint = *positions.Nodes[n];
    index[&joint] = n;
    const Eigen::Vector3d offset(joint.OffsetX, joint.OffsetY, joint.OffsetZ);
    const auto parent = index.find(joint.Parent);
    rest[n] = (parent != index.end() ? rest[parent->second] : Eigen::Vector3d::Zero()) + offset;
  }
  return rest;
}

TBodyMeasure MeasureBody(const TMotionPositions& positions) {
  TBodyMeasure body;
  if (positions.Nodes.empty()) return body;
  // Nodes above the body's root (a stand-in fixed at the origin) are no part of the figure.
  const int root = BodyRootNode(positions);
  const std::vector<Eigen::Vector3d> rest = RestPose(positions);
  const std::vector<Eigen::Vector3d> figure = Subtree(rest, positions.Nodes, root);
  const std::vector<int> restFeet =
      LowestTwo(FootCandidates(positions), [&](int node) { return rest[node].y(); });
  if (Upright(figure, rest, restFeet, root)) {
    body.FromRestPose = true;
    body.FigureHeight = HeightSpan(figure);
    body.Feet = restFeet;
    return body;
  }
  std::vector<double> spans;
  spans.reserve(positions.Positions.size());
  for (const auto& frame : positions.Positions) spans.push_back(HeightSpan(frame));
  body.FigureHeight = Quantile(spans, 0.5);
  body.Feet = FindFootContacts(positions, body.FigureHeight).Feet;
  return body;
}

int BodyRootNode(const TMotionPositions& positions) {
  int found = -1;
  for (size_t n = 0; n < positions.Nodes.size(); ++n) {
    const TJoint* joint = positions.Nodes[n];
    if (joint->IsEndSite) continue;
    if (found >= 0 && Depth(joint) >= Depth(positions.Nodes[found])) continue;
    const auto& frames = positions.Positions;
    // The same in every frame, to a relative 1e-9 (a stand-in root's zero channels place it
    // exactly).
    const bool moves = std::any_of(frames.begin(), frames.end(), [&](const auto& frame) {
      const Eigen::Vector3d& start = frames[0][n];
      return !((frame[n] - start).norm() <= 1e-9 * std::max(1.0, start.norm()));
    });
    if (moves) found = static_cast<int>(n);
  }
  return std::max(found, 0);
}

double GroundHeight(const TMotionPositions& positions, int node) {
  return Quantile(Heights(positions, node), GroundQuantile);
}

std::vector<bool> ContactSteps(const TMotionPositions& positions, int node, double height) {
  return StepsBelow(positions, node, GroundHeight(positions, node) + ContactHeightShare * height);
}

TMotionQuality MeasureQuality(const TMotionPositions& positions, const TBodyMeasure& body) {
  TMotionQuality quality;
  quality.FigureHeight = body.FigureHeight;
  const double scale = PerSecondScale(quality.FigureHeight, positions.FrameTime);
  const size_t frames = positions.Positions.size();
  const size_t steps = frames > 0 ? frames - 1 : 0;
  std::vector<int> feet;
  for (const int node : body.Feet) {
    if (node >= 0 && static_cast<size_t>(node) < positions.Nodes.size()) feet.push_back(node);
  }

  double skateSum = 0;
  long long contactSteps = 0;
  for (const int node : feet) {
    quality.Feet.push_back(positions.Nodes[node]->Name);
    const std::vector<bool> contact = ContactSteps(positions, node, quality.FigureHeight);
    for (size_t s = 0; s < steps; ++s) {
      if (!contact[s]) continue;
      const Eigen::Vector3d move = positions.Positions[s + 1][node] - positions.Positions[s][node];
      skateSum += std::hypot(move.x(), move.z());
      ++contactSteps;
    }
  }
  const double footSteps = static_cast<double>(feet.size() * steps);
  quality.ContactShare = footSteps > 0 ? static_cast<double>(contactSteps) / footSteps : 0;
  quality.FootSkate = contactSteps > 0 ? skateSum / static_cast<double>(contactSteps) * scale : 0;

  // Speeds relative to the body's root: how fast a limb moves, whatever the body does.
  const size_t root = static_cast<size_t>(BodyRootNode(positions));
  double peak = -1;
  for (size_t s = 0; s < steps; ++s) {
    const auto& a = positions.Positions[s];
    const auto& b = positions.Positions[s + 1];
    double fastest = 0;
    size_t fastestNode = 0;
    for (size_t n = 0; n < a.size() && n < b.size(); ++n) {
      if (n == root || root >= a.size() || root >= b.size()) continue;
      const double speed = ((b[n] - b[root]) - (a[n] - a[root])).norm() * scale;
      if (speed > fastest) {
        fastest = speed;
        fastestNode = n;
      }
    }
    if (fastest > FastStepSpeed) ++quality.FastSteps;
    if (fastest > peak) {
      peak = fastest;
      quality.PeakFrame = static_cast<int>(s);
      quality.PeakJoint = fastest > 0 ? positions.Nodes[fastestNode]->Name : "";
    }
  }
  quality.PeakSpeed = std::max(peak, 0.0);
  return quality;
}

TMotionQuality MeasureQuality(const TMotionPositions& positions) {
  return MeasureQuality(positions, MeasureBody(positions));
}

TMotionQuality MeasureQuality(TSkeleton& motion) {
  return MeasureQuality(EvaluateMotionPositions(motion));
}

TBlendQuality MeasureBlendQuality(TSkeleton& first, TSkeleton& second, TSkeleton& result) {
  const std::vector<TMotionPositions> positions =
      EvaluateMotionPositions(std::vector<TSkeleton*>{&first, &result, &second});
  const TMotionPositions& firstPositions = positions[0];
  const TMotionPositions& resultPositions = positions[1];
  const TBodyMeasure firstBody = MeasureBody(firstPositions);
  const bool alike = firstPositions.Nodes.size() == resultPositions.Nodes.size();
  // The three measures read only their positions: on three threads.
  TBlendQuality quality;
  ForEachPiece(3, 1, [&](size_t from, size_t to) {
    for (size_t which = from; which < to; ++which) {
      if (which == 0) quality.First = MeasureQuality(firstPositions, firstBody);
      if (which == 1) quality.Second = MeasureQuality(positions[2]);
      if (which == 2) {
        quality.Result =
            alike ? MeasureQuality(resultPositions, firstBody) : MeasureQuality(resultPositions);
      }
    }
  });
  return quality;
}

std::string FixedText(double value, int decimals) {
  // A figure that could not be measured (no steps to average, or values beyond the range
  // of a length) has no number to show.
  if (std::isnan(value)) return "none";
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return std::to_string(value);
  return std::string(buffer, result.ptr);
}

namespace {

// A motion's skate with three decimals, "none" without contact steps.
std::string SkateText(const TMotionQuality& quality) {
  if (!(quality.ContactShare > 0) || !std::isfinite(quality.FootSkate)) return "none";
  return FixedText(quality.FootSkate, 3);
}

}  // namespace

std::string QualitySummaryLine(const TMotionQuality& first, const TMotionQuality& second,
                               const TMotionQuality& result) {
  return "quality: foot skate " + SkateText(first) + " / " + SkateText(second) + " / " +
         SkateText(result) + " H/s, fast steps " + std::to_string(first.FastSteps) + " / " +
         std::to_string(second.FastSteps) + " / " + std::to_string(result.FastSteps) +
         " (first / second / result)";
}

std::string QualityWarning(const TMotionQuality& first, const TMotionQuality& second,
                           const TMotionQuality& result, const TQualityAdvice& advice) {
  const bool window = advice.FrontEnd == TFrontEnd::Window;
  const int sourceFast = std::max(first.FastSteps, second.FastSteps);
  const bool fast = result.FastSteps > sourceFast;
  // Skate is compared only where the result and a source have contact steps.
  const bool sourceContact = first.ContactShare > 0 || second.ContactShare > 0;
  const double sourceSkate = std::max(first.ContactShare > 0 ? first.FootSkate : 0.0,
                                      second.ContactShare > 0 ? second.FootSkate : 0.0);
  const bool skates = sourceContact && result.ContactShare > 0 &&
                      result.FootSkate > (1 + SkateWarningMargin) * sourceSkate;
  if (!fast && !skates) return {};

  std::vector<std::string> found;
  if (fast) {
    found.push_back(std::to_string(result.FastSteps) + " fast steps (sources " +
                    std::to_string(first.FastSteps) + " / " + std::to_string(second.FastSteps) +
                    ")");
  }
  if (skates) {
    found.push_back("foot skate " + FixedText(result.FootSkate, 3) + " H/s (sources " +
                    SkateText(first) + " / " + SkateText(second) + ")");
  }
  const std::string slerp = window ? "\"slerp\"" : "--rotations slerp";
  const std::string lock = window ? "\"lock feet\"" : "--feet lock";
  // Popping comes from blending rotations angle by angle; skate first from feet left free,
  // then from the same popping (a body that jumps counts as a foot that slides).
  std::vector<std::string> helps;
  if (fast && !advice.SlerpRotations) helps.push_back(slerp);
  if (skates && !advice.LockFeet) helps.push_back(lock);
  if (skates && !fast && !advice.SlerpRotations) helps.push_back(slerp);

  std::string text = "warning: ";
  for (size_t k = 0; k < found.size(); ++k) text += (k ? ", " : "") + found[k];
  if (!helps.empty()) {
    text += ": try ";
    for (size_t k = 0; k < helps.size(); ++k) text += (k ? ", " : "") + helps[k];
  }
  return text;
}

}  // namespace motionblend
