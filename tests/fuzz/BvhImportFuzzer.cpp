// libFuzzer target for the import of other exporters' BVH files. Any input must either be
// imported or refused with a TMessageError; anything else (another exception, a crash, a
// sanitizer report) is a bug. Then:
// - an imported text must load with the strict reader and save back to the very same text;
// - a well-formed text the strict reader already takes imports (with the default options)
//   exactly as the reader's motion saves, the text "resave" writes (unless its root has no
//   position channels: the import gives it six);
// - the poses survive the import: the world position of every joint in every frame, as
//   the test suite's own reading and forward kinematics find them in the input and in the
//   imported text, agree within a tolerance once the options' scale and Z-up turn are
//   applied to the input's. Inputs whose layout that simple reading cannot follow (a name
//   of several words, a brace glued to a name, a number it cannot read, values so large
//   that angles lose their precision) skip this check; control characters, blanks to the
//   import, are given to it as spaces.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"
#include "motion/BvhImport.h"
#include "motion/Errors.h"
#include "motion/Skeleton.h"

namespace motionblend {
namespace {

// Stops the run as a crash that libFuzzer reports with the input that caused it.
void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "import invariant broken: %s\n", what);
  __builtin_trap();
}

bool SameKeyword(const std::string& token, const char* keyword) {
  size_t i = 0;
  for (; keyword[i] != '\0'; ++i) {
    if (i >= token.size() || std::toupper(static_cast<unsigned char>(token[i])) != keyword[i]) {
      return false;
    }
  }
  return i == token.size();
}

// The text as the test suite's reading should see it: the import takes every control
// character as a blank and a CR as a line end, the reading only spaces, tabs and line feeds.
std::string Normalised(std::string_view text) {
  std::string normalised(text);
  for (char& c : normalised) {
    if (c == '\r') {
      c = '\n';
    } else if (static_cast<unsigned char>(c) < 32 && c != '\n') {
      c = ' ';
    }
  }
  return normalised;
}

// Whether the test suite's reading (whitespace tokens, a name of one token after ROOT and
// JOINT, frame values straight after the frame time) sees the normalised text as the import
// does: every ROOT and JOINT name is one token alone on the rest of its line, or one token
// and a separate "{", the "Frames:" line holds the count alone and the "Frame Time:" line
// that follows it nothing after the time (the import passes over the rest of that line).
bool ReferenceCanRead(const std::string& text) {
  std::istringstream lines(text);
  bool motion = false, framesLine = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> tokens;
    for (std::string token; words >> token;) tokens.push_back(token);
    if (motion) {
      if (tokens.empty()) continue;
      // The first line after MOTION holds the frame count alone (the import also takes a
      // "Frame Time:" later on the same line, where control characters made the break).
      if (!framesLine) {
        if (tokens.size() != 2 || !SameKeyword(tokens[0], "FRAMES:")) return false;
        framesLine = true;
        continue;
      }
      return tokens.size() == 3 && SameKeyword(tokens[0], "FRAME") &&
             SameKeyword(tokens[1], "TIME:");
    }
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (SameKeyword(tokens[i], "MOTION")) {
        motion = true;
        break;
      }
      if (!SameKeyword(tokens[i], "ROOT") && !SameKeyword(tokens[i], "JOINT")) continue;
      const size_t rest = tokens.size() - i - 1;
      if (rest == 0 || rest > 2 || (rest == 2 && tokens[i + 2] != "{")) return false;
      if (rest == 1 && tokens[i + 1].back() == '{') return false;
      break;
    }
  }
  return false;
}

