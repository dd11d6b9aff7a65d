/*
 * Turns a motion file into glTF, either as a subcommand of its own or beside a blend's BVH result.
 * The two Add functions bind the fields of an options struct by reference, so that struct must
 * outlive the parsing, and the other functions read the fields afterwards. A scale stays text
 * until ScaleOption checks it, which gives both uses the same rule and wording. RunExport turns
 * failures into a message and an exit status, while the blend helpers throw and leave the
 * reporting to their caller.
 */
#include "cli/ExportCommand.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "cli/CommandLine.h"
#include "formats/GltfExport.h"
#include "formats/SceneImport.h"
#include "motion/Errors.h"
#include "motion/Numbers.h"

namespace motionblend {

namespace {

// The name is given without its dashes and serves only the message. Text that StrToFloat refuses
// becomes 0, so it fails the same test as "0" or "-2" and gets the same message.
double ScaleOption(const std::string& name, const std::string& text) {
  double scale = 0;
  try {
    scale = StrToFloat(text);
  } catch (const TMessageError&) {
    scale = 0;
  }
  // The negated comparison also catches NaN, which a plain scale <= 0 would let through; infinity
  // needs the second test.
  if (!(scale > 0) || !std::isfinite(scale)) {
    throw TMessageError("--" + name + " must be a positive number, not '" + text + "'");
  }
  return scale;
}

// A BVH file through the tool's reader, any other file through the scene import.
std::unique_ptr<TSkeleton> ReadMotion(const std::string& file, const std::string& take) {
  // The take matters only to a scene file; a BVH file is read without it.
  if (!IsSceneFileName(file)) return TSkeleton::CreateFromFile(file);
  TSceneImportOptions options;
  options.Take = take;
  return TSkeleton::CreateFromText(ImportSceneFile(file, options), file);
}

}  // namespace

CLI::App* AddExportCommand(CLI::App& app, TExportOptions& options) {
  CLI::App* command = app.add_subcommand(
      "export",
      "Write a motion as glTF 2 (.glb binary, .gltf text): a skinned skeleton with "
      "one animation");
  command->add_option("IN", options.Input, "The motion: a BVH file, or a file 'import' reads")
      ->required();
  command->add_option("OUT", options.Output, "The glTF file to write (.glb or .gltf)")->required();
  command->add_option("--scale", options.Scale,
                      "Multiply every length: glTF's unit is the metre (default 1: lengths as "
                      "they are; 0.0254 for inches, 0.01 for centimetres)");
  command->add_option("--take", options.Take,
                      "The animation of an FBX or glTF file to read (default: the first)");
  return command;
}

int RunExport(const TExportOptions& options) {
  TGltfExportOptions gltf;
  // The name and the scale are checked before the motion is read, so a bad option costs no
  // reading.
  try {
    if (!IsGltfFileName(options.Output)) {
      throw TMessageError("the output's name must end in .glb or .gltf, not '" + options.Output +
                          "'");
    }
    gltf.Scale = ScaleOption("scale", options.Scale);
  } catch (const TMessageError& error) {
    std::fprintf(stderr, "motionblend: %s\n", error.what());
    return ExitError;
  }
  std::unique_ptr<TSkeleton> motion;
  try {
    motion = ReadMotion(options.Input, options.Take);
  } catch (const std::exception& error) {
    // A BVH error with a known line is reported as "walk.bvh:12", any other error under the file
    // name alone.
    const auto* read = dynamic_cast<const TBvhReadError*>(&error);
    const std::string where = read != nullptr && read->Line > 0
                                  ? options.Input + ":" + std::to_string(read->Line)
                                  : options.Input;
    std::fprintf(stderr, "motionblend: %s: %s\n", where.c_str(), error.what());
    return ExitError;
  }
  // A separate try block, so that a failure here names the output file and not the input.
  try {
    SaveGltfFile(*motion, options.Output, gltf);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "motionblend: %s: %s\n", options.Output.c_str(), error.what());
    return ExitError;
  }
  std::printf("%s -> %s\n", options.Input.c_str(), options.Output.c_str());
  std::printf("  nodes:  %d joints, frames %d, frame time %s s, scale %s\n",
              static_cast<int>(motion->JointCount), static_cast<int>(motion->FrameCount),
              FloatToStr(motion->FrameTime).c_str(), FloatToStr(gltf.Scale).c_str());
  return ExitSuccess;
}

void AddResultFormatOptions(CLI::App& command, TResultFormatOptions& options) {
  command
      .add_option("--format", options.Format,
                  "Result format: bvh (default), glb or gltf (the glTF is written beside the "
                  "BVH result, e.g. RC_Result.glb)")
      ->check(CLI::IsMember({"bvh", "glb", "gltf"}));
  command.add_option("--gltf-scale", options.Scale,
                     "Length scale of the glTF result, as export's --scale (default 1)");
}

std::string ResultGltfName(const TResultFormatOptions& options, const std::string& bvhFile) {
  if (options.Format == "bvh") return {};
  // Only the last extension changes and the folder stays: "out/a.b.bvh" with glb gives
  // "out/a.b.glb".
  return std::filesystem::path(bvhFile).replace_extension("." + options.Format).string();
}

void CheckResultFormat(const TResultFormatOptions& options) {
  // The value is dropped; only the throw matters here. WriteResultGltf parses the text again when
  // it needs the number.
  ScaleOption("gltf-scale", options.Scale);
}

void WriteResultGltf(const TResultFormatOptions& options, const TSkeleton& result,
                     const std::string& bvhFile) {
  const std::string file = ResultGltfName(options, bvhFile);
  if (file.empty()) return;
  TGltfExportOptions gltf;
  gltf.Scale = ScaleOption("gltf-scale", options.Scale);
  SaveGltfFile(result, file, gltf);
}

}  // namespace motionblend
