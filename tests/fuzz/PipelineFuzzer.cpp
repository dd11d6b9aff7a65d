// libFuzzer target for the whole headless pipeline: each input goes through
// RunPipelineInput (PipelineInput.h), which builds two motions from the bytes, reads them
// with the reader and checks the grids, the searches and every blend's result. When the
// process ends it prints how many inputs reached each stage, so that a run whose inputs
// stop early (at the reader, say) shows it.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "PipelineInput.h"

namespace motionblend {
namespace {

// One folder for the whole fuzzing process; every run overwrites its files.
const std::filesystem::path& WorkFolder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("motionblend-pipeline-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// How many inputs of this process reached each stage; printed when the process ends.
struct TStageCounts {
  unsigned long long Inputs = 0, MotionsRead = 0, GridsCompared = 0, SearchesChecked = 0,
                     DiscreteChecked = 0, BSplineChecked = 0, LinearChecked = 0,
                     SourceFramesChecked = 0, OptionsChecked = 0;

  void Add(const TPipelineStages& stages) {
    ++Inputs;
    MotionsRead += stages.MotionsRead;
    GridsCompared += stages.GridsCompared;
    SearchesChecked += stages.SearchesChecked;
    DiscreteChecked += stages.DiscreteChecked;
    BSplineChecked += stages.BSplineChecked;
    LinearChecked += stages.LinearChecked;
    SourceFramesChecked += stages.SourceFramesChecked;
    OptionsChecked += stages.OptionsChecked;
  }
  ~TStageCounts() {
    std::fprintf(stderr,
                 "pipeline_fuzzer stages: %llu inputs, %llu with both motions read, %llu grids "
                 "compared, %llu searches checked, %llu discrete and %llu B-spline results "
                 "checked, %llu linear blends checked, %llu results compared with their source "
                 "frames, %llu blends with the foot cleanup or slerp checked\n",
                 Inputs, MotionsRead, GridsCompared, SearchesChecked, DiscreteChecked,
                 BSplineChecked, LinearChecked, SourceFramesChecked, OptionsChecked);
  }
};

TStageCounts Counts;

}  // namespace
}  // namespace motionblend

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace motionblend;
  Counts.Add(RunPipelineInput(data, size, WorkFolder()));
  return 0;
}