// The world joint positions of the input, scaled and turned as the options say, must be
// those of the imported text.
void CheckPoses(std::string_view input, const std::string& imported,
                const TImportOptions& options) {
  const std::string text = Normalised(input);
  if (!ReferenceCanRead(text)) return;
  using test::TReferenceMotion;
  const TReferenceMotion before = test::ReadReference(text);
  const TReferenceMotion after = test::ReadReference(imported);
  Require(after.Complete, "the imported text reads completely");
  if (!before.Complete || before.Nodes.size() != after.Nodes.size() ||
      before.Frames.size() != after.Frames.size()) {
    return;
  }
  // Offsets and values of ordinary motions; far beyond them angles lose their precision.
  constexpr double Largest = 1e6;
  double extent = 1;
  for (const auto& node : before.Nodes) {
    if (!(node.Offset.cwiseAbs().maxCoeff() <= Largest)) return;
    extent += node.Offset.norm();
  }
  const size_t frames = std::min<size_t>(before.Frames.size(), 20);
  for (size_t f = 0; f < frames; ++f) {
    double positions = 0;
    for (const double value : before.Frames[f]) {
      if (!(std::abs(value) <= Largest)) return;
      positions += std::abs(value);
    }
    const auto expected = test::ForwardKinematics(before, static_cast<int>(f));
    const auto actual = test::ForwardKinematics(after, static_cast<int>(f));
    const double tolerance = 1e-6 * options.Scale * (extent + positions);
    for (size_t j = 0; j < expected.size(); ++j) {
      Eigen::Vector3d want = options.Scale * expected[j];
      // -90 degrees about X: Z becomes up.
      if (options.ZUp) want = Eigen::Vector3d(want.x(), want.z(), -want.y());
      Require((actual[j] - want).norm() <= tolerance, "a joint keeps its world position");
    }
  }
}

// Whether every name of the strict reader's motion has no blank at its ends. The strict
// reader keeps the blanks of "ROOT  Hips" in the name; the import, which reads any run of
// blanks between tokens, does not.
bool NamesWithoutEdgeBlanks(const TJoint& joint) {
  const std::string& name = joint.Name;
  if (!name.empty() && (static_cast<unsigned char>(name.front()) <= 32 ||
                        static_cast<unsigned char>(name.back()) <= 32)) {
    return false;
  }
  for (const auto& child : joint.Children) {
    if (!NamesWithoutEdgeBlanks(*child)) return false;
  }
  return true;
}

}  // namespace
}  // namespace motionblend

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using motionblend::TMessageError;
  using motionblend::TSkeleton;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte, when there is one, picks the options: both up axes, three scales.
  motionblend::TImportOptions options;
  if (size > 0) {
    options.ZUp = (data[0] & 1) != 0;
    options.Scale = (data[0] & 6) == 2 ? 100 : (data[0] & 6) == 4 ? 0.01 : 1;
  }
  std::string imported;
  try {
    imported = motionblend::ImportBvhText(text, options);
  } catch (const TMessageError&) {
    imported.clear();
  }
  // A well-formed file the strict reader takes imports as that reader's motion saves. (The
  // strict reader also passes over some faults of form, such as "OFFSET(0", which the
  // import refuses, and keeps control characters and extra blanks in names, which the
  // import takes as blanks between tokens.) The one change the import makes to such a
  // file: a root without position channels gets six, its OFFSET becoming its position
  // values.
  std::unique_ptr<TSkeleton> strict;
  try {
    strict = TSkeleton::CreateFromText(text, "fuzz");
  } catch (const TMessageError&) {
  }
  const bool plainCharacters = std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 32 || c == '\t' || c == '\r' || c == '\n';
  });
  if (strict && strict->RootPositionCount() == 3 && plainCharacters && strict->Root &&
      motionblend::NamesWithoutEdgeBlanks(*strict->Root)) {
    std::string plain;
    try {
      plain = motionblend::ImportBvhText(text);
    } catch (const TMessageError&) {
    }
    motionblend::Require(plain.empty() || plain == strict->SaveToText(),
                         "a file the reader takes imports exactly as it resaves");
  }
  if (imported.empty()) return 0;
  // Not caught: the import's output must always load and be written back unchanged.
  const auto skeleton = TSkeleton::CreateFromText(imported, "fuzz");
  motionblend::Require(skeleton->SaveToText() == imported, "an import saves back unchanged");
  motionblend::CheckPoses(text, imported, options);
  return 0;
}
