#pragma once

#include <memory>
#include <string>

#include "blending/BlendSettings.h"
#include "motion/Skeleton.h"

namespace motionblend {

// What every blend shows for two motions of different joint counts.
inline constexpr const char* DifferentJointsMessage =
    "Different number of joints in skeletons, load another please.";

// The start of the message of a blend whose result would hold no frames; the reason follows
// after ": ". Nothing is written then.
inline constexpr const char* NoFramesMessage = "The blend produced no frames";

// Throws TMessageError "The blend produced no frames: <reason>".
[[noreturn]] void FailNoFrames(const std::string& reason);

// TFrame::CreateBlend(a, b, w, rotationChannels) (angles the short way round), refused with
// DifferentJointsMessage when b holds fewer values than a (frames of motions with different
// joint counts). rotationChannels is TSkeleton::RotationChannels() of the motions.
TFrame BlendFrames(const TFrame& a, const TFrame& b, double w,
                   const std::vector<uint8_t>& rotationChannels);

// Throws TMessageError(DifferentJointsMessage) unless both motions have the same joint count.
void CheckSameJointCount(const TSkeleton& first, const TSkeleton& second);

// The blends pair joints by their place in file order, so both motions must have the same
// hierarchy: the same parent at every ROOT and JOINT node, nodes taken in file order (end
// sites are not compared). Throws TMessageError "Different hierarchies at joint NAME: its
// parent is P in the first motion and Q in the second" (names from each motion, "none" for
// a root) for the first node where they differ. Call it after CheckSameJointCount.
void CheckSameHierarchy(const TSkeleton& first, const TSkeleton& second);

// Files of one skeleton from different exporters may name its joints differently, which the
// blends allow: "joint names differ (first motion/second motion): A/B, C/D" listing every
// ROOT and JOINT node, in file order, whose names differ; empty when none does.
std::string DifferentNamesWarning(const TSkeleton& first, const TSkeleton& second);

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
// to fileName. Throws TMessageError when the result has no frames (NoFramesMessage; nothing
// is written) or more than 65535, or when the file cannot be written.
void SaveResultMotion(TSkeleton& resultSkeleton, const std::string& fileName);
// The same to output.ResultFile; a cancellation requested through output.Cancel before the
// file is written throws TCancelledError and writes nothing.
void SaveResultMotion(TSkeleton& resultSkeleton, const TResultOutput& output);

}  // namespace motionblend
