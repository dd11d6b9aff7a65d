#include "viewer/MotionExport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "formats/GltfExport.h"
#include "motion/Errors.h"
#include "motion/OutputFile.h"

namespace motionblend {

std::string ExportMotionAsGltf(TToolkitServices& services, const TSkeleton& motion,
                               const std::string& what, const std::string& suggested,
                               double scale) {
  std::string fileName;
  if (!services.SaveFile(fileName, suggested)) return {};
  if (!IsGltfFileName(fileName)) {
    throw TMessageError("The file's name must end in .glb or .gltf, not '" + fileName + "'");
  }
  TGltfExportOptions options;
  options.Scale = scale;
  // The binary form for a .glb name (any case), the text form otherwise, as SaveGltfFile
  // chooses; the bytes are made apart from the write so that their failure names the motion.
  std::string extension = std::filesystem::path(fileName).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  options.Binary = extension == ".glb";
  std::string bytes;
  try {
    bytes = GltfFileBytes(motion, options);
  } catch (const TMessageError& error) {
    throw TMessageError("Cannot export " + what + ": " + error.what());
  }
  SaveFileAtomically(fileName, bytes);
  return fileName;
}

}  // namespace motionblend
