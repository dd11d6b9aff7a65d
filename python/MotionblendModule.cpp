// The Python module "motionblend": motions as NumPy arrays of world joint positions, and the
// command line's blends. Thin by design: positions come from the core's pose walk, the blends
// run the command-line tool's own code (its option parsing included, so that every option of
// "rc" and "li" is an argument here without a change to this file), and errors carry the
// tool's messages.

#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "blending/RegistrationBlend.h"
#include "cli/CommandLine.h"
#include "formats/GltfExport.h"
#include "formats/SceneImport.h"
#include "motion/BvhImport.h"
#include "motion/Errors.h"
#include "motion/FileBVH.h"
#include "motion/MotionQuality.h"

namespace py = pybind11;

namespace motionblend {

namespace {

// Raised by rc when the blend finds no timewarp path (the tool's exit status 3).
class TNoPathResult : public TMessageError {
 public:
  using TMessageError::TMessageError;
};

// A loaded motion and what Python reads of it.
class TPyMotion {
 public:
  TPyMotion(std::unique_ptr<TSkeleton> motion, std::string file)
      : motion_(std::move(motion)), file_(std::move(file)) {
    CollectNodes(*motion_->Root, -1);
  }

  const std::string& File() const { return file_; }
  const std::vector<std::string>& Names() const { return names_; }
  const std::vector<int>& Parents() const { return parents_; }
  const std::vector<bool>& EndSites() const { return endSites_; }
  int FrameCount() const { return motion_->FrameCount; }
  double FrameTime() const { return motion_->FrameTime; }
  TSkeleton& Motion() { return *motion_; }

  // frames x nodes x 3, absolute: the pose walk's positions with the root's frame-0 height
  // (which the walk takes off every height) added back.
  py::array_t<double> Positions() {
    TMotionPositions positions;
    {
      py::gil_scoped_release release;
      positions = EvaluateMotionPositions(*motion_);
    }
    const double base = motion_->BaseHeight;
    const size_t frames = positions.Positions.size();
    const size_t nodes = names_.size();
    py::array_t<double> array({frames, nodes, size_t{3}});
    auto out = array.mutable_unchecked<3>();
    for (size_t f = 0; f < frames; ++f) {
      for (size_t n = 0; n < nodes; ++n) {
        const Eigen::Vector3d& p = positions.Positions[f][n];
        out(f, n, 0) = p.x();
        out(f, n, 1) = p.y() + base;
        out(f, n, 2) = p.z();
      }
    }
    return array;
  }

  // The quality figures, as "motionblend quality" prints them.
  py::dict Quality() {
    const TMotionQuality quality = MeasureQuality(*motion_);
    py::dict figures;
    figures["figureHeight"] = quality.FigureHeight;
    figures["feet"] = quality.Feet;
    figures["contactShare"] = quality.ContactShare;
    figures["footSkate"] = quality.FootSkate;
    figures["peakSpeed"] = quality.PeakSpeed;
    figures["peakFrame"] = quality.PeakFrame;
    figures["peakJoint"] = quality.PeakJoint;
    figures["fastSteps"] = quality.FastSteps;
    return figures;
  }

  // Writes BVH, or glTF for a name ending in .glb or .gltf.
  void Save(const std::string& fileName, double scale) const {
    if (IsGltfFileName(fileName)) {
      TGltfExportOptions options;
      options.Scale = scale;
      SaveGltfFile(*motion_, fileName, options);
    } else {
      if (scale != 1) throw TMessageError("scale applies to glTF files only");
      motion_->SaveToFile(fileName);
    }
  }

 private:
  void CollectNodes(const TJoint& joint, int parent) {
    const int index = static_cast<int>(names_.size());
    names_.push_back(joint.Name);
    parents_.push_back(parent);
    endSites_.push_back(joint.IsEndSite);
    for (const auto& child : joint.Children) CollectNodes(*child, index);
  }

