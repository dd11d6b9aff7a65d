#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace motionblend {

// Converting BVH files written by other exporters into the tool's own dialect, the text the
// BVH writer produces and the strict reader accepts. The tolerant reader behind it takes any
// well-formed BVH file: any run of blanks and tabs between tokens, blank lines, CR, LF or
// CR LF line ends, a UTF-8 byte-order mark, numbers in scientific notation, keywords in any
// case, any of the six rotation orders and position channels on any joint.

// How the motion is changed on the way.
struct TImportOptions {
  // Multiplies every OFFSET and every position value: 100 turns a motion in metres into
  // centimetres. Must be a positive finite number.
  double Scale = 1;
  // True for a Z-up motion (as Blender exports it): the root's OFFSET, position and rotation
  // are turned by -90 degrees about X, exactly, so that Z becomes up (Y).
  bool ZUp = false;
};

// What the conversion did, for the command's summary.
struct TImportReport {
  // ROOT and JOINT nodes, frames and seconds per frame of the motion.
  int JointCount = 0;
  int FrameCount = 0;
  double FrameTime = 0;
  // The rotation order named on the root's channel line of the output.
  std::string RootOrder;
  // Joints (the root included) whose rotations were converted to "Zrotation Yrotation
  // Xrotation": another order, or no rotation channels at all. File order.
  std::vector<std::string> ConvertedJoints;
  // Inner joints written with six channels because they carry position channels.
  std::vector<std::string> PositionJoints;
  // True when the root had no position channels: its OFFSET became its position values.
  bool RootPositionsAdded = false;
  // Joints that had no child at all and got an End Site at their own origin, and joints
  // whose End Site was dropped because they also have JOINT children (the strict reader
  // takes either, never both; end sites carry no channels, so the motion is unchanged).
  std::vector<std::string> EndSitesAdded;
  std::vector<std::string> EndSitesDropped;
};

// Reads BVH text with the tolerant reader and returns the same motion in the tool's dialect:
// CR LF line ends, two spaces per level, numbers in the 15-digit general format. The root gets
// six channels; joints keep "Zrotation Xrotation Yrotation" and "Zrotation Yrotation
// Xrotation"; every other order is converted to "Zrotation Yrotation Xrotation" with the same
// rotation matrix; joints with position channels are written with six channels ("Xposition
// Yposition Zposition" first), their position values being the joint's local translation in
// place of its OFFSET. Joint names, offsets, frame count and frame time are kept.
// Throws TMessageError "Line N: ..." (N counted from 1) for text that is not well-formed BVH.
std::string ImportBvhText(std::string_view text, const TImportOptions& options = {},
                          TImportReport* report = nullptr);

// Reads the file inFile and converts it as ImportBvhText does. The caller writes the text
// (SaveFileAtomically writes it through a temporary file, so a failure never leaves a
// half-written file). Throws TMessageError "Cannot open file ..." or the reader's message.
std::string ImportBvhFile(const std::string& inFile, const TImportOptions& options = {},
                          TImportReport* report = nullptr);

// True when the tolerant reader reads the file (the command line then suggests importing a
// file the strict reader refused).
bool CanImportBvhFile(const std::string& fileName);

}  // namespace motionblend
