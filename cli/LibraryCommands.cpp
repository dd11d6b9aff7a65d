/*
 * Implements two subcommands: one compares the ordered pairs of many clips and writes a summary
 * line for each, the other blends one clip into another at a chosen point. TLibraryCommands
 * registers both and owns the option structs that parsing fills; Run then hands the right struct
 * to its command function. A scan sets up a TScanJob whose callbacks link RunScan to TLineOutput
 * and TScanProgress. To resume, TLineOutput reads its earlier lines back and matches clip names in
 * their quoted form, so the line writers, LineKey and ClipKey must agree on the format.
 */
#include "cli/LibraryCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "blending/ResultMotion.h"
#include "cli/CommandLine.h"
#include "cli/Json.h"
#include "library/LibraryScan.h"
#include "library/PairScan.h"
#include "library/Transition.h"
#include "motion/Errors.h"
#include "motion/Numbers.h"

namespace motionblend {

namespace {

namespace fs = std::filesystem;

// The scan's options as parsed. Threshold, Below and Shard stay text until RunScanCommand checks
// them, so that its messages can quote what was typed.
struct TScanOptions {
  std::vector<std::string> Clips;
  std::string List;
  std::string Out;
  bool Csv = false;
  bool Resume = false;
  std::string Shard = "0/1";
  // Zero means not given, and RunScanCommand then takes the number of cores.
  int Threads = 0;
  uint64_t MemoryMiB = 0;
  std::string Threshold = "35";
  std::string Search = "optimal";
  std::string Below = "10%";
  int Candidates = 10;
  int Window = 30;
  bool Self = false;
  bool NoProgress = false;
};

struct TTransitionOptions {
  std::string First;
  std::string Second;
  // Either the single word "best" or two frame numbers, the first for clip A and the second for
  // clip B.
  std::vector<std::string> At;
  int Length = 30;
  std::string Out = "TR_Result.bvh";
  std::string Below = "10%";
  int Window = 30;
  bool Json = false;
};

void PrintError(const std::string& context, const std::string& message) {
  if (context.empty()) {
    std::fprintf(stderr, "motionblend: %s\n", message.c_str());
  } else {
    std::fprintf(stderr, "motionblend: %s: %s\n", context.c_str(), message.c_str());
  }
}

// Memory exhaustion gets a sentence of its own, because the text a bad_alloc carries tells a user
// little.
std::string ErrorText(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    return "Out of memory: the system refused the memory this run needs";
  }
  return error.what();
}

// "10%" (percent of the pair's largest grid value) or "250" (a grid value).
void ParseBelow(const std::string& text, TScanSettings& settings) {
  std::string number = text;
  settings.CandidatePercent = !number.empty() && number.back() == '%';
  if (settings.CandidatePercent) number.pop_back();
  // Stays -1 when the text is no number, so that unreadable and negative input fail the same test
  // below. Zero is accepted.
  double value = -1;
  try {
    value = StrToFloat(number);
  } catch (const TMessageError&) {
  }
  if (!(value >= 0) || !std::isfinite(value)) {
    throw TMessageError("--below must be a grid value or a percentage such as 10%, not '" + text +
                        "'");
  }
  settings.CandidateBelow = value;
}

TShard ParseShard(const std::string& text) {
  TShard shard;
  const size_t slash = text.find('/');
  bool ok = slash != std::string::npos;
  if (ok) {
    try {
      shard.Index = StrToInt(text.substr(0, slash));
      shard.Count = StrToInt(text.substr(slash + 1));
    } catch (const TMessageError&) {
      ok = false;
    }
  }
  // The index counts from 0: "0/1" is the whole scan, "2/3" the last of three shares, and "3/3" is
  // refused.
  if (!ok || shard.Count < 1 || shard.Index < 0 || shard.Index >= shard.Count) {
    throw TMessageError("--shard must be I/N with 0 <= I < N, not '" + text + "'");
  }
  return shard;
}

// The clip files of a list: one per line, as written; blank lines and lines starting with #
// are skipped.
std::vector<std::string> ReadClipList(const std::string& listFile) {
  std::ifstream in(listFile, std::ios::binary);
  if (!in) {
    throw TMessageError("Cannot open file \"" + AbsolutePath(listFile) + "\". " +
                        std::strerror(errno));
  }
  std::vector<std::string> files;
  for (std::string line; std::getline(in, line);) {
    // A list with Windows line ends would otherwise leave a carriage return in every file name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    // Leading blanks are skipped only for this test, so an indented # is a comment too, while a
    // kept line keeps its blanks.
    if (start == std::string::npos || line[start] == '#') continue;
    files.push_back(line);
  }
  return files;
}

// ---- summary lines ----------------------------------------------------------------------

constexpr const char* CsvHeader =
    "first,second,firstFrames,secondFrames,rows,columns,maxValue,threshold,pathFound,pathCost,"
    "pathLetters,candidates\n";

// Quotes every field, even where CSV would not need it, because LineKey expects a quote at the
// start of both names. A quote inside is doubled: a"b becomes "a""b".
std::string CsvField(const std::string& text) {
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

// The two names must stay the first fields, in this order and with these keys, because LineKey
// finds them by that exact text when a scan resumes. In the grid the second clip's frames are the
// rows and the first clip's the columns.
std::string JsonLine(const TLibraryClip& first, const TLibraryClip& second,
                     const TPairSummary& summary) {
  TJsonWriter json;
  json.BeginObject();
  json.Field("first", first.File);
  json.Field("second", second.File);
  json.Field("firstFrames", summary.FirstFrames);
  json.Field("secondFrames", summary.SecondFrames);
  json.BeginObject("grid");
  json.Field("rows", summary.SecondFrames);
  json.Field("columns", summary.FirstFrames);
  json.Field("maxValue", summary.MaxValue);
  json.Field("threshold", summary.Threshold);
  json.EndObject();
  json.BeginObject("path");
  json.Field("found", summary.PathFound);
  if (summary.PathFound) {
    json.Field("cost", summary.PathCost);
    json.Field("letters", summary.PathLetters);
  } else {
    // Nulls instead of absent fields, so that each line has the same keys whether or not a path
    // was found.
    json.NullField("cost");
    json.NullField("letters");
  }
  json.EndObject();
  json.BeginArray("candidates");
  for (const TCandidate& candidate : summary.Candidates) {
    // Each candidate is a bare triple of first frame, second frame and distance, such as
    // [12,40,310].
    json.BeginArray();
    json.Field("", candidate.FirstFrame);
    json.Field("", candidate.SecondFrame);
    json.Field("", static_cast<int>(candidate.Distance));
    json.EndArray();
  }
  json.EndArray();
  json.EndObject();
  return json.Text() + "\n";
}

// The columns must follow CsvHeader. All candidates share the last one, separated by semicolons
// with blanks inside each: two of them read "12 40 310;55 80 402".
std::string CsvLine(const TLibraryClip& first, const TLibraryClip& second,
                    const TPairSummary& summary) {
  std::string candidates;
  for (const TCandidate& c : summary.Candidates) {
    if (!candidates.empty()) candidates += ';';
    candidates += std::to_string(c.FirstFrame) + " " + std::to_string(c.SecondFrame) + " " +
                  std::to_string(c.Distance);
  }
  // The frame counts appear twice, the second time swapped as rows and columns. Cost and letters
  // stay empty when there is no path, but their commas remain so that the columns keep their
  // places.
  return CsvField(first.File) + "," + CsvField(second.File) + "," +
         std::to_string(summary.FirstFrames) + "," + std::to_string(summary.SecondFrames) + "," +
         std::to_string(summary.SecondFrames) + "," + std::to_string(summary.FirstFrames) + "," +
         FloatToStr(summary.MaxValue) + "," + FloatToStr(summary.Threshold) + "," +
         (summary.PathFound ? "true" : "false") + "," +
         (summary.PathFound ? std::to_string(summary.PathCost) : "") + "," +
         (summary.PathFound ? std::to_string(summary.PathLetters) : "") + "," + candidates + "\n";
}

// The two clip names at the start of a summary line, as the line writes them (a JSON string
// literal or a quoted CSV field each), joined by a newline; empty when the line does not
// start that way.
std::string LineKey(const std::string& line, bool csv) {
  // Both helpers below move this position forward on success. After a failure it may stand
  // anywhere, which does no harm as the whole match is then given up.
  size_t at = 0;
  // One quoted item from `at`: JSON escapes a quote with a backslash, CSV doubles it.
  const auto quoted = [&](std::string& out) {
    if (at >= line.size() || line[at] != '"') return false;
    // Starts on the opening quote, so the text taken includes both quotes and compares equal to
    // what ClipKey builds.
    const size_t start = at++;
    while (at < line.size()) {
      if (!csv && line[at] == '\\') {
        // Steps over the escaped character too, so that \" does not end the item. This may pass
        // the end of a cut line; the loop then stops and the item counts as unfinished.
        at += 2;
      } else if (line[at] == '"') {
        if (csv && at + 1 < line.size() && line[at + 1] == '"') {
          at += 2;
          continue;
        }
        ++at;
        out = line.substr(start, at - start);
        return true;
      } else {
        ++at;
      }
    }
    return false;
  };
  const auto literal = [&](const char* text) {
    const size_t length = std::strlen(text);
    // A successful quoted() leaves the position at most at the line's end, where compare is still
    // allowed; a line that is too short simply does not match.
    if (line.compare(at, length, text) != 0) return false;
    at += length;
    return true;
  };
  std::string first, second;
  if (csv) {
    if (quoted(first) && literal(",") && quoted(second) && literal(",")) {
      return first + "\n" + second;
    }
  } else if (literal("{\"first\":") && quoted(first) && literal(",\"second\":") && quoted(second) &&
             literal(",")) {
    return first + "\n" + second;
  }
  return {};
}

// Builds the key from plain names with the same quoting the line writers use, so that LineKey can
// compare written text without undoing any escapes. For a.bvh and b.bvh it is "a.bvh", a newline
// and "b.bvh", quotes included.
std::string ClipKey(const std::string& first, const std::string& second, bool csv) {
  return csv ? CsvField(first) + "\n" + CsvField(second)
             : JsonString(first) + "\n" + JsonString(second);
}

// Where the summary lines go: standard output or a file appended line by line, each line
// in one write, so that a killed scan leaves whole lines only.
class TLineOutput {
 public:
  // Settles between three cases: standard output, a file to go on with, and a file still to be
  // made. Only the second opens the file here.
  explicit TLineOutput(const TScanOptions& options) : csv_(options.Csv) {
    if (options.Out.empty()) {
      if (options.Resume) throw TMessageError("--resume needs the output file (-o FILE)");
      // ownsFd_ stays false, so the destructor leaves standard output open.
      fd_ = STDOUT_FILENO;
      name_ = "standard output";
      pendingHeader_ = csv_;
      return;
    }
    file_ = options.Out;
    name_ = AbsolutePath(options.Out);
    struct stat info {};
    const bool exists = ::stat(options.Out.c_str(), &info) == 0;
    // Only a regular file with content is refused. An empty file, or a device such as /dev/null,
    // may be written without --resume.
    if (exists && S_ISREG(info.st_mode) && info.st_size > 0 && !options.Resume) {
      throw TMessageError("The scan's output \"" + name_ +
                          "\" exists: --resume goes on with it; remove it to start again");
    }
    // With --resume but no file yet, the scan goes on as a new one.
    if (exists && options.Resume) {
      // Reading and writing, because ReadDone both reads the old lines and may cut off the last.
      Open(O_RDWR);
      ReadDone();
    } else {
      // The file is made with the first line, so that a scan refused before it compares a
      // pair leaves none; a folder it cannot be made in is refused now.
      const std::string folder = fs::absolute(options.Out).parent_path().string();
      if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        throw TMessageError("Cannot create file \"" + name_ + "\". " + std::strerror(errno));
      }
    }
    // Must come after ReadDone, which sets hasHeader_, or a resumed CSV would get a second header
    // in its middle.
    pendingHeader_ = csv_ && !hasHeader_;
  }
  ~TLineOutput() {
    if (ownsFd_) ::close(fd_);
  }
  TLineOutput(const TLineOutput&) = delete;
  TLineOutput& operator=(const TLineOutput&) = delete;

  bool IsDone(const std::string& first, const std::string& second) const {
    return done_.count(ClipKey(first, second, csv_)) > 0;
  }
  size_t DoneCount() const { return done_.size(); }

  // Appends one line (with the CSV header before the first), in one write.
  void WriteLine(const std::string& line) {
    // Standard output and a resumed file are open already; a new file is made here, with its first
    // line.
    if (fd_ < 0) Open(O_WRONLY | O_CREAT);
    const std::string text = pendingHeader_ ? CsvHeader + line : line;
    pendingHeader_ = false;
    size_t written = 0;
    // write may take only part of the text or be interrupted by a signal, so the loop goes on from
    // the first byte not yet written.
    while (written < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        throw TMessageError("Cannot write file " + name_ + ": " + std::strerror(errno));
      }
      written += static_cast<size_t>(n);
    }
  }
  // At the end of a scan: the output exists even when it compared no pair (a CSV with its
  // header).
  void Finish() {
    if (fd_ < 0) Open(O_WRONLY | O_CREAT);
    // An empty line makes WriteLine write the header alone. For JSON Lines the file is simply left
    // empty.
    if (pendingHeader_) WriteLine("");
  }

