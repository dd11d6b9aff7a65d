// Converting other exporters' BVH files into the tool's dialect. A tolerant reader walks the
// hierarchy token by token (blanks, tabs, blank lines and line ends are all alike), builds a
// small joint table and reads the frame values line by line; the converter then writes the
// text the BVH writer writes, turning rotation orders the tool does not use into Z Y X with
// the same rotation matrix.

#include "motion/BvhImport.h"

#include <sys/stat.h>

#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "motion/Errors.h"
#include "motion/Numbers.h"
#include "motion/Rotation.h"
#include "motion/Skeleton.h"

namespace motionblend {

namespace {

// Channel kinds; the axis of a channel is its kind modulo 3 (0 X, 1 Y, 2 Z).
enum TChannelKind { XPosition, YPosition, ZPosition, XRotation, YRotation, ZRotation };
constexpr std::string_view ChannelNames[] = {"Xposition", "Yposition", "Zposition",
                                             "Xrotation", "Yrotation", "Zrotation"};

// The largest file the import reads; a motion of the reader's largest size (65,535 frames of
// 255 joints with six channels) in a compact number format stays below it.
constexpr size_t MaxFileBytes = size_t{1} << 30;

// One ROOT or JOINT node of the source file.
struct TNode {
  std::string Name;
  // Line (counted from 1) of its ROOT or JOINT keyword.
  int Line = 0;
  int Parent = -1;
  std::array<double, 3> Offset{};
  bool HasOffset = false;
  bool HasChannels = false;
  // Channel kinds in file order.
  std::vector<int> Channels;
  // Index of its first value on a frame line.
  int FirstValue = 0;
  // Inner joints, node indexes in file order.
  std::vector<int> Children;
  bool HasEndSite = false;
  std::array<double, 3> EndOffset{};
  // End sites beyond the first, or an end site beside JOINT children.
  bool EndSiteDropped = false;
};

// The source motion: nodes in file order (depth first, the root first) and its frames.
struct TSourceMotion {
  std::vector<TNode> Nodes;
  int ChannelCount = 0;
  int FrameCount = 0;
  double FrameTime = 0;
  // FrameCount x ChannelCount values, frame by frame.
  std::vector<double> Values;
  // Line (counted from 1) of each frame.
  std::vector<int> FrameLines;
};

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool StartsWithText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

std::string Quoted(std::string_view text) {
  std::string quoted(1, '\'');
  quoted.append(text);
  quoted += '\'';
  return quoted;
}

// Splits text into lines at CR, LF or CR LF, after dropping a UTF-8 byte-order mark.
std::vector<std::string_view> SplitLines(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(begin));
      break;
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
    if (text[end] == '\r' && begin < text.size() && text[begin] == '\n') ++begin;
  }
  return lines;
}

struct TToken {
  std::string_view Text;
  // Line counted from 1; at the end of the text, one past the last line.
  int Line = 0;
  bool AtEnd() const { return Text.empty(); }
};

// Hands out the blank-separated tokens of the lines one by one, across line ends.
class TTokenCursor {
 public:
  explicit TTokenCursor(const std::vector<std::string_view>& lines) : lines_(lines) {}

  TToken Next() {
    SkipBlanks();
    if (line_ >= lines_.size()) return {{}, static_cast<int>(lines_.size()) + 1};
    const std::string_view text = lines_[line_];
    const size_t begin = pos_;
    while (pos_ < text.size() && !IsBlank(text[pos_])) ++pos_;
    return {text.substr(begin, pos_ - begin), static_cast<int>(line_) + 1};
  }

  // The rest of the current line, trimmed; the cursor moves to the line's end.
  std::string_view RestOfLine() {
    if (line_ >= lines_.size()) return {};
    const std::string_view rest = Trim(lines_[line_].substr(pos_));
    pos_ = lines_[line_].size();
    return rest;
  }

  // Index of the line after the current one.
  size_t NextLineIndex() const { return line_ + 1; }

