#include <sched.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <streambuf>
#include <thread>

#include "TestSupport.h"
#include "comparison/GridCells.h"
#include "comparison/GridKernel.h"
#include "comparison/MotionBlending.h"
#include "motion/Errors.h"
#include "motion/Numbers.h"
#include "motion/OutputFile.h"
#include "motion/Pose.h"
#include "motion/WorkerCount.h"

namespace motionblend {
namespace {

using test::DataFile;
using test::TOneCpu;
using test::TRecordingUi;
using test::TTempDir;

// Records the row progress as well as the messages.
class TProgressUi : public TRecordingUi {
 public:
  // Pairs of rows done and rows in total, in the order of the calls.
  std::vector<std::pair<int, int>> Rows;
  void GridProgress(int rowsDone, int rowsTotal) override {
    Rows.emplace_back(rowsDone, rowsTotal);
  }
};

// A motion with smooth recorded positions and no channel data; `pose(frame, joint, axis)`
// gives each coordinate.
template <typename TPose>
std::unique_ptr<TSkeleton> SyntheticMotion(int frames, int joints, TPose pose) {
  // The frames get no channel values, so a grid built from this motion can depend on
  // FramePositions alone. Here the last row is filled as well, for a second motion too. The casts
  // limit joints to 255 and frames to 65535.
  auto motion = std::make_unique<TSkeleton>();
  motion->JointCount = static_cast<uint8_t>(joints);
  motion->FrameCount = static_cast<uint16_t>(frames);
  motion->Animation = std::make_unique<TAnimation>("synthetic");
  motion->Animation->Frames.resize(frames);
  for (int f = 0; f < frames; ++f) {
    std::vector<double> row;
    for (int j = 0; j < joints; ++j) {
      // Coordinates lie joint by joint, so axis a of joint j is entry 3 * j + a. BuildPointCloud
      // reads the same layout.
      for (int axis = 0; axis < 3; ++axis) row.push_back(pose(f, j, axis));
    }
    motion->Animation->FramePositions.push_back(row);
  }
  return motion;
}

// The phase shifts the swing along the two floor axes but not the height, so walkers with
// different phases differ in shape and not just in placement.
std::unique_ptr<TSkeleton> Walker(int frames, double phase) {
  return SyntheticMotion(frames, 4, [phase](int f, int j, int axis) {
    if (axis == 0) return 20 * std::sin(0.1 * f + phase + j) + 0.9 * f;
    if (axis == 1) return 50 + 10.0 * j + 3 * std::cos(0.13 * f + j);
    return 15 * std::cos(0.08 * f + 0.5 * j + phase) - 0.4 * f;
  });
}

// A real motion read from tests/data, cut to `frames` frames when given, recorded as the
// viewer's pass records it (the second motion's last row stays empty).
std::unique_ptr<TSkeleton> RecordedMotion(const std::string& name, bool second, int frames = 0) {
  auto motion = TSkeleton::CreateFromFile(DataFile(name));
  // Cutting comes before recording, otherwise there would be position rows for frames that no
  // longer exist. 0 keeps the whole file.
  if (frames > 0) {
    motion->Animation->Frames.resize(frames);
    motion->FrameCount = static_cast<uint16_t>(frames);
  }
  RecordFramePositions(*motion, second);
  return motion;
}

// Everything one grid build leaves behind.
struct TGridRun {
  double MaxValue = 0;
  TBlending Engine;
  TAlignmentState Alignment;
  TRgbImage Image;
  std::string Log;
  std::string Bitmap;
  TProgressUi Ui;
};

std::unique_ptr<TGridRun> RunGrid(const TSkeleton& first, const TSkeleton& second, bool reference,
                                  bool withLog = true) {
  // Engine.Ui points into the same object, so the run lives on the heap, where its address stays
  // the same when the pointer is returned.
  auto run = std::make_unique<TGridRun>();
  TTempDir dir;
  std::ostringstream log;
  run->Engine.Ui = &run->Ui;
  const std::string file = dir.File("grid.bmp");
  run->MaxValue =
      reference ? run->Engine.BuildDistanceGridReference(first, second, run->Alignment, run->Image,
                                                         withLog ? &log : nullptr, file)
                : run->Engine.BuildDistanceGrid(first, second, run->Alignment, run->Image,
                                                withLog ? &log : nullptr, file);
  run->Log = log.str();
  // Reads the picture into memory while the folder is still in scope, because the run outlives it.
  run->Bitmap = test::ReadBytes(file);
  return run;
}

// Reading stops at the first thing that is not a number or at the end, so a trailing space adds
// nothing.
std::vector<int32_t> LogNumbers(const std::string& log) {
  std::vector<int32_t> numbers;
  std::istringstream in(log);
  for (int32_t value; in >> value;) numbers.push_back(value);
  return numbers;
}

// Compares doubles with plain equality on purpose: the fast builder has to do its arithmetic so
// that even the last bit agrees, and a tolerance would hide a different order of operations.
void ExpectSameRuns(const TGridRun& fast, const TGridRun& reference) {
  EXPECT_EQ(fast.MaxValue, reference.MaxValue);
  ASSERT_EQ(fast.Engine.Grid.Rows, reference.Engine.Grid.Rows);
  ASSERT_EQ(fast.Engine.Grid.Cols, reference.Engine.Grid.Cols);
  // Counts the differences so that a wrong grid gives one failure instead of thousands.
  int differing = 0;
  for (size_t i = 0; i < fast.Engine.Grid.Values.size(); ++i) {
    differing += fast.Engine.Grid.Values[i] != reference.Engine.Grid.Values[i];
  }
  EXPECT_EQ(differing, 0) << "cells differ from the per-cell computation";
  // Compared inside EXPECT_TRUE, which keeps a mismatch from printing the complete log or bitmap.
  EXPECT_TRUE(fast.Log == reference.Log) << "logs differ";
  EXPECT_TRUE(fast.Bitmap == reference.Bitmap) << "pictures differ";
  EXPECT_EQ(fast.Ui.Progress, reference.Ui.Progress);
  EXPECT_EQ(fast.Alignment.AlignTheta, reference.Alignment.AlignTheta);
  EXPECT_EQ(fast.Alignment.AlignX0, reference.Alignment.AlignX0);
  EXPECT_EQ(fast.Alignment.AlignZ0, reference.Alignment.AlignZ0);
  EXPECT_EQ(fast.Alignment.PointWeights, reference.Alignment.PointWeights);
  for (int slot = 0; slot < 2; ++slot) {
    // Both slots must be filled or both empty. The assertion comes before the null check, so the
    // reference cloud can be dereferenced below.
    ASSERT_EQ(fast.Engine.Clouds[slot] != nullptr, reference.Engine.Clouds[slot] != nullptr);
    if (!fast.Engine.Clouds[slot]) continue;
    EXPECT_EQ(fast.Engine.Clouds[slot]->CenterFrame, reference.Engine.Clouds[slot]->CenterFrame);
    EXPECT_EQ(fast.Engine.Clouds[slot]->Points, reference.Engine.Clouds[slot]->Points);
  }
  // Row progress goes up to the total, a few hundred calls at most.
  ASSERT_FALSE(fast.Ui.Rows.empty());
  EXPECT_EQ(fast.Ui.Rows.back().first, fast.Ui.Rows.back().second);
  EXPECT_LE(fast.Ui.Rows.size(), 201u);
}

// The parameter picks the builder: true for the per-cell reference, false for the fast one.
class DistanceGridBuilders : public ::testing::TestWithParam<bool> {};

TEST_P(DistanceGridBuilders, ComputesOnlyTheInnerRowsAndColumns) {
  auto first = Walker(10, 0.0);
  auto second = Walker(12, 0.6);
  auto run = RunGrid(*first, *second, GetParam());
  const TIntGrid& grid = run->Engine.Grid;
  ASSERT_EQ(grid.Rows, 12);
  ASSERT_EQ(grid.Cols, 10);
  std::vector<int32_t> computed;
  int32_t largest = 0;
  for (int r = 0; r < 12; ++r) {
    for (int c = 0; c < 10; ++c) {
      // A cloud spans five frames, two on each side of its centre. With 10 frames the last column
      // is 7, whose window ends at frame 9. The second motion's last row counts as unrecorded, so
      // with 12 frames the last row is 8 and its window ends at frame 10. That leaves 7 rows of 6
      // cells.
      const bool inside = r >= 2 && r <= 8 && c >= 2 && c <= 7;
      if (inside) {
        EXPECT_GT(grid[r][c], 0) << r << "," << c;
        computed.push_back(grid[r][c]);
        largest = std::max(largest, grid[r][c]);
      } else {
        EXPECT_EQ(grid[r][c], 0) << r << "," << c;
      }
    }
  }
  EXPECT_EQ(LogNumbers(run->Log), computed);  // 42 numbers, row by row
  EXPECT_EQ(computed.size(), 42u);
  EXPECT_EQ(run->Log.find('\n'), std::string::npos);
  EXPECT_EQ(run->Log.back(), ' ');
  EXPECT_EQ(run->MaxValue, largest);
  EXPECT_EQ(run->Ui.Progress, std::vector<std::string>{"Computing 20%"});
  // The total counts the 7 computed rows, not the 12 rows of the grid.
  EXPECT_EQ(run->Ui.Rows.back(), std::make_pair(7, 7));

  // The picture: 12 wide (second motion) x 10 high (first motion), white where nothing was
  // computed, the largest value white and the others grey in proportion.
  ASSERT_EQ(run->Image.Width, 12);
  ASSERT_EQ(run->Image.Height, 10);
  // x is the grid row and y the column. Row 9 is the first one past the computed range, so this
  // pixel keeps the background colour.
  EXPECT_EQ(run->Image.GetPixel(9, 5), 0xFFFFFFu);
  EXPECT_EQ(run->Image.GetPixel(0, 0), 0xFFFFFFu);
  // If the largest value were 510, each grey step would cover 2, and a cell of 255 would give
  // 127.5, rounded to the even 128.
  const auto grey = static_cast<uint32_t>(RoundHalfEven(grid[4][3] / (largest / 255.0)));
  // The multiplication copies the grey level into the three channels: 128 becomes 0x808080.
  EXPECT_EQ(run->Image.GetPixel(4, 3), grey * 0x010101u);
  TRgbImage saved;
  TTempDir dir;
  test::WriteBytes(dir.File("copy.bmp"), run->Bitmap);
  saved.LoadFromFile(dir.File("copy.bmp"));
  EXPECT_EQ(saved.Pixels, run->Image.Pixels);

  // The last pair's clouds and alignment stay behind.
  ASSERT_TRUE(run->Engine.Clouds[0] && run->Engine.Clouds[1]);
  EXPECT_EQ(run->Engine.Clouds[0]->CenterFrame, 7);
  EXPECT_EQ(run->Engine.Clouds[1]->CenterFrame, 8);
  // Five window frames of four joints give 20 points with one weight each.
  EXPECT_EQ(run->Alignment.PointWeights.size(), 20u);
}

TEST_P(DistanceGridBuilders, SameMotionTwiceHasABlackZeroDiagonal) {
  auto first = RecordedMotion("16_46.bvh", false, 40);
  auto second = RecordedMotion("16_46.bvh", true, 40);
  auto run = RunGrid(*first, *second, GetParam());
  // With 40 frames the rows end at 36 and the columns at 37, so 36 is the last diagonal cell that
  // is computed.
  for (int k = 2; k <= 36; ++k) {
    EXPECT_EQ(run->Engine.Grid[k][k], 0) << k;
    EXPECT_EQ(run->Image.GetPixel(k, k), 0u) << k;
  }
  // With a positive maximum the black diagonal comes from ordinary scaling, not from the special
  // case where each distance is 0.
  EXPECT_GT(run->MaxValue, 0);
}

TEST_P(DistanceGridBuilders, AllZeroDistancesPaintBlack) {
  // The frame number is ignored, so every window holds the same pose and each computed distance is
  // 0. The grey scale would then divide by a largest value of 0.
  auto still = [](int, int j, int axis) { return axis == 1 ? 10.0 * j : j + 3.0 * axis; };
  auto first = SyntheticMotion(8, 3, still);
  auto second = SyntheticMotion(9, 3, still);
  auto run = RunGrid(*first, *second, GetParam(), /*withLog=*/false);
  EXPECT_EQ(run->MaxValue, 0);
  EXPECT_TRUE(run->Log.empty());
  EXPECT_EQ(run->Ui.Progress, std::vector<std::string>{"Computing 20%"});
  EXPECT_EQ(run->Image.GetPixel(2, 2), 0u);
  EXPECT_EQ(run->Image.GetPixel(5, 5), 0u);
  // With 8 and 9 frames the computed cells end at (5, 5). This pixel lies outside and stays white,
  // so "distance 0" and "not computed" can still be told apart.
  EXPECT_EQ(run->Image.GetPixel(8, 5), 0xFFFFFFu);
}

TEST_P(DistanceGridBuilders, RefusesTooShortMotionsBeforeTouchingAnything) {
  // The message says which motion is short.
  const struct {
    int firstFrames, secondFrames;
    const char* detail;
  } cases[] = {
      {2, 12, " (the first has 2)"},
      {10, 3, " (the second has 3)"},
      {0, 0, " (the first has 0, the second has 0)"},
  };
  for (const auto& [firstFrames, secondFrames, detail] : cases) {
    auto first = Walker(firstFrames, 0);
    auto second = Walker(secondFrames, 0);
    TBlending engine;
    engine.Grid.Assign(2, 2, 7);
    TAlignmentState alignment;
    TRgbImage image;
    image.Resize(3, 3);
    TTempDir dir;
    std::ostringstream log;
    const auto build = [&] {
      if (GetParam()) {
        engine.BuildDistanceGridReference(*first, *second, alignment, image, &log,
                                          dir.File("grid.bmp"));
      } else {
        engine.BuildDistanceGrid(*first, *second, alignment, image, &log, dir.File("grid.bmp"));
      }
    };
    try {
      build();
      ADD_FAILURE() << "no error for " << firstFrames << " and " << secondFrames << " frames";
    } catch (const TMessageError& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("Motions are too short to compare: the first needs at least 3 "
                            "frames and the second at least 4") +
                    detail);
    }
    EXPECT_EQ(engine.Grid.Values, TLargeVector<int32_t>(4, 7));
    EXPECT_EQ(image.Width, 3);
    EXPECT_TRUE(log.str().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.File("grid.bmp")));
  }
}