 private:
  // Reads the pairs an earlier run wrote; a last line without its end (a run killed while
  // writing it) is cut off, as its pair was not done.
  void ReadDone() {
    std::string text;
    char buffer[1 << 16];
    ssize_t n = 0;
    off_t offset = 0;
    // pread takes its own offset and leaves the descriptor's position alone.
    while ((n = ::pread(fd_, buffer, sizeof buffer, offset)) > 0) {
      text.append(buffer, static_cast<size_t>(n));
      offset += n;
    }
    if (n < 0) throw TMessageError("Cannot read file \"" + name_ + "\". " + std::strerror(errno));
    // The length up to and including the last newline: for "ab\ncd" it is 3 and "cd" goes. Without
    // any newline it is 0 and the file is emptied.
    const size_t whole = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    // The rest must really leave the file, because appending would join the next line to it.
    if (whole < text.size() && ::ftruncate(fd_, static_cast<off_t>(whole)) != 0) {
      throw TMessageError("Cannot write file " + name_ + ": " + std::strerror(errno));
    }
    size_t lineNumber = 0;
    for (size_t start = 0; start < whole;) {
      const size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      ++lineNumber;
      // The header counts only as the first line. Anywhere else it starts without a quote, so
      // LineKey refuses it.
      if (csv_ && lineNumber == 1 && line + "\n" == CsvHeader) {
        hasHeader_ = true;
        continue;
      }
      const std::string key = LineKey(line, csv_);
      // An unknown line stops the run instead of being skipped. This also catches a file written
      // in the other format before anything is appended to it.
      if (key.empty()) {
        throw TMessageError(name_ + ":" + std::to_string(lineNumber) + ": not a scan line of the " +
                            (csv_ ? "CSV" : "JSON Lines") + " format; the scan cannot resume it");
      }
      done_.insert(key);
    }
  }

