#pragma once

#include <Eigen/Core>
#include <string>
#include <vector>

#include "motion/Skeleton.h"

namespace motionblend {

// Joint speeds above this many figure heights per second count as a pop.
inline constexpr double FastStepSpeed = 15.0;
// A foot is in ground contact within this share of the figure height above its ground.
inline constexpr double ContactHeightShare = 0.03;
// A foot's ground height is this quantile of its height over the clip.
inline constexpr double GroundQuantile = 0.05;

// The world positions of every node (ROOT, JOINT and end site, in file order) in every frame
// of a motion, from the pose evaluation (EvaluateNodePositions), with the nodes they belong
// to.
struct TMotionPositions {
  // The nodes in file order (not owning; they belong to the motion).
  std::vector<const TJoint*> Nodes;
  // Positions[frame][node]: x, y, z in the file's length unit, heights less the root's
  // height in frame 0.
  std::vector<std::vector<Eigen::Vector3d>> Positions;
  // Seconds per frame of the motion.
  double FrameTime = 0;
};

// Evaluates every frame of the motion, from frame 0 on. Sets the motion's pose state as
// drawing does. Throws as the pose evaluation does for frames that are too short.
TMotionPositions EvaluateMotionPositions(TSkeleton& motion);

// The two foot joints and their ground contacts, found without names.
struct TFootContacts {
  // Node indexes (into TMotionPositions::Nodes) of the feet: among ROOT and JOINT nodes
  // whose only child is an end site, the two with the lowest median height, lower first.
  // Fewer than two when the hierarchy has fewer such joints.
  std::vector<int> Feet;
  // Ground height of each foot: the GroundQuantile quantile of its height over the clip.
  std::vector<double> Ground;
  // Contact[foot][step]: whether frame step step (frame step to step + 1) is a contact step
  // of the foot: the foot is within ContactHeightShare x FigureHeight of its ground height
  // at both ends.
  std::vector<std::vector<bool>> Contact;
};

// The ground height of a node: the GroundQuantile quantile of its height over the clip.
double GroundHeight(const TMotionPositions& positions, int node);

// Contact[step] of a node: whether it lies within ContactHeightShare x height of its ground
// height at both ends of frame step step (frame step to step + 1).
std::vector<bool> ContactSteps(const TMotionPositions& positions, int node, double height);

// The figure height H: the largest height span of the nodes in any frame; 0 without frames.
double FigureHeight(const TMotionPositions& positions);

// The feet and their contacts in the motion whose figure height is height.
TFootContacts FindFootContacts(const TMotionPositions& positions, double height);

// What a person judging a blend wants to know: whether it skates or pops.
struct TMotionQuality {
  // Figure height H, in the file's length unit.
  double FigureHeight = 0;
  // Names of the foot joints (see TFootContacts), lower first.
  std::vector<std::string> Feet;
  // Contact steps of the feet over all their frame steps (both feet together), 0 ... 1.
  double ContactShare = 0;
  // Foot skate: the mean horizontal speed of a foot over its contact steps, H per second;
  // 0 without contact steps.
  double FootSkate = 0;
  // The largest speed of a node relative to the root over one frame step, H per second,
  // with the step (from PeakFrame to PeakFrame + 1; -1 without steps) and the node's name.
  double PeakSpeed = 0;
  int PeakFrame = -1;
  std::string PeakJoint;
  // Frame steps in which some node moves faster than FastStepSpeed H per second relative
  // to the root.
  int FastSteps = 0;
};

// The quality figures of a motion's evaluated positions. Speeds are 0 when the figure
// height or the frame time is not positive.
TMotionQuality MeasureQuality(const TMotionPositions& positions);

// EvaluateMotionPositions and MeasureQuality.
TMotionQuality MeasureQuality(TSkeleton& motion);

// The number with `decimals` digits after a "." whatever the locale; "none" for NaN (a
// figure that could not be measured).
std::string FixedText(double value, int decimals);

// One line comparing a blend with its sources, the same in every front end:
// "quality: foot skate 0.142 / 0.150 / 0.390 H/s, fast steps 0 / 0 / 5 (first / second /
// result)".
std::string QualitySummaryLine(const TMotionQuality& first, const TMotionQuality& second,
                               const TMotionQuality& result);

}  // namespace motionblend
