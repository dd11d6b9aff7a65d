#pragma once

#include <vector>

#include "blending/FramePairs.h"
#include "motion/Skeleton.h"

namespace motionblend {

// Places the body root (BodyRootOf) of the blended frames as a path, the way registration-curve
// blending moves a character: frame 0 stands at the weighted blend of the first pair's two
// placements (x, z and heading, the heading the short way round); every later frame moves from
// the one before by the blend, with that frame's weights, of the two motions' own steps between
// the previous pair's source times and this pair's (FirstTime, SecondTime): each step's forward
// and sideways move and its turn, measured in that motion's own heading. The root's height stays
// as blended; its orientation is the path's heading times the spherical blend of the two sources'
// heading-free orientations (their tilts), written as the Euler solution nearest the frame
// before, so that motions facing half a turn apart never swap sides. The nodes above the body
// root (a stand-in fixed in the world) keep the first motion's values. At a weight of 0 or 1
// every frame is that source's own. frames[k] is pair k's blend; nothing happens for a motion
// without a body root that has rotation channels.
void BuildRootPath(std::vector<TFrame>& frames, const std::vector<TFramePair>& pairs,
                   const TSkeleton& first, const TSkeleton& second);

}  // namespace motionblend