  std::unique_ptr<TSkeleton> motion_;
  std::string file_;
  std::vector<std::string> names_;
  std::vector<int> parents_;
  std::vector<bool> endSites_;
};

// Reads a motion: a BVH file as the tool reads it (or through the import's tolerant reader
// when a scale or an up axis is asked for), any other file through the scene import.
std::unique_ptr<TPyMotion> Load(const std::string& file, const std::string& take, double scale,
                                const std::string& up) {
  if (up != "y" && up != "z") throw TMessageError("up must be 'y' or 'z', not '" + up + "'");
  TImportOptions import;
  import.Scale = scale;
  import.ZUp = up == "z";
  if (!(scale > 0)) throw TMessageError("scale must be a positive number");
  std::unique_ptr<TSkeleton> motion;
  try {
    if (IsSceneFileName(file)) {
      TSceneImportOptions options;
      options.Take = take;
      options.Import = import;
      motion = TSkeleton::CreateFromText(ImportSceneFile(file, options), file);
    } else if (scale != 1 || import.ZUp) {
      motion = TSkeleton::CreateFromText(ImportBvhFile(file, import), file);
    } else {
      motion = TSkeleton::CreateFromFile(file);
    }
  } catch (const TBvhReadError& error) {
    const std::string where = error.Line > 0 ? file + ":" + std::to_string(error.Line) : file;
    throw TMessageError(where + ": " + error.what());
  } catch (const TMessageError& error) {
    throw TMessageError(file + ": " + error.what());
  }
  return std::make_unique<TPyMotion>(std::move(motion), file);
}

// Standard output and standard error of the process sent to temporary files while the
// command line runs, so that its summary and its messages come back as text.
class TCapturedOutput {
 public:
  TCapturedOutput() {
    Flush();
    for (int i = 0; i < 2; ++i) {
      files_[i] = std::tmpfile();
      if (files_[i] == nullptr) throw TMessageError("Cannot create a temporary file");
      saved_[i] = ::dup(i + 1);
      ::dup2(::fileno(files_[i]), i + 1);
    }
  }
  ~TCapturedOutput() { Restore(); }

  // Ends the capture; returns standard output's and standard error's text.
  std::pair<std::string, std::string> Finish() {
    Restore();
    return {Read(files_[0]), Read(files_[1])};
  }

 private:
  static void Flush() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
  }

  void Restore() {
    if (restored_) return;
    restored_ = true;
    Flush();
    for (int i = 0; i < 2; ++i) {
      ::dup2(saved_[i], i + 1);
      ::close(saved_[i]);
    }
  }

  static std::string Read(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
  }

  std::FILE* files_[2] = {nullptr, nullptr};
  int saved_[2] = {-1, -1};
  bool restored_ = false;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The command-line argument of one keyword option: weight=40 -> "--weight", "40";
// feet="lock" -> "--feet", "lock"; ramp=True -> "--ramp"; ramp=False -> nothing.
void AppendOption(std::vector<std::string>& args, const std::string& key, const py::handle& value) {
  std::string name = "--" + key;
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  if (py::isinstance<py::bool_>(value)) {
    if (value.cast<bool>()) args.push_back(name);
    return;
  }
  args.push_back(name);
  args.push_back(py::str(value).cast<std::string>());
}

// Runs "motionblend COMMAND FIRST SECOND --json -o OUT [options]" in this process and returns
// its summary, its result motion, pairs and quality figures.
py::object RunBlend(const std::string& command, const std::string& first, const std::string& second,
                    const std::string& out, const py::kwargs& options) {
  std::vector<std::string> args = {"motionblend", command, first, second, "--json", "-o", out};
  for (const auto& [key, value] : options) AppendOption(args, py::str(key), value);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int status = 0;
  std::pair<std::string, std::string> output;
  {
    TCapturedOutput capture;
    py::gil_scoped_release release;
    status = RunCommandLine(static_cast<int>(args.size()), argv.data());
    output = capture.Finish();
  }
  std::vector<std::string> errors, messages;
  for (const std::string& line : Lines(output.second)) {
    const std::string prefix = "motionblend: ";
    if (line.rfind(prefix, 0) == 0) {
      errors.push_back(line.substr(prefix.size()));
    } else {
      messages.push_back(line);
    }
  }
  if (status != ExitSuccess) {
    std::string text;
    for (const std::string& line : errors.empty() ? messages : errors) {
      text += (text.empty() ? "" : "\n") + line;
    }
    if (status == ExitNoPath) throw TNoPathResult(text);
    throw TMessageError(text.empty() ? "motionblend " + command + " failed" : text);
  }

  const py::object summary = py::module_::import("json").attr("loads")(output.first);
  const py::object types = py::module_::import("types");
  const std::string resultFile = summary["result"]["file"].cast<std::string>();
  py::object pairs = py::module_::import("numpy").attr("array")(summary["pairs"], "int64");
  pairs = pairs.attr("reshape")(-1, 2);
  return types.attr("SimpleNamespace")(
      py::arg("motion") = Load(resultFile, "", 1, "y"), py::arg("file") = resultFile,
      py::arg("pairs") = pairs, py::arg("quality") = summary["quality"],
      py::arg("summary") = summary, py::arg("messages") = messages);
}

}  // namespace

}  // namespace motionblend