 private:
  void SkipBlanks() {
    while (line_ < lines_.size()) {
      const std::string_view text = lines_[line_];
      while (pos_ < text.size() && IsBlank(text[pos_])) ++pos_;
      if (pos_ < text.size()) return;
      ++line_;
      pos_ = 0;
    }
  }

  const std::vector<std::string_view>& lines_;
  size_t line_ = 0;
  size_t pos_ = 0;
};

[[noreturn]] void FailAt(int line, const std::string& message) {
  throw TMessageError("Line " + std::to_string(line) + ": " + message);
}

// The number the text holds, read by `convert` (StrToFloat or StrToInt); a text it refuses
// fails at `line` with the conversion's own message.
template <typename TConvert>
auto NumberAt(std::string_view text, int line, TConvert convert) {
  try {
    return convert(text);
  } catch (const TMessageError& error) {
    FailAt(line, error.what());
  }
}

double FloatAt(std::string_view text, int line) { return NumberAt(text, line, StrToFileFloat); }
int32_t IntAt(std::string_view text, int line) { return NumberAt(text, line, StrToInt); }

// Reads any well-formed BVH text into a TSourceMotion.
class TTolerantReader {
 public:
  explicit TTolerantReader(std::string_view text) : lines_(SplitLines(text)), cursor_(lines_) {}

  TSourceMotion Read() {
    const TToken first = cursor_.Next();
    if (!SameText(first.Text, "HIERARCHY")) {
      FailAt(first.AtEnd() ? 1 : first.Line,
             "this is not a BVH file: \"HIERARCHY\" expected but " + Found(first));
    }
    const TToken root = cursor_.Next();
    if (!SameText(root.Text, "ROOT")) FailAt(root.Line, "\"ROOT\" expected but " + Found(root));
    bool braceTaken = false;
    const int rootIndex = AddNode(NameAfter(root, braceTaken), root.Line, -1);
    ReadJoint(rootIndex, braceTaken);

    const TToken motion = cursor_.Next();
    if (SameText(motion.Text, "ROOT")) {
      FailAt(motion.Line, "a second ROOT: only motions with one root can be converted");
    }
    if (!SameText(motion.Text, "MOTION")) {
      FailAt(motion.Line, "\"MOTION\" expected but " + Found(motion));
    }
    ReadMotionHeader();
    ReadFrames();
    return std::move(motion_);
  }

 private:
  static std::string Found(const TToken& token) {
    return token.AtEnd() ? "the file ends" : Quoted(token.Text) + " found";
  }

  [[noreturn]] void FailEnd(const TToken& token, const char* what) const {
    FailAt(token.Line, std::string("the file ends before ") + what);
  }

  double Number(const TToken& token) const {
    if (token.AtEnd()) FailEnd(token, "the hierarchy is complete");
    return FloatAt(token.Text, token.Line);
  }

  // The name after a ROOT or JOINT keyword: the rest of its line. A "{" written on the same
  // line after the name is taken too (braceTaken).
  std::string NameAfter(const TToken& keyword, bool& braceTaken) {
    std::string_view name = cursor_.RestOfLine();
    braceTaken = !name.empty() && name.back() == '{';
    if (braceTaken) name = Trim(name.substr(0, name.size() - 1));
    if (name.empty()) FailAt(keyword.Line, std::string(keyword.Text) + " without a name");
    return std::string(name);
  }

  int AddNode(std::string name, int line, int parent) {
    if (static_cast<int>(motion_.Nodes.size()) == MaxJointCount) {
      FailAt(line, "more than 255 ROOT and JOINT nodes; the tool reads at most 255");
    }
    TNode& node = motion_.Nodes.emplace_back();
    node.Name = std::move(name);
    node.Line = line;
    node.Parent = parent;
    const int index = static_cast<int>(motion_.Nodes.size()) - 1;
    if (parent >= 0) motion_.Nodes[parent].Children.push_back(index);
    return index;
  }

  void ExpectOpenBrace() {
    const TToken open = cursor_.Next();
    if (open.Text != "{") FailAt(open.Line, "\"{\" expected but " + Found(open));
  }

  std::array<double, 3> ReadOffset() {
    std::array<double, 3> offset{};
    for (double& value : offset) value = Number(cursor_.Next());
    return offset;
  }

