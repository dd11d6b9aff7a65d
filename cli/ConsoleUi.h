#pragma once

#include <cstdio>
#include <string>

#include "motion/UiServices.h"

namespace motionblend {

// The toolkit services of the command-line tool: information boxes become lines on
// standard error, progress is one rewritten line on standard error (only when it is a
// terminal), the clock is the system clock.
class TConsoleUi : public TUiServices {
 public:
  // Progress goes to `progress` when showProgress; messages always go to `messages`.
  TConsoleUi(std::FILE* messages, std::FILE* progress, bool showProgress);
  ~TConsoleUi() override;

  void ShowMessage(const std::string& text) override;
  void ShowProgress(const std::string& text) override;
  void GridProgress(int rowsDone, int rowsTotal) override;
  double Now() override;
  std::string FormatTime(double days) override;

  // Ends an open progress line, so that the next output starts on a fresh line.
  void EndProgressLine();

 private:
  std::FILE* messages_;
  std::FILE* progress_;
  bool showProgress_;
  bool lineOpen_ = false;
  std::string stage_;
  int lastPercent_ = -1;
};

}  // namespace motionblend