TEST_P(DistanceGridBuilders, FailedLogWriteIsAnInputOutputError) {
  // Accepts no characters, whether they come singly through overflow or in blocks through xsputn,
  // so a write puts the stream into its error state.
  struct TFullBuffer : std::streambuf {
    int overflow(int) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  } full;
  std::ostream log(&full);
  auto first = Walker(10, 0);
  auto second = Walker(12, 1);
  TBlending engine;
  TAlignmentState alignment;
  TRgbImage image;
  TTempDir dir;
  try {
    if (GetParam()) {
      engine.BuildDistanceGridReference(*first, *second, alignment, image, &log,
                                        dir.File("grid.bmp"));
    } else {
      engine.BuildDistanceGrid(*first, *second, alignment, image, &log, dir.File("grid.bmp"));
    }
    ADD_FAILURE() << "no error";
  } catch (const TMessageError& error) {
    // rfind with start position 0 can match only at the beginning, so this tests the prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(std::string(error.what()).rfind("I/O error ", 0), 0u) << error.what();
  }
}

// Requests the cancellation when the first rows are reported done.
class TCancellingUi : public TRecordingUi {
 public:
  TCancellation Cancel;
  void GridProgress(int, int) override { Cancel.Request(); }
};

TEST_P(DistanceGridBuilders, CancelledGridThrowsAndWritesNothing) {
  // 296 computed rows: several row blocks on each worker of the fast grid. A request made
  // before the build is seen first by the workers (the error crosses to the calling
  // thread); one made from the progress report is seen between rows.
  auto first = Walker(300, 0);
  auto second = Walker(300, 0.5);
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "requested before" : "requested during");
    // Declared before the engine, which keeps pointers to both the interface and its flag, so it
    // is destroyed after the engine.
    TCancellingUi ui;
    if (before) ui.Cancel.Request();
    TBlending engine;
    engine.Ui = &ui;
    engine.Cancel = &ui.Cancel;
    TAlignmentState alignment;
    TRgbImage image;
    TTempDir dir;
    std::ostringstream log;
    const auto build = [&] {
      if (GetParam()) {
        engine.BuildDistanceGridReference(*first, *second, alignment, image, &log,
                                          dir.File("grid.bmp"));
      } else {
        engine.BuildDistanceGrid(*first, *second, alignment, image, &log, dir.File("grid.bmp"));
      }
    };
    EXPECT_THROW(build(), TCancelledError);
    // Log, image and file are still untouched even though rows may already have been computed, so
    // none of them is written before the grid is complete.
    EXPECT_TRUE(log.str().empty());
    EXPECT_EQ(image.Width, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("grid.bmp")));
    // The engine stays usable: without the request the same call completes.
    engine.Cancel = nullptr;
    // Reuses the engine, image and log of the cancelled run. The log was empty, so after this call
    // it must match that of a fresh engine, which shows that no partial state was carried over.
    build();
    EXPECT_EQ(RunGrid(*first, *second, GetParam())->Log, log.str());
  }
}

