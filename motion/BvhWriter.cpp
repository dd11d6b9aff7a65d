// Writing the motion model as BVH text: CR LF line ends, two spaces per nesting level,
// numbers in the general 15-digit format, one space after every frame value. Every node
// gets its own channel line back, as it was read.

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "motion/Errors.h"
#include "motion/Numbers.h"
#include "motion/OutputFile.h"
#include "motion/Skeleton.h"
#include "motion/WorkerCount.h"

namespace motionblend {

namespace {

constexpr std::string_view PositionChannelsZXY =
    "CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation";
constexpr std::string_view PositionChannelsZYX =
    "CHANNELS 6 Xposition Yposition Zposition Zrotation Yrotation Xrotation";
constexpr std::string_view RotationChannelsZXY = "CHANNELS 3 Zrotation Xrotation Yrotation";
constexpr std::string_view RotationChannelsZYX = "CHANNELS 3 Zrotation Yrotation Xrotation";

// The node's own channel line, as the reader accepted it: its count and its order.
std::string_view ChannelLine(const TJoint& joint) {
  if (joint.ChannelCount == 6) return joint.OrderZYX ? PositionChannelsZYX : PositionChannelsZXY;
  if (joint.ChannelCount == 3) return joint.OrderZYX ? RotationChannelsZYX : RotationChannelsZXY;
  throw TMessageError("Joint " + joint.Name + " has " + std::to_string(joint.ChannelCount) +
                      " channels; 3 or 6 can be written");
}

void AppendLine(std::string& out, std::string_view indent, std::string_view text) {
  out += indent;
  out += text;
  out += "\r\n";
}

// Frames of a long motion formatted by one thread at least, and the most threads.
constexpr size_t FramesPerPiece = 256;
constexpr size_t MaxPieces = 64;

// Only numbers the reader takes back are written: a value beyond LargestFileValue (or not a
// number at all) would make a file the tool refuses, so the model is refused instead.
void CheckWritable(double value, const std::string& where) {
  if (std::fabs(value) <= LargestFileValue) return;
  throw TMessageError(where + " holds " + FloatToStr(value) +
                      ", beyond the numbers a BVH file holds (up to 1.79769313486231E308)");
}

void AppendOffsetLine(std::string& out, const std::string& indent, const TJoint& joint) {
  for (const double value : {joint.OffsetX, joint.OffsetY, joint.OffsetZ}) {
    CheckWritable(value, "The OFFSET of joint " + joint.Name);
  }
  out += indent;
  out += "OFFSET ";
  out += FloatToStr(joint.OffsetX);
  out += ' ';
  out += FloatToStr(joint.OffsetY);
  out += ' ';
  out += FloatToStr(joint.OffsetZ);
  out += "\r\n";
}

// Appends the lines of a non-root node with the given indentation, then its children one
// level deeper.
void WriteJoint(std::string& out, const TJoint& joint, const std::string& indent) {
  if (joint.IsEndSite) {
    AppendLine(out, indent, "End Site");
    AppendLine(out, indent, "{");
    AppendOffsetLine(out, indent + "  ", joint);
    AppendLine(out, indent, "}");
    return;
  }
  AppendLine(out, indent, "JOINT " + joint.Name);
  AppendLine(out, indent, "{");
  AppendOffsetLine(out, indent + "  ", joint);
  AppendLine(out, indent + "  ", ChannelLine(joint));
  for (const auto& child : joint.Children) WriteJoint(out, *child, indent + "  ");
  AppendLine(out, indent, "}");
}

// Checks that every frame the header promises is there with all its values, so that a
// broken model is refused instead of read out of bounds.
void CheckFrames(const TSkeleton& skeleton, size_t valueCount) {
  const size_t frameCount = skeleton.FrameCount;
  const size_t held = skeleton.Animation ? skeleton.Animation->Frames.size() : 0;
  if (held < frameCount) {
    throw TMessageError("The motion holds " + std::to_string(held) + " frames, " +
                        std::to_string(frameCount) + " expected");
  }
  for (size_t f = 0; f < frameCount; ++f) {
    const size_t values = skeleton.Animation->Frames[f].Values.size();
    if (values < valueCount) {
      throw TMessageError("Frame " + std::to_string(f) + " holds " + std::to_string(values) +
                          " values, " + std::to_string(valueCount) + " expected");
    }
  }
}

}  // namespace

std::string TSkeleton::SaveToText() const {
  if (!Root) throw TMessageError("The motion has no root joint");
  const size_t valueCount = ValueCount();
  CheckFrames(*this, valueCount);

  std::string out;
  out.reserve(4096 + size_t{FrameCount} * valueCount * 10);
  AppendLine(out, "", "HIERARCHY");
  AppendLine(out, "", "ROOT " + Root->Name);
  AppendLine(out, "", "{");
  AppendOffsetLine(out, "  ", *Root);
  AppendLine(out, "  ", ChannelLine(*Root));
  for (const auto& child : Root->Children) WriteJoint(out, *child, "  ");
  AppendLine(out, "", "}");
  AppendLine(out, "", "MOTION");
  AppendLine(out, "", "Frames: " + std::to_string(FrameCount));
  CheckWritable(FrameTime, "The frame time");
  AppendLine(out, "", "Frame Time: " + FloatToStr(FrameTime));
  const auto appendFrames = [&](size_t begin, size_t end, std::string& text) {
    for (size_t f = begin; f < end; ++f) {
      const std::vector<double>& values = Animation->Frames[f].Values;
      for (size_t i = 0; i < valueCount; ++i) {
        if (!(std::fabs(values[i]) <= LargestFileValue)) {
          CheckWritable(values[i], "Frame " + std::to_string(f));
        }
        char number[FormattedFloatRoom + 1];
        char* end = FormatFloat(values[i], number);
        *end++ = ' ';
        text.append(number, end);
      }
      text += "\r\n";
    }
  };
  // Long motions are formatted in pieces of frames on threads, put together in order; the
  // first refused value in frame order is the one reported, as in one pass.
  const size_t pieces = std::min<size_t>(
      {FrameCount / FramesPerPiece, MaxPieces, static_cast<size_t>(UsableCpuCount())});
  if (pieces <= 1) {
    appendFrames(0, FrameCount, out);
    return out;
  }
  std::vector<std::string> texts(pieces);
  std::vector<std::exception_ptr> failures(pieces);
  const auto format = [&](size_t piece) {
    try {
      const size_t begin = FrameCount * piece / pieces;
      const size_t end = FrameCount * (piece + 1) / pieces;
      texts[piece].reserve((end - begin) * valueCount * 10);
      appendFrames(begin, end, texts[piece]);
    } catch (...) {
      failures[piece] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  try {
    for (size_t piece = 1; piece < pieces; ++piece) threads.emplace_back(format, piece);
  } catch (...) {
    for (std::thread& thread : threads) thread.join();
    throw;
  }
  format(0);
  for (std::thread& thread : threads) thread.join();
  for (size_t piece = 0; piece < pieces; ++piece) {
    if (failures[piece]) std::rethrow_exception(failures[piece]);
    out += texts[piece];
  }
  return out;
}

void TSkeleton::SaveToFile(const std::string& fileName) const {
  // The whole text is made first: a broken model fails before any file is touched.
  SaveFileAtomically(fileName, SaveToText());
}

}  // namespace motionblend