  // Reads one joint block from its "{" (unless already taken) to its "}". Nodes are held by
  // index: adding a child may move them.
  void ReadJoint(int index, bool braceTaken) {
    if (!braceTaken) ExpectOpenBrace();
    for (;;) {
      const TToken token = cursor_.Next();
      if (token.AtEnd()) FailEnd(token, "the hierarchy is complete");
      if (token.Text == "}") break;
      TNode& node = motion_.Nodes[index];
      if (SameText(token.Text, "OFFSET")) {
        if (node.HasOffset) FailAt(token.Line, "a second OFFSET in joint " + node.Name);
        node.Offset = ReadOffset();
        node.HasOffset = true;
      } else if (SameText(token.Text, "CHANNELS")) {
        if (node.HasChannels) FailAt(token.Line, "a second CHANNELS line in joint " + node.Name);
        ReadChannels(index, token);
      } else if (SameText(token.Text, "JOINT")) {
        bool childBraceTaken = false;
        std::string name = NameAfter(token, childBraceTaken);
        const int child = AddNode(std::move(name), token.Line, index);
        ReadJoint(child, childBraceTaken);
      } else if (SameText(token.Text, "End")) {
        const TToken site = cursor_.Next();
        if (!SameText(site.Text, "Site")) {
          FailAt(site.Line, "\"End Site\" expected but " + Found(site));
        }
        ReadEndSite(index);
      } else {
        FailAt(token.Line,
               "\"OFFSET\", \"CHANNELS\", \"JOINT\", \"End Site\" or \"}\" expected but " +
                   Found(token));
      }
    }
    const TNode& node = motion_.Nodes[index];
    if (!node.HasOffset) FailAt(node.Line, "joint " + node.Name + " has no OFFSET");
  }

  void ReadEndSite(int index) {
    ExpectOpenBrace();
    const TToken keyword = cursor_.Next();
    if (!SameText(keyword.Text, "OFFSET")) {
      FailAt(keyword.Line, "\"OFFSET\" expected but " + Found(keyword));
    }
    const std::array<double, 3> offset = ReadOffset();
    const TToken close = cursor_.Next();
    if (close.Text != "}") FailAt(close.Line, "\"}\" expected but " + Found(close));
    TNode& node = motion_.Nodes[index];
    if (node.HasEndSite) {
      node.EndSiteDropped = true;
    } else {
      node.HasEndSite = true;
      node.EndOffset = offset;
    }
  }

  void ReadChannels(int index, const TToken& keyword) {
    const TToken countToken = cursor_.Next();
    if (countToken.AtEnd()) FailEnd(countToken, "the hierarchy is complete");
    const int32_t count = IntAt(countToken.Text, countToken.Line);
    if (count < 0 || count > 6) {
      FailAt(keyword.Line, "CHANNELS " + std::to_string(count) +
                               ": a joint has 0 to 6 channels (3 positions, 3 rotations)");
    }
    TNode& node = motion_.Nodes[index];
    node.HasChannels = true;
    node.FirstValue = motion_.ChannelCount;
    for (int c = 0; c < count; ++c) {
      const TToken name = cursor_.Next();
      if (name.AtEnd()) FailEnd(name, "the hierarchy is complete");
      int kind = 0;
      while (kind < 6 && !SameText(name.Text, ChannelNames[kind])) ++kind;
      if (kind == 6) FailAt(name.Line, Quoted(name.Text) + " is not a channel name");
      for (const int earlier : node.Channels) {
        if (earlier == kind) FailAt(name.Line, "channel " + Quoted(name.Text) + " named twice");
      }
      node.Channels.push_back(kind);
    }
    motion_.ChannelCount += count;
  }

  // The value of a "Frames:" or "Frame Time:" label: in the same token after the colon, or
  // the next token.
  TToken LabelValue(const TToken& label, std::string_view name) {
    TToken value = label;
    value.Text = label.Text.substr(name.size());
    return value.Text.empty() ? cursor_.Next() : value;
  }

