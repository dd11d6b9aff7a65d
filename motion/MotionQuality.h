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

// The positions of every frame of the motion (NodePositionsOf, on the CPUs the process may
// use), without posing it: the motion may be drawn meanwhile. Throws as the pose evaluation
// does for frames that are too short.
TMotionPositions MotionPositionsOf(const TSkeleton& motion);
// MotionPositionsOf, and the motion's pose state then set as evaluating every frame from
// frame 0 on sets it, as drawing does.
TMotionPositions EvaluateMotionPositions(TSkeleton& motion);
// EvaluateMotionPositions of each motion in turn. Throws what the first motion in the list
// that fails throws.
std::vector<TMotionPositions> EvaluateMotionPositions(const std::vector<TSkeleton*>& motions);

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

// What a motion is measured with: which nodes are its feet and how tall the figure is. Taken
// from the skeleton, not from a pose, so that a frame that flips or crumples the body changes
// neither; a blend's result is measured with its first motion's.
struct TBodyMeasure {
  // Node indexes (into TMotionPositions::Nodes) of the feet, lower first; fewer than two when
  // the hierarchy has fewer ROOT and JOINT nodes whose only child is an end site.
  std::vector<int> Feet;
  // Figure height H in the file's length unit; 0 when the motion gives none.
  double FigureHeight = 0;
  // True when both came from the rest pose, false when from the poses (see MeasureBody).
  bool FromRestPose = false;
};

// The rest pose: every node's position with all rotations zero and every node at its OFFSET
// from its parent (the root at its OFFSET), nodes as in positions.Nodes.
std::vector<Eigen::Vector3d> RestPose(const TMotionPositions& positions);

// The body measure of a motion. When its rest pose stands (its height span is at least
// RestPoseUpright times its widest floor span), the feet are the two foot candidates (ROOT
// and JOINT nodes whose only child is an end site) lowest in the rest pose (equal heights in
// file order) and H is the rest pose's height span. Exporters that write every bone along its
// own x axis have a rest pose that lies on its side; then the feet are the candidates with the
// lowest median height over the clip (as FindFootContacts) and H is the median over the
// frames of each frame's height span, which a few flipped frames do not move.
TBodyMeasure MeasureBody(const TMotionPositions& positions);

// A rest pose counts as standing when its height span is at least this share of its widest
// floor span (a T-pose's arm span is about its height).
inline constexpr double RestPoseUpright = 0.5;

// The body's root among the nodes (see BodyRootJoint in motion/Pose.h): the index into
// positions.Nodes of the top-most node whose world position changes over the clip; 0 when
// none does.
int BodyRootNode(const TMotionPositions& positions);

// What a person judging a blend wants to know: whether it skates or pops.
struct TMotionQuality {
  // Figure height H, in the file's length unit.
  double FigureHeight = 0;
  // Names of the foot joints (see TFootContacts), lower first.
  std::vector<std::string> Feet;
  // Contact steps of the feet over all their frame steps (both feet together), 0 ... 1.
  double ContactShare = 0;
  // Foot skate: the mean horizontal speed of a foot over its contact steps, H per second;
  // 0 without contact steps (ContactShare 0).
  double FootSkate = 0;
  // The largest speed of a node relative to the body's root (BodyRootNode: on a skeleton
  // whose top node is a fixed stand-in, the node that carries the motion) over one frame
  // step, H per second,
  // with the step (from PeakFrame to PeakFrame + 1; -1 without steps) and the node's name.
  double PeakSpeed = 0;
  int PeakFrame = -1;
  std::string PeakJoint;
  // Frame steps in which some node moves faster than FastStepSpeed H per second relative
  // to the body's root.
  int FastSteps = 0;
};

// The quality figures of a motion's evaluated positions, measured with `body` (its feet and
// H; feet outside the positions' nodes are left out). Speeds are 0 when the figure height or
// the frame time is not positive.
TMotionQuality MeasureQuality(const TMotionPositions& positions, const TBodyMeasure& body);

// The same with the motion's own body measure (MeasureBody).
TMotionQuality MeasureQuality(const TMotionPositions& positions);

// EvaluateMotionPositions and MeasureQuality.
TMotionQuality MeasureQuality(TSkeleton& motion);

// The quality figures of a blend: its two sources, each with its own body measure, and the
// result, measured with the first motion's (its own when the hierarchies differ in size).
struct TBlendQuality {
  TMotionQuality First, Second, Result;
};

// Measures a blend's two sources and its result (poses all three, as drawing does).
TBlendQuality MeasureBlendQuality(TSkeleton& first, TSkeleton& second, TSkeleton& result);

// The number with `decimals` digits after a "." whatever the locale; "none" for NaN (a
// figure that could not be measured).
std::string FixedText(double value, int decimals);

// One line comparing a blend with its sources, the same in every front end:
// "quality: foot skate 0.142 / 0.150 / 0.390 H/s, fast steps 0 / 0 / 5 (first / second /
// result)"; a motion without contact steps shows "none" for its skate.
std::string QualitySummaryLine(const TMotionQuality& first, const TMotionQuality& second,
                               const TMotionQuality& result);

// Where a quality warning is shown, which decides how it names the options.
enum class TFrontEnd { CommandLine, Window };

// The blend options a quality warning may advise: which of them the blend already used.
struct TQualityAdvice {
  // Rotations blended as rotations ("--rotations slerp", the window's "slerp").
  bool SlerpRotations = false;
  // The foot cleanup ("--feet lock", the window's "lock feet").
  bool LockFeet = false;
  // How the options are named. Defaults to the command line's names.
  TFrontEnd FrontEnd = TFrontEnd::CommandLine;
};

// A warning when the result pops or skates where its sources do not; empty otherwise. It
// warns of fast steps when the result has more than either source, and of skate when the
// result's exceeds the more skating source's by more than SkateWarningMargin (relative),
// and says which option not yet used helps: for fast steps rotations blended as rotations,
// for skate the foot cleanup, then rotations blended as rotations. For example
// "warning: 12 fast steps (sources 0 / 1), foot skate 0.612 H/s (sources 0.300 / 0.250):
// try --rotations slerp, --feet lock".
std::string QualityWarning(const TMotionQuality& first, const TMotionQuality& second,
                           const TMotionQuality& result, const TQualityAdvice& advice);

// The share by which a result's skate may exceed the more skating source's before
// QualityWarning warns.
inline constexpr double SkateWarningMargin = 0.1;

}  // namespace motionblend
