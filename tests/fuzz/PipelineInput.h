#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace motionblend {

// How far one input of the pipeline fuzzer got: the checks that ran on it. A check that
// fails stops the process as a crash (libFuzzer keeps the input), so every stage reported
// here passed.
struct TPipelineStages {
  // The reader took both motions built from the input.
  bool MotionsRead = false;
  // Both grid builders ran on them and agreed cell for cell (or refused them alike).
  bool GridsCompared = false;
  // A start cell existed and the paths of both searches were walked under the step rules.
  bool SearchesChecked = false;
  // "Compute" with the discrete path, and with the B-spline path, completed; its result
  // had the frame count the path and the settings imply and read back as written.
  bool DiscreteChecked = false;
  bool BSplineChecked = false;
  // The linear blend completed with one frame per frame of the shorter motion.
  bool LinearChecked = false;
  // A result blended with weight 0 or 1 gave back the source frames its pairs name.
  bool SourceFramesChecked = false;
  // The linear blend with the foot cleanup or rotations blended as rotations was checked.
  bool OptionsChecked = false;
};

// Builds two small motions and the options of one run from the input bytes (joint count,
// channel orders the reader takes, offsets, 2 to 60 frames of smooth values with noise),
// writes them as BVH text into `folder`, reads them with the reader and runs the headless
// pipeline on them with its checks (see PipelineInput.cpp). Every file of the run goes
// into `folder`, which must exist.
TPipelineStages RunPipelineInput(const uint8_t* data, size_t size,
                                 const std::filesystem::path& folder);

}  // namespace motionblend
