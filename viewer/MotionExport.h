#pragma once

#include <array>
#include <string>

#include "motion/Skeleton.h"
#include "viewer/ToolkitServices.h"

namespace motionblend {

// The length scales of the window's export (ComboBox3), in the order it lists them: lengths
// as they are (1, the command line's default), centimetres to metres, inches to metres.
inline constexpr std::array<double, 3> ExportScales = {1, 0.01, 0.0254};

// Asks for a glTF file through the save dialog of `services` (starting at `suggested`) and
// writes `motion` there as "motionblend export" does: a .glb name binary, a .gltf name text,
// every length multiplied by `scale`, the whole file or nothing. Returns the file written,
// or "" when the dialog was cancelled. Throws TMessageError for a name that is not a glTF
// one, a motion that cannot be exported ("Cannot export <what>: <reason>") and a file that
// cannot be written (the writer's message, which names the file).
std::string ExportMotionAsGltf(TToolkitServices& services, const TSkeleton& motion,
                               const std::string& what, const std::string& suggested, double scale);

}  // namespace motionblend
