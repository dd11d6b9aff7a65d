#pragma once

#include <memory>
#include <string>

#include "blending/BlendSettings.h"
#include "motion/Skeleton.h"

namespace motionblend {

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