  void Open(int flags) {
    // O_APPEND puts every write at the end of the file, wherever the last read or cut was. The
    // mode applies only when the file is created.
    fd_ = ::open(file_.c_str(), flags | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      throw TMessageError("Cannot create file \"" + name_ + "\". " + std::strerror(errno));
    }
    ownsFd_ = true;
  }

  bool csv_;
  int fd_ = -1;
  bool ownsFd_ = false;
  bool hasHeader_ = false;
  // Set while the CSV header is still owed; the next WriteLine puts it before its line.
  bool pendingHeader_ = false;
  std::string file_;
  std::string name_;
  // Keys of the pairs an earlier run wrote, in the form of LineKey. Pairs written by this run are
  // not added, so DoneCount tells only what was found at the start.
  std::set<std::string> done_;
};

// A progress bar on standard error while it is a terminal: pairs done, rate, time left.
class TScanProgress {
 public:
  // Pairs are counted even when nothing is shown, because the closing summary of the scan reads
  // Done().
  explicit TScanProgress(bool show) : show_(show) {}
  void Start(uint64_t total) {
    total_ = total;
    start_ = TClock::now();
  }
  void PairDone() {
    ++done_;
    if (!show_) return;
    const auto now = TClock::now();
    // Redraws at most five times a second, but always for the last pair, so that the bar ends
    // full.
    if (done_ != total_ && now - drawn_ < std::chrono::milliseconds(200)) return;
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? done_ / seconds : 0;
    // Assumes that the mean rate since Start holds: 50 of 200 pairs in 10 seconds are 5 per
    // second, which leaves 30 seconds.
    const double left = rate > 0 ? (total_ - done_) / rate : 0;
    constexpr int Width = 30;
    // Rounded down by integer division: 50 of 200 pairs fill 7 of the 30 places.
    const int filled = total_ > 0 ? static_cast<int>(Width * done_ / total_) : Width;
    const long long leftSeconds = std::llround(left);
    // The carriage return goes back to the start of the line, so each drawing covers the one
    // before. The time reads as hours, minutes and seconds: 3725 seconds give 1:02:05.
    std::fprintf(stderr, "\rscan [%s%s] %llu/%llu pairs, %.1f pairs/s, %lld:%02lld:%02lld left ",
                 std::string(filled, '#').c_str(), std::string(Width - filled, '.').c_str(),
                 static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_),
                 rate, leftSeconds / 3600, leftSeconds / 60 % 60, leftSeconds % 60);
    std::fflush(stderr);
    open_ = true;
  }
  // May be called more than once, and when nothing was drawn: only an open bar gets its line end.
  void End() {
    if (open_) std::fputc('\n', stderr);
    open_ = false;
  }
  uint64_t Done() const { return done_; }

 private:
  using TClock = std::chrono::steady_clock;
  bool show_;
  bool open_ = false;
  uint64_t total_ = 0, done_ = 0;
  TClock::time_point start_, drawn_;
};

