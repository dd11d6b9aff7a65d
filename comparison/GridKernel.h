#pragma once

// The arithmetic of the fast distance grid, built once per instruction set (baseline x86-64,
// x86-64-v3 with AVX2 and FMA registers, x86-64-v4 with AVX-512) and chosen when the
// program runs. Every build is compiled without contracting multiplies and adds, and
// every cell whose closed form lies near a rounding boundary is marked for the per-cell
// code, so all builds give the same grid.
//
// Only plain pointers cross this interface: the kernels share no container or library
// code with the rest of the program (see GridKernel.inc).

#include <cstdint>

namespace motionblend {

// One motion's per-frame data, row-major.
struct TGridKernelFrames {
  const double* XZ = nullptr;       // frames x 2J: x of every joint, then z
  const double* Stacked = nullptr;  // moved motion: 2 frames x 2J, (x, z) then (z, -x)
  const double* Y = nullptr;        // frames x J
  // Per centre frame: window means of x and z, spread and magnitude.
  const double* MeanX = nullptr;
  const double* MeanZ = nullptr;
  const double* Spread = nullptr;
  const double* Magnitude = nullptr;
};

// Everything a kernel call reads and where it writes.
struct TGridKernelInput {
  TGridKernelFrames Target;  // the first motion: columns
  TGridKernelFrames Moved;   // the second motion: rows
  int Joints = 0;
  double Weight = 0;     // 1 / points of a cloud
  double Tolerance = 0;  // relative distance to a rounding boundary that asks for a recompute
  int FirstCol = 0, LastCol = 0;  // the computed columns
  int BlockCols = 320;            // columns per product chunk
  int32_t* Grid = nullptr;        // row-major, GridCols values per row
  int GridCols = 0;
};

// Scratch space of one worker, at least GridKernelScratchSize(rows, input) doubles.
size_t GridKernelScratchSize(int rows, const TGridKernelInput& input);

// Fills grid rows rowBegin ... rowEnd (at most 64 rows), columns FirstCol ... LastCol, with
// rounded distances, or -1 where the per-cell code must give the value.
using TGridKernel = void (*)(const TGridKernelInput& input, int rowBegin, int rowEnd,
                             double* scratch);

// The kernel for this processor, or the one MOTIONBLEND_GRID_KERNEL names ("baseline",
// "x86-64-v3", "x86-64-v4"; a build this processor cannot run is not chosen). Name() says
// which one was chosen.
TGridKernel ChosenGridKernel();
const char* ChosenGridKernelName();
// For tests: makes the named build ("baseline", "x86-64-v3", "x86-64-v4") the chosen one
// for the grid and the search from now on. Returns false, changing nothing, when this
// program has no such build or this processor cannot run it.
bool UseGridKernel(const char* name);

}  // namespace motionblend

namespace motionblend {

// The 128-bit key of the cheapest-path search on rectangles too large for 64-bit keys.
__extension__ typedef __int128 TWideSearchKey;
__extension__ typedef unsigned __int128 TWideSearchBits;

// One row of the cheapest-path search (see PathSearch.cpp) over its inner cells [0, Cells):
// per cell and counter state the best continuation as one key, (cost << Shift) + letters,
// so that "cheaper, then fewer letters" is one comparison; Unreached where the cell is
// closed or no acceptable end is reachable. The candidates are the diagonal step, the "r"
// step and the "d" step, taken in that order when at least as good. The row is solved in
// chunks from the right, so that a "d" step reads the chunk solved just before.
template <class TKey>
struct TSearchRow {
  int Cells = 0;
  const int32_t* Values = nullptr;  // this row's grid values, Cells + 1 of them
  const int32_t* Below = nullptr;   // the next row's grid values, Cells + 1 of them
  // Null, or the grid values of the row solved next (the row above), fetched into the
  // cache while this one is solved: the rows are solved from the right and upwards,
  // against the order the processor fetches ahead by itself.
  const int32_t* Above = nullptr;
  int64_t OpenBelow = 0;  // values below this are open
  int Shift = 0;          // bits of the letter count in a key
  TKey Unreached = 0;
  // The next row's keys of the states 2,2, 2,1 and 2,0 (Cells + 1 of them).
  const TKey* Next22 = nullptr;
  const TKey* Next21 = nullptr;
  const TKey* Next20 = nullptr;
  // This row's keys of the states 2,2, 2,1 and 2,0.
  TKey* Cur22 = nullptr;
  TKey* Cur21 = nullptr;
  TKey* Cur20 = nullptr;
  // The keys of 1,2 and 0,2 live only in the first-level cache: given for the cell to the
  // right of the row (already solved), returned for its first cell.
  TKey Right12 = 0, Right02 = 0;
  TKey* Left12 = nullptr;
  TKey* Left02 = nullptr;
  // Null, or per cell the letters taken in the five states as the base-3 digits
  // (d 0, r 1, s 2) of one byte, state 2,2 the lowest, then 1,2, 0,2, 2,1 and 2,0.
  uint8_t* Decisions = nullptr;
};
using TSearchRowCode = void (*)(const TSearchRow<int64_t>& row);
using TWideSearchRowCode = void (*)(const TSearchRow<TWideSearchKey>& row);
TSearchRowCode ChosenSearchRow();
TWideSearchRowCode ChosenWideSearchRow();

}  // namespace motionblend