// The one rule of the computed cells names exactly the cells both builders compute, down to
// the shortest motions a grid takes (written out: rows 2 ... rows - 4, columns 2 ... cols - 3).
TEST_P(DistanceGridBuilders, ComputesExactlyTheCellsTheRuleNames) {
  const struct {
    int Cols, Rows;  // frames of the first and of the second motion
    int LastRow, LastCol;
    bool HasCells;
  } cases[] = {
      {3, 4, 0, 0, false},  // the shortest pair: a grid without cells
      {5, 5, 1, 2, false},  // a column, but no row
      {4, 8, 4, 1, false},  // rows, but no column
      {5, 6, 2, 2, true},   // the one-cell grid
      {7, 9, 5, 4, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::to_string(row.Cols) + " x " + std::to_string(row.Rows));
    const TComputedCells cells = ComputedCells(row.Rows, row.Cols);
    EXPECT_EQ(cells.FirstRow, 2);
    EXPECT_EQ(cells.FirstCol, 2);
    EXPECT_EQ(cells.LastRow, row.LastRow);
    EXPECT_EQ(cells.LastCol, row.LastCol);
    EXPECT_EQ(cells.HasCells(), row.HasCells);
    auto first = Walker(row.Cols, 0.0);
    auto second = Walker(row.Rows, 0.6);
    auto run = RunGrid(*first, *second, GetParam());
    const TIntGrid& grid = run->Engine.Grid;
    ASSERT_EQ(grid.Rows, row.Rows);
    ASSERT_EQ(grid.Cols, row.Cols);
    for (int r = 0; r < grid.Rows; ++r) {
      for (int c = 0; c < grid.Cols; ++c) {
        EXPECT_EQ(grid[r][c] > 0, cells.Contains(r, c)) << r << "," << c;
      }
    }
  }
}

