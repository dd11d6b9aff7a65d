#include "cli/ConsoleUi.h"

#include <chrono>
#include <cmath>

namespace motionblend {

TConsoleUi::TConsoleUi(std::FILE* messages, std::FILE* progress, bool showProgress)
    : messages_(messages), progress_(progress), showProgress_(showProgress) {}

TConsoleUi::~TConsoleUi() { EndProgressLine(); }

void TConsoleUi::EndProgressLine() {
  if (!lineOpen_) return;
  std::fputs("\n", progress_);
  std::fflush(progress_);
  lineOpen_ = false;
}

void TConsoleUi::ShowMessage(const std::string& text) {
  EndProgressLine();
  std::fprintf(messages_, "%s\n", text.c_str());
  std::fflush(messages_);
}

void TConsoleUi::ShowProgress(const std::string& text) {
  stage_ = text;
  lastPercent_ = -1;
  if (!showProgress_) return;
  // "\033[K" clears what a longer earlier text left on the line.
  std::fprintf(progress_, "\r%s\033[K", text.c_str());
  std::fflush(progress_);
  lineOpen_ = true;
}

void TConsoleUi::GridProgress(int rowsDone, int rowsTotal) {
  if (!showProgress_ || rowsTotal <= 0) return;
  const int percent = static_cast<int>(100.0 * rowsDone / rowsTotal);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  std::fprintf(progress_, "\r%s (distance grid: row %d of %d, %d%%)\033[K", stage_.c_str(),
               rowsDone, rowsTotal, percent);
  std::fflush(progress_);
  lineOpen_ = true;
}

double TConsoleUi::Now() {
  using namespace std::chrono;
  const auto sinceEpoch = duration<double>(system_clock::now().time_since_epoch()).count();
  return sinceEpoch / 86400.0;
}

std::string TConsoleUi::FormatTime(double days) {
  const long long total = std::llround(days * 86400.0);
  const long long seconds = total < 0 ? 0 : total;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

}  // namespace motionblend
