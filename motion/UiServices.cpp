/*
 * Maps each progress stage to its fixed display text; a value that matches no enumerator falls
 * past the switch and gives an empty string.
 */
#include "motion/UiServices.h"

namespace motionblend {

std::string ProgressText(TProgressStage stage) {
  switch (stage) {
    case TProgressStage::Start:
      return "Computing 0%";
    case TProgressStage::Grid:
      return "Computing 20%";
    case TProgressStage::Threshold:
      return "Computing 40%";
    case TProgressStage::Search:
      return "Computing 50%";
    case TProgressStage::Blend:
      return "Computing 80%";
    case TProgressStage::Done:
      return "Computing 100%";
  }
  return {};
}

}  // namespace motionblend
