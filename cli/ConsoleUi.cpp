/*
 * Prints messages and keeps a single progress line up to date from two threads. ShowProgress
 * starts a stage and, the first time, a refresher thread that redraws the line about once a
 * second; GridProgress changes its detail. One mutex guards the stage, the detail and the
 * open-line flag, and an empty stage makes DrawLine do nothing, which is how EndProgressLine
 * silences the refresher without stopping it.
 */
#include "cli/ConsoleUi.h"

#include <cmath>

namespace motionblend {

TConsoleUi::TConsoleUi(std::FILE* messages, std::FILE* progress, bool showProgress)
    : messages_(messages), progress_(progress), showProgress_(showProgress) {}

TConsoleUi::~TConsoleUi() {
  EndProgressLine();
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the refresher cannot miss it between its test and its wait; the join
    // then keeps the thread from outliving the members it uses.
    stopping_ = true;
  }
  wake_.notify_all();
  if (refresher_.joinable()) refresher_.join();
}

void TConsoleUi::EndProgressLine() {
  std::lock_guard lock(mutex_);
  stage_.clear();
  if (!lineOpen_) return;
  std::fputs("\n", progress_);
  std::fflush(progress_);
  lineOpen_ = false;
}

void TConsoleUi::ShowMessage(const std::string& text) {
  // Called before locking, because it takes the same non-recursive mutex itself.
  EndProgressLine();
  std::lock_guard lock(mutex_);
  std::fprintf(messages_, "%s\n", text.c_str());
  std::fflush(messages_);
}

void TConsoleUi::DrawLine() {
  if (stage_.empty()) return;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(TClock::now() - stageStart_).count();
  // "\033[K" clears what a longer earlier text left on the line.
  std::fprintf(progress_, "\r%s (%s%s%lld s)\033[K", stage_.c_str(), detail_.c_str(),
               detail_.empty() ? "" : ", ", static_cast<long long>(seconds));
  std::fflush(progress_);
  lineOpen_ = true;
}

void TConsoleUi::ShowProgress(const std::string& text) {
  if (!showProgress_) return;
  std::lock_guard lock(mutex_);
  stage_ = text;
  detail_.clear();
  stageStart_ = TClock::now();
  DrawLine();
  if (!refresher_.joinable()) refresher_ = std::thread([this] { Refresh(); });
}

void TConsoleUi::Refresh() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, std::chrono::seconds(1));
    if (!stopping_) DrawLine();
  }
}

void TConsoleUi::GridProgress(int rowsDone, int rowsTotal) {
  if (!showProgress_ || rowsTotal <= 0) return;
  std::lock_guard lock(mutex_);
  const int percent = static_cast<int>(100.0 * rowsDone / rowsTotal);
  std::string detail = "distance grid: row " + std::to_string(rowsDone) + " of " +
                       std::to_string(rowsTotal) + ", " + std::to_string(percent) + "%";
  // Skips the redraw when the text is unchanged.
  if (detail == detail_) return;
  detail_ = std::move(detail);
  DrawLine();
}

double TConsoleUi::Now() {
  using namespace std::chrono;
  const auto sinceEpoch = duration<double>(system_clock::now().time_since_epoch()).count();
  return sinceEpoch / 86400.0;
}

std::string TConsoleUi::FormatTime(double days) {
  // Rounds to whole seconds before splitting, and shows a negative span as 0:00:00. For 3725 s the
  // result is "1:02:05".
  const long long total = std::llround(days * 86400.0);
  const long long seconds = total < 0 ? 0 : total;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

}  // namespace motionblend
