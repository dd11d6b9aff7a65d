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

TComputeSummary ComputeRegistrationBlend(const TComputeInputs& inputs, TBlending& blending,
                                         TAlignmentState& alignment, TRgbImage& image,
                                         TBlendSettings& settings, TUiServices& ui,
                                         std::unique_ptr<TSkeleton>& resultSkeleton) {
  CheckMotions(inputs);
  TComputeSummary summary;
  const double t0 = ui.Now();
  ui.ShowProgress("Computing 0%");
  summary.MaxValue = blending.BuildDistanceGrid(*inputs.First, *inputs.Second, alignment, image,
                                                inputs.Log, inputs.GridImageFile);
  ui.ShowProgress("Computing 40%");
  FindPath(inputs, summary.MaxValue, blending, ui, summary);
  blending.MarkPathOnImage(image, inputs.GridImageFile);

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
