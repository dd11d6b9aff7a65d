// The distance grid: for every computed pair (frame r of the second motion, frame c of the
// first) the distance of their point clouds after the best floor-plane alignment, rounded;
// its log line and its grey picture.
//
// Two builders share the outputs. BuildDistanceGridReference does the per-cell work
// literally (two clouds, one alignment, one distance per cell). BuildDistanceGrid gets the
// same numbers from a closed form of the aligned distance:
//
//   With weights w = 1/n, target points (a, b, c), moved points (p, q, s), the weighted means
//   mA, mC, mP, mS and the optimal translation, the distance at angle t is
//     d(t) = VarT + VarM + w*Sum(b - q)^2 - 2 (cos t * D + sin t * N)
//   where VarT = w*Sum(a^2 + c^2) - mA^2 - mC^2 (likewise VarM) and N, D are the numerator and
//   denominator of the optimal angle (rotation keeps x^2 + z^2). With t = atan2(N, D),
//   cos t * D + sin t * N = sqrt(N^2 + D^2). Every sum over a cloud is a sum over
//   five frame pairs (c + k, r + k) of per-frame sums over joints, so S1, S2 and the height
//   cross term are diagonal 5-sums of three matrix products of per-frame coordinate
//   matrices, and the means and squared norms are 5-sums of per-frame sums.

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "comparison/GridCells.h"
#include "comparison/GridKernel.h"
#include "comparison/MotionBlending.h"
#include "motion/WorkerCount.h"
#include "motion/Errors.h"
#include "motion/Numbers.h"
#include "motion/OutputFile.h"

