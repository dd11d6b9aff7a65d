// Reading BVH files into the motion model. The reader is line oriented and strict: every
// line of the hierarchy is expected at its place, keywords are matched case-sensitively at
// the start of the (usually trimmed) line, and numbers are split on a single separator
// character. The first bad line stops the load with its message.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>

#include "motion/Errors.h"
#include "motion/Numbers.h"
#include "motion/Skeleton.h"

namespace motionblend {

namespace {

// Files are read in chunks of this size; a longer line grows the buffer.
constexpr size_t ChunkSize = 64 * 1024;
// The longest line the reader takes, without its terminator. A frame line of 255 joints
// with six channels is a few tens of kilobytes; anything near this is not a motion, and
// the cap keeps a file without line ends (or an endless one) from filling the memory.
constexpr size_t MaxLineLength = 16 * 1024 * 1024;

constexpr std::string_view RootChannelsZXY =
    "Xposition Yposition Zposition Zrotation Xrotation Yrotation";
constexpr std::string_view RootChannelsZYX =
    "Xposition Yposition Zposition Zrotation Yrotation Xrotation";
constexpr std::string_view JointChannelsZXY = "Zrotation Xrotation Yrotation";
constexpr std::string_view JointChannelsZYX = "Zrotation Yrotation Xrotation";

[[noreturn]] void Fail(const std::string& message) { throw TMessageError(message); }

// A line the file does not have; the first one missing means there is nothing to read.
[[noreturn]] void FailMissingLine(int index) {
  if (index == 0) Fail("The file is empty");
  Fail("List index out of bounds (" + std::to_string(index) + ")");
}

// lineNumber is 1-based.
[[noreturn]] void FailLongLine(long long lineNumber) {
  Fail("Line " + std::to_string(lineNumber) + " is longer than " + std::to_string(MaxLineLength) +
       " characters");
}

// The number of a frame field. StrToFloat tolerates blanks around the number; a field it
// refuses is quoted trimmed, as every other conversion message is. Trimming only on the
// failure path keeps the hot loop of the reader as fast as before.
// A value beyond LargestFileValue is refused: the writer could not write it back readably.
double FieldValue(std::string_view field) {
  double value = 0;
  try {
    value = StrToFloat(field);
  } catch (const TMessageError&) {
    value = StrToFloat(Trim(field));
  }
  return CheckFileValue(value, field);
}

// Reads a plain decimal (optional sign, digits, optional point and digits; at most 15
// digits) at p that ends at `end` or at the separator, in one pass, giving exactly the
// value StrToFloat gives it: the digits form an exact integer below 2^53 and the power of
// ten is exact, so one division rounds correctly. Returns the field's end, or null (and
// nothing read) when the field is anything else, which the general conversion then takes.
const char* PlainDecimal(const char* p, const char* end, char separator, double& value) {
  constexpr double PowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  uint64_t mantissa = 0;
  const char* digitsStart = p;
  while (p < end && static_cast<unsigned char>(*p - '0') < 10)
    mantissa = mantissa * 10 + (*p++ - '0');
  ptrdiff_t fractionDigits = 0;
  ptrdiff_t digits = p - digitsStart;
  if (p < end && *p == '.') {
    const char* fractionStart = ++p;
    while (p < end && static_cast<unsigned char>(*p - '0') < 10)
      mantissa = mantissa * 10 + (*p++ - '0');
    fractionDigits = p - fractionStart;
    digits += fractionDigits;
  }
  if (digits == 0 || digits > 15 || (p < end && *p != separator)) return nullptr;
  const double magnitude = static_cast<double>(mantissa) / PowersOfTen[fractionDigits];
  value = negative ? -magnitude : magnitude;
  return p;
}

// The text from position pos on; empty when the text is shorter.
std::string_view From(std::string_view text, size_t pos) {
  return pos < text.size() ? text.substr(pos) : std::string_view();
}

// The first c in [begin, end), or null.
const char* Find(const char* begin, const char* end, char c) {
  return begin < end ? static_cast<const char*>(std::memchr(begin, c, end - begin)) : nullptr;
}

// Splits text into lines at CR, LF or CR LF, dropping the terminators. A terminator at the
// very end does not start another line. The text is either in memory or read from a file
// in chunks, so a file is never held whole; a line longer than MaxLineLength is refused.
class TLineStream {
 public:
  explicit TLineStream(std::string_view text) : data_(text), endOfInput_(true) {}
  TLineStream(std::FILE* file, std::string fileName)
      : file_(file), fileName_(std::move(fileName)), buffer_(ChunkSize, '\0') {}

