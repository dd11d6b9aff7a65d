// The ratios that say how close a registration-curve blend of two long takes runs to the
// machine's floor, on 1 core, 2 cores and all the cores the process may use, measured side
// by side in one run (best of a few repetitions each):
//   grid / floor   the distance grid against the same matrix products done by OpenBLAS
//                  (one thread per block of rows, as the grid's workers do);
//   rc / grid      the whole "motionblend rc" (optimal search, every output file) against
//                  the grid alone; the rc also into a new folder (no earlier outputs to
//                  replace) and with --no-grid-files;
//   files floor    writing the grid's log and picture (their sizes, bytes already made)
//                  into new files on as many threads as cores: the least the grid's files
//                  can cost, which with the grid bounds what the whole rc can reach;
//   reading MB/s   reading the long take's file (one thread).
//   bench/CoreRatiosBench [FRAMES] [REPEATS]      (defaults 10000 and 3)
// The long takes are clips of subject 131 joined end to end, as bench/long_rc.sh makes
// them. The table is printed at the end.

#include <cblas.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comparison/GridKernel.h"
#include "comparison/MotionBlending.h"
#include "motion/FileBVH.h"
#include "motion/Pose.h"
#include "motion/WorkerCount.h"

extern "C" void openblas_set_num_threads(int threads);

namespace motionblend {
namespace {

namespace fs = std::filesystem;
using TRowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The hierarchy of the first clip, then the frame lines of the clips in turn, cycling,
// until `frames` lines are written (as bench/long_rc.sh joins them).
void WriteLongTake(const std::vector<std::string>& clips, int frames, const std::string& out) {
  std::string header;
  std::vector<std::string> lines;
  for (size_t i = 0; i < clips.size(); ++i) {
    std::ifstream in(clips[i]);
    std::string line;
    bool inMotion = false;
    while (std::getline(in, line)) {
      if (inMotion) {
        lines.push_back(line);
      } else if (i == 0) {
        header += line.rfind("Frames:", 0) == 0 ? "Frames: " + std::to_string(frames) : line;
        header += '\n';
      }
      if (line.rfind("Frame Time:", 0) == 0) inMotion = true;
    }
  }
  std::ofstream file(out);
  file << header;
  for (int f = 0; f < frames; ++f) file << lines[f % lines.size()] << '\n';
}

// Restricts the process to the first `cores` CPUs of `all`.
void UseCores(const cpu_set_t& all, int cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &set);
      ++taken;
    }
  }
  sched_setaffinity(0, sizeof(set), &set);
}

// The grid's matrix products alone, done by OpenBLAS: per block of 64 rows and chunk of
// 320 columns, the (x, z) / (z, -x) product and the height product, as the grid does them.
struct TFloor {
  TRowMatrix Stacked, Target, MovedY, TargetY;
  int Rows = 0, Cols = 0, Joints = 0;

  TFloor(const TSkeleton& first, const TSkeleton& second) {
    Joints = first.JointCount;
    Cols = static_cast<int>(first.Animation->FramePositions.size());
    Rows = static_cast<int>(second.Animation->FramePositions.size());
    const auto fill = [this](const TSkeleton& motion, TRowMatrix& xz, TRowMatrix& y, int frames) {
      xz = TRowMatrix::Zero(frames, 2 * Joints);
      y = TRowMatrix::Zero(frames, Joints);
      for (int f = 0; f < frames; ++f) {
        const auto& row = motion.Animation->FramePositions[f];
        for (int j = 0; j < Joints && 3 * size_t(j) + 2 < row.size(); ++j) {
          xz(f, j) = row[3 * j];
          xz(f, Joints + j) = row[3 * j + 2];
          y(f, j) = row[3 * j + 1];
        }
      }
    };
    TRowMatrix movedXZ;
    fill(first, Target, TargetY, Cols);
    fill(second, movedXZ, MovedY, Rows);
    Stacked.resize(2 * Rows, 2 * Joints);
    for (int f = 0; f < Rows; ++f) {
      Stacked.row(2 * f) = movedXZ.row(f);
      Stacked.row(2 * f + 1) << movedXZ.row(f).tail(Joints), -movedXZ.row(f).head(Joints);
    }
  }