  void ReadMotionHeader() {
    const TToken frames = cursor_.Next();
    if (!StartsWithText(frames.Text, "Frames:")) {
      FailAt(frames.Line, "\"Frames:\" expected but " + Found(frames));
    }
    const TToken count = LabelValue(frames, "Frames:");
    if (count.AtEnd()) FailEnd(count, "the frame count");
    const int32_t frameCount = IntAt(count.Text, count.Line);
    if (frameCount < 0 || frameCount > MaxFrameCount) {
      FailAt(count.Line, "frame count " + std::to_string(frameCount) + " is out of range (0 to " +
                             std::to_string(MaxFrameCount) + " frames)");
    }
    motion_.FrameCount = frameCount;

    const TToken frame = cursor_.Next();
    const TToken time = cursor_.Next();
    if (!SameText(frame.Text, "Frame") || !StartsWithText(time.Text, "Time:")) {
      FailAt(frame.Line, "\"Frame Time:\" expected but " + Found(frame));
    }
    const TToken seconds = LabelValue(time, "Time:");
    if (seconds.AtEnd()) FailEnd(seconds, "the frame time");
    const double frameTime = FloatAt(seconds.Text, seconds.Line);
    if (!(frameTime > 0) || !std::isfinite(frameTime)) {
      FailAt(seconds.Line,
             "the frame time must be a positive number of seconds, not " + Quoted(seconds.Text));
    }
    motion_.FrameTime = frameTime;
    firstFrameLine_ = cursor_.NextLineIndex();
  }

  // One frame per non-blank line after the "Frame Time:" line; blank lines between frames
  // and lines after the last frame are ignored.
  void ReadFrames() {
    const size_t channels = motion_.ChannelCount;
    // Sized by the lines the file holds, not by the count its header claims.
    const size_t lineCount = lines_.size() > firstFrameLine_ ? lines_.size() - firstFrameLine_ : 0;
    motion_.Values.reserve(std::min<size_t>(motion_.FrameCount, lineCount) * channels);
    size_t lineIndex = firstFrameLine_;
    for (int f = 0; f < motion_.FrameCount; ++f) {
      while (lineIndex < lines_.size() && Trim(lines_[lineIndex]).empty()) ++lineIndex;
      if (lineIndex >= lines_.size()) {
        FailAt(static_cast<int>(lines_.size()) + 1,
               "the file ends after " + std::to_string(f) + " of " +
                   std::to_string(motion_.FrameCount) + " frames");
      }
      motion_.Values.resize(motion_.Values.size() + channels);
      motion_.FrameLines.push_back(static_cast<int>(lineIndex) + 1);
      ReadFrameLine(lines_[lineIndex], static_cast<int>(lineIndex) + 1,
                    motion_.Values.data() + f * channels);
      ++lineIndex;
    }
  }

  void ReadFrameLine(std::string_view text, int line, double* values) const {
    const size_t expected = motion_.ChannelCount;
    size_t count = 0;
    size_t pos = 0;
    for (;;) {
      while (pos < text.size() && IsBlank(text[pos])) ++pos;
      if (pos == text.size()) break;
      const size_t begin = pos;
      while (pos < text.size() && !IsBlank(text[pos])) ++pos;
      if (count < expected) {
        values[count] = FloatAt(text.substr(begin, pos - begin), line);
      }
      ++count;
    }
    if (count != expected) {
      FailAt(line, std::to_string(count) + " values on a frame line, " + std::to_string(expected) +
                       " expected (one per channel)");
    }
  }

  std::vector<std::string_view> lines_;
  TTokenCursor cursor_;
  TSourceMotion motion_;
  size_t firstFrameLine_ = 0;
};

// ---- rotations --------------------------------------------------------------------------

// Turns a Z-up motion into a Y-up one: -90 degrees about X, written exactly.
Eigen::Matrix3d UpTurn() {
  Eigen::Matrix3d r;
  r << 1, 0, 0, 0, 0, 1, 0, -1, 0;
  return r;
}

// ---- conversion -------------------------------------------------------------------------

