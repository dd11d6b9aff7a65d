#pragma once

#include <Eigen/Core>
#include <vector>

#include "motion/Skeleton.h"

namespace motionblend {

// A planted run shorter than this (and than MinPlantFrames frames) is dropped.
inline constexpr double MinPlantSeconds = 0.05;
inline constexpr int MinPlantFrames = 3;
// The correction fades in before a run and out after it over this long.
inline constexpr double FootFadeSeconds = 0.1;

// One run of result frames in which a foot stays planted, and where it stands.
struct TPlantedRun {
  // The foot's node index (ROOT, JOINT and end-site nodes in file order).
  int Foot = 0;
  // The run's first and last result frames (inclusive).
  int FirstFrame = 0;
  int LastFrame = 0;
  // The foot's floor position over the run: its mean x and z over the run, at its ground
  // height (the result's own, as the quality report defines it).
  Eigen::Vector3d Target = Eigen::Vector3d::Zero();
};

// What the cleanup did.
struct TFootLockReport {
  std::vector<TPlantedRun> Runs;
  // One entry per result frame: whether the cleanup wrote new leg angles into it (frames
  // without an entry set are exactly as the blend made them).
  std::vector<bool> ChangedFrames;
};

// Foot-skate cleanup of a blend. The feet and their ground contacts are found in both
// sources as the quality report finds them (the first motion's two feet, the same joints in
// the second); through the result's SourceFrames, a result frame's foot is planted where it
// is planted in both source frames (a frame is planted when it ends a contact step), and
// runs shorter than MinPlantSeconds are dropped; a run also ends where the uncorrected foot
// jumps faster than FastStepSpeed (a pop of the blend itself, which no leg can hold). In every
// frame of a run the leg is moved so that the foot stands at the run's target: analytic two-joint
// IK on the chain from the foot's parent (the ankle) up through the knee to the hip, the knee kept
// on the side it bends to, the bone lengths unchanged and the ankle's world orientation kept; a
// target out of reach is approached as far as the leg reaches without straightening the knee. Over
// FootFadeSeconds before and after a run the target moves from the uncorrected foot to
// the run's, so that nothing pops. New angles are written in each joint's own rotation
// order, the Euler solution nearest the uncorrected angles. Other joints and frames are not
// touched. The sources are posed on copies, so they may be drawn meanwhile. Does nothing
// when the hierarchies differ, the result has no SourceFrames, or no foot is found.
TFootLockReport LockFeet(TSkeleton& result, const TSkeleton& first, const TSkeleton& second);

}  // namespace motionblend