// A test hook: MOTIONBLEND_SCAN_STOP_AFTER=K ends the process abruptly once K lines are
// written, as a kill between two pairs would, so that resuming can be tested exactly.
uint64_t StopAfter() {
  const char* text = std::getenv("MOTIONBLEND_SCAN_STOP_AFTER");
  // Unset, empty or non-numeric text gives 0, which means no stop.
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : 0;
}

// Shared by the scan and by the transition's search for the best point, so both read --below and
// the window alike. Throws TMessageError for a value out of range.
TScanSettings ScanSettingsFrom(const std::string& threshold, const std::string& search,
                               const std::string& below, int candidates, int window) {
  TScanSettings settings;
  const int32_t percent = StrToInt(threshold);
  if (percent < 0 || percent > 100) {
    throw TMessageError("--threshold must lie between 0 and 100, not " + threshold);
  }
  settings.AreaThresholdText = threshold;
  // Any word but "depth-first" means optimal; the option's own check has already refused other
  // words.
  settings.Search = search == "depth-first" ? TSearchKind::DepthFirst : TSearchKind::Optimal;
  ParseBelow(below, settings);
  settings.MaxCandidates = candidates;
  settings.CandidateWindow = window;
  // is_valid returns the complaint as text, empty when there is none.
  const std::string invalid = settings.is_valid();
  if (!invalid.empty()) throw TMessageError("Invalid option: " + invalid);
  return settings;
}