namespace motionblend {

namespace {

using TRowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

constexpr const char* TooShortMessage =
    "Motions are too short to compare: the first needs at least 3 frames and the second at "
    "least 4";
constexpr const char* NotSimilarMessage = "Load another motions, these are not similar";
constexpr int HalfWindow = CloudWindow / 2;

int StoredFrames(const TSkeleton& motion) {
  return motion.Animation ? static_cast<int>(motion.Animation->Frames.size()) : 0;
}

// The grid's size and its computed part (ComputedCells): rows FirstRow ... LastRow,
// columns FirstCol ... LastCol.
struct TGridRange : TComputedCells {
  int Rows = 0;  // N2, frames of the second motion
  int Cols = 0;  // N1, frames of the first motion
  // The row at which the halfway progress text appears: the second motion's last frame
  // index halved, halves to even.
  int HalfwayRow = 0;
};

// The range of a grid of rows x cols.
TGridRange RangeOfSize(int rows, int cols) {
  TGridRange range;
  static_cast<TComputedCells&>(range) = ComputedCells(rows, cols);
  range.Rows = rows;
  range.Cols = cols;
  return range;
}

TGridRange CheckedRange(const TSkeleton& first, const TSkeleton& second) {
  TGridRange range = RangeOfSize(StoredFrames(second), StoredFrames(first));
  if (range.Cols < 3 || range.Rows < 4) {
    // Which motion is short, and how many frames it has.
    std::string detail;
    if (range.Cols < 3) detail = "the first has " + std::to_string(range.Cols);
    if (range.Rows < 4) {
      detail +=
          (detail.empty() ? "the second has " : ", the second has ") + std::to_string(range.Rows);
    }
    throw TMessageError(std::string(TooShortMessage) + " (" + detail + ")");
  }
  if (first.JointCount != second.JointCount) throw TMessageError(NotSimilarMessage);
  range.HalfwayRow = static_cast<int>(RoundHalfEven((range.Rows - 1) / 2.0));
  return range;
}

int32_t GridValue(double distance) {
  const int64_t rounded = RoundHalfEven(distance);
  return static_cast<int32_t>(std::clamp<int64_t>(rounded, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The per-cell computation: the two clouds built into `engine`, aligned and compared.
double ReferenceCellDistance(TBlending& engine, const TSkeleton& first, const TSkeleton& second,
                             int row, int col, TAlignmentState& alignment) {
  engine.Clouds[0].reset();
  engine.Clouds[1].reset();
  engine.Clouds[0] = BuildPointCloud(first, col);
  engine.Clouds[1] = BuildPointCloud(second, row);
  return engine.AlignClouds(alignment);
}

// Writes "<value> " at text and returns the end; text must have 12 bytes of room.
char* FormatValueSlowly(char* text, int32_t value) {
  text = std::to_chars(text, text + 11, value).ptr;
  *text++ = ' ';
  return text;
}

// "<value> " of the values 0 ... 9999, up to 5 bytes in 8, and their lengths: nearly every
// grid value is small, and one 8-byte store per value formats the log about ten times as
// fast as the general conversion.
struct TSmallValueTexts {
  static constexpr int32_t Count = 10000;
  std::array<uint64_t, Count> Text{};
  std::array<uint8_t, Count> Length{};
  TSmallValueTexts() {
    for (int32_t v = 0; v < Count; ++v) {
      char text[16] = {};
      Length[v] = static_cast<uint8_t>(FormatValueSlowly(text, v) - text);
      std::memcpy(&Text[v], text, sizeof(uint64_t));
    }
  }
};

// Writes "<value> " at text and returns the end; text must have 12 bytes of room (the
// small values' store writes 8 bytes, of which the text's are kept).
char* FormatValue(char* text, int32_t value, const TSmallValueTexts& small) {
  if (static_cast<uint32_t>(value) < static_cast<uint32_t>(TSmallValueTexts::Count)) {
    std::memcpy(text, &small.Text[value], sizeof(uint64_t));
    return text + small.Length[value];
  }
  return FormatValueSlowly(text, value);
}

// Appends already formatted log text, in large writes. A failed write or flush throws the
// platform's input/output error.
class TLogWriter {
 public:
  explicit TLogWriter(std::ostream* log) : log_(log) {}
  bool Active() const { return log_ != nullptr; }
  void AppendText(std::string_view text) {
    if (log_ == nullptr || text.empty()) return;
    errno = 0;
    log_->write(text.data(), static_cast<std::streamsize>(text.size()));
    Check();
  }
  void Flush() {
    if (log_ == nullptr) return;
    errno = 0;
    log_->flush();
    Check();
  }

 private:
  void Check() const {
    const int error = errno;
    if (!*log_) throw TMessageError("I/O error " + std::to_string(error != 0 ? error : EIO));
  }
  std::ostream* log_;
};

// Reports rows done a few hundred times at most, plus the final count.
class TProgressReporter {
 public:
  TProgressReporter(TUiServices* ui, int total)
      : ui_(ui), total_(total), step_(std::max(1, total / 200)) {}
  void Report(int rowsDone) {
    if (ui_ == nullptr || total_ <= 0) return;
    if (rowsDone - lastReported_ < step_ && rowsDone != total_) return;
    if (rowsDone == lastReported_) return;
    lastReported_ = rowsDone;
    ui_->GridProgress(rowsDone, total_);
  }

 private:
  TUiServices* ui_;
  int total_;
  int step_;
  int lastReported_ = 0;
};

// The grey of a grid value, v / (MaxValue / 255) rounded; every value black with MaxValue 0.
// Grid values lie in 0 ... MaxValue: a table of their greys saves the rounding per pixel.
class TGreyScale {
 public:
  explicit TGreyScale(double maxValue) : maxValue_(maxValue), scale_(maxValue / 255) {
    if (maxValue >= 0 && maxValue < (1 << 22)) {
      table_.resize(static_cast<size_t>(maxValue) + 1);
      for (size_t v = 0; v < table_.size(); ++v) table_[v] = Compute(static_cast<int32_t>(v));
    }
  }

  uint8_t operator()(int32_t value) const {
    return value >= 0 && static_cast<size_t>(value) < table_.size()
               ? table_[static_cast<size_t>(value)]
               : Compute(value);
  }

 private:
  uint8_t Compute(int32_t value) const {
    if (!(maxValue_ > 0)) return 0;
    return static_cast<uint8_t>(std::clamp<int64_t>(RoundHalfEven(value / scale_), 0, 255));
  }

  double maxValue_;
  double scale_;
  std::vector<uint8_t> table_;
};

// Grey v = Grid / (MaxValue / 255), rounded, for every computed cell at pixel (row, col);
// with MaxValue 0 every computed cell is black.
void Paint(const TIntGrid& grid, const TGridRange& range, double maxValue, TRgbImage& image,
           const TCancellation* cancel) {
  if (range.HasCells()) {
    const TGreyScale grey(maxValue);
    // Rows of the grid become columns of the picture: go tile by tile to stay in cache.
    constexpr int Tile = 64;
    for (int r0 = range.FirstRow; r0 <= range.LastRow; r0 += Tile) {
      if (cancel != nullptr) cancel->ThrowIfRequested();
      const int r1 = std::min(range.LastRow, r0 + Tile - 1);
      for (int c0 = range.FirstCol; c0 <= range.LastCol; c0 += Tile) {
        const int c1 = std::min(range.LastCol, c0 + Tile - 1);
        for (int c = c0; c <= c1; ++c) {
          uint8_t* pixel = image.Pixels.data() + (static_cast<size_t>(c) * image.Width + r0) * 3;
          for (int r = r0; r <= r1; ++r, pixel += 3) {
            const int32_t value = grid[r][c];
            const uint8_t v = grey(value);
            pixel[0] = pixel[1] = pixel[2] = v;
          }
        }
      }
    }
  }
}

// ----- The fast grid ------------------------------------------------------------------

// Per-frame coordinate matrices of one motion (frames x values) and per-frame sums.
struct TFrameData {
  TRowMatrix XZ;  // x of every joint, then z of every joint
  // The moved motion only: two rows per frame, (x..., z...) and (z..., -x...).
  TRowMatrix Stacked;
  TRowMatrix Y;                            // y of every joint
  Eigen::VectorXd SumX, SumZ, SumSquares;  // per frame: sum of x, of z, of x^2 + y^2 + z^2
};

// Reads FramePositions exactly as BuildPointCloud does: missing rows and the missing tail of
// short rows are zeros.
TFrameData ReadFrames(const TSkeleton& motion, int frames, bool moved) {
  const int joints = motion.JointCount;
  TFrameData data;
  data.XZ = TRowMatrix::Zero(frames, 2 * joints);
  data.Y = TRowMatrix::Zero(frames, joints);
  data.SumX = data.SumZ = data.SumSquares = Eigen::VectorXd::Zero(frames);
  const auto& rows = motion.Animation->FramePositions;
  for (int f = 0; f < frames && f < static_cast<int>(rows.size()); ++f) {
    const auto& row = rows[f];
    const size_t size = row.size();
    double sumX = 0, sumZ = 0, sumSquares = 0;
    for (int j = 0; j < joints; ++j) {
      const size_t base = size_t{3} * j;
      const double x = base < size ? row[base] : 0;
      const double y = base + 1 < size ? row[base + 1] : 0;
      const double z = base + 2 < size ? row[base + 2] : 0;
      data.XZ(f, j) = x;
      data.XZ(f, joints + j) = z;
      data.Y(f, j) = y;
      sumX += x;
      sumZ += z;
      sumSquares += x * x + y * y + z * z;
    }
    data.SumX[f] = sumX;
    data.SumZ[f] = sumZ;
    data.SumSquares[f] = sumSquares;
  }
  if (moved) {
    data.Stacked.resize(2 * static_cast<Eigen::Index>(frames), 2 * joints);
    for (int f = 0; f < frames; ++f) {
      data.Stacked.row(2 * f) = data.XZ.row(f);
      data.Stacked.row(2 * f + 1) << data.XZ.row(f).tail(joints), -data.XZ.row(f).head(joints);
    }
  }
  return data;
}

// Window terms of one cloud per centre frame: the weighted means of x and z, the spread
// w*Sum(x^2 + z^2 + y^2) - mx^2 - mz^2 and the magnitude w*Sum(x^2 + y^2 + z^2).
struct TWindowTerms {
  std::vector<double> MeanX, MeanZ, Spread, Magnitude;
};

TWindowTerms WindowTerms(const TFrameData& data, int frames, double weight) {
  TWindowTerms terms;
  terms.MeanX.assign(frames, 0);
  terms.MeanZ.assign(frames, 0);
  terms.Spread.assign(frames, 0);
  terms.Magnitude.assign(frames, 0);
  for (int f = HalfWindow; f + HalfWindow < frames; ++f) {
    double sumX = 0, sumZ = 0, sumSquares = 0;
    for (int k = -HalfWindow; k <= HalfWindow; ++k) {
      sumX += data.SumX[f + k];
      sumZ += data.SumZ[f + k];
      sumSquares += data.SumSquares[f + k];
    }
    const double meanX = weight * sumX, meanZ = weight * sumZ;
    terms.MeanX[f] = meanX;
    terms.MeanZ[f] = meanZ;
    terms.Magnitude[f] = weight * sumSquares;
    terms.Spread[f] = weight * sumSquares - meanX * meanX - meanZ * meanZ;
  }
  return terms;
}

// Everything the row blocks share (read only while the workers run).
struct TFastInput {
  const TSkeleton* First = nullptr;
  const TSkeleton* Second = nullptr;
  TGridRange Range;
  TFrameData Target, Moved;  // first motion (columns), second motion (rows)
  TWindowTerms Columns, Rows;
  double Weight = 0;
  // A cell whose closed-form distance lies within Tolerance * magnitude of a rounding
  // boundary (x.5) is recomputed with the per-cell code. The optimal angle turns over the
  // whole circle, so the distance is continuous in N and D everywhere, D = 0 included.
  //
  // Why this is safe: every quantity of the closed form (S1, S2, the means and their
  // products, the spreads, the height cross term, sqrt(N^2 + D^2)) is bounded by the
  // magnitude E = w*Sum|target point|^2 + w*Sum|moved point|^2 (Cauchy-Schwarz), and each is
  // a sum of at most n + 10 rounded terms, so its rounding error is below (n + 10) u E
  // (u = 2^-53) in the worst case; the per-cell code sums at most n terms of size <= 8E
  // each. The angle and the translation enter the distance only to second order (the
  // distance is stationary in them), so their rounding contributes far less. Together the two values differ by less than about 16 (n + 16) u E; the
  // tolerance below is 16 times that. For captured positions within 10 m of the origin
  // (E <= 2e6 cm^2) and 31 joints it is about 1e-5, so the recomputed share of the cells is
  // of the order of 1e-5. Measured on the recorded clips of this project, the two values
  // differ by less than 0.1 (n + 16) u E.
  double Tolerance = 0;
  // Polled before every row; may be null.
  const TCancellation* Cancel = nullptr;
  int BlockRows = 64;
  int Blocks = 0;
  // The arithmetic, for this processor, and what it reads (pointers into the fields above).
  TGridKernel KernelCode = nullptr;
  TGridKernelInput Kernel;
};

// What a worker hands back for one block of rows.
struct TBlockResult {
  bool Done = false;
  int32_t Largest = 0;
  // Cells recomputed with the per-cell code.
  uint64_t Recomputed = 0;
};

struct TBlockBuffers {
  std::vector<double> Scratch;  // the kernel's products and cell rows
  TBlending Engine;             // scratch engine for recomputed cells (no UI)
  TAlignmentState Alignment;
};

void ComputeBlock(const TFastInput& in, int block, TBlockBuffers& buffers, TIntGrid& grid,
                  TBlockResult& result) {
  const TGridRange& range = in.Range;
  const int rowBegin = range.FirstRow + block * in.BlockRows;
  const int rowEnd = std::min(range.LastRow, rowBegin + in.BlockRows - 1);
  if (in.Cancel != nullptr) in.Cancel->ThrowIfRequested();
  buffers.Scratch.resize(GridKernelScratchSize(in.BlockRows, in.Kernel));
  in.KernelCode(in.Kernel, rowBegin, rowEnd, buffers.Scratch.data());
  // The cells the kernel left to the per-cell code, and the block's largest value; the
  // columns without cells are zeros.
  const int width = range.LastCol - range.FirstCol + 1;
  for (int r = rowBegin; r <= rowEnd; ++r) {
    std::fill(grid[r], grid[r] + range.FirstCol, 0);
    std::fill(grid[r] + range.LastCol + 1, grid[r] + range.Cols, 0);
    int32_t* out = grid[r] + range.FirstCol;
    for (int x = 0; x < width; ++x) {
      if (out[x] < 0) {
        out[x] = GridValue(ReferenceCellDistance(buffers.Engine, *in.First, *in.Second, r,
                                                 range.FirstCol + x, buffers.Alignment));
        ++result.Recomputed;
      }
    }
    result.Largest = std::max(result.Largest, *std::max_element(out, out + width));
  }
}

TFastInput PrepareFastInput(const TSkeleton& first, const TSkeleton& second,
                            const TGridRange& range, const TCancellation* cancel) {
  TFastInput in;
  in.First = &first;
  in.Second = &second;
  in.Range = range;
  const int points = CloudWindow * first.JointCount;
  in.Weight = 1.0 / points;
  in.Tolerance = 256.0 * (points + 16) * std::ldexp(1.0, -53);
  in.Cancel = cancel;
  // The two motions' frame data on two threads.
  ForEachPiece(2, 1, [&](size_t from, size_t to) {
    for (size_t motion = from; motion < to; ++motion) {
      if (motion == 0) {
        in.Target = ReadFrames(first, range.Cols, false);
        in.Columns = WindowTerms(in.Target, range.Cols, in.Weight);
      } else {
        in.Moved = ReadFrames(second, range.Rows, true);
        in.Rows = WindowTerms(in.Moved, range.Rows, in.Weight);
      }
    }
  });
  in.BlockRows = 64;
  in.Blocks = (range.RowCount() + in.BlockRows - 1) / in.BlockRows;
  return in;
}

// Points the kernel's input at the frame data of `in` (after `in` has its final address).
void ConnectKernel(TFastInput& in, TIntGrid& grid) {
  const auto frames = [](const TFrameData& data, const TWindowTerms& terms) {
    TGridKernelFrames out;
    out.XZ = data.XZ.data();
    out.Stacked = data.Stacked.size() > 0 ? data.Stacked.data() : nullptr;
    out.Y = data.Y.data();
    out.MeanX = terms.MeanX.data();
    out.MeanZ = terms.MeanZ.data();
    out.Spread = terms.Spread.data();
    out.Magnitude = terms.Magnitude.data();
    return out;
  };
  TGridKernelInput& kernel = in.Kernel;
  kernel.Target = frames(in.Target, in.Columns);
  kernel.Moved = frames(in.Moved, in.Rows);
  kernel.Joints = in.First->JointCount;
  kernel.Weight = in.Weight;
  kernel.Tolerance = in.Tolerance;
  kernel.FirstCol = in.Range.FirstCol;
  kernel.LastCol = in.Range.LastCol;
  // Blocks of 64 rows, computed in chunks of about 300 columns: the products of one chunk
  // (3 x 68 x 324 doubles, about 0.5 MiB) stay in the core's own cache.
  kernel.BlockCols = 320;
  kernel.Grid = grid.Values.data();
  kernel.GridCols = grid.Cols;
  in.KernelCode = ChosenGridKernel();
}

// Computes all row blocks on worker threads (one per core) and hands each finished block to
// finished(rowBegin, rowEnd, result) on the calling thread, in row order. When a worker or
// `finished` throws (TCancelledError among others), the other workers stop at their next
// block, all are joined, and the exception reaches the caller on the calling thread.
template <typename TFinished>
void RunBlocks(const TFastInput& in, TIntGrid& grid, TFinished finished) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TBlockResult> results(in.Blocks);
  std::exception_ptr failure;
  std::atomic<int> nextBlock{0};
  std::atomic<bool> stopped{false};
  const auto work = [&] {
    try {
      TBlockBuffers buffers;
      for (int block = nextBlock++; block < in.Blocks && !stopped; block = nextBlock++) {
        TBlockResult result;
        ComputeBlock(in, block, buffers, grid, result);
        std::lock_guard lock(mutex);
        results[block] = result;
        results[block].Done = true;
        changed.notify_one();
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      stopped = true;
      changed.notify_one();
    }
  };
  std::vector<std::thread> workers;
  const auto stopWorkers = [&] {
    stopped = true;
    for (auto& worker : workers) worker.join();
    workers.clear();
  };
  try {
    for (int t = WorkerCount(in.Blocks); t > 0; --t) workers.emplace_back(work);
    for (int block = 0; block < in.Blocks; ++block) {
      TBlockResult result;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return results[block].Done || failure != nullptr; });
        if (failure) break;
        result = results[block];
      }
      const int rowBegin = in.Range.FirstRow + block * in.BlockRows;
      finished(rowBegin, std::min(in.Range.LastRow, rowBegin + in.BlockRows - 1), result);
    }
  } catch (...) {
    stopWorkers();
    throw;
  }
  stopWorkers();
  if (failure) std::rethrow_exception(failure);
}

// The computed range of a grid already built.
TGridRange RangeOf(const TIntGrid& grid) { return RangeOfSize(grid.Rows, grid.Cols); }

// Produces `pieces` pieces of a file in order: a fixed set of threads formats them into a
// ring of buffers of `capacity` bytes each (format(piece, buffer) returns the bytes it
// used) while the calling thread hands the finished ones to write(bytes) in piece order, so
// formatting and writing overlap and no thread is started per piece. poll() runs on the
// calling thread before every piece and throws to stop (a cancellation). With one usable
// CPU there is nothing to overlap: the calling thread formats and writes each piece in
// turn, in one buffer. A failed write, a failing format or poll stops every thread before
// the exception leaves.
template <typename TFormat, typename TWrite, typename TPoll>
void WriteInOrder(int pieces, size_t capacity, TFormat format, TWrite write, TPoll poll) {
  if (pieces <= 0) return;
  // Formatting runs at about a third of the speed writing into the page cache does: a few
  // formatting threads keep the writer busy.
  const int formatters = std::min(WorkerCount(pieces), 4);
  if (formatters == 1) {
    const std::unique_ptr<char[]> buffer(new char[capacity]);
    for (int piece = 0; piece < pieces; ++piece) {
      poll();
      write(std::string_view(buffer.get(), format(piece, buffer.get())));
    }
    return;
  }
  const int slots = 2 * formatters;
  // The buffers are made here, so that the formatting threads never allocate; they are
  // first touched where they are first filled.
  std::vector<std::unique_ptr<char[]>> buffers;
  for (int slot = 0; slot < slots; ++slot) buffers.emplace_back(new char[capacity]);
  std::vector<size_t> lengths(slots, 0);
  // Per slot, the piece it holds formatted (-1: none).
  std::vector<int> ready(slots, -1);
  int written = 0;  // pieces written so far
  int nextPiece = 0;
  bool stop = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::exception_ptr failure;

  const auto formatPieces = [&] {
    try {
      for (;;) {
        int piece = 0;
        {
          std::unique_lock lock(mutex);
          // A piece goes into slot piece % slots once the piece before it there is written.
          changed.wait(lock,
                       [&] { return stop || nextPiece >= pieces || nextPiece < written + slots; });
          if (stop || nextPiece >= pieces) return;
          piece = nextPiece++;
        }
        const int slot = piece % slots;
        const size_t length = format(piece, buffers[slot].get());
        std::lock_guard lock(mutex);
        lengths[slot] = length;
        ready[slot] = piece;
        changed.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      stop = true;
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  const auto stopAll = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
      changed.notify_all();
    }
    for (auto& thread : threads) thread.join();
    threads.clear();
  };
  try {
    for (int t = 0; t < formatters; ++t) threads.emplace_back(formatPieces);
    while (written < pieces) {
      poll();
      const int slot = written % slots;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return failure != nullptr || ready[slot] == written; });
        if (failure) break;
      }
      // The slot is the writer's until `written` moves on.
      write(std::string_view(buffers[slot].get(), lengths[slot]));
      std::lock_guard lock(mutex);
      ready[slot] = -1;
      ++written;
      changed.notify_all();
    }
  } catch (...) {
    stopAll();
    throw;
  }
  stopAll();
  if (failure) std::rethrow_exception(failure);
}