bool IsSubsequence(const std::vector<int>& axes, const TOrder& order) {
  size_t n = 0;
  for (const int axis : order) {
    if (n < axes.size() && axes[n] == axis) ++n;
  }
  return n == axes.size();
}

std::string OrderText(const TOrder& order) {
  std::string text;
  for (const int axis : order) {
    if (!text.empty()) text += ' ';
    text += ChannelNames[3 + axis];
  }
  return text;
}

// How one node is written.
struct TNodePlan {
  bool IsRoot = false;
  // Written with six channels: the root always, a joint when it has position channels.
  bool Positions = false;
  // The root had no position channels: its OFFSET becomes its position values.
  bool OffsetAsPosition = false;
  TOrder Order = OrderZYX;
  // The angles are derived from the rotation matrix (another order, or the root turned to
  // Y-up); otherwise the values are copied into their slots.
  bool Derive = false;
  // Source value index (relative to the node's first value) per axis X, Y, Z; -1 for none.
  std::array<int, 3> PositionSource = {-1, -1, -1};
  std::array<int, 3> RotationSource = {-1, -1, -1};
  // Axes of the rotation channels in file order.
  std::vector<int> RotationAxes;
  std::vector<int> RotationValues;
  // Output OFFSET.
  std::array<double, 3> Offset{};
  // The previous frame's angles, for continuity of derived angles.
  std::array<double, 3> Previous{};
  bool HasPrevious = false;
};

Eigen::Vector3d ToVector(const std::array<double, 3>& v) { return {v[0], v[1], v[2]}; }

TNodePlan PlanNode(const TNode& node, const TImportOptions& options) {
  TNodePlan plan;
  plan.IsRoot = node.Parent < 0;
  bool hasPosition = false;
  for (size_t c = 0; c < node.Channels.size(); ++c) {
    const int kind = node.Channels[c];
    if (kind <= ZPosition) {
      plan.PositionSource[kind] = static_cast<int>(c);
      hasPosition = true;
    } else {
      plan.RotationSource[kind - XRotation] = static_cast<int>(c);
      plan.RotationAxes.push_back(kind - XRotation);
      plan.RotationValues.push_back(static_cast<int>(c));
    }
  }
  plan.Positions = plan.IsRoot || hasPosition;
  plan.OffsetAsPosition = plan.IsRoot && !hasPosition;

  const std::vector<int>& axes = plan.RotationAxes;
  if (axes.size() == 3 && IsSubsequence(axes, OrderZXY)) {
    plan.Order = OrderZXY;
  } else if (IsSubsequence(axes, OrderZYX)) {
    plan.Order = OrderZYX;  // Z Y X itself, part of it, or no rotation at all
  } else if (IsSubsequence(axes, OrderZXY)) {
    plan.Order = OrderZXY;
  } else {
    plan.Order = OrderZYX;
    plan.Derive = true;
  }
  const bool turned = plan.IsRoot && options.ZUp;
  plan.Derive = plan.Derive || turned;

  Eigen::Vector3d offset = plan.OffsetAsPosition ? Eigen::Vector3d::Zero() : ToVector(node.Offset);
  offset *= options.Scale;
  if (turned) offset = UpTurn() * offset;
  plan.Offset = {offset.x(), offset.y(), offset.z()};
  return plan;
}

// Appends the output values of one node for one frame (source values of the node in v).
void AppendNodeValues(TNodePlan& plan, const TNode& node, const double* v,
                      const TImportOptions& options, std::vector<double>& out) {
  if (plan.Positions) {
    Eigen::Vector3d position;
    for (int axis = 0; axis < 3; ++axis) {
      const int source = plan.PositionSource[axis];
      if (source >= 0) {
        position[axis] = v[source];
      } else {
        // A joint's missing position is its OFFSET's; the root's adds to its OFFSET.
        position[axis] = plan.IsRoot && !plan.OffsetAsPosition ? 0.0 : node.Offset[axis];
      }
    }
    position *= options.Scale;
    if (plan.IsRoot && options.ZUp) position = UpTurn() * position;
    out.insert(out.end(), {position.x(), position.y(), position.z()});
  }
  if (!plan.Derive) {
    for (const int axis : plan.Order) {
      const int source = plan.RotationSource[axis];
      out.push_back(source >= 0 ? v[source] : 0.0);
    }
    return;
  }
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  for (size_t n = 0; n < plan.RotationAxes.size(); ++n) {
    rotation =
        rotation * AxisRotation(plan.RotationAxes[n], v[plan.RotationValues[n]] / DegreesPerRadian);
  }
  if (plan.IsRoot && options.ZUp) rotation = UpTurn() * rotation;
  plan.Previous = EulerAngles(rotation, plan.Order, plan.HasPrevious ? &plan.Previous : nullptr);
  plan.HasPrevious = true;
  out.insert(out.end(), plan.Previous.begin(), plan.Previous.end());
}