int RunScanCommand(const TScanOptions& options) {
  // Declared outside the try block, so that the handler can end an open bar before it prints the
  // error on a line of its own.
  TScanProgress progress(!options.NoProgress && ::isatty(STDERR_FILENO) == 1);
  try {
    TScanJob job;
    job.Files = options.Clips;
    if (!options.List.empty()) {
      // Listed clips follow those named on the command line; both sources may be used together.
      const auto listed = ReadClipList(options.List);
      job.Files.insert(job.Files.end(), listed.begin(), listed.end());
    }
    if (job.Files.empty()) throw TMessageError("No clips to scan: give CLIP files or --list FILE");
    job.Settings = ScanSettingsFrom(options.Threshold, options.Search, options.Below,
                                    options.Candidates, options.Window);
    job.Settings.SelfPairs = options.Self;
    job.Shard = ParseShard(options.Shard);
    // hardware_concurrency may return 0 when the number is unknown, hence at least one.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    job.Threads = options.Threads > 0 ? std::min(options.Threads, 1024) : static_cast<int>(cores);
    // MiB to bytes: 512 becomes 536870912, and 0 stays 0.
    job.MemoryBytes = options.MemoryMiB << 20;
    // Made after the options are checked and before the scan starts, so that an unusable output
    // file is reported before any pair is compared.
    TLineOutput output(options);
    const uint64_t stopAfter = StopAfter();
    uint64_t written = 0;
    // The callbacks hold references to locals of this function, so the job must not be used after
    // it returns.
    job.IsDone = [&output](const std::string& first, const std::string& second) {
      return output.IsDone(first, second);
    };
    // Clips left out are reported and the scan goes on; it fails only when no clip remains. The
    // bar's total is the number of pending pairs given here.
    job.OnSurveyed = [&](const TClipSurvey& survey, uint64_t pending) {
      for (const TLeftOutClip& clip : survey.LeftOut) {
        PrintError(clip.File, clip.Reason + " (left out of the scan)");
      }
      if (survey.Clips.empty()) throw TMessageError("No clip could be read for the scan");
      progress.Start(pending);
    };
    job.OnPair = [&](const TLibraryClip& first, const TLibraryClip& second,
                     const TPairSummary& summary) {
      // The line is written before the pair is counted, so the count never runs ahead of the
      // output.
      output.WriteLine(options.Csv ? CsvLine(first, second, summary)
                                   : JsonLine(first, second, summary));
      progress.PairDone();
      // Lines are counted only while the hook is set. _Exit runs no destructors, which makes the
      // end as abrupt as the test needs.
      if (stopAfter > 0 && ++written >= stopAfter) std::_Exit(137);
    };
    RunScan(job);
    // Reached only when the scan succeeds, so a scan that fails before its first line creates no
    // new file.
    output.Finish();
    progress.End();
    // Goes to standard error, because standard output may be carrying the summary lines.
    std::fprintf(stderr, "scan: %llu pairs compared, %zu already done\n",
                 static_cast<unsigned long long>(progress.Done()), output.DoneCount());
    return ExitSuccess;
  } catch (const std::exception& error) {
    progress.End();
    PrintError("", ErrorText(error));
    return ExitError;
  }
}