// Throws TCancelledError when the request (may be null) is set.
void PollRequest(const TCancellation* request) {
  if (request != nullptr) request->ThrowIfRequested();
}

// Appends "<value> " per computed cell to the log, row by row, in batches of rows of about
// 1 MiB of text (WriteInOrder).
void WriteLog(const TIntGrid& grid, const TGridRange& range, TLogWriter& log,
              const TCancellation* cancel) {
  if (!log.Active() || !range.HasCells()) return;
  const int width = range.LastCol - range.FirstCol + 1;
  const int batchRows = std::max(1, (1 << 20) / (12 * width));
  const int batches = (range.RowCount() + batchRows - 1) / batchRows;
  const size_t capacity = static_cast<size_t>(batchRows) * width * 12;
  static const TSmallValueTexts small;
  const auto format = [&](int batch, char* text) {
    char* out = text;
    const int firstRow = range.FirstRow + batch * batchRows;
    for (int r = firstRow; r < std::min(range.LastRow + 1, firstRow + batchRows); ++r) {
      const int32_t* values = grid[r] + range.FirstCol;
      for (int x = 0; x < width; ++x) out = FormatValue(out, values[x], small);
    }
    return static_cast<size_t>(out - text);
  };
  WriteInOrder(
      batches, capacity, format, [&log](std::string_view text) { log.AppendText(text); },
      [cancel] { PollRequest(cancel); });
  log.Flush();
}

