// "Compute" at its limits: a cancellation requested while it runs (the window closing
// during a computation), runs that would not fit in memory, path costs beyond a million,
// and the cheapest path on a grid of many equal values.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "blending/RegistrationBlend.h"
#include "motion/FileBVH.h"
#include "motion/Numbers.h"
#include "motion/OutputFile.h"

namespace motionblend::test {
namespace {

// Records the calls and requests the cancellation at one progress text, at the first row
// report of the grid ("rows"), when the log is closed ("log closed", after the grid values
// are written) or when the result's template has been read again ("template").
class TCancellingUi : public TRecordingUi {
 public:
  std::string CancelAt;
  TCancellation Cancel;
  void ShowProgress(const std::string& text) override {
    TRecordingUi::ShowProgress(text);
    if (text == CancelAt) Cancel.Request();
  }
  void GridProgress(int, int) override {
    if (CancelAt == "rows") Cancel.Request();
  }
};

// One "Compute" on two real motions with every output in a fresh folder.
struct TGuardedRun {
  TTempDir Dir;
  std::unique_ptr<TSkeleton> First;
  std::unique_ptr<TSkeleton> Second;
  TBlending Blending;
  TAlignmentState Alignment;
  TRgbImage Image;
  TBlendSettings Settings;
  TCancellingUi Ui;
  std::ostringstream Log;
  std::unique_ptr<TSkeleton> Result;
  TComputeInputs Inputs;

