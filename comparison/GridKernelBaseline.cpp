// The grid kernel for one instruction set; the build gives this file its target flags.
#define Eigen EigenGridKernelBaseline
#define MOTIONBLEND_KERNEL GridKernelBaseline
#define MOTIONBLEND_SEARCH_ROW SearchRowBaseline
#define MOTIONBLEND_WIDE_SEARCH_ROW WideSearchRowBaseline
#include "comparison/GridKernel.inc"