// Names the two variants in the test output; the order false, true gives Fast first and then
// Reference.
INSTANTIATE_TEST_SUITE_P(BothBuilders, DistanceGridBuilders, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Reference" : "Fast"; });

TEST(DistanceGridTest, FastGridEqualsThePerCellGridOnRealMotions) {
  struct TCase {
    const char* First;
    const char* Second;
    int FirstFrames, SecondFrames;
  };
  const TCase cases[] = {
      {"16_35.bvh", "16_46.bvh", 0, 0},
      {"131_01.bvh", "131_02.bvh", 150, 170},  // several row blocks
      {"131_02.bvh", "131_03.bvh", 700, 12},   // several column chunks
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.First) + " against " + c.Second);
    auto first = RecordedMotion(c.First, false, c.FirstFrames);
    auto second = RecordedMotion(c.Second, true, c.SecondFrames);
    auto fast = RunGrid(*first, *second, false);
    auto reference = RunGrid(*first, *second, true);
    ExpectSameRuns(*fast, *reference);
    // Equal grids prove little if the fast grid handed most cells to the per-cell code:
    // on captured motions hardly any cell lies near a rounding boundary.
    const uint64_t cells = static_cast<uint64_t>(fast->Engine.Grid.Rows - 5) *
                           static_cast<uint64_t>(fast->Engine.Grid.Cols - 4);
    EXPECT_LE(fast->Engine.RecomputedCells * 10000, cells)
        << fast->Engine.RecomputedCells << " of " << cells << " cells recomputed";
    EXPECT_EQ(reference->Engine.RecomputedCells, 0u);
  }
}