  void Run() const {
    const int blockRows = 64, blockCols = 320;
    const int firstRow = 2, lastRow = Rows - 4, firstCol = 2, lastCol = Cols - 3;
    const int blocks = (lastRow - firstRow + blockRows) / blockRows;
    std::atomic<int> next{0};
    const auto work = [&] {
      std::vector<double> cross(2 * (blockRows + 4) * (blockCols + 4));
      std::vector<double> height((blockRows + 4) * (blockCols + 4));
      for (int block = next++; block < blocks; block = next++) {
        const int rowBegin = firstRow + block * blockRows;
        const int frames = std::min(lastRow, rowBegin + blockRows - 1) - rowBegin + 5;
        for (int c = firstCol; c <= lastCol; c += blockCols) {
          const int targets = std::min(lastCol, c + blockCols - 1) - c + 5;
          cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, 2 * frames, targets, 2 * Joints, 1.0,
                      Stacked.row(2 * (rowBegin - 2)).data(), 2 * Joints, Target.row(c - 2).data(),
                      2 * Joints, 0.0, cross.data(), targets);
          cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, frames, targets, Joints, 1.0,
                      MovedY.row(rowBegin - 2).data(), Joints, TargetY.row(c - 2).data(), Joints,
                      0.0, height.data(), targets);
        }
      }
    };
    std::vector<std::thread> workers;
    for (int t = WorkerCount(blocks); t > 0; --t) workers.emplace_back(work);
    for (auto& worker : workers) worker.join();
  }
};

// One "motionblend rc" run (optimal search, all outputs) as a child process on the
// process's current CPUs.
double RcSeconds(const std::string& first, const std::string& second, const std::string& out,
                 bool gridFiles = true) {
  return Seconds([&] {
    const pid_t child = fork();
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(MOTIONBLEND_TOOL, MOTIONBLEND_TOOL, "rc", first.c_str(), second.c_str(), "-o",
            out.c_str(), gridFiles ? static_cast<char*>(nullptr) : "--no-grid-files",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "motionblend rc failed (status %d)\n", status);
      std::exit(1);
    }
  });
}

// Writing files of the given sizes from bytes already in memory into a new folder, on
// `threads` threads (each a range of every file, by positional writes): what putting the
// grid's log and picture into the page cache costs at least, with no formatting at all.
double WriteFloorSeconds(const fs::path& folder, const std::vector<size_t>& sizes, int threads) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  size_t largest = 0;
  for (const size_t size : sizes) largest = std::max(largest, size);
  const std::string bytes(largest, '7');
  const double seconds = Seconds([&] {
    for (size_t f = 0; f < sizes.size(); ++f) {
      const std::string name = (folder / ("file" + std::to_string(f))).string();
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) std::exit(1);
      std::vector<std::thread> writers;
      for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
          const size_t from = sizes[f] * t / threads, to = sizes[f] * (t + 1) / threads;
          for (size_t at = from; at < to;) {
            const ssize_t written =
                ::pwrite(fd, bytes.data() + at, std::min<size_t>(to - at, 1 << 20), off_t(at));
            if (written <= 0) std::exit(1);
            at += size_t(written);
          }
        });
      }
      for (auto& writer : writers) writer.join();
      ::close(fd);
    }
  });
  fs::remove_all(folder);
  return seconds;
}

struct TRow {
  int Cores = 0;
  double Floor = 1e9, Grid = 1e9, Rc = 1e9, Search = 1e9, Read = 1e9;
  double RcNoFiles = 1e9, RcFresh = 1e9, WriteFloor = 1e9;
};