  // Fetches the next line into line, which stays valid until the next call. False when the
  // text has no more lines.
  bool Next(std::string_view& line) {
    for (;;) {
      const char* begin = data_.data() + pos_;
      const char* end = data_.data() + data_.size();
      const char* lf = Find(begin, end, '\n');
      const char* cr = Find(begin, lf ? lf : end, '\r');
      const char* terminator = cr ? cr : lf;
      // A CR at the end of what has been read may still be followed by an LF.
      if (terminator && (*terminator == '\n' || terminator + 1 < end || endOfInput_)) {
        line = std::string_view(begin, terminator - begin);
        const char* next = terminator + 1;
        if (*terminator == '\r' && next < end && *next == '\n') ++next;
        pos_ = next - data_.data();
        return Deliver(line);
      }
      if (endOfInput_) {
        if (begin == end) return false;
        line = std::string_view(begin, end - begin);
        pos_ = data_.size();
        return Deliver(line);
      }
      Refill();
    }
  }

 private:
  bool Deliver(std::string_view line) {
    ++delivered_;
    if (line.size() > MaxLineLength) FailLongLine(delivered_);
    return true;
  }

  // Moves the unread rest to the front of the buffer and reads more after it, growing the
  // buffer when a single line fills it. The buffer grows to hold the longest line allowed
  // and its CR LF, and no further.
  void Refill() {
    const size_t rest = data_.size() - pos_;
    if (rest > 0 && pos_ > 0) std::memmove(buffer_.data(), data_.data() + pos_, rest);
    if (rest == buffer_.size()) {
      constexpr size_t largest = MaxLineLength + 2;
      if (buffer_.size() >= largest) FailLongLine(delivered_ + 1);
      buffer_.resize(std::min(buffer_.size() * 2, largest));
    }
    const size_t read = std::fread(buffer_.data() + rest, 1, buffer_.size() - rest, file_);
    if (read == 0) {
      if (std::ferror(file_)) {
        const int error = errno;
        Fail("Cannot open file \"" + AbsolutePath(fileName_) + "\". " + std::strerror(error));
      }
      endOfInput_ = true;
    }
    data_ = std::string_view(buffer_.data(), rest + read);
    pos_ = 0;
  }

  std::string_view data_;
  size_t pos_ = 0;
  std::FILE* file_ = nullptr;
  std::string fileName_;
  std::string buffer_;
  bool endOfInput_ = false;
  long long delivered_ = 0;  // lines handed out so far
};

// Closes a file when the load ends, whether it succeeds or fails.
struct TFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// One load: walks the lines of a BVH text and fills a skeleton.
class TBvhReader {
 public:
  TBvhReader(TLineStream& stream, TSkeleton& skeleton) : stream_(stream), skeleton_(skeleton) {}

  void ReadHierarchy();
  void ReadMotion(const std::string& sourceName);

  // 1-based number of the line the reader works on (the last one it fetched or asked for).
  int LineNumber() const { return line_ + 1; }

  // Reads one joint block with the line index at its "{" line; returns with the index at
  // the block's closing "}" line.
  void ReadJoint(TJoint& joint);

  // Reads the numbers of one MOTION line into frame: as many as the CHANNELS lines hold.
  void ReadFrameLine(TFrame& frame, std::string_view line) const;