// Grey v = Grid / (MaxValue / 255), rounded, for every computed cell, straight into the BMP
// file's rows (picture row y = grid column y, pixel x = grid row x), white elsewhere, with
// the pixels of `marks` (may be null) set; written into `file` in pieces of about 1 MiB of
// rows (WriteInOrder). Within a piece, tiles of 64 grid rows keep the grid's reads and the
// rows' writes in cache.
void WriteBmp(const TIntGrid& grid, const TGridRange& range, double maxValue, TOutputFile& file,
              const TBmpPatch* marks, const TCancellation* cancel) {
  const TBmpLayout layout{range.Rows, range.Cols};
  const std::array<uint8_t, TBmpLayout::HeaderSize> header = layout.Header();
  file.Write(header.data(), header.size());
  const size_t stride = layout.Stride();
  if (stride == 0 || range.Cols <= 0) return;  // no pixels
  const size_t pixelBytes = size_t(range.Rows) * 3;
  const int pieceRows = static_cast<int>(std::max<size_t>(1, (size_t{1} << 20) / stride));
  const int pieces = (range.Cols + pieceRows - 1) / pieceRows;
  const TGreyScale grey(maxValue);
  const auto format = [&](int piece, char* text) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(text);
    // File rows i0 ... i1 - 1 of the piece are the grid's columns Cols - 1 - i.
    const int i0 = piece * pieceRows;
    const int i1 = std::min(range.Cols, i0 + pieceRows);
    for (int i = i0; i < i1; ++i) {
      uint8_t* row = bytes + size_t(i - i0) * stride;
      const int c = range.Cols - 1 - i;
      const bool computed = range.HasCells() && c >= range.FirstCol && c <= range.LastCol;
      // White before and after the computed rows, and on the columns without cells; zeros
      // in the padding.
      if (computed) {
        std::fill(row, row + size_t(range.FirstRow) * 3, uint8_t{255});
        std::fill(row + size_t(range.LastRow + 1) * 3, row + pixelBytes, uint8_t{255});
      } else {
        std::fill(row, row + pixelBytes, uint8_t{255});
      }
      std::fill(row + pixelBytes, row + stride, uint8_t{0});
    }
    if (range.HasCells()) {
      const int cFirst = std::max(range.Cols - i1, range.FirstCol);
      const int cLast = std::min(range.Cols - 1 - i0, range.LastCol);
      constexpr int Tile = 64;
      for (int r0 = range.FirstRow; r0 <= range.LastRow && cFirst <= cLast; r0 += Tile) {
        const int r1 = std::min(range.LastRow, r0 + Tile - 1);
        for (int c = cFirst; c <= cLast; ++c) {
          uint8_t* pixel = bytes + size_t(range.Cols - 1 - c - i0) * stride + size_t(r0) * 3;
          int r = r0;
          if constexpr (std::endian::native == std::endian::little) {
            // Four pixels (12 bytes: a a a b b b c c c d d d) in two stores.
            for (; r + 3 <= r1; r += 4, pixel += 12) {
              const uint64_t a = grey(grid[r][c]), b = grey(grid[r + 1][c]);
              const uint64_t e = grey(grid[r + 2][c]), d = grey(grid[r + 3][c]);
              const uint64_t low = a * 0x010101 | b * 0x010101 << 24 | e * 0x0101 << 48;
              const uint32_t high = static_cast<uint32_t>(e | d * 0x010101 << 8);
              std::memcpy(pixel, &low, sizeof low);
              std::memcpy(pixel + 8, &high, sizeof high);
            }
          }
          for (; r <= r1; ++r, pixel += 3) {
            const uint8_t v = grey(grid[r][c]);
            pixel[0] = pixel[1] = pixel[2] = v;
          }
        }
      }
    }
    const size_t size = size_t(i1 - i0) * stride;
    if (marks != nullptr) {
      marks->ApplyTo(TBmpLayout::HeaderSize + uint64_t(i0) * stride, bytes, size);
    }
    return size;
  };
  WriteInOrder(
      pieces, size_t(pieceRows) * stride, format,
      [&file](std::string_view bytes) { file.Write(bytes); }, [cancel] { PollRequest(cancel); });
}

}  // namespace