int Main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  openblas_set_num_threads(1);
  const fs::path work =
      fs::temp_directory_path() / ("motionblend-ratios-" + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string data = MOTIONBLEND_TEST_DATA;
  const std::string firstFile = (work / "first.bvh").string();
  const std::string secondFile = (work / "second.bvh").string();
  WriteLongTake({data + "/131_01.bvh", data + "/131_02.bvh", data + "/131_03.bvh"}, frames,
                firstFile);
  WriteLongTake({data + "/131_02.bvh", data + "/131_03.bvh", data + "/131_01.bvh"}, frames,
                secondFile);
  const double megabytes = static_cast<double>(fs::file_size(firstFile)) / 1e6;

  cpu_set_t all;
  sched_getaffinity(0, sizeof(all), &all);
  const int allCores = CPU_COUNT(&all);
  std::vector<TRow> rows;
  for (const int cores : {1, 2, allCores}) {
    if (cores > allCores || (!rows.empty() && rows.back().Cores == cores)) continue;
    UseCores(all, cores);
    TRow row;
    row.Cores = cores;
    std::unique_ptr<TSkeleton> first, second;
    for (int repeat = 0; repeat < repeats; ++repeat) {
      first.reset();
      second.reset();
      row.Read = std::min(row.Read, Seconds([&] { first = TSkeleton::CreateFromFile(firstFile); }));
      RecordFramePositions(*first, false);
      second = TSkeleton::CreateFromFile(secondFile);
      RecordFramePositions(*second, true);
      const TFloor floor(*first, *second);
      row.Floor = std::min(row.Floor, Seconds([&] { floor.Run(); }));
      TBlending engine;
      TAlignmentState alignment;
      double maxValue = 0;
      row.Grid = std::min(row.Grid, Seconds([&] {
                            maxValue = engine.ComputeDistanceGrid(*first, *second, alignment);
                          }));
      engine.SetThreshold(maxValue, "35");
      engine.ChooseStartCell(first->FrameCount, second->FrameCount);
      engine.StartSearch(frames, frames);
      row.Search = std::min(row.Search, Seconds([&] { engine.SearchOptimalPath(); }));
      engine.Grid.Release();
      // Into the folder of the run before (its large outputs replaced), into a new folder,
      // and without the grid's files.
      const fs::path out = work / "out";
      row.Rc = std::min(row.Rc, RcSeconds(firstFile, secondFile, out.string()));
      fs::remove_all(work / "fresh");
      row.RcFresh =
          std::min(row.RcFresh, RcSeconds(firstFile, secondFile, (work / "fresh").string()));
      row.RcNoFiles = std::min(row.RcNoFiles,
                               RcSeconds(firstFile, secondFile, (work / "blend").string(), false));
      row.WriteFloor = std::min(row.WriteFloor, WriteFloorSeconds(work / "floor",
                                                                  {fs::file_size(out / "subor.txt"),
                                                                   fs::file_size(out / "grid.bmp")},
                                                                  cores));
    }
    rows.push_back(row);
  }
  fs::remove_all(work);

  std::printf("\n%d x %d frames, optimal search, grid kernel %s, best of %d\n", frames, frames,
              ChosenGridKernelName(), repeats);
  std::printf(
      "| cores | floor s | grid s | grid / floor | search s | rc s | rc / grid | rc, new folder s "
      "| rc --no-grid-files s | files floor s | (grid + files floor) / grid | reading MB/s |\n");
  std::printf(
      "|------:|--------:|-------:|-------------:|---------:|-----:|----------:|-----------------:"
      "|---------------------:|--------------:|----------------------------:|-------------:|\n");
  for (const TRow& row : rows) {
    std::printf(
        "| %d | %.3f | %.3f | %.2f | %.3f | %.3f | %.2f | %.3f | %.3f | %.3f | %.2f | %.0f |\n",
        row.Cores, row.Floor, row.Grid, row.Grid / row.Floor, row.Search, row.Rc, row.Rc / row.Grid,
        row.RcFresh, row.RcNoFiles, row.WriteFloor, (row.Grid + row.WriteFloor) / row.Grid,
        megabytes / row.Read);
  }
  return 0;
}

}  // namespace
}  // namespace motionblend

int main(int argc, char** argv) { return motionblend::Main(argc, argv); }