// Every build of the grid kernel this processor runs (the baseline always) gives the
// per-cell grid, log and picture: the choice made at run time cannot change a result.
TEST(DistanceGridTest, EveryKernelBuildGivesThePerCellGrid) {
  const std::string chosen = ChosenGridKernelName();
  auto first = RecordedMotion("131_01.bvh", false, 150);
  auto second = RecordedMotion("131_02.bvh", true, 170);
  auto wideFirst = RecordedMotion("131_02.bvh", false, 700);
  auto wideSecond = RecordedMotion("131_03.bvh", true, 12);
  auto reference = RunGrid(*first, *second, true);
  auto wideReference = RunGrid(*wideFirst, *wideSecond, true);
  int builds = 0;
  for (const char* build : {"baseline", "x86-64-v3", "x86-64-v4"}) {
    if (!UseGridKernel(build)) continue;
    SCOPED_TRACE(build);
    ++builds;
    EXPECT_STREQ(ChosenGridKernelName(), build);
    ExpectSameRuns(*RunGrid(*first, *second, false), *reference);
    ExpectSameRuns(*RunGrid(*wideFirst, *wideSecond, false), *wideReference);
  }
  EXPECT_TRUE(UseGridKernel(chosen.c_str()));
  EXPECT_FALSE(UseGridKernel("pentium"));
  EXPECT_STREQ(ChosenGridKernelName(), chosen.c_str());
  EXPECT_GE(builds, 1);
}

// The grid's workers follow the CPUs the process may use, not the machine's count.
TEST(DistanceGridTest, WorkersFollowTheProcessAffinity) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  EXPECT_EQ(UsableCpuCount(), CPU_COUNT(&saved));
  EXPECT_EQ(WorkerCount(1000), CPU_COUNT(&saved));
  EXPECT_EQ(WorkerCount(1), 1);
  EXPECT_EQ(WorkerCount(0), 1);
  auto first = RecordedMotion("131_01.bvh", false, 150);
  auto second = RecordedMotion("131_02.bvh", true, 170);
  std::unique_ptr<TGridRun> single;
  {
    const TOneCpu pin(true);
    EXPECT_EQ(UsableCpuCount(), 1);
    EXPECT_EQ(WorkerCount(1000), 1);
    // The grid on one CPU is the grid.
    single = RunGrid(*first, *second, false);
  }
  EXPECT_EQ(UsableCpuCount(), CPU_COUNT(&saved));
  ExpectSameRuns(*single, *RunGrid(*first, *second, true));
}

// A grid of given values with every cell set, for the log and the picture alone.
void FillGrid(TBlending& engine, int rows, int cols, std::mt19937& random, int32_t top) {
  engine.Grid.Assign(rows, cols, 0);
  std::uniform_int_distribution<int32_t> value(0, top);
  for (auto& cell : engine.Grid.Values) cell = value(random);
}

