#pragma once

#include <string>

namespace motionblend {

// The stages of "Compute" in the order they are reached, each shown as its progress text.
enum class TProgressStage {
  Start,      // "Computing 0%": the distance grid begins
  Grid,       // "Computing 20%": halfway through the grid
  Threshold,  // "Computing 40%": the grid is done, the threshold is set
  Search,     // "Computing 50%": the path search runs
  Blend,      // "Computing 80%": the search has ended; outputs and the blend follow
  Done,       // "Computing 100%": the result is written
};

// The progress text of a stage, "Computing <percent>%".
std::string ProgressText(TProgressStage stage);

// What the core needs from the window toolkit. The viewer implements it with Qt, the
// command-line tool with standard error and the system clock, and tests record the calls.
class TUiServices {
 public:
  virtual ~TUiServices() = default;

  // The modal information box: shows the text and returns when the user has closed it.
  virtual void ShowMessage(const std::string& text) = 0;

  // A progress text of "Compute" ("Computing 40%"): shown at once, and the view redrawn.
  virtual void ShowProgress(const std::string& text) = 0;

  // A stage of "Compute" reached. The core reports its stages through this; the default
  // shows ProgressText(stage) through ShowProgress. The window overrides it to learn the
  // stage as a value (it times the path search).
  virtual void ShowStage(TProgressStage stage) { ShowProgress(ProgressText(stage)); }

  // Rows of the distance grid done so far, out of rowsTotal; called from the thread that
  // runs the grid, at most a few hundred times per grid. The window ignores it; the
  // command-line tool draws a progress line from it.
  virtual void GridProgress(int rowsDone, int rowsTotal) {
    (void)rowsDone;
    (void)rowsTotal;
  }

  // The current time of day as a date-time value: days (and fractions of days).
  virtual double Now() = 0;

  // A time difference in days formatted as a time of day in the long time format
  // (hours, minutes, seconds), for "Elapsed time : ..." messages.
  virtual std::string FormatTime(double days) = 0;
};

}  // namespace motionblend