 private:
  // Line index of the hierarchy and the MOTION header, read on demand. The reader looks
  // ahead to the root's OFFSET line and never behind the line before index_, so only the
  // lines from there on are kept.
  const std::string& Line(int index);
  std::string_view TrimmedLine(int index) { return Trim(Line(index)); }
  void Expect(bool condition, const char* message) const {
    if (!condition) Fail(message);
  }
  void ReadOffsets(TJoint& joint, std::string_view trimmedLine) const;
  void ReadChannels(TJoint& joint, std::string_view trimmedLine);
  void ReadChildJoint(TJoint& parent, std::string name);

  TLineStream& stream_;
  TSkeleton& skeleton_;
  // Lines firstKept_ ... of the hierarchy and the MOTION header, kept whole; a deque keeps
  // them in place as it grows and as lines are dropped at its front.
  std::deque<std::string> lines_;
  int firstKept_ = 0;
  int index_ = 0;
  int line_ = 0;
  int jointCount_ = 0;
  // Values per frame: the channel counts of the nodes read so far.
  size_t valueCount_ = 0;
};

const std::string& TBvhReader::Line(int index) {
  while (firstKept_ < index_ - 1 && !lines_.empty()) {
    lines_.pop_front();
    ++firstKept_;
  }
  while (firstKept_ + static_cast<int>(lines_.size()) <= index) {
    line_ = firstKept_ + static_cast<int>(lines_.size());  // a line too long names itself
    std::string_view line;
    if (!stream_.Next(line)) {
      line_ = index;
      FailMissingLine(index);
    }
    lines_.emplace_back(line);
  }
  line_ = index;
  return lines_[index - firstKept_];
}

void TBvhReader::ReadHierarchy() {
  const std::string& first = Line(0);
  Expect(first == "HIERARCHY", "BVH HIERARCHY required");
  const std::string& rootLine = Line(1);
  Expect(rootLine.compare(0, 4, "ROOT") == 0, "ROOT not found");
  const size_t space = rootLine.find(' ');
  std::string rootName = space == std::string::npos
                             ? std::string(Trim(From(rootLine, 4)))
                             : rootLine.substr(space + 1, rootLine.size() - 5);

  // The separator of the hierarchy follows the first capital T of the root's OFFSET line.
  const std::string& offsetLine = Line(3);
  const size_t t = offsetLine.find('T');
  skeleton_.Separator =
      t != std::string::npos && t + 1 < offsetLine.size() ? offsetLine[t + 1] : '\0';

  skeleton_.Root = TJoint::CreateRoot(std::move(rootName));
  jointCount_ = 1;
  index_ = 2;
  ReadJoint(*skeleton_.Root);
  skeleton_.JointCount = static_cast<uint8_t>(jointCount_);
}

void TBvhReader::ReadJoint(TJoint& joint) {
  Expect(TrimmedLine(index_) == "{", "\"{\" expected but not found");
  const std::string_view offset = TrimmedLine(index_ + 1);
  Expect(offset.substr(0, 6) == "OFFSET", "\"OFFSET\" expected but not found");
  ReadOffsets(joint, offset);
  ReadChannels(joint, TrimmedLine(index_ + 2));

  const std::string_view next = TrimmedLine(index_ + 3);
  const std::string_view kind = next.substr(0, 8);
  const bool hasJoints = kind.substr(0, 5) == "JOINT";
  Expect(hasJoints || kind == "End Site", "\"JOINT\" or \"End Site\" expected but not found");
  index_ += 3;
  if (hasJoints) {
    ReadChildJoint(joint, std::string(From(next, 6)));
    for (;;) {
      ++index_;
      const std::string_view line = TrimmedLine(index_);
      if (line.substr(0, 5) != "JOINT") break;
      ReadChildJoint(joint, std::string(From(line, 6)));
    }
  } else {
    Expect(TrimmedLine(++index_) == "{", "\"{\" expected but not found");
    const std::string_view endOffset = TrimmedLine(++index_);
    Expect(endOffset.substr(0, 6) == "OFFSET", "\"OFFSET\" expected but not found");
    TJoint* endSite = joint.AddChild(TJoint::CreateEndSite(joint.Name + "End", &joint));
    ReadOffsets(*endSite, endOffset);
    Expect(TrimmedLine(++index_) == "}", "\"}\" expected but not found");
    ++index_;
  }
  Expect(TrimmedLine(index_) == "}", "\"}\" expected but not found");
}

void TBvhReader::ReadChildJoint(TJoint& parent, std::string name) {
  ++index_;
  if (jointCount_ == MaxJointCount) Fail("Too many joints (more than 255 ROOT and JOINT nodes)");
  ++jointCount_;
  TJoint* child = parent.AddChild(TJoint::CreateJoint(std::move(name), &parent));
  ReadJoint(*child);
}

void TBvhReader::ReadOffsets(TJoint& joint, std::string_view trimmedLine) const {
  // Exactly one character stands between the keyword and the first number.
  std::string_view numbers = From(trimmedLine, 7);
  double* targets[2] = {&joint.OffsetX, &joint.OffsetY};
  for (double* target : targets) {
    const size_t separator = numbers.find(skeleton_.Separator);
    if (separator == std::string_view::npos) {
      *target = StrToFloat(std::string_view());
    } else {
      *target = StrToFileFloat(numbers.substr(0, separator));
      numbers.remove_prefix(separator + 1);
    }
  }
  joint.OffsetZ = StrToFileFloat(numbers);
}

// Every node keeps its own line: the count decides the frame layout (six values, the
// position first, or three rotations) and the order how the rotations compose. Either count
// is taken on the root and on inner joints alike.
void TBvhReader::ReadChannels(TJoint& joint, std::string_view trimmedLine) {
  Expect(trimmedLine.substr(0, 8) == "CHANNELS", "\"CHANNELS\" expected but not found");
  const std::string_view rest = From(trimmedLine, 9);
  const int32_t count = StrToInt(rest.substr(0, 1));
  const std::string_view channels = From(rest, 2);
  if (count == 6) {
    if (channels == RootChannelsZYX) {
      joint.OrderZYX = true;
    } else if (channels != RootChannelsZXY) {
      Fail("Wrong root channels");
    }
  } else if (count == 3) {
    if (channels == JointChannelsZYX) {
      joint.OrderZYX = true;
    } else if (channels != JointChannelsZXY) {
      Fail("Wrong " + joint.Name + " channels");
    }
  } else {
    Fail("Wrong number of channels");
  }
  joint.ChannelCount = static_cast<uint8_t>(count);
  if (joint.IsRoot) skeleton_.OrderZYX = joint.OrderZYX;
  valueCount_ += static_cast<size_t>(count);
}

void TBvhReader::ReadMotion(const std::string& sourceName) {
  Expect(TrimmedLine(++index_).substr(0, 6) == "MOTION", "\"MOTION\" expected but not found");

  const std::string& framesLine = Line(++index_);
  Expect(Trim(framesLine).substr(0, 7) == "Frames:", "\"Frames:\" expected but not found");
  const int32_t frameCount = StrToInt(Trim(From(framesLine, 7)));
  if (frameCount < 0 || frameCount > MaxFrameCount) {
    Fail("Frame count " + std::to_string(frameCount) + " is out of range (0 to " +
         std::to_string(MaxFrameCount) + " frames)");
  }
  skeleton_.FrameCount = static_cast<uint16_t>(frameCount);

  const std::string& timeLine = Line(++index_);
  Expect(Trim(timeLine).substr(0, 11) == "Frame Time:", "\"Frame Time:\" expected but not found");
  skeleton_.FrameTime = StrToFileFloat(Trim(From(timeLine, 11)));
  // Playback paces by the frame time and durations are frames times it.
  if (!(skeleton_.FrameTime > 0) || !std::isfinite(skeleton_.FrameTime)) {
    Fail("Frame time " + FloatToStr(skeleton_.FrameTime) +
         " is out of range (a positive number of seconds)");
  }

  auto animation = std::make_unique<TAnimation>(sourceName);
  animation->Frames.reserve(frameCount);
  for (int f = 0; f < frameCount; ++f) {
    line_ = ++index_;
    std::string_view line;
    if (!stream_.Next(line)) FailMissingLine(index_);
    if (f == 0) {
      // The frames may use another separator than the hierarchy.
      const size_t separator = line.find_first_of("\t ");
      if (separator != std::string_view::npos) skeleton_.Separator = line[separator];
    }
    ReadFrameLine(animation->Frames.emplace_back(), line);
  }

  skeleton_.CurrentFrame = 0;
  animation->FramePositions.resize(frameCount);
  if (frameCount > 0) animation->FramePositions[0].assign(3 * skeleton_.JointCount, 0.0);
  skeleton_.Animation = std::move(animation);
}

void TBvhReader::ReadFrameLine(TFrame& frame, std::string_view line) const {
  const size_t count = valueCount_;
  const char separator = skeleton_.Separator;
  frame.Values.resize(count);
  if (count == 0) return;
  double* values = frame.Values.data();
  const char* p = line.data();
  const char* end = p + line.size();
  for (size_t i = 0; i + 1 < count; ++i) {
    // Nearly every field is a plain decimal followed by the separator.
    if (const char* fieldEnd = PlainDecimal(p, end, separator, values[i]);
        fieldEnd != nullptr && fieldEnd < end) {
      p = fieldEnd + 1;
      continue;
    }
    const char* field = p;
    while (p < end && *p != separator) ++p;
    // Without a separator left the field before it is empty, which does not convert.
    values[i] = FieldValue(p < end ? std::string_view(field, p - field) : std::string_view());
    ++p;
  }
  if (p < end && PlainDecimal(p, end, '\0', values[count - 1]) == end) return;
  values[count - 1] = FieldValue(p < end ? std::string_view(p, end - p) : std::string_view());
}

// Runs one stage of the reader; its failures leave as TBvhReadError with the line the
// reader was on.
template <typename TStage>
void AtReaderLine(const TBvhReader& reader, TStage stage) {
  try {
    stage();
  } catch (const TBvhReadError&) {
    throw;
  } catch (const TMessageError& error) {
    throw TBvhReadError(error.what(), reader.LineNumber());
  }
}

std::unique_ptr<TSkeleton> Read(TLineStream& stream, const std::string& sourceName,
                                const TSkeleton::TJointCountHandler& onHierarchyRead) {
  auto skeleton = std::make_unique<TSkeleton>();
  TBvhReader reader(stream, *skeleton);
  AtReaderLine(reader, [&] { reader.ReadHierarchy(); });
  if (onHierarchyRead) onHierarchyRead(skeleton->JointCount);
  AtReaderLine(reader, [&] { reader.ReadMotion(sourceName); });
  return skeleton;
}

}  // namespace

std::unique_ptr<TSkeleton> TSkeleton::CreateFromFile(const std::string& fileName,
                                                     const TJointCountHandler& onHierarchyRead) {
  if (fileName.empty()) throw TBvhReadError(NoFileNamedMessage, 0);
  std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(fileName.c_str(), "rb"));
  if (!file) {
    const int error = errno;
    throw TBvhReadError(
        "Cannot open file \"" + AbsolutePath(fileName) + "\". " + std::strerror(error), 0);
  }
  TLineStream stream(file.get(), fileName);
  return Read(stream, fileName, onHierarchyRead);
}

std::unique_ptr<TSkeleton> TSkeleton::CreateFromText(std::string_view text,
                                                     const std::string& sourceName,
                                                     const TJointCountHandler& onHierarchyRead) {
  TLineStream stream(text);
  return Read(stream, sourceName, onHierarchyRead);
}

}  // namespace motionblend