// The log of many batches (formatted by several threads, written in order; or by one thread
// on one CPU) is each inner value and a blank, row by row: large values, and small ones
// (formatted from a table up to 9999) with the table's edges and values no grid holds.
TEST(DistanceGridTest, LongLogsAreTheValuesInRowOrder) {
  for (const int32_t top : {2000000000, 12000}) {
    SCOPED_TRACE(top);
    std::mt19937 random(3);
    TBlending engine;
    FillGrid(engine, 1500, 2003, random, top);
    const int32_t most = std::numeric_limits<int32_t>::max();
    const std::vector<int32_t> edges = {0,    9,     10,    99, 100,    999,       1000,
                                        9999, 10000, 10001, -1, -10000, -most - 1, most};
    for (size_t i = 0; i < edges.size(); ++i) {
      engine.Grid[2 + int(i)][2 + int(i % 5)] = edges[i];
    }
    engine.Grid[engine.Grid.Rows - 4][engine.Grid.Cols - 3] = 7;  // the very last value
    std::string expected;
    for (int r = 2; r <= engine.Grid.Rows - 4; ++r) {
      for (int c = 2; c <= engine.Grid.Cols - 3; ++c) {
        expected += std::to_string(engine.Grid[r][c]) + ' ';
      }
    }
    for (const bool oneCpu : {false, true}) {
      SCOPED_TRACE(oneCpu ? "one CPU" : "every CPU");
      const TOneCpu pin(oneCpu);
      std::ostringstream log;
      engine.WriteGridLog(&log);
      EXPECT_TRUE(log.str() == expected)
          << "log of " << log.str().size() << " bytes, expected " << expected.size();
    }
  }
}

// A stream that fails once it holds `limit` bytes.
class TFailingAfter : public std::streambuf {
 public:
  explicit TFailingAfter(size_t limit) : limit_(limit) {}
  size_t Taken = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override {
    if (Taken + static_cast<size_t>(count) > limit_) return 0;
    Taken += static_cast<size_t>(count);
    return count;
  }
  int_type overflow(int_type c) override {
    return xsputn(nullptr, 1) == 1 ? c : traits_type::eof();
  }

 private:
  size_t limit_;
};

TEST(DistanceGridTest, ALogWriteFailingHalfwayStopsEveryThreadWithTheError) {
  std::mt19937 random(5);
  TBlending engine;
  FillGrid(engine, 1500, 2003, random, 100000);
  for (const bool oneCpu : {false, true}) {
    const TOneCpu pin(oneCpu);
    for (const size_t limit : {size_t{0}, size_t{3} << 20, size_t{12} << 20}) {
      SCOPED_TRACE(std::to_string(limit) + (oneCpu ? ", one CPU" : ""));
      TFailingAfter buffer(limit);
      std::ostream log(&buffer);
      try {
        engine.WriteGridLog(&log);
        ADD_FAILURE() << "no error";
      } catch (const TMessageError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("I/O error ", 0), 0u) << error.what();
      }
      EXPECT_LE(buffer.Taken, limit);
    }
  }
}

