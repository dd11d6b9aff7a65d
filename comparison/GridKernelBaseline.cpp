// The grid kernel for one instruction set; the build gives this file its target flags.
#define Eigen EigenGridKernelBaseline
#define MOTIONBLEND_KERNEL GridKernelBaseline
#define MOTIONBLEND_SEARCH_PASS SearchPassBaseline
#include "comparison/GridKernel.inc"