// Scaling can carry a number beyond what the writer writes readably (LargestFileValue).
[[noreturn]] void FailTooLarge(int line, const std::string& what) {
  FailAt(line, what + " is too large once scaled");
}

void SetOffset(TJoint& joint, const std::array<double, 3>& v, const TNode& node) {
  for (const double value : v) {
    if (!(std::fabs(value) <= LargestFileValue)) {
      FailTooLarge(node.Line, "an OFFSET of joint " + node.Name);
    }
  }
  joint.OffsetX = v[0];
  joint.OffsetY = v[1];
  joint.OffsetZ = v[2];
}

// Builds the converted motion as the tool's model and lets the BVH writer make its text, so
// the output is exactly what the writer writes for it.
class TConverter {
 public:
  TConverter(const TSourceMotion& motion, const TImportOptions& options, TImportReport& report)
      : motion_(motion), options_(options), report_(report) {
    for (const TNode& node : motion.Nodes) plans_.push_back(PlanNode(node, options));
  }

  std::string Convert() {
    TSkeleton skeleton;
    skeleton.Root = MakeNode(0, nullptr);
    skeleton.OrderZYX = skeleton.Root->OrderZYX;
    skeleton.JointCount = static_cast<uint8_t>(motion_.Nodes.size());
    skeleton.FrameCount = static_cast<uint16_t>(motion_.FrameCount);
    skeleton.FrameTime = motion_.FrameTime;
    skeleton.Animation = std::make_unique<TAnimation>("imported motion");
    std::vector<TFrame>& frames = skeleton.Animation->Frames;
    frames.resize(static_cast<size_t>(motion_.FrameCount));
    for (int f = 0; f < motion_.FrameCount; ++f) {
      std::vector<double>& values = frames[static_cast<size_t>(f)].Values;
      const double* frame =
          motion_.Values.data() + size_t{static_cast<size_t>(f)} * motion_.ChannelCount;
      for (size_t n = 0; n < motion_.Nodes.size(); ++n) {
        const TNode& node = motion_.Nodes[n];
        AppendNodeValues(plans_[n], node, frame + node.FirstValue, options_, values);
      }
      for (const double value : values) {
        if (!(std::fabs(value) <= LargestFileValue)) FailTooLarge(motion_.FrameLines[f], "a value");
      }
    }
    FillReport();
    return skeleton.SaveToText();
  }

 private:
  // Node n and its subtree as joints: six channels where the plan writes positions, the
  // plan's rotation order, and an end site below every leaf (one at the leaf's own origin
  // when the file had none).
  std::unique_ptr<TJoint> MakeNode(int n, TJoint* parent) {
    const TNode& node = motion_.Nodes[n];
    const TNodePlan& plan = plans_[n];
    std::unique_ptr<TJoint> joint =
        parent ? TJoint::CreateJoint(node.Name, parent) : TJoint::CreateRoot(node.Name);
    SetOffset(*joint, plan.Offset, node);
    joint->ChannelCount = plan.Positions ? 6 : 3;
    joint->OrderZYX = plan.Order == OrderZYX;
    for (const int child : node.Children) joint->AddChild(MakeNode(child, joint.get()));
    if (node.Children.empty()) {
      std::array<double, 3> endOffset{};
      if (node.HasEndSite) {
        for (int axis = 0; axis < 3; ++axis)
          endOffset[axis] = node.EndOffset[axis] * options_.Scale;
      }
      auto endSite = TJoint::CreateEndSite(node.Name + "End", joint.get());
      SetOffset(*endSite, endOffset, node);
      joint->AddChild(std::move(endSite));
    }
    return joint;
  }

