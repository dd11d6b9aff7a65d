#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "motion/UiServices.h"

namespace motionblend {

// The toolkit services of the command-line tool: information boxes become lines on
// standard error; progress is one rewritten line on standard error, only when that is a
// terminal, refreshed every second so that a long path search still shows it is alive; the
// clock is the system clock.
class TConsoleUi : public TUiServices {
 public:
  // Progress goes to `progress` when showProgress; messages always go to `messages`.
  TConsoleUi(std::FILE* messages, std::FILE* progress, bool showProgress);
  ~TConsoleUi() override;
  TConsoleUi(const TConsoleUi&) = delete;
  TConsoleUi& operator=(const TConsoleUi&) = delete;

  void ShowMessage(const std::string& text) override;
  void ShowProgress(const std::string& text) override;
  void GridProgress(int rowsDone, int rowsTotal) override;
  double Now() override;
  std::string FormatTime(double days) override;

  // Ends an open progress line, so that the next output starts on a fresh line, and stops
  // refreshing it.
  void EndProgressLine();

 private:
  using TClock = std::chrono::steady_clock;
  // Rewrites the progress line; the mutex must be held.
  void DrawLine();
  void Refresh();

  std::FILE* messages_;
  std::FILE* progress_;
  bool showProgress_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread refresher_;
  bool stopping_ = false;
  bool lineOpen_ = false;
  std::string stage_;
  std::string detail_;
  TClock::time_point stageStart_;
};

}  // namespace motionblend
