#pragma once

#include <memory>
#include <string>

#include "blending/BlendSettings.h"
#include "motion/Skeleton.h"

namespace motionblend {

// What every blend shows for two motions of different joint counts.
inline constexpr const char* DifferentJointsMessage =
    "Different number of joints in skeletons, load another please.";

// TFrame::CreateBlend(a, b, w), refused with DifferentJointsMessage when b holds fewer
// values than a (frames of motions with different joint counts).
TFrame BlendFrames(const TFrame& a, const TFrame& b, double w);

// Throws TMessageError(DifferentJointsMessage) unless both motions have the same joint count.
void CheckSameJointCount(const TSkeleton& first, const TSkeleton& second);

// The blends combine frame values position by position, so both motions must have the same
// channel line (count and rotation order) at every ROOT and JOINT node, nodes taken in file
// order. Throws TMessageError "Different channels at joint NAME" for the first node where
// they differ, NAME from the first motion. Call it after CheckSameJointCount.
void CheckSameChannels(const TSkeleton& first, const TSkeleton& second);

// Reloads output.TemplateFile, gives it a new animation "resulting motion" with `slots`
// default frames (0 when frames are appended as they are made) and puts it in
// resultSkeleton, releasing the previous result. When the template cannot be loaded the
// reader's error propagates and resultSkeleton keeps the previous result.
void StartResultMotion(std::unique_ptr<TSkeleton>& resultSkeleton, const TResultOutput& output,
                       int slots);

// FrameCount = the number of frames of the result's animation, then the result is written
// to fileName. Throws TMessageError when the result has more than 65535 frames or the
// file cannot be written.
void SaveResultMotion(TSkeleton& resultSkeleton, const std::string& fileName);

}  // namespace motionblend
