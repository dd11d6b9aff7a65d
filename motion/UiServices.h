#pragma once

#include <string>

namespace motionblend {

// What the core needs from the window toolkit. The viewer implements it with Qt, the
// command-line tool with standard error and the system clock, and tests record the calls.
class TUiServices {
 public:
  virtual ~TUiServices() = default;

  // The modal information box: shows the text and returns when the user has closed it.
  virtual void ShowMessage(const std::string& text) = 0;

  // A progress text of "Compute" ("Computing 40%"): shown at once, and the view redrawn.
  virtual void ShowProgress(const std::string& text) = 0;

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