  explicit TGuardedRun(const std::string& first = "16_35.bvh",
                       const std::string& second = "16_46.bvh")
      : First(TSkeleton::CreateFromFile(DataFile(first))),
        Second(TSkeleton::CreateFromFile(DataFile(second))) {
    RecordFramePositions(*First, false);
    RecordFramePositions(*Second, true);
    Blending.Ui = &Ui;
    Inputs.First = First.get();
    Inputs.Second = Second.get();
    Inputs.FirstFileName = DataFile(first);
    Inputs.GridImageFile = Dir.File("grid.bmp");
    Inputs.ResultFile = Dir.File("RC_Result.bvh");
    Inputs.Log = &Log;
    Inputs.Cancel = &Ui.Cancel;
    Inputs.CloseLog = [this] {
      if (Ui.CancelAt == "log closed") Ui.Cancel.Request();
    };
    Inputs.OnTemplateLoaded = [this](int) {
      if (Ui.CancelAt == "template") Ui.Cancel.Request();
    };
  }
  TComputeSummary Compute() {
    return ComputeRegistrationBlend(Inputs, Blending, Alignment, Image, Settings, Ui, Result);
  }
  // No file in the output folder and no result; the log is empty unless it was written
  // before the request (the window takes its log back to where it was then).
  bool WroteNothing(bool logWritten = false) const {
    return Log.str().empty() != logWritten && std::filesystem::is_empty(Dir.Path()) &&
           Result == nullptr;
  }
};

TEST(RegistrationBlendLimitsTest, CancelledComputeWritesNothing) {
  struct TCase {
    const char* CancelAt;
    TSearchKind Search;
    bool PathIsBSpline;
    bool LogWritten;
  };
  const TCase cases[] = {
      {"Computing 0%", TSearchKind::DepthFirst, false, false},  // seen by the grid's workers
      {"rows", TSearchKind::Optimal, false, false},             // between rows of the grid
      {"Computing 50%", TSearchKind::DepthFirst, false, false},
      {"Computing 50%", TSearchKind::Optimal, false, false},
      {"Computing 80%", TSearchKind::DepthFirst, false, false},  // after the search
      {"log closed", TSearchKind::Optimal, false, true},         // before the picture
      {"template", TSearchKind::Optimal, false, true},           // before the blend
      {"template", TSearchKind::Optimal, true, true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.CancelAt);
    TGuardedRun run;
    run.Ui.CancelAt = test.CancelAt;
    run.Inputs.Search = test.Search;
    run.Settings.PathIsBSpline = test.PathIsBSpline;
    EXPECT_THROW(run.Compute(), TCancelledError);
    EXPECT_TRUE(run.WroteNothing(test.LogWritten));
    EXPECT_TRUE(run.Ui.Messages.empty());
    EXPECT_EQ(run.Blending.Cancel, nullptr);  // the request is not left with the engine
  }
  // Without a request the same run completes and writes its three outputs.
  TGuardedRun run;
  run.Compute();
  EXPECT_FALSE(run.Log.str().empty());
  EXPECT_TRUE(std::filesystem::exists(run.Dir.File("grid.bmp")));
  EXPECT_TRUE(std::filesystem::exists(run.Dir.File("RC_Result.bvh")));
}

// The window's area threshold field follows the command line's rule (0 to 100): a value out
// of range is refused before the grid, a text that is no number as before, after it.
TEST(RegistrationBlendLimitsTest, AnAreaThresholdOutOfRangeIsRefusedBeforeAnythingChanges) {
  for (const char* text : {"101", "-1", " 2147483647"}) {
    SCOPED_TRACE(text);
    TGuardedRun run;
    run.Inputs.AreaThresholdText = text;
    try {
      run.Compute();
      ADD_FAILURE() << "no error";
    } catch (const TMessageError& error) {
      EXPECT_EQ(std::string(error.what()),
                "The area threshold must lie between 0 and 100 percent, not " +
                    std::to_string(StrToInt(text)));
    }
    EXPECT_TRUE(run.WroteNothing());
    EXPECT_TRUE(run.Blending.Grid.Empty());
  }
  for (const char* text : {"0", "100"}) EXPECT_NO_THROW(CheckAreaThresholdRange(text));
  EXPECT_NO_THROW(CheckAreaThresholdRange("abc"));
}

// The grid's files written while the search runs go into temporaries that are moved into
// place where the files written after the search are: a request anywhere before that
// leaves no file, and the files are the same whichever way they were written.
TEST(RegistrationBlendLimitsTest, GridFilesWrittenWhileSearchingAreCommittedAsBefore) {
  struct TCase {
    const char* CancelAt;
    TSearchKind Search;
    bool LogWritten;
  };
  const TCase cases[] = {
      {"rows", TSearchKind::Optimal, false},
      {"Computing 50%", TSearchKind::DepthFirst, false},  // during the search
      {"Computing 50%", TSearchKind::Optimal, false},
      {"Computing 80%", TSearchKind::Optimal, false},  // after the search
      {"log closed", TSearchKind::Optimal, true},      // before the picture
      {"template", TSearchKind::DepthFirst, true},     // before the blend
      {"", TSearchKind::Optimal, true},                // no request: every file
      {"", TSearchKind::DepthFirst, true},
  };
  for (const TGridFiles files : {TGridFiles::WhileSearching, TGridFiles::WhileSearchingWithImage}) {
    for (const TCase& test : cases) {
      SCOPED_TRACE(std::string(test.CancelAt) +
                   (files == TGridFiles::WhileSearching ? "" : ", image"));
      TGuardedRun reference;
      reference.Inputs.Search = test.Search;
      TGuardedRun run;
      run.Ui.CancelAt = test.CancelAt;
      run.Inputs.Search = test.Search;
      run.Inputs.GridFiles = files;
      std::optional<TOutputFile> log(std::in_place, run.Dir.File("subor.txt"));
      run.Inputs.Log = &log->Stream();
      run.Inputs.CloseLog = [&] {
        log->Commit();
        if (run.Ui.CancelAt == "log closed") run.Ui.Cancel.Request();
      };
      if (*test.CancelAt == '\0') {
        const TComputeSummary summary = run.Compute();
        const TComputeSummary expected = reference.Compute();
        EXPECT_EQ(summary.Path, expected.Path);
        EXPECT_TRUE(test::ReadBytes(run.Dir.File("grid.bmp")) ==
                    test::ReadBytes(reference.Dir.File("grid.bmp")));
        EXPECT_TRUE(test::ReadBytes(run.Dir.File("subor.txt")) == reference.Log.str());
        EXPECT_TRUE(test::ReadBytes(run.Dir.File("RC_Result.bvh")) ==
                    test::ReadBytes(reference.Dir.File("RC_Result.bvh")));
        // The window's picture is painted only when asked for.
        if (files == TGridFiles::WhileSearchingWithImage) {
          EXPECT_TRUE(run.Image.Pixels == reference.Image.Pixels);
        } else {
          EXPECT_TRUE(run.Image.Pixels.empty());
        }
        continue;
      }
      EXPECT_THROW(run.Compute(), TCancelledError);
      log.reset();
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(run.Dir.Path())) {
        names.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(names, test.LogWritten ? std::vector<std::string>{"subor.txt"}
                                       : std::vector<std::string>{});
      EXPECT_EQ(run.Result, nullptr);
    }
  }
}

// A picture whose target is a pipe cannot have its marks set afterwards: it is written
// whole, marks included, once the path is known, and the reader gets the same bytes.
TEST(RegistrationBlendLimitsTest, APictureIntoAPipeIsWrittenWholeWithItsMarks) {
  for (const TSearchKind search : {TSearchKind::Optimal, TSearchKind::DepthFirst}) {
    SCOPED_TRACE(search == TSearchKind::Optimal ? "optimal" : "depth-first");
    TGuardedRun reference;
    reference.Inputs.Search = search;
    reference.Compute();
    TGuardedRun run;
    run.Inputs.Search = search;
    run.Inputs.GridFiles = TGridFiles::WhileSearching;
    const std::string pipe = run.Dir.File("grid.bmp");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::atomic<bool> done{false};
    std::string received;
    std::thread reading([&] {
      char buffer[65536];
      for (;;) {
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        if (got > 0) {
          received.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 && done) {
          break;  // the writer has closed the pipe
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    });
    EXPECT_NO_THROW(run.Compute());
    done = true;
    reading.join();
    ::close(reader);
    EXPECT_TRUE(received == test::ReadBytes(reference.Dir.File("grid.bmp")))
        << received.size() << " bytes";
  }
}

// Sets an environment variable for the object's life (the memory figure of "Compute").
class TEnvironmentSetting {
 public:
  TEnvironmentSetting(const char* name, const std::string& value) : name_(name) {
    if (const char* previous = std::getenv(name)) previous_ = previous;
    ::setenv(name, value.c_str(), 1);
  }
  ~TEnvironmentSetting() {
    if (previous_.empty()) {
      ::unsetenv(name_);
    } else {
      ::setenv(name_, previous_.c_str(), 1);
    }
  }
  TEnvironmentSetting(const TEnvironmentSetting&) = delete;
  TEnvironmentSetting& operator=(const TEnvironmentSetting&) = delete;

 private:
  const char* name_;
  std::string previous_;
};

TEST(RegistrationBlendLimitsTest, AvailableMemoryIsTheSmallestRoomLeft) {
  constexpr uint64_t MiB = uint64_t{1} << 20;
  struct TCase {
    const char* Name;
    const char* Meminfo;  // null: no file
    const char* SelfCgroup;
    // Files under the control-group root: path, contents.
    std::vector<std::pair<std::string, std::string>> Files;
    uint64_t Expected;
  };
  const char* meminfo = "MemTotal:       4000000 kB\nMemAvailable:    2097152 kB\n";
  const TCase cases[] = {
      {"meminfo only", meminfo, nullptr, {}, 2048 * MiB},
      {"no limit anywhere",
       meminfo,
       "0::/user/run\n",
       {{"user/run/memory.max", "max\n"}},
       2048 * MiB},
      {"cgroup v2 limit minus usage",
       meminfo,
       "0::/run\n",
       {{"run/memory.max", "1073741824\n"}, {"run/memory.current", "629145600\n"}},
       424 * MiB},
      {"a parent's limit",
       meminfo,
       "0::/user/run\n",
       {{"user/run/memory.max", "max\n"},
        {"user/memory.max", "314572800\n"},
        {"user/memory.current", "104857600\n"}},
       200 * MiB},
      {"cgroup v1 without limit",
       meminfo,
       "4:memory:/run\n1:cpu:/\n",
       {{"memory/run/memory.limit_in_bytes", "9223372036854771712\n"},
        {"memory/run/memory.usage_in_bytes", "1000\n"}},
       2048 * MiB},
      {"cgroup v1 limit",
       meminfo,
       "4:cpuacct,memory:/run\n",
       {{"memory/run/memory.limit_in_bytes", "536870912\n"},
        {"memory/run/memory.usage_in_bytes", "104857600\n"}},
       412 * MiB},
      {"usage above the limit",
       meminfo,
       "0::/run\n",
       {{"run/memory.max", "1000\n"}, {"run/memory.current", "2000\n"}},
       0},
      {"nothing readable", nullptr, nullptr, {}, std::numeric_limits<uint64_t>::max()},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TTempDir dir;
    if (test.Meminfo != nullptr) WriteBytes(dir.File("meminfo"), test.Meminfo);
    if (test.SelfCgroup != nullptr) WriteBytes(dir.File("cgroup"), test.SelfCgroup);
    for (const auto& [path, contents] : test.Files) {
      const auto file = dir.Path() / "root" / path;
      std::filesystem::create_directories(file.parent_path());
      WriteBytes(file.string(), contents);
    }
    EXPECT_EQ(AvailableMemory(dir.File("meminfo"), dir.File("root"), dir.File("cgroup")),
              test.Expected);
  }
}

TEST(RegistrationBlendLimitsTest, RunsThatDoNotFitAreRefusedBeforeAnythingChanges) {
  constexpr uint64_t MiB = uint64_t{1} << 20;
  try {
    CheckMemory(3000 * MiB + 1, 2000 * MiB + 5, 10000, 12000);
    ADD_FAILURE() << "no error";
  } catch (const TMessageError& error) {
    EXPECT_STREQ(error.what(),
                 "Not enough memory for the comparison: it needs about 3001 MiB (a 10000 x 12000 "
                 "grid), and the machine has 2000 MiB available");
  }
  EXPECT_NO_THROW(CheckMemory(2000 * MiB, 2000 * MiB, 1, 1));
  // The long takes of the benchmark (10,000 frames each) fit in 2 GiB with the optimal
  // search; the depth-first search keeps more per cell.
  const uint64_t optimal = ComputeMemoryNeed(10000, 10000, 31, TSearchKind::Optimal);
  const uint64_t depthFirst = ComputeMemoryNeed(10000, 10000, 31, TSearchKind::DepthFirst);
  EXPECT_LT(optimal, 2048 * MiB);
  EXPECT_GT(optimal, 700 * MiB);  // the grid and the picture alone
  EXPECT_GT(depthFirst, 1500 * MiB);

  // Two motions of 65,535 frames: a grid of 4.3 billion cells.
  std::string text =
      "HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0 0\n  CHANNELS 6 Xposition Yposition Zposition "
      "Zrotation Xrotation Yrotation\n  End Site\n  {\n    OFFSET 0 10 0\n  }\n}\nMOTION\n"
      "Frames: 65535\nFrame Time: 0.008333\n";
  for (int f = 0; f < 65535; ++f) text += "0 0 0 0 0 0\n";
  TGuardedRun run;
  run.Inputs.First = run.Inputs.Second = nullptr;
  const auto longMotion = TSkeleton::CreateFromText(text, "long.bvh");
  const uint64_t need = ComputeMemoryNeed(65535, 65535, 1, TSearchKind::Optimal);
  // A machine with a little less room than the grid needs, whatever this one has.
  const uint64_t available = std::min(AvailableMemory(), need - 1);
  const TEnvironmentSetting figure("MOTIONBLEND_AVAILABLE_MEMORY", std::to_string(available));
  run.Inputs.First = run.Inputs.Second = longMotion.get();
  run.Inputs.Search = TSearchKind::Optimal;
  try {
    run.Compute();
    ADD_FAILURE() << "no error";
  } catch (const TMessageError& error) {
    EXPECT_EQ(
        std::string(error.what()).rfind("Not enough memory for the comparison: it needs about ", 0),
        0u)
        << error.what();
    EXPECT_NE(std::string(error.what()).find("(a 65535 x 65535 grid)"), std::string::npos);
  }
  EXPECT_TRUE(run.WroteNothing());
  EXPECT_TRUE(run.Ui.Progress.empty());
  EXPECT_TRUE(run.Blending.Grid.Empty());
}

TEST(RegistrationBlendLimitsTest, TheMemoryFigureDecidesBetweenRefusalAndRun) {
  // The real pair of the other tests on machines of exactly the room it needs, and one byte
  // less, for each search.
  for (const TSearchKind search : {TSearchKind::Optimal, TSearchKind::DepthFirst}) {
    for (const uint64_t less : {uint64_t{1}, uint64_t{0}}) {
      TGuardedRun run;
      run.Inputs.Search = search;
      const uint64_t need = ComputeMemoryNeed(run.First->FrameCount, run.Second->FrameCount,
                                              run.First->JointCount, search);
      SCOPED_TRACE(std::to_string(need - less) + " bytes available");
      const TEnvironmentSetting figure("MOTIONBLEND_AVAILABLE_MEMORY", std::to_string(need - less));
      if (less == 0) {
        EXPECT_GT(run.Compute().ResultFrames, 0);
        continue;
      }
      try {
        run.Compute();
        ADD_FAILURE() << "no error";
      } catch (const TMessageError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Not enough memory for the comparison: it needs about " +
                      std::to_string((need + (1 << 20) - 1) >> 20) + " MiB (a " +
                      std::to_string(run.Second->FrameCount) + " x " +
                      std::to_string(run.First->FrameCount) + " grid), and the machine has " +
                      std::to_string((need - 1) >> 20) + " MiB available");
      }
      EXPECT_TRUE(run.WroteNothing());
      EXPECT_TRUE(run.Ui.Progress.empty());
    }
  }
}

TEST(RegistrationBlendLimitsTest, PathsCostingMoreThanAMillionAreFound) {
  // The real pair in millimetres: positions times 10, grid values about 100 times larger.
  TGuardedRun centimetres("131_01.bvh", "131_02.bvh");
  TGuardedRun millimetres("131_01.bvh", "131_02.bvh");
  for (TSkeleton* motion : {millimetres.First.get(), millimetres.Second.get()}) {
    for (auto& row : motion->Animation->FramePositions) {
      for (double& value : row) value *= 10;
    }
  }
  for (TGuardedRun* run : {&centimetres, &millimetres}) {
    run->Inputs.AreaThresholdText = "70";
    run->Inputs.Search = TSearchKind::Optimal;
  }
  const TComputeSummary small = centimetres.Compute();
  const TComputeSummary large = millimetres.Compute();
  EXPECT_LT(small.PathCost, 1000000);
  EXPECT_GT(large.PathCost, 1000000);
  EXPECT_GT(large.PathCost, 90 * small.PathCost);
  EXPECT_GT(large.ResultFrames, 0);
}

TEST(RegistrationBlendLimitsTest, SameMotionTwiceKeepsAlmostEveryFrameWithTheOptimalSearch) {
  // 131_01 against itself: many rounded values of 0 near the diagonal, so many paths cost
  // 0. The fewest letters are those of the diagonal (n - 5 steps from (2, 2) to the last
  // row), and every frame but the three at each end comes back. Where the actor stands
  // still a "d" step also costs 0 without lengthening the path, and d comes first.
  TGuardedRun run("131_01.bvh", "131_01.bvh");
  run.Inputs.Search = TSearchKind::Optimal;
  const TComputeSummary summary = run.Compute();
  const int n = run.First->FrameCount;
  EXPECT_EQ(summary.PathCost, 0);
  EXPECT_EQ(summary.PathLetters, static_cast<size_t>(n - 4));
  EXPECT_EQ(summary.Path.find('r'), std::string::npos);
  EXPECT_EQ(summary.ResultFrames, n - 6);
  EXPECT_EQ(TSkeleton::CreateFromFile(run.Dir.File("RC_Result.bvh"))->FrameCount, n - 6);
}

}  // namespace
}  // namespace motionblend::test
