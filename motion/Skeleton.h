#pragma once

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace motionblend {

class TPosePainter;

// ROOT and JOINT nodes a motion may hold (JointCount is 8 bits wide).
inline constexpr int MaxJointCount = 255;
// Frames a motion may hold (FrameCount is 16 bits wide).
inline constexpr int MaxFrameCount = 65535;

// One node of the joint hierarchy: the root, an inner joint or an end site.
class TJoint {
 public:
  // True only for the root joint.
  bool IsRoot = false;
  // True for an end-site node; end sites have no channels and no children.
  bool IsEndSite = false;
  // The name given in the file; an end site is named after its parent plus "End".
  std::string Name;
  // The parent joint (not owning); null for the root.
  TJoint* Parent = nullptr;
  // The child nodes in file order; owned.
  std::vector<std::unique_ptr<TJoint>> Children;
  // OFFSET from the parent, in the file's length unit, as read.
  double OffsetX = 0, OffsetY = 0, OffsetZ = 0;
  // Values of the node's CHANNELS line: 6 (Xposition Yposition Zposition, then three
  // rotations), 3 (three rotations) or 0 (end sites). A new root has 6, a new inner joint 3.
  uint8_t ChannelCount = 0;
  // The node's own rotation order, as its CHANNELS line names it. false: "Zrotation
  // Xrotation Yrotation", composed Rz * Rx * Ry; true: "Zrotation Yrotation Xrotation",
  // composed Rz * Ry * Rx. The frame values of the node are stored in this order.
  bool OrderZYX = false;
  // Rotation of the pose last evaluated, degrees about Z, X and Y; zero for end sites.
  double RotZ = 0, RotX = 0, RotY = 0;
  // Local translation of the pose last evaluated, from the position channels of an inner
  // joint with 6 channels; such a joint stands at this point of its parent instead of its
  // OFFSET. Zero for other nodes (the root's position values are the skeleton's RootX,
  // RootY, RootZ).
  double PosX = 0, PosY = 0, PosZ = 0;

  // True for an inner joint whose position channels replace its OFFSET in the pose.
  bool HasPositionChannels() const { return !IsRoot && ChannelCount == 6; }

  // A root joint: IsRoot true, no parent.
  static std::unique_ptr<TJoint> CreateRoot(std::string name);
  // An inner joint with the given parent (not yet appended to the parent's children).
  static std::unique_ptr<TJoint> CreateJoint(std::string name, TJoint* parent);
  // An end site with the given parent (not yet appended to the parent's children).
  static std::unique_ptr<TJoint> CreateEndSite(std::string name, TJoint* parent);

  // Appends the joint to Children and returns it.
  TJoint* AddChild(std::unique_ptr<TJoint> child);
};

// The channel values of one frame: for each ROOT and JOINT node in file order the values of
// its CHANNELS line in the line's order (6 values: X, Y, Z position, then three rotations in
// degrees; 3 values: the rotations only). TSkeleton::ValueCount values in all; for a
// six-channel root and three-channel joints that is 3 + 3 x JointCount.
class TFrame {
 public:
  std::vector<double> Values;

  // A frame with as many values as a: value i is (1 - w) * a[i] + w * b[i], every value
  // taken as a plain number. b must hold at least as many values as a.
  static TFrame CreateBlend(const TFrame& a, const TFrame& b, double w);

  // The same blend with rotation angles taken the short way round: where rotationChannels[i]
  // is non-zero and b[i] lies more than 180 degrees from a[i], b[i] is first moved by whole
  // turns to lie within 180 degrees of it (a difference of exactly 180 stays); the result is
  // not normalised. Other values, and angles already within 180 degrees, blend exactly as
  // CreateBlend(a, b, w) does. rotationChannels is TSkeleton::RotationChannels() of the
  // motions; values beyond its end are positions. Every blend of two frames goes through
  // this.
  static TFrame CreateBlend(const TFrame& a, const TFrame& b, double w,
                            const std::vector<uint8_t>& rotationChannels);
};

// All frames of a motion plus the joint positions recorded for each frame.
class TAnimation {
 public:
  explicit TAnimation(std::string sourceName) : SourceName(std::move(sourceName)) {}

  // The file name of a loaded motion, or "resulting motion" for a blend result.
  std::string SourceName;
  // One row per frame: the captured joint positions of that frame (x, y, z per ROOT and
  // JOINT node), 3 x JointCount values once recorded; rows may be empty until then.
  std::vector<std::vector<double>> FramePositions;
  // Per row of FramePositions: 1 once a drawing with storing on has copied its positions
  // into it, 0 for a row that holds only the zeros it was created with. Kept by StoreRow
  // and EnsureRow; may be shorter than FramePositions (missing entries are 0).
  std::vector<uint8_t> RowsStored;
  // One frame per frame of the motion, in file order; owned.
  std::vector<TFrame> Frames;
  // For a blend's result: per result frame, the frame of the first motion and the frame of
  // the second motion it was made from. Empty for a loaded motion.
  std::vector<std::array<int, 2>> SourceFrames;

  // Makes sure row `frame` exists with `length` values. A new row, or one of another length,
  // becomes all zeros and counts as not stored; a row of that length keeps its values.
  void EnsureRow(size_t frame, size_t length);
  // Copies `positions` into row `frame` (created or enlarged with zeros first) and marks it
  // stored.
  void StoreRow(size_t frame, const std::vector<double>& positions);
  // True when row `frame` holds `length` values that a drawing stored.
  bool IsRowStored(size_t frame, size_t length) const;
  // True when a recording pass has met every frame: each of the Frames.size() rows exists
  // with `length` values (3 x JointCount), and every row but the last was stored. The pass
  // ends on the tick that makes the last frame current, so the motion recorded second keeps
  // its last row as zeros; the comparison takes that row as it is. False for no frames.
  bool IsRecorded(size_t length) const;
};

// A loaded motion: the joint hierarchy, pose state and timing.
class TSkeleton {
 public:
  // Called once the hierarchy has been read, with the joint count, before the MOTION
  // section is parsed. The viewer shows "Joints = <count>" from it.
  using TJointCountHandler = std::function<void(int jointCount)>;

  // Root translation of the pose last evaluated: the root's position values, or zeros for a
  // root without position channels (it stands at its OFFSET).
  double RootX = 0, RootY = 0, RootZ = 0;
  // RootY of frame 0, recorded whenever frame 0 is evaluated; 0 until then.
  double BaseHeight = 0;
  // The root joint, owning the whole tree.
  std::unique_ptr<TJoint> Root;
  // Index of the next frame value to hand to a joint while a frame is distributed; set to
  // RootPositionCount() before each distribution.
  uint16_t ValueCursor = 0;
  // The number separator of the file that was read (a space or a tab).
  char Separator = ' ';
  // The root's rotation order (false: "Zrotation Xrotation Yrotation"; true: "Zrotation
  // Yrotation Xrotation"). Each joint keeps its own order in TJoint::OrderZYX; pose
  // evaluation and the writer use those.
  bool OrderZYX = false;
  // Set when the last evaluation with capture filled Positions completely.
  bool CaptureComplete = false;
  // Subtracted from the third coordinate of every captured joint position.
  float DepthOffset = 0;
  // Number of ROOT and JOINT nodes (end sites are not counted), 1 ... 255.
  uint8_t JointCount = 0;
  // Joint positions captured by the last evaluation with capture: x, y, z per ROOT and
  // JOINT node in file order; empty until the first such evaluation.
  std::vector<double> Positions;
  // Seconds per frame ("Frame Time:").
  double FrameTime = 0;
  // Number of frames ("Frames:").
  uint16_t FrameCount = 0;
  // The frame the viewer shows and playback advances; 0 after loading. 32 bits wide, so
  // that every frame of the longest motion (MaxFrameCount frames) and the -1 and
  // FrameCount that stepping passes through before wrapping are held without overflow.
  int32_t CurrentFrame = 0;
  // The frames; owned.
  std::unique_ptr<TAnimation> Animation;

  // Values per frame: the sum of the channel counts of the ROOT and JOINT nodes.
  size_t ValueCount() const;
  // Values at the start of a frame that are the root's translation: 3 for a root with
  // position channels, 0 for one without.
  size_t RootPositionCount() const;
  // One entry per frame value: 1 where the value is a rotation angle, 0 where it is a
  // position (the root's and those of inner joints with six channels).
  std::vector<uint8_t> RotationChannels() const;

  // Reads a BVH file. Throws TBvhReadError with the reader's message and its line on any
  // failure. The current directory is not changed (the viewer does that around the call).
  static std::unique_ptr<TSkeleton> CreateFromFile(const std::string& fileName,
                                                   const TJointCountHandler& onHierarchyRead = {});

  // Reads BVH text already in memory; sourceName becomes the animation's SourceName.
  static std::unique_ptr<TSkeleton> CreateFromText(std::string_view text,
                                                   const std::string& sourceName,
                                                   const TJointCountHandler& onHierarchyRead = {});

  // The exact BVH text the writer produces for this skeleton (CR LF line ends).
  std::string SaveToText() const;

  // Writes the skeleton as a BVH file through TOutputFile (motion/OutputFile.h): a temporary
  // that then replaces the target (a symbolic link's target; its permission bits are kept),
  // so a failed write never destroys an existing file. Throws TMessageError "Cannot create
  // file "<full path>". <system error>" or "Cannot write file <full path>: <system error>".
  void SaveToFile(const std::string& fileName) const;

  // Evaluates frame frameIndex, captures the joint positions into Positions through the
  // matrix stack that starts at camera, and unless noStore copies them into the
  // FramePositions row of CurrentFrame. When painter is given, every matrix operation,
  // sphere, line and colour of the walk is forwarded to it (the viewer's OpenGL drawing).
  void DrawPose(int frameIndex, uint8_t red, uint8_t green, uint8_t blue, bool noStore,
                const Eigen::Matrix4d& camera, TPosePainter* painter = nullptr);

  // Evaluates and draws the pose blended from the two frames around position (the viewer
  // passes CurrentFrame + 0.5). Captures nothing.
  void DrawInterpolatedPose(float position, const Eigen::Matrix4d& camera,
                            TPosePainter* painter = nullptr);
};

// A deep copy of a motion: the hierarchy, the frames, the recorded rows and the timing, so
// that the copy can be posed without touching the original (which a window may be drawing).
std::unique_ptr<TSkeleton> CopyMotion(const TSkeleton& motion);

}  // namespace motionblend