// ---- transition -----------------------------------------------------------------------

int RunTransitionCommand(const TTransitionOptions& options) {
  try {
    // One value must be exactly "best"; a single frame number is refused below.
    const bool best = options.At.size() == 1 && options.At[0] == "best";
    if (!best && options.At.size() != 2) {
      throw TMessageError("--at takes two frames (I J) or the word best");
    }
    TTransitionRequest request;
    if (!best) {
      request.FirstFrame = StrToInt(options.At[0]);
      request.SecondFrame = StrToInt(options.At[1]);
    }
    request.Length = options.Length;
    // Puts the file's name before the message, as two clips are loaded and the error alone may not
    // tell which. Other exceptions pass unchanged, so ErrorText can still recognise bad_alloc.
    const auto load = [](const std::string& file) {
      try {
        return LoadLibraryClip(file);
      } catch (const TMessageError& error) {
        throw TMessageError(file + ": " + error.what());
      }
    };
    const auto a = load(options.First);
    const auto b = load(options.Second);
    // The clips are checked against each other before the grid is computed.
    CheckSameJointCount(*a, *b);
    CheckSameChannels(*a, *b);
    // Both branches below work through this engine, and PlanTransition then reads its grid, so
    // each of them must leave the grid of this pair in it.
    TBlending engine;
    if (best) {
      // Only one candidate is asked for. The threshold and search are fixed, as this command has
      // no options for them.
      TScanSettings settings = ScanSettingsFrom("35", "optimal", options.Below, 1, options.Window);
      const TPairSummary summary = ComparePair(*a, *b, settings, engine);
      // Must be tested before element 0 is read below.
      if (summary.Candidates.empty()) {
        throw TMessageError("These clips have no transition candidate below " + options.Below +
                            " (--below sets the limit)");
      }
      request.FirstFrame = summary.Candidates[0].FirstFrame;
      request.SecondFrame = summary.Candidates[0].SecondFrame;
    } else {
      TAlignmentState alignment;
      engine.ComputeDistanceGrid(*a, *b, alignment);
    }
    const TTransitionPlan plan = PlanTransition(engine.Grid, request);
    // From here on only the plan is used, so the grid is given up before the result is built.
    engine.Grid.Release();
    // A copy of A's hierarchy and timing carries the result.
    auto result = CopyMotion(*a);
    BuildTransition(*a, *b, plan, TrustedBlendSettings(), *result);
    SaveResultMotion(*result, options.Out);
    // The summary is printed only after the result has been saved, so a failed run reports no
    // transition.
    if (options.Json) {
      TJsonWriter json;
      json.BeginObject();
      json.Field("first", options.First);
      json.Field("second", options.Second);
      json.BeginArray("at");
      // Empty keys write bare numbers, so the two frames become an array such as [120,15].
      json.Field("", request.FirstFrame);
      json.Field("", request.SecondFrame);
      json.EndArray();
      json.Field("firstBegin", plan.FirstBegin);
      json.Field("secondBegin", plan.SecondBegin);
      json.Field("length", plan.Length);
      json.Field("cells", static_cast<int>(plan.Path.size()));
      json.Field("cost", plan.Cost);
      json.BeginObject("result");
      json.Field("file", options.Out);
      json.Field("frames", static_cast<int>(result->FrameCount));
      json.EndObject();
      json.EndObject();
      std::printf("%s\n", json.Text().c_str());
    } else {
      std::printf("transition: %s frame %d -> %s frame %d\n", options.First.c_str(),
                  request.FirstFrame, options.Second.c_str(), request.SecondFrame);
      // Both ranges include their last frame, hence the minus 1: a begin of 100 and a length of 30
      // print as 100 ... 129.
      std::printf("  blend:    A %d ... %d with B %d ... %d, %zu frames, path cost %lld\n",
                  plan.FirstBegin, plan.FirstBegin + plan.Length - 1, plan.SecondBegin,
                  plan.SecondBegin + plan.Length - 1, plan.Path.size(),
                  static_cast<long long>(plan.Cost));
      std::printf("  result:   %s, %d frames\n", options.Out.c_str(),
                  static_cast<int>(result->FrameCount));
    }
    return ExitSuccess;
  } catch (const std::exception& error) {
    PrintError("", ErrorText(error));
    return ExitError;
  }
}

