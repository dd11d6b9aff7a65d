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

// One counter state's pass of the cheapest-path search over the inner cells of a row (see
// PathSearch.cpp): per cell the best of the diagonal, "r" and "d" continuations, compared
// by cost, then letters, taken in that order when at least as good; its cost plus the
// cell's value (UnreachedCost when the cell is closed or nothing is reachable), its letters
// plus one (0 then) and the step taken, OR-ed into `steps` shifted by `shift`.
struct TSearchPass {
  int Cells = 0;
  const int64_t* DiagonalCost;
  const int32_t* DiagonalLetters;
  const int64_t* RCost;  // null when the state allows no "r" step (never both null)
  const int32_t* RLetters;
  const int64_t* DCost;  // null when the state allows no "d" step
  const int32_t* DLetters;
  const int32_t* Values;    // the row's grid values
  const int32_t* Open;      // 1 where the cell lies below the threshold
  const int32_t* DAllowed;  // 1 where the grid allows a "d" step
  const int32_t* RAllowed;  // 1 where the grid allows an "r" step
  int64_t* Cost;
  int32_t* Letters;
  int32_t* Steps;
  int Shift = 0;
};
using TSearchPassCode = void (*)(const TSearchPass& pass);
TSearchPassCode ChosenSearchPass();

}  // namespace motionblend