PYBIND11_MODULE(motionblend, m) {
  using namespace motionblend;
  m.doc() = "motionblend: BVH, FBX and glTF motions as NumPy arrays, and the tool's blends";

  static py::exception<TMessageError> error(m, "Error", PyExc_RuntimeError);
  static py::exception<TNoPathResult> noPath(m, "NoPathError", error.ptr());
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      if (pointer) std::rethrow_exception(pointer);
    } catch (const TNoPathResult& e) {
      noPath(e.what());
    } catch (const TMessageError& e) {
      error(e.what());
    }
  });

  py::class_<TPyMotion>(m, "Motion", "A loaded motion: its hierarchy, frames and positions")
      .def_property_readonly("file", &TPyMotion::File, "The file it was read from")
      .def_property_readonly("names", &TPyMotion::Names,
                             "Node names in file order: ROOT, JOINTs and end sites (an end "
                             "site is named after its parent plus 'End')")
      .def_property_readonly("parents", &TPyMotion::Parents,
                             "Index of each node's parent in names; -1 for the root")
      .def_property_readonly("end_sites", &TPyMotion::EndSites, "True for each end site")
      .def_property_readonly("frame_count", &TPyMotion::FrameCount, "Number of frames")
      .def_property_readonly("frame_time", &TPyMotion::FrameTime, "Seconds per frame")
      .def_property_readonly("positions", &TPyMotion::Positions,
                             "World positions: a float64 array frames x nodes x 3 in the "
                             "file's length unit and axes, absolute")
      .def("quality", &TPyMotion::Quality, "The quality figures, as 'motionblend quality'")
      .def("save", &TPyMotion::Save, py::arg("file"), py::arg("scale") = 1.0,
           "Writes BVH, or glTF for a name ending in .glb or .gltf (scale: glTF's length "
           "scale)");

  m.def("load", &Load, py::arg("file"), py::arg("take") = "", py::arg("scale") = 1.0,
        py::arg("up") = "y",
        "Reads a BVH file, or an FBX, glTF or other scene file as 'motionblend import' does "
        "(take: the animation by name; scale and up as import's --scale and --up)");
  m.def(
      "rc",
      [](const std::string& first, const std::string& second, const std::string& out,
         const py::kwargs& options) { return RunBlend("rc", first, second, out, options); },
      py::arg("first"), py::arg("second"), py::arg("out") = ".",
      "Registration-curve blend, as 'motionblend rc FIRST SECOND -o OUT --json'; every other "
      "option of rc is a keyword (weight=40, path='bspline', ramp=True, ...). Returns an object "
      "with motion, file, pairs (result frames x 2), quality, summary (the JSON summary) and "
      "messages. Raises NoPathError when no path exists, Error with the tool's message "
      "otherwise.");
  m.def(
      "li",
      [](const std::string& first, const std::string& second, const std::string& out,
         const py::kwargs& options) { return RunBlend("li", first, second, out, options); },
      py::arg("first"), py::arg("second"), py::arg("out") = ".",
      "Linear blend, as 'motionblend li FIRST SECOND -o OUT --json'; options and result as "
      "for rc.");
}
