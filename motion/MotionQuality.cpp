#include "motion/MotionQuality.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "motion/Pose.h"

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

// Converts a distance per frame step into figure heights per second; 0 where either the
// height or the frame time is not positive.
double PerSecondScale(double height, double frameTime) {
  if (!(height > 0) || !(frameTime > 0) || !std::isfinite(height * frameTime)) return 0;
  return 1.0 / (height * frameTime);
}

}  // namespace

TMotionPositions EvaluateMotionPositions(TSkeleton& motion) {
  TMotionPositions positions;
  positions.FrameTime = motion.FrameTime;
  if (motion.Root) CollectNodes(*motion.Root, positions.Nodes);
  if (!motion.Animation) return positions;
  const size_t frames = motion.Animation->Frames.size();
  positions.Positions.resize(frames);
  for (size_t f = 0; f < frames; ++f) {
    EvaluateNodePositions(motion, static_cast<long long>(f), positions.Positions[f]);
  }
  return positions;
}

double FigureHeight(const TMotionPositions& positions) {
  double height = 0;
  for (const auto& frame : positions.Positions) {
    if (frame.empty()) continue;
    double low = frame[0].y(), high = frame[0].y();
    for (const Eigen::Vector3d& p : frame) {
      low = std::min(low, p.y());
      high = std::max(high, p.y());
    }
    height = std::max(height, high - low);
  }
  return height;
}

TFootContacts FindFootContacts(const TMotionPositions& positions, double height) {
  TFootContacts contacts;
  std::vector<std::pair<double, int>> byMedian;
  for (const int node : FootCandidates(positions)) {
    byMedian.emplace_back(Quantile(Heights(positions, node), 0.5), node);
  }
  // The lowest median first; equal medians keep file order.
  std::stable_sort(byMedian.begin(), byMedian.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t k = 0; k < byMedian.size() && k < 2; ++k) {
    const int node = byMedian[k].second;
    const double ground = GroundHeight(positions, node);
    contacts.Feet.push_back(node);
    contacts.Ground.push_back(ground);
    contacts.Contact.push_back(StepsBelow(positions, node, ground + ContactHeightShare * height));
  }
  return contacts;
}

double GroundHeight(const TMotionPositions& positions, int node) {
  return Quantile(Heights(positions, node), GroundQuantile);
}

std::vector<bool> ContactSteps(const TMotionPositions& positions, int node, double height) {
  return StepsBelow(positions, node, GroundHeight(positions, node) + ContactHeightShare * height);
}

TMotionQuality MeasureQuality(const TMotionPositions& positions) {
  TMotionQuality quality;
  quality.FigureHeight = FigureHeight(positions);
  const double scale = PerSecondScale(quality.FigureHeight, positions.FrameTime);
  const TFootContacts contacts = FindFootContacts(positions, quality.FigureHeight);
  const size_t frames = positions.Positions.size();
  const size_t steps = frames > 0 ? frames - 1 : 0;

  double skateSum = 0;
  long long contactSteps = 0;
  for (size_t k = 0; k < contacts.Feet.size(); ++k) {
    const int node = contacts.Feet[k];
    quality.Feet.push_back(positions.Nodes[node]->Name);
    for (size_t s = 0; s < steps; ++s) {
      if (!contacts.Contact[k][s]) continue;
      const Eigen::Vector3d move = positions.Positions[s + 1][node] - positions.Positions[s][node];
      skateSum += std::hypot(move.x(), move.z());
      ++contactSteps;
    }
  }
  const double footSteps = static_cast<double>(contacts.Feet.size() * steps);
  quality.ContactShare = footSteps > 0 ? static_cast<double>(contactSteps) / footSteps : 0;
  quality.FootSkate = contactSteps > 0 ? skateSum / static_cast<double>(contactSteps) * scale : 0;

  // Speeds relative to the root (node 0): how fast a limb moves, whatever the body does.
  double peak = -1;
  for (size_t s = 0; s < steps; ++s) {
    const auto& a = positions.Positions[s];
    const auto& b = positions.Positions[s + 1];
    double fastest = 0;
    size_t fastestNode = 0;
    for (size_t n = 1; n < a.size() && n < b.size(); ++n) {
      const double speed = ((b[n] - b[0]) - (a[n] - a[0])).norm() * scale;
      if (speed > fastest) {
        fastest = speed;
        fastestNode = n;
      }
    }
    if (fastest > FastStepSpeed) ++quality.FastSteps;
    if (fastest > peak) {
      peak = fastest;
      quality.PeakFrame = static_cast<int>(s);
      quality.PeakJoint = fastestNode > 0 ? positions.Nodes[fastestNode]->Name : "";
    }
  }
  quality.PeakSpeed = std::max(peak, 0.0);
  return quality;
}

TMotionQuality MeasureQuality(TSkeleton& motion) {
  return MeasureQuality(EvaluateMotionPositions(motion));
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

std::string QualitySummaryLine(const TMotionQuality& first, const TMotionQuality& second,
                               const TMotionQuality& result) {
  return "quality: foot skate " + FixedText(first.FootSkate, 3) + " / " +
         FixedText(second.FootSkate, 3) + " / " + FixedText(result.FootSkate, 3) +
         " H/s, fast steps " + std::to_string(first.FastSteps) + " / " +
         std::to_string(second.FastSteps) + " / " + std::to_string(result.FastSteps) +
         " (first / second / result)";
}

}  // namespace motionblend