double TBlending::ComputeDistanceGridReference(const TSkeleton& first, const TSkeleton& second,
                                               TAlignmentState& alignment) {
  const TGridRange range = CheckedRange(first, second);
  double maxValue = 0;
  RecomputedCells = 0;
  Grid.Release();  // the previous grid goes before the new one is allocated
  Grid.Assign(range.Rows, range.Cols, 0);
  TProgressReporter progress(Ui, range.RowCount());
  for (int r = range.FirstRow; r <= range.LastRow; ++r) {
    if (Cancel != nullptr) Cancel->ThrowIfRequested();
    for (int c = range.FirstCol; c <= range.LastCol; ++c) {
      if (c == range.FirstCol && r == range.HalfwayRow && Ui != nullptr) {
        Ui->ShowStage(TProgressStage::Grid);
      }
      const double d = ReferenceCellDistance(*this, first, second, r, c, alignment);
      if (d > maxValue) maxValue = static_cast<double>(RoundHalfEven(d));
      Grid[r][c] = GridValue(d);
    }
    progress.Report(r - range.FirstRow + 1);
  }
  return maxValue;
}

double TBlending::ComputeDistanceGrid(const TSkeleton& first, const TSkeleton& second,
                                      TAlignmentState& alignment) {
  const TGridRange range = CheckedRange(first, second);
  if (first.JointCount == 0) return ComputeDistanceGridReference(first, second, alignment);
  RecomputedCells = 0;
  Grid.Release();  // the previous grid goes before the new one is allocated
  TProgressReporter progress(Ui, range.RowCount());
  int32_t largest = 0;
  if (range.HasCells()) {
    // The workers write every cell of their rows, so the grid is first touched on their
    // threads; the rows without cells are zeroed here.
    Grid.AssignUnset(range.Rows, range.Cols);
    const auto zeroRows = [this](int from, int to) {
      std::fill(Grid[from], Grid[from] + static_cast<size_t>(to - from) * Grid.Cols, 0);
    };
    zeroRows(0, range.FirstRow);
    zeroRows(range.LastRow + 1, range.Rows);
    try {
      TFastInput in = PrepareFastInput(first, second, range, Cancel);
      ConnectKernel(in, Grid);
      RunBlocks(in, Grid, [&](int rowBegin, int rowEnd, const TBlockResult& result) {
        largest = std::max(largest, result.Largest);
        RecomputedCells += result.Recomputed;
        if (range.HalfwayRow >= rowBegin && range.HalfwayRow <= rowEnd && Ui != nullptr) {
          Ui->ShowStage(TProgressStage::Grid);
        }
        progress.Report(rowEnd - range.FirstRow + 1);
        // A request made while the workers were between rows is seen here at the latest.
        if (Cancel != nullptr) Cancel->ThrowIfRequested();
      });
    } catch (...) {
      // A grid left unfinished holds unset cells: none is kept.
      Grid.Release();
      throw;
    }
    // The last pair's clouds and alignment are left behind exactly as the per-cell code
    // leaves them.
    ReferenceCellDistance(*this, first, second, range.LastRow, range.LastCol, alignment);
  } else {
    Grid.Assign(range.Rows, range.Cols, 0);
    progress.Report(range.RowCount());
  }
  return largest;
}