// The picture written straight from the grid is, byte for byte, the painted picture written
// as a BMP, path marks included, whether the marks are set in the written file afterwards
// or in the rows before they are written: every row padding (widths 4 ... 7), values above
// the largest (clamped white), a largest value of 0 (all black), grids of one and of
// several tiles and pieces, on every CPU and on one; paths that run along the picture's
// edges, leave it at the right or at the bottom, hold letters that move nothing, or are
// empty (only the start), and no path at all.
TEST(DistanceGridTest, PictureFromTheGridIsThePaintedPictureBmp) {
  struct TCase {
    int Rows, Cols;
    int32_t Top;
    double MaxValue;
  };
  const TCase cases[] = {{4, 3, 10, 10},      {5, 5, 300, 255},   {6, 9, 7, 0},
                         {7, 4, 1000, 500},   {131, 70, 99, 99},  {65, 133, 5000, 4999},
                         {1500, 800, 90, 80}, {401, 1203, 20, 20}};
  struct TPath {
    int StartRow, StartCol;
    std::string Letters;
    bool Found = true;  // false: no path (EndCell unset)
  };
  std::mt19937 random(9);
  TTempDir dir;
  for (const bool oneCpu : {false, true}) {
    const TOneCpu pin(oneCpu);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::to_string(c.Rows) + " x " + std::to_string(c.Cols) +
                   (oneCpu ? ", one CPU" : ""));
      TBlending engine;
      FillGrid(engine, c.Rows, c.Cols, random, c.Top);
      const std::string down = "z" + std::string(static_cast<size_t>(c.Cols) + 2, 'd');
      const std::string right = "z" + std::string(static_cast<size_t>(c.Rows) + 2, 'r');
      const TPath paths[] = {
          {2, 1, "zsdrssdd"},
          {0, 0, right},                       // along the top edge, out at the right
          {0, 0, down},                        // along the left edge, out at the bottom
          {c.Rows - 1, 0, down},               // along the right edge
          {0, c.Cols - 1, right},              // along the bottom edge
          {c.Rows - 2, c.Cols - 2, "zsssrd"},  // the corner, then out
          {1, 1, "zqrrxss"},                   // letters that move nothing
          {2, 2, ""},                          // an empty path: the start only
          {1, 2, "", false},
          {c.Rows + 3, 1, "zdrs"},  // a start outside: nothing of it shows
      };
      for (const TPath& path : paths) {
        SCOPED_TRACE(std::to_string(path.StartRow) + ", " + std::to_string(path.StartCol) + " " +
                     path.Letters.substr(0, 12));
        engine.StartRow = static_cast<uint16_t>(path.StartRow);
        engine.StartCol = static_cast<uint16_t>(path.StartCol);
        engine.EndCell.reset();
        if (path.Found) {
          engine.EndCell = std::make_unique<TCell>(5);
          engine.EndCell->Path = path.Letters;
        }
        TRgbImage image;
        engine.PaintGrid(c.MaxValue, image);
        engine.MarkPath(image);
        image.SaveBmp(dir.File("painted.bmp"));
        const std::string painted = test::ReadBytes(dir.File("painted.bmp"));
        TBmpPatch marks(TBmpLayout{c.Rows, c.Cols});
        engine.MarkPath(marks);
        {
          TOutputFile file(dir.File("patched.bmp"));
          engine.WriteGridBmp(c.MaxValue, file);
          marks.WriteInto(file);
          file.Commit();
          TOutputFile inRows(dir.File("inrows.bmp"));
          engine.WriteGridBmp(c.MaxValue, inRows, &marks);
          inRows.Commit();
        }
        EXPECT_TRUE(painted == test::ReadBytes(dir.File("patched.bmp"))) << "patched";
        EXPECT_TRUE(painted == test::ReadBytes(dir.File("inrows.bmp"))) << "marks in the rows";
      }
      // Unmarked.
      TRgbImage image;
      engine.PaintGrid(c.MaxValue, image);
      image.SaveBmp(dir.File("painted.bmp"));
      {
        TOutputFile file(dir.File("direct.bmp"));
        engine.WriteGridBmp(c.MaxValue, file);
        file.Commit();
      }
      EXPECT_TRUE(test::ReadBytes(dir.File("painted.bmp")) ==
                  test::ReadBytes(dir.File("direct.bmp")))
          << "grey";
    }
  }
}

// Restores the file-size limit and the SIGXFSZ disposition at the end of a test.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  void (*previous_)(int) = nullptr;
};

// A write of the streamed picture that fails partway (the file-size limit: the system says
// "File too large") stops every formatting thread and reports the file and the reason; a
// cancellation or the caller's request to stop in its place stops it with TCancelledError.
// Nothing reaches the target.
TEST(DistanceGridTest, AStreamedPictureStopsAtAFailedWriteOrARequest) {
  std::mt19937 random(11);
  TBlending engine;
  FillGrid(engine, 1500, 2003, random, 1000);  // a picture of 9 MB in pieces of about 1 MiB
  TTempDir dir;
  const std::string name = dir.File("grid.bmp");
  for (const bool oneCpu : {false, true}) {
    const TOneCpu pin(oneCpu);
    for (const rlim_t limit : {rlim_t{0}, rlim_t{100}, rlim_t{3} << 20}) {
      SCOPED_TRACE(std::to_string(limit) + (oneCpu ? ", one CPU" : ""));
      try {
        TOutputFile file(name);
        const TFileSizeLimit fileSize(limit);
        engine.WriteGridBmp(1000, file);
        file.Commit();
        ADD_FAILURE() << "no error";
      } catch (const TMessageError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot write file " + name + ": File too large");
      }
      EXPECT_FALSE(std::filesystem::exists(name));
    }
    // The engine's cancellation, and the caller's own request to stop, which takes the
    // cancellation's place.
    for (const bool engineRequest : {true, false}) {
      TCancellation request;
      request.Request();
      engine.Cancel = engineRequest ? &request : nullptr;
      TOutputFile file(name);
      EXPECT_THROW(engine.WriteGridBmp(1000, file, nullptr, engineRequest ? nullptr : &request),
                   TCancelledError);
    }
    TCancellation cancel, stop;
    cancel.Request();
    engine.Cancel = &cancel;
    {
      TOutputFile file(name);
      engine.WriteGridBmp(1000, file, nullptr, &stop);
      std::ostringstream log;
      engine.WriteGridLog(&log, &stop);
      EXPECT_FALSE(log.str().empty());
    }
    engine.Cancel = nullptr;
    EXPECT_FALSE(std::filesystem::exists(name));
  }
}

// The distance of one grid cell as the per-cell code measures it: the clouds of frame
// `col` of the first motion and frame `row` of the second, aligned and compared.
double CellDistance(const TSkeleton& first, const TSkeleton& second, int row, int col) {
  TBlending engine;
  TAlignmentState alignment;
  engine.Clouds[0] = BuildPointCloud(first, col);
  engine.Clouds[1] = BuildPointCloud(second, row);
  return engine.AlignClouds(alignment);
}