  void FillReport() {
    report_.JointCount = static_cast<int>(motion_.Nodes.size());
    report_.FrameCount = motion_.FrameCount;
    report_.FrameTime = motion_.FrameTime;
    report_.RootOrder = OrderText(plans_[0].Order);
    report_.RootPositionsAdded = plans_[0].OffsetAsPosition;
    for (size_t n = 0; n < motion_.Nodes.size(); ++n) {
      const TNode& node = motion_.Nodes[n];
      const TNodePlan& plan = plans_[n];
      const bool kept = plan.RotationAxes.size() == 3 &&
                        std::equal(plan.Order.begin(), plan.Order.end(), plan.RotationAxes.begin());
      if (!kept) report_.ConvertedJoints.push_back(node.Name);
      if (!plan.IsRoot && plan.Positions) report_.PositionJoints.push_back(node.Name);
      if (node.Children.empty() && !node.HasEndSite) report_.EndSitesAdded.push_back(node.Name);
      if (node.EndSiteDropped || (!node.Children.empty() && node.HasEndSite)) {
        report_.EndSitesDropped.push_back(node.Name);
      }
    }
  }

  const TSourceMotion& motion_;
  const TImportOptions& options_;
  TImportReport& report_;
  std::vector<TNodePlan> plans_;
};

std::string ReadWholeFile(const std::string& fileName) {
  if (fileName.empty()) throw TMessageError(NoFileNamedMessage);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(fileName.c_str(), "rb"),
                                                       &std::fclose);
  const auto fail = [&fileName](int error) {
    throw TMessageError("Cannot open file \"" + AbsolutePath(fileName) + "\". " +
                        std::strerror(error));
  };
  const auto failTooLarge = [&fileName] {
    throw TMessageError("File \"" + AbsolutePath(fileName) +
                        "\" is larger than 1 GiB, more than a BVH motion the tool reads");
  };
  if (!file) fail(errno);
  std::string text;
  // A regular file's size is known: one too large is refused before any of it is read, and
  // one that fits is read into one buffer of its size. Other files (pipes) grow the text
  // piece by piece, refused as soon as a piece would take it over the limit.
  struct stat status {};
  if (::fstat(::fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode)) {
    if (static_cast<uint64_t>(status.st_size) > MaxFileBytes) failTooLarge();
    text.reserve(static_cast<size_t>(status.st_size));
  }
  char buffer[64 * 1024];
  for (;;) {
    const size_t read = std::fread(buffer, 1, sizeof buffer, file.get());
    if (text.size() + read > MaxFileBytes) failTooLarge();
    text.append(buffer, read);
    if (read < sizeof buffer) break;
  }
  if (std::ferror(file.get())) fail(errno != 0 ? errno : EIO);
  return text;
}

}  // namespace

std::string ImportBvhText(std::string_view text, const TImportOptions& options,
                          TImportReport* report) {
  if (!(options.Scale > 0) || !std::isfinite(options.Scale)) {
    throw TMessageError("The scale must be a positive number, not " + FloatToStr(options.Scale));
  }
  const TSourceMotion motion = TTolerantReader(text).Read();
  TImportReport local;
  return TConverter(motion, options, report ? *report : local).Convert();
}

std::string ImportBvhFile(const std::string& inFile, const TImportOptions& options,
                          TImportReport* report) {
  return ImportBvhText(ReadWholeFile(inFile), options, report);
}

bool CanImportBvhFile(const std::string& fileName) {
  // Only files: reading a device or a pipe again could block or never end.
  std::error_code error;
  if (!std::filesystem::is_regular_file(fileName, error)) return false;
  try {
    TTolerantReader(ReadWholeFile(fileName)).Read();
    return true;
  } catch (const TMessageError&) {
    return false;
  }
}

}  // namespace motionblend
