#pragma once

#include <Eigen/Core>
#include <vector>

#include "motion/Skeleton.h"

namespace motionblend {

// A plant shorter than this (and than MinPlantFrames frames) is dropped.
inline constexpr double MinPlantSeconds = 0.05;
inline constexpr int MinPlantFrames = 3;
// The correction fades in before a plant and out after it over this long.
inline constexpr double FootFadeSeconds = 0.1;
// A foot is down when it is low (within PlantHeightShare of the figure height above its local
// ground, see GroundWindowSeconds) and moves over the floor no faster than SlowFootSpeed figure
// heights per second. A blend raises a planted foot that it averages with a lifting one, so
// "low" is looser here than the quality report's contact (ContactHeightShare).
inline constexpr double PlantHeightShare = 0.05;
inline constexpr double SlowFootSpeed = 2.0;
// A plant ends where the result's foot has slid this share of the figure height over the floor
// from where the plant began: a foot that slides that far is not standing in one place.
inline constexpr double MaxPlantDrift = 0.5;
// A foot's ground in a frame is its lowest height within this many seconds either side.
inline constexpr double GroundWindowSeconds = 0.6;

// One plant of a foot in the result: a run of result frames in which it stands, one footstep.
struct TPlantedRun {
  // The foot's node index (ROOT, JOINT and end-site nodes in file order).
  int Foot = 0;
  // The plant's first and last result frames (inclusive).
  int FirstFrame = 0;
  int LastFrame = 0;
  // Where the foot stands: where the result itself puts it over the plant (its mean x and z
  // there), at the result's ground height for that foot there (its lowest local ground over
  // the plant). Heights are less the uncorrected result's root height in frame 0, as in
  // TMotionPositions.
  Eigen::Vector3d Target = Eigen::Vector3d::Zero();
};

// What the cleanup did.
struct TFootLockReport {
  std::vector<TPlantedRun> Runs;
  // One entry per result frame: whether the cleanup wrote new leg angles or a new root
  // position into it (frames without an entry set are exactly as the blend made them).
  std::vector<bool> ChangedFrames;
  // One entry per result frame: how far the body's root (BodyRootNode) was moved, in world
  // axes and the file's length unit; zero where it was not.
  std::vector<Eigen::Vector3d> RootMoves;
};

// Foot-skate cleanup of a finished blend (run it once the root is final). The feet and the
// figure height are the first motion's (MeasureBody). A frame's foot is down when it is low
// and slow (PlantHeightShare, SlowFootSpeed); each source's footsteps are its runs of down
// frames. A plant is a run of result frames in which the result's foot is down and, through
// the result's SourceFrames, a source's foot is down too. It ends where the result's foot is
// not down (a plant never spans a lift, and a foot the result lifts is never held), where the
// uncorrected foot jumps faster than FastStepSpeed (a pop of the blend itself, which no leg can
// hold), where a source's foot comes down on another footstep than the plant has met (one
// plant per footstep) and where the result's foot has slid MaxPlantDrift; plants shorter than
// MinPlantSeconds are dropped, and two plants closer than FootFadeSeconds are shortened to
// leave that long between them. A plant's target is where the result puts the foot over it,
// at ground height, and its heading over the floor is held at the result's mean over it.
// In every frame of a plant the leg is moved so that the foot stands over the target; its
// height settles onto the target's over the plant's first frames and leaves it over its last
// (up to FootFadeSeconds each), so that no correction lowers a foot outside a plant (a lowered
// foot that leaves the floor later slides on it meanwhile). The legs move by analytic
// two-joint IK on the chain from the foot's parent (the ankle) up through the knee to the hip,
// the knee bending about the leg's own axis, the bone lengths unchanged and the foot turned
// rigidly by the held heading. Where a target is beyond the leg's reach (0.999 of its length,
// or the ankle's distance when the leg is straighter), the body's root is first moved by the
// least that brings every held ankle within reach, eased in and out as the feet are; a foot
// not held in such a frame keeps where the blend put it (its leg bends instead), and a root
// without position values is not moved (the foot then stops short). Over FootFadeSeconds
// before and after a plant the correction eases in and out, so that nothing pops. New angles
// are written in each joint's own rotation order, the Euler solution nearest the uncorrected
// angles. Joints other than the legs and the body's root, and frames away from the plants and
// their fades, are not touched. The sources are posed on copies, so they may be drawn
// meanwhile. Does nothing when the hierarchies differ in size, the result has no
// SourceFrames, or no foot is found.
TFootLockReport LockFeet(TSkeleton& result, const TSkeleton& first, const TSkeleton& second);

}  // namespace motionblend
