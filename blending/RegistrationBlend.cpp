#include "blending/RegistrationBlend.h"

#include "blending/BSplineTimewarp.h"
#include "blending/DiscreteTimewarp.h"
#include "blending/ResultMotion.h"

namespace motionblend {

namespace {

void CheckMotions(const TComputeInputs& inputs) {
  if (inputs.First == nullptr || inputs.Second == nullptr) {
    throw TMessageError("Firstly, both motions must be loaded");
  }
  CheckSameJointCount(*inputs.First, *inputs.Second);
  CheckSameChannels(*inputs.First, *inputs.Second);
}

// Threshold, start cell and search; throws TNoPathError when no path is found.
void FindPath(const TComputeInputs& inputs, double maxValue, TBlending& blending, TUiServices& ui,
              TComputeSummary& summary) {
  blending.SetThreshold(maxValue, inputs.AreaThresholdText);
  blending.PrepareCells();
  const bool hasStart =
      blending.ChooseStartCell(inputs.First->FrameCount, inputs.Second->FrameCount);
  blending.StartSearch(static_cast<int>(inputs.First->Animation->Frames.size()),
                       static_cast<int>(inputs.Second->Animation->Frames.size()));
  ui.ShowProgress("Computing 50%");
  if (hasStart) {
    if (inputs.Search == TSearchKind::Optimal) {
      summary.SearchCalls = blending.SearchOptimalPath();
    } else {
      summary.SearchCalls =
          blending.SearchPath(blending.StartRow, blending.StartCol, 'z', 2, 2, 0, {});
    }
  }
  ui.ShowProgress("Computing 80%");
  if (!hasStart || blending.EndCell->Cost == UnreachedCost) throw TNoPathError();
  summary.PathCost = blending.EndCell->Cost;
  summary.PathLetters = blending.EndCell->Path.size();
  summary.Path = blending.EndCell->Path;
}

}  // namespace

void CheckPathCanStep(const TSkeleton& first, const TSkeleton& second,
                      const TBlendSettings& settings) {
  if (settings.PathIsBSpline || !first.Animation || !second.Animation) return;
  // Columns 2 ... N1 - 3 are computed and the start column is one of them: with N1 of 3 to
  // 5 frames the start lies on the last column and the path ends where it starts. (Fewer
  // frames are refused by the grid as too short.)
  const size_t firstFrames = first.Animation->Frames.size();
  const size_t secondFrames = second.Animation->Frames.size();
  if (firstFrames >= 3 && firstFrames <= 5 && secondFrames >= 4) {
    FailNoFrames("the first motion has " + std::to_string(firstFrames) +
                 " frames, so the timewarp path cannot take a step (it needs at least 6)");
  }
}

TComputeSummary ComputeRegistrationBlend(const TComputeInputs& inputs, TBlending& blending,
                                         TAlignmentState& alignment, TRgbImage& image,
                                         TBlendSettings& settings, TUiServices& ui,
                                         std::unique_ptr<TSkeleton>& resultSkeleton) {
  CheckMotions(inputs);
  CheckPathCanStep(*inputs.First, *inputs.Second, settings);
  TComputeSummary summary;
  const double t0 = ui.Now();
  ui.ShowProgress("Computing 0%");
  summary.MaxValue = blending.BuildDistanceGrid(*inputs.First, *inputs.Second, alignment, image,
                                                inputs.Log, inputs.GridImageFile);
  if (inputs.CloseLog) inputs.CloseLog();
  ui.ShowProgress("Computing 40%");
  FindPath(inputs, summary.MaxValue, blending, ui, summary);
  // The picture in memory is the one the grid stage has just saved: the path is painted on
  // it rather than on the file read back, so the picture stays this run's own when other
  // runs write the same folder meanwhile.
  blending.PaintPath(image);
  image.SaveBmp(inputs.GridImageFile);

  TResultOutput output{inputs.FirstFileName, inputs.ResultFile, inputs.OnTemplateLoaded};
  if (settings.PathIsBSpline) {
    BSplineTimewarp(blending, *inputs.First, *inputs.Second, inputs.FramesCountText, settings,
                    output, resultSkeleton);
  } else {
    DiscreteTimewarp(blending, *inputs.First, *inputs.Second, settings, ui, output, resultSkeleton);
  }
  summary.ResultFrames = resultSkeleton ? resultSkeleton->FrameCount : 0;
  ui.ShowProgress("Computing 100%");
  summary.ElapsedDays = ui.Now() - t0;
  ui.ShowMessage("Elapsed time : " + ui.FormatTime(summary.ElapsedDays) +
                 " and the name of the blended motion is RC_Result");
  return summary;
}

}  // namespace motionblend