TEST(DistanceGridTest, FastGridEqualsThePerCellGridAtDecisionPoints) {
  // The same rigid floor figure far from the origin, walking and turning, heights apart by
  // lift and 2 * lift: every distance is 5 * lift^2 / 2 (2.5, 22.5), right on a rounding
  // boundary. A motion whose joints all stand on one floor spot gives a zero denominator
  // for the angle.
  auto lifted = [](double lift) {
    return [lift](int f, int j, int axis) {
      const double turn = 0.05 * f, radius = 5.0 * j + 1;
      if (axis == 1) return 400.0 + 10 * j + (j == 0 ? 1 : 2) * lift;
      return axis == 0 ? 900 + radius * std::cos(turn) + 0.5 * f
                       : -700 + radius * std::sin(turn) - 0.3 * f;
    };
  };
  auto pole = [](double lean) {
    return [lean](int f, int j, int axis) {
      if (axis == 1) return 20.0 * j + f;
      return axis == 0 ? 7.0 + lean * f : -2.0;
    };
  };
  const std::pair<std::unique_ptr<TSkeleton>, std::unique_ptr<TSkeleton>> pairs[] = {
      {SyntheticMotion(40, 2, lifted(0)), SyntheticMotion(50, 2, lifted(1))},
      {SyntheticMotion(40, 2, lifted(0)), SyntheticMotion(50, 2, lifted(3))},
      {SyntheticMotion(9, 2, pole(0)), SyntheticMotion(10, 2, pole(0))},
      {SyntheticMotion(9, 2, pole(0)), SyntheticMotion(10, 2, lifted(1))},
  };
  for (const auto& [first, second] : pairs) {
    auto fast = RunGrid(*first, *second, false);
    auto reference = RunGrid(*first, *second, true);
    ExpectSameRuns(*fast, *reference);
  }

  // Worked by hand. On the diagonal of the lifted pairs both clouds have the same floor
  // figure (frames c - 2 ... c + 2 of one walk), so the best alignment is no move at all and
  // only the heights differ: by lift at joint 0 and 2 * lift at joint 1 in each of the 5
  // frames, over 10 points, (5 * (lift^2 + 4 lift^2)) / 10 = 2.5 lift^2. Halfway between two
  // integers, so the fast grid must hand these cells to the per-cell code.
  for (const auto& [pair, lift] : {std::pair{0, 1.0}, std::pair{1, 3.0}}) {
    SCOPED_TRACE(lift);
    const TSkeleton& first = *pairs[pair].first;
    const TSkeleton& second = *pairs[pair].second;
    auto fast = RunGrid(first, second, false);
    const double expected = 2.5 * lift * lift;
    for (const int k : {2, 10, 37}) {
      SCOPED_TRACE(k);
      EXPECT_TRUE(test::Near(CellDistance(first, second, k, k), expected, 1e-6));
      EXPECT_LE(std::abs(fast->Engine.Grid[k][k] - expected), 0.5);
    }
    EXPECT_GE(fast->Engine.RecomputedCells, 36u) << "the 36 diagonal cells lie on a boundary";
  }
  // The poles stand on one floor spot and rise by one unit per frame: every point of the
  // second motion's cloud at row r lies r - c above its partner at column c, so the
  // distance is (r - c)^2 exactly.
  auto fast = RunGrid(*pairs[2].first, *pairs[2].second, false);
  for (int r = 2; r <= 6; ++r) {
    for (int c = 2; c <= 6; ++c) EXPECT_EQ(fast->Engine.Grid[r][c], (r - c) * (r - c)) << r << c;
  }
}

TEST(DistanceGridTest, SetThresholdIsAPercentageOfTheLargestValue) {
  struct TCase {
    const char* Text;
    double MaxValue;
    double Expected;
  };
  // 35 percent of 1000 is 350. Spaces around the number are accepted, and a largest value of 0
  // gives threshold 0 whatever the percentage.
  const TCase cases[] = {{"35", 1000, 350}, {"0", 1000, 0}, {"100", 977, 977}, {" 50 ", 0, 0}};
  for (const TCase& c : cases) {
    TBlending engine;
    engine.SetThreshold(c.MaxValue, c.Text);
    EXPECT_DOUBLE_EQ(engine.Threshold, c.Expected) << c.Text;
  }
  TBlending engine;
  // A known value that must survive the failed call, so the text has to be parsed before Threshold
  // is assigned.
  engine.Threshold = 5;
  try {
    engine.SetThreshold(1000, "3x");
    ADD_FAILURE() << "no error";
  } catch (const TMessageError& error) {
    EXPECT_STREQ(error.what(), "'3x' is not a valid integer value");
  }
  EXPECT_EQ(engine.Threshold, 5);
}

}  // namespace
}  // namespace motionblend
