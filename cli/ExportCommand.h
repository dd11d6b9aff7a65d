#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "motion/Skeleton.h"

namespace motionblend {

// "motionblend export IN OUT": a motion (BVH, or any file "import" reads) written as glTF.
struct TExportOptions {
  // The motion to read: a BVH file the tool reads, or an FBX, glTF or other scene file.
  std::string Input;
  // The glTF file to write: binary for ".glb", JSON text for ".gltf".
  std::string Output;
  // Multiplies every length; glTF takes lengths as metres. Defaults to "1".
  std::string Scale = "1";
  // The animation of a scene file to read; empty for the first.
  std::string Take;
};

// Adds the "export" subcommand to app, filling options.
CLI::App* AddExportCommand(CLI::App& app, TExportOptions& options);

// Runs "export"; returns the exit status.
int RunExport(const TExportOptions& options);

// --format and --gltf-scale of "rc" and "li": besides the BVH result, the same motion as
// RC_Result.glb (or .gltf) in the output folder.
struct TResultFormatOptions {
  // "bvh" (the BVH result only; the default), "glb" or "gltf".
  std::string Format = "bvh";
  // The glTF's scale, as export's --scale. Defaults to "1".
  std::string Scale = "1";
};

// Adds --format and --gltf-scale to a blend command.
void AddResultFormatOptions(CLI::App& command, TResultFormatOptions& options);

// The glTF file a blend writes beside bvhFile ("RC_Result.bvh" -> "RC_Result.glb"), or empty
// for --format bvh.
std::string ResultGltfName(const TResultFormatOptions& options, const std::string& bvhFile);

// Throws TMessageError for a --gltf-scale that is not a positive number; called before the
// blend runs, so that a bad option costs no computation.
void CheckResultFormat(const TResultFormatOptions& options);

// Writes the blend's result as ResultGltfName(...) when the format asks for it. Throws
// TMessageError as SaveGltfFile does.
void WriteResultGltf(const TResultFormatOptions& options, const TSkeleton& result,
                     const std::string& bvhFile);

}  // namespace motionblend
