// The grid kernel for one instruction set; the build gives this file its target flags.
#define Eigen EigenGridKernelX86_64_V3
#define MOTIONBLEND_KERNEL GridKernelX86_64_V3
#define MOTIONBLEND_SEARCH_ROW SearchRowX86_64_V3
#define MOTIONBLEND_WIDE_SEARCH_ROW WideSearchRowX86_64_V3
#include "comparison/GridKernel.inc"
