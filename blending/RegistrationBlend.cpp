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

void ThrowIfCancelled(const TComputeInputs& inputs) {
  if (inputs.Cancel != nullptr) inputs.Cancel->ThrowIfRequested();
}

// Gives the engine the command's cancellation request for the command's duration.
class TCancelScope {
 public:
  TCancelScope(TBlending& blending, const TCancellation* cancel)
      : blending_(blending), previous_(blending.Cancel) {
    blending.Cancel = cancel;
  }
  ~TCancelScope() { blending_.Cancel = previous_; }
  TCancelScope(const TCancelScope&) = delete;
  TCancelScope& operator=(const TCancelScope&) = delete;

 private:
  TBlending& blending_;
  const TCancellation* previous_;
};

// Start cell and search on the threshold already set; returns whether a path was found.
bool FindPath(const TComputeInputs& inputs, TBlending& blending, TUiServices& ui,
              TComputeSummary& summary) {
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
  if (!hasStart || blending.EndCell->Cost == UnreachedCost) return false;
  summary.PathCost = blending.EndCell->Cost;
  summary.PathLetters = blending.EndCell->Path.size();
  summary.Path = blending.EndCell->Path;
  return true;
}

}  // namespace

TComputeSummary ComputeRegistrationBlend(const TComputeInputs& inputs, TBlending& blending,
                                         TAlignmentState& alignment, TRgbImage& image,
                                         TBlendSettings& settings, TUiServices& ui,
                                         std::unique_ptr<TSkeleton>& resultSkeleton) {
  CheckMotions(inputs);
  const TCancelScope cancelScope(blending, inputs.Cancel);
  TComputeSummary summary;
  const double t0 = ui.Now();
  ui.ShowProgress("Computing 0%");
  summary.MaxValue = blending.ComputeDistanceGrid(*inputs.First, *inputs.Second, alignment);
  // The grid's picture and log are written once the search has ended (or the threshold
  // text has been refused), so that a command cancelled during the grid or the search
  // writes nothing at all.
  const auto writeGrid = [&] {
    blending.WriteDistanceGrid(summary.MaxValue, image, inputs.Log, inputs.GridImageFile);
  };
  ui.ShowProgress("Computing 40%");
  try {
    blending.SetThreshold(summary.MaxValue, inputs.AreaThresholdText);
  } catch (const TMessageError&) {
    writeGrid();
    throw;
  }
  const bool found = FindPath(inputs, blending, ui, summary);
  ThrowIfCancelled(inputs);
  writeGrid();
  if (!found) throw TNoPathError();
  blending.MarkPathOnImage(image, inputs.GridImageFile);

  ThrowIfCancelled(inputs);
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