void TBlending::WriteGridLog(std::ostream* log, const TCancellation* stop) const {
  TLogWriter logWriter(log);
  WriteLog(Grid, RangeOf(Grid), logWriter, stop != nullptr ? stop : Cancel);
}

void TBlending::WriteGridBmp(double maxValue, TOutputFile& file, const TBmpPatch* marks,
                             const TCancellation* stop) const {
  WriteBmp(Grid, RangeOf(Grid), maxValue, file, marks, stop != nullptr ? stop : Cancel);
}

void TBlending::PaintGrid(double maxValue, TRgbImage& image) const {
  const TGridRange range = RangeOf(Grid);
  image.Resize(range.Rows, range.Cols);
  Paint(Grid, range, maxValue, image, Cancel);
}

void TBlending::WriteDistanceGrid(double maxValue, TRgbImage& image, std::ostream* log,
                                  const std::string& imageFile) const {
  WriteGridLog(log);
  PaintGrid(maxValue, image);
  image.SaveBmp(imageFile, Cancel);
}

double TBlending::BuildDistanceGridReference(const TSkeleton& first, const TSkeleton& second,
                                             TAlignmentState& alignment, TRgbImage& image,
                                             std::ostream* log, const std::string& imageFile) {
  const double maxValue = ComputeDistanceGridReference(first, second, alignment);
  WriteDistanceGrid(maxValue, image, log, imageFile);
  return maxValue;
}

double TBlending::BuildDistanceGrid(const TSkeleton& first, const TSkeleton& second,
                                    TAlignmentState& alignment, TRgbImage& image, std::ostream* log,
                                    const std::string& imageFile) {
  const double maxValue = ComputeDistanceGrid(first, second, alignment);
  WriteDistanceGrid(maxValue, image, log, imageFile);
  return maxValue;
}

void TBlending::SetThreshold(double maxValue, const std::string& areaThresholdText) {
  Threshold = StrToInt(areaThresholdText) / 100.0 * maxValue;
}

}  // namespace motionblend
