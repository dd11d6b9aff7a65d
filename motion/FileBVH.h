#pragma once

// Chief header of the motion unit: the motion model, BVH reading and writing, pose
// evaluation, the import of other exporters' files and the number conversions they share.
#include "motion/BvhImport.h"
#include "motion/Cancellation.h"
#include "motion/Errors.h"
#include "motion/Numbers.h"
#include "motion/Pose.h"
#include "motion/Skeleton.h"
#include "motion/UiServices.h"