// Binds the two references for parsing to fill later, so the variables must still exist then.
void AddCandidateOptions(CLI::App& command, std::string& below, int& window) {
  command.add_option("--below", below,
                     "Transition candidates lie below this grid value, or this percentage of "
                     "the pair's largest value (default 10%)");
  command
      .add_option("--window", window,
                  "Of two candidates less than this many frames apart in both clips only the "
                  "lower stays (default 30)")
      ->check(CLI::Range(1, 65535));
}

}  // namespace

// Kept behind a pointer so that the option fields stay at a fixed address: the parser holds
// references to them from registration until it has filled them.
struct TLibraryCommands::TState {
  TScanOptions Scan;
  TTransitionOptions Transition;
  CLI::App* ScanCommand = nullptr;
  CLI::App* TransitionCommand = nullptr;
};

TLibraryCommands::TLibraryCommands(CLI::App& app) : state_(std::make_unique<TState>()) {
  TScanOptions& scan = state_->Scan;
  CLI::App* command = app.add_subcommand(
      "scan",
      "Compare every ordered pair of many clips: one summary line per pair (JSON Lines or CSV)");
  state_->ScanCommand = command;
  // Not marked as required, because --list may supply the clips; RunScanCommand refuses a run that
  // has neither.
  command->add_option("CLIP", scan.Clips, "BVH files of the library");
  command->add_option("--list", scan.List, "A file naming one clip per line (# starts a comment)");
  command->add_option("-o,--out", scan.Out,
                      "Append the lines to this file (default: standard output)");
  command->add_flag("--csv", scan.Csv, "Write CSV instead of JSON Lines");
  command->add_flag("--resume", scan.Resume,
                    "Skip the pairs the output file already holds and append the rest");
  command->add_option("--shard", scan.Shard,
                      "Do the I-th of N equal shares of the pairs, I from 0 (default 0/1)");
  // The range leaves out 0, so a typed value cannot be mistaken for the default that means all
  // cores.
  command->add_option("--threads", scan.Threads, "Pairs compared at once (default: the cores)")
      ->check(CLI::Range(1, 1024));
  command->add_option("--memory", scan.MemoryMiB,
                      "Keep the scan within this many MiB: clips are loaded in groups that fit "
                      "(default: no bound, every clip loaded once)");
  command->add_option("--threshold", scan.Threshold,
                      "Area threshold of the path in percent of the largest grid value "
                      "(default 35, as rc)");
  command->add_option("--search", scan.Search, "Path search: optimal (default) or depth-first")
      ->check(CLI::IsMember({"depth-first", "optimal"}));
  command
      ->add_option("--candidates", scan.Candidates,
                   "At most this many transition candidates per pair (default 10)")
      ->check(CLI::Range(0, 10000));
  AddCandidateOptions(*command, scan.Below, scan.Window);
  command->add_flag("--self", scan.Self, "Also compare every clip with itself");
  command->add_flag("--no-progress", scan.NoProgress, "No progress bar, even on a terminal");

  TTransitionOptions& transition = state_->Transition;
  command = app.add_subcommand(
      "transition", "Turn clip A into clip B at a point: A, a short blend, then B, as one BVH");
  state_->TransitionCommand = command;
  command->add_option("A", transition.First, "The clip to leave (BVH file)")->required();
  command->add_option("B", transition.Second, "The clip to arrive in (BVH file)")->required();
  // Accepts one or two values to allow both forms; RunTransitionCommand checks that a single one
  // is the word "best".
  command
      ->add_option("--at", transition.At,
                   "The frames I of A and J of B where A turns into B, or 'best' for the best "
                   "transition candidate")
      ->required()
      ->expected(1, 2);
  command
      ->add_option("--length", transition.Length,
                   "Frames of each clip the blend spans (default 30)")
      ->check(CLI::Range(2, 65535));
  command->add_option("-o,--out", transition.Out, "The result file (default TR_Result.bvh)");
  command->add_flag("--json", transition.Json, "Print the summary as one JSON object");
  AddCandidateOptions(*command, transition.Below, transition.Window);
}

// Defined here, where TState is complete, as the unique_ptr needs that to delete it.
TLibraryCommands::~TLibraryCommands() = default;

bool TLibraryCommands::Parsed() const {
  return state_->ScanCommand->parsed() || state_->TransitionCommand->parsed();
}

// Call only after Parsed() returned true: whenever scan was not parsed this runs the transition,
// even if that was not parsed either.
int TLibraryCommands::Run() {
  if (state_->ScanCommand->parsed()) return RunScanCommand(state_->Scan);
  return RunTransitionCommand(state_->Transition);
}

}  // namespace motionblend
