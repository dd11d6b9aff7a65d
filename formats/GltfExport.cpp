/*
 * Writes a motion as glTF 2.0, either as JSON text with the buffer embedded in base64 or as one
 * binary GLB container. The hierarchy is flattened into a node list whose indices serve as glTF
 * node numbers, skin joint numbers and positions in the per-node arrays alike. A private copy of
 * the motion is posed frame by frame, and the resulting local transforms become node transforms,
 * bind matrices and animation keys. Numeric data gathers in one buffer builder that hands out
 * accessor indices, so the JSON describing the buffer is put together only after the last data has
 * been added.
 */
#include "formats/GltfExport.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "motion/Errors.h"
#include "motion/OutputFile.h"
#include "motion/Pose.h"

namespace motionblend {

namespace {

// glTF's numeric codes.
constexpr int ComponentFloat = 5126;
constexpr int ComponentUnsignedShort = 5123;
constexpr int TargetArrayBuffer = 34962;
constexpr uint32_t GlbMagic = 0x46546C67;  // "glTF"
constexpr uint32_t GlbChunkJson = 0x4E4F534A;
constexpr uint32_t GlbChunkBinary = 0x004E4942;

// The hierarchy in file order, with each node's parent index (-1 for the root).
struct TNodeList {
  // Borrowed pointers into the skeleton's tree, usable only while that skeleton lives. Both
  // vectors share one index, and a parent's index is always lower than its child's.
  std::vector<TJoint*> Nodes;
  std::vector<int> Parents;
};

// Visits a node before its children, which gives the file order. A root with children A and B,
// where A has a child C, is listed as root, A, C, B with parents -1, 0, 1, 0.
void CollectNodes(TJoint& joint, int parent, TNodeList& list) {
  const int index = static_cast<int>(list.Nodes.size());
  list.Nodes.push_back(&joint);
  list.Parents.push_back(parent);
  for (auto& child : joint.Children) CollectNodes(*child, index, list);
}

// One node's local transform in one frame.
struct TLocalPose {
  Eigen::Vector3d Translation = Eigen::Vector3d::Zero();
  Eigen::Quaterniond Rotation = Eigen::Quaterniond::Identity();
};

// The rotation the pose walk applies for a joint: Rz Rx Ry, or Rz Ry Rx for the Z Y X
// order, as right multiplications of GL rotations.
Eigen::Quaterniond JointRotation(const TJoint& joint) {
  // The joint's angles are in degrees, while Eigen takes radians.
  constexpr double toRadians = 3.14159265358979323846 / 180.0;
  const Eigen::AngleAxisd z(joint.RotZ * toRadians, Eigen::Vector3d::UnitZ());
  const Eigen::AngleAxisd x(joint.RotX * toRadians, Eigen::Vector3d::UnitX());
  const Eigen::AngleAxisd y(joint.RotY * toRadians, Eigen::Vector3d::UnitY());
  // In a product the rightmost rotation acts on a point first, so z * x * y turns about y, then x,
  // then z.
  return joint.OrderZYX ? Eigen::Quaterniond(z * y * x) : Eigen::Quaterniond(z * x * y);
}

// The local transforms of every node in frame frameIndex (the motion's pose state is set as
// drawing sets it). The root stands at its position values plus its OFFSET, as the pose walk
// places it; an inner joint with position channels at its position values.
std::vector<TLocalPose> FramePose(TSkeleton& motion, const TNodeList& list, size_t frameIndex,
                                  double scale) {
  std::vector<TLocalPose> pose(list.Nodes.size());
  // A frame index past the end, or a motion without animation, gives the pose made of the offsets
  // alone with identity rotations.
  const bool animated = motion.Animation && frameIndex < motion.Animation->Frames.size();
  Eigen::Vector3d root = Eigen::Vector3d::Zero();
  if (animated) {
    const TFrame& frame = motion.Animation->Frames[frameIndex];
    const size_t rootPositions = motion.RootPositionCount();
    // Checked before any value is read, so the root position below and the walk over the joints
    // stay inside the frame.
    if (frame.Values.size() < motion.ValueCount()) {
      throw TMessageError("Frame " + std::to_string(frameIndex) + " holds too few values");
    }
    if (rootPositions) root = {frame.Values[0], frame.Values[1], frame.Values[2]};
    // The root's position values have just been taken, so the cursor is set behind them before the
    // joints' values are applied.
    motion.ValueCursor = static_cast<uint16_t>(rootPositions);
    ApplyFrameValues(motion, *motion.Root, frame);
  }
  for (size_t i = 0; i < list.Nodes.size(); ++i) {
    const TJoint& joint = *list.Nodes[i];
    Eigen::Vector3d local(joint.OffsetX, joint.OffsetY, joint.OffsetZ);
    if (joint.IsRoot) local += root;
    // Position channels replace the offset here; they are not added to it.
    if (animated && joint.HasPositionChannels()) local = {joint.PosX, joint.PosY, joint.PosZ};
    // Only translations are scaled. As each local translation gets the same factor, the whole
    // figure grows evenly and its rotations stay as they are.
    pose[i].Translation = scale * local;
    if (animated && !joint.IsEndSite) pose[i].Rotation = JointRotation(joint);
  }
  return pose;
}

// The binary buffer with its views and accessors, and the JSON text of both.
class TBufferBuilder {
 public:
  // Appends floats as one view and one accessor; returns the accessor's index. With bounds
  // the accessor gets min and max (glTF asks for them on positions and key times).
  int AddFloats(const std::vector<float>& values, const char* type, int components, bool bounds,
                bool vertexData = false) {
    // The accessor's count is in elements, not floats: 12 floats of type VEC3 give a count of 4.
    // The length of values must therefore be a multiple of components.
    const int view = AddView(values.data(), values.size() * sizeof(float), vertexData);
    std::string accessor = "{\"bufferView\":" + std::to_string(view) +
                           ",\"componentType\":" + std::to_string(ComponentFloat) +
                           ",\"count\":" + std::to_string(values.size() / components) +
                           ",\"type\":\"" + type + "\"";
    if (bounds) {
      // Bounds are kept per component. The starting values are the opposite extremes, so the first
      // element replaces both; an empty list would leave them in the output.
      std::vector<float> low(components, std::numeric_limits<float>::max());
      std::vector<float> high(components, std::numeric_limits<float>::lowest());
      for (size_t i = 0; i < values.size(); ++i) {
        low[i % components] = std::min(low[i % components], values[i]);
        high[i % components] = std::max(high[i % components], values[i]);
      }
      accessor += ",\"min\":" + NumberArray(low) + ",\"max\":" + NumberArray(high);
    }
    accessors_.push_back(accessor + "}");
    return static_cast<int>(accessors_.size()) - 1;
  }

  // The view is marked as vertex data in every case, so this suits vertex attributes only.
  int AddUnsignedShorts(const std::vector<uint16_t>& values, const char* type, int components) {
    const int view = AddView(values.data(), values.size() * sizeof(uint16_t), true);
    accessors_.push_back("{\"bufferView\":" + std::to_string(view) +
                         ",\"componentType\":" + std::to_string(ComponentUnsignedShort) +
                         ",\"count\":" + std::to_string(values.size() / components) +
                         ",\"type\":\"" + type + "\"}");
    return static_cast<int>(accessors_.size()) - 1;
  }

  const std::string& Bytes() const { return bytes_; }

  std::string ViewsJson() const { return "[" + Join(views_) + "]"; }
  std::string AccessorsJson() const { return "[" + Join(accessors_) + "]"; }

  static std::string Number(double value) {
    // JSON has no notation for NaN or infinity, so such a value stops the export with an error.
    if (!std::isfinite(value)) throw TMessageError("The motion holds a value that is not finite");
    char text[32];
    // Nine significant digits are enough to read a 32-bit float back unchanged.
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
  }

  static std::string NumberArray(const std::vector<float>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) text += ',';
      text += Number(values[i]);
    }
    return text + "]";
  }

  static std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) text += ',';
      text += items[i];
    }
    return text;
  }

 private:
  int AddView(const void* data, size_t size, bool vertexData) {
    // The offset is taken before appending, and byteLength leaves the padding out. A 6-byte view
    // at offset 0 is followed by two zero bytes, so the next one starts at 8.
    const size_t offset = bytes_.size();
    bytes_.append(static_cast<const char*>(data), size);
    // Every view starts on a multiple of 4 bytes, as glTF requires for floats.
    while (bytes_.size() % 4 != 0) bytes_.push_back('\0');
    std::string view = "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                       ",\"byteLength\":" + std::to_string(size);
    // Key times, key values and bind matrices are not vertex attributes, so their views carry no
    // target.
    if (vertexData) view += ",\"target\":" + std::to_string(TargetArrayBuffer);
    views_.push_back(view + "}");
    return static_cast<int>(views_.size()) - 1;
  }

  std::string bytes_;
  std::vector<std::string> views_;
  std::vector<std::string> accessors_;
};

// A JSON string of a name read from a BVH file: the tool takes names as Latin-1, and JSON
// text is UTF-8.
std::string NameString(const std::string& name) {
  std::string text = "\"";
  // Read as unsigned, so that bytes from 0x80 up do not turn negative and fall into the control
  // character branch. Such a byte becomes two: 0xE9 is written as 0xC3 0xA9.
  for (const unsigned char c : name) {
    if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      text += escaped;
    } else if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text + "\"";
}

// Three bytes form a 24-bit word that is cut into four 6-bit digits. A last group of one or two
// bytes is filled up with '=': the single byte "M" becomes "TQ==".
std::string Base64(const std::string& bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t word = static_cast<unsigned char>(bytes[i]) << 16;
    if (n > 1) word |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (n > 2) word |= static_cast<unsigned char>(bytes[i + 2]);
    text += digits[(word >> 18) & 63];
    text += digits[(word >> 12) & 63];
    text += n > 1 ? digits[(word >> 6) & 63] : '=';
    text += n > 2 ? digits[word & 63] : '=';
  }
  return text;
}

// Writes the lowest byte first, as GLB requires, whatever the byte order of the machine. GlbMagic
// thus comes out as the letters g, l, T, F.
void AppendWord(std::string& out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((word >> (8 * i)) & 0xFF);
}

// Takes both parts by value because it pads them. GLB chunks must have lengths divisible by 4;
// spaces keep the JSON valid, and zeros fill the binary part.
std::string GlbBytes(std::string json, std::string binary) {
  while (json.size() % 4 != 0) json += ' ';
  while (binary.size() % 4 != 0) binary += '\0';
  std::string out;
  AppendWord(out, GlbMagic);
  // The container version, which is 2 for glTF 2.0.
  AppendWord(out, 2);
  // The total covers the 12-byte file header and an 8-byte header per chunk. JSON padded to 12
  // bytes and 8 bytes of binary data give 12 + 8 + 12 + 8 + 8 = 48.
  AppendWord(out, static_cast<uint32_t>(12 + 8 + json.size() + 8 + binary.size()));
  AppendWord(out, static_cast<uint32_t>(json.size()));
  AppendWord(out, GlbChunkJson);
  out += json;
  AppendWord(out, static_cast<uint32_t>(binary.size()));
  AppendWord(out, GlbChunkBinary);
  out += binary;
  return out;
}

// The nodes' world matrices of a pose, parents before children.
std::vector<Eigen::Matrix4d> WorldMatrices(const std::vector<TLocalPose>& pose,
                                           const std::vector<int>& parents) {
  std::vector<Eigen::Matrix4d> world(pose.size());
  for (size_t i = 0; i < pose.size(); ++i) {
    Eigen::Matrix4d local = Eigen::Matrix4d::Identity();
    local.topLeftCorner<3, 3>() = pose[i].Rotation.toRotationMatrix();
    local.topRightCorner<3, 1>() = pose[i].Translation;
    // The parent's matrix is already final, because CollectNodes lists it earlier. A list in
    // another order would multiply by a matrix not yet filled.
    world[i] = parents[i] < 0 ? local : Eigen::Matrix4d(world[parents[i]] * local);
  }
  return world;
}

std::string NodeJson(const TJoint& joint, const TLocalPose& pose,
                     const std::vector<int>& children) {
  // glTF stores a quaternion as x, y, z, w, while Eigen's four-number constructor takes w first,
  // so the components are written by name.
  const Eigen::Quaterniond& q = pose.Rotation;
  std::string text = "{\"name\":" + NameString(joint.Name) + ",\"translation\":[" +
                     TBufferBuilder::Number(pose.Translation.x()) + "," +
                     TBufferBuilder::Number(pose.Translation.y()) + "," +
                     TBufferBuilder::Number(pose.Translation.z()) + "],\"rotation\":[" +
                     TBufferBuilder::Number(q.x()) + "," + TBufferBuilder::Number(q.y()) + "," +
                     TBufferBuilder::Number(q.z()) + "," + TBufferBuilder::Number(q.w()) + "]";
  // glTF does not allow an empty children array, so a leaf has no such property.
  if (!children.empty()) {
    text += ",\"children\":[";
    for (size_t i = 0; i < children.size(); ++i) {
      if (i) text += ',';
      text += std::to_string(children[i]);
    }
    text += "]";
  }
  return text + "}";
}

// The animation's channels and samplers: rotation keys for every ROOT and JOINT node,
// translation keys for the root and for inner joints with position channels.
std::string AnimationJson(TSkeleton& motion, const TNodeList& list, double scale,
                          TBufferBuilder& buffer) {
  // The caller must make sure that there is an animation with at least one frame.
  const size_t frameCount = motion.Animation->Frames.size();
  const size_t nodeCount = list.Nodes.size();
  std::vector<std::vector<float>> rotations(nodeCount), translations(nodeCount);
  std::vector<Eigen::Quaterniond> previous(nodeCount, Eigen::Quaterniond::Identity());
  for (size_t f = 0; f < frameCount; ++f) {
    const std::vector<TLocalPose> pose = FramePose(motion, list, f, scale);
    for (size_t i = 0; i < nodeCount; ++i) {
      const TJoint& joint = *list.Nodes[i];
      // End sites get no keys, so their lists stay empty and the channel loop below passes over
      // them.
      if (joint.IsEndSite) continue;
      Eigen::Quaterniond q = pose[i].Rotation;
      // q and -q are the same rotation; the one nearer the previous key keeps the
      // interpolation between two frames on the short way round.
      if (f > 0 && q.dot(previous[i]) < 0) q.coeffs() = -q.coeffs();
      // Keeps the sign that was really written, so that the next frame is compared with the stored
      // key and not with the raw rotation.
      previous[i] = q;
      for (const double c : {q.x(), q.y(), q.z(), q.w()}) {
        rotations[i].push_back(static_cast<float>(c));
      }
      if (joint.IsRoot || joint.HasPositionChannels()) {
        for (int k = 0; k < 3; ++k)
          translations[i].push_back(static_cast<float>(pose[i].Translation[k]));
      }
    }
  }
  // Key times are in seconds from 0: with a frame time of 0.04, frame 25 is at 1.0. This one
  // accessor serves as the input of all samplers.
  std::vector<float> times(frameCount);
  for (size_t f = 0; f < frameCount; ++f) times[f] = static_cast<float>(f * motion.FrameTime);
  const int input = buffer.AddFloats(times, "SCALAR", 1, true);

  std::vector<std::string> channels, samplers;
  auto addChannel = [&](size_t node, const char* path, const std::vector<float>& keys,
                        const char* type, int components) {
    const int output = buffer.AddFloats(keys, type, components, false);
    samplers.push_back("{\"input\":" + std::to_string(input) +
                       ",\"output\":" + std::to_string(output) + ",\"interpolation\":\"LINEAR\"}");
    // The sampler was pushed just before, so its index is the current size less one.
    channels.push_back("{\"sampler\":" + std::to_string(samplers.size() - 1) +
                       ",\"target\":{\"node\":" + std::to_string(node) + ",\"path\":\"" + path +
                       "\"}}");
  };
  for (size_t i = 0; i < nodeCount; ++i) {
    if (!translations[i].empty()) addChannel(i, "translation", translations[i], "VEC3", 3);
    if (!rotations[i].empty()) addChannel(i, "rotation", rotations[i], "VEC4", 4);
  }
  // The name is the source file's name without folder and extension, so "walks/run.bvh" gives
  // "run".
  std::string name = std::filesystem::path(motion.Animation->SourceName).stem().string();
  if (name.empty()) name = "motion";
  return "{\"name\":" + NameString(name) + ",\"channels\":[" + TBufferBuilder::Join(channels) +
         "],\"samplers\":[" + TBufferBuilder::Join(samplers) + "]}";
}

// The skinned triangle: three vertices at the root's frame-0 origin, bound to the root.
std::string MeshJson(const Eigen::Matrix4d& rootWorld, double size, TBufferBuilder& buffer) {
  // The last column of the world matrix holds the root's position. The vertices are given in world
  // coordinates, which fits the inverse bind matrices taken from the same pose.
  const Eigen::Vector3d origin = rootWorld.topRightCorner<3, 1>();
  std::vector<float> positions;
  for (const Eigen::Vector3d& corner :
       {origin, Eigen::Vector3d(origin + Eigen::Vector3d(size, 0, 0)),
        Eigen::Vector3d(origin + Eigen::Vector3d(0, 0, size))}) {
    for (int k = 0; k < 3; ++k) positions.push_back(static_cast<float>(corner[k]));
  }
  const int position = buffer.AddFloats(positions, "VEC3", 3, true, true);
  // Four joint slots for each of three vertices. All are 0, the root's place in the skin's joint
  // list; the weights below put the full influence on the first slot.
  const int joints = buffer.AddUnsignedShorts(std::vector<uint16_t>(12, 0), "VEC4", 4);
  const std::vector<float> weights = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const int weight = buffer.AddFloats(weights, "VEC4", 4, false, true);
  return "{\"name\":\"skin\",\"primitives\":[{\"attributes\":{\"POSITION\":" +
         std::to_string(position) + ",\"JOINTS_0\":" + std::to_string(joints) +
         ",\"WEIGHTS_0\":" + std::to_string(weight) + "}}]}";
}

}  // namespace

std::string GltfFileBytes(const TSkeleton& source, const TGltfExportOptions& options) {
  // Written as a negated comparison so that NaN is refused too, as are zero and negative scales.
  if (!(options.Scale > 0) || !std::isfinite(options.Scale)) {
    throw TMessageError("The glTF scale must be a positive number");
  }
  if (!source.Root) throw TMessageError("The motion has no joints");
  // The copy is posed frame by frame; the caller's motion (which a window may be drawing)
  // keeps its pose.
  const std::unique_ptr<TSkeleton> motion = CopyMotion(source);
  TNodeList list;
  CollectNodes(*motion->Root, -1, list);
  const size_t nodeCount = list.Nodes.size();
  // Skin joint numbers are written as 16-bit values.
  if (nodeCount > std::numeric_limits<uint16_t>::max()) {
    throw TMessageError("The motion has too many nodes for one glTF skin");
  }

  TBufferBuilder buffer;
  // Frame 0, or the bare offsets without animation, serves as both the nodes' own transform and
  // the bind pose. World matrix times inverse bind matrix is then the identity, so the mesh is
  // undeformed in this pose.
  const std::vector<TLocalPose> rest = FramePose(*motion, list, 0, options.Scale);
  const std::vector<Eigen::Matrix4d> world = WorldMatrices(rest, list.Parents);

  std::vector<std::vector<int>> children(nodeCount);
  // Starts at 1 because the root's parent is -1, which is no valid index.
  for (size_t i = 1; i < nodeCount; ++i) children[list.Parents[i]].push_back(static_cast<int>(i));
  std::vector<std::string> nodes;
  for (size_t i = 0; i < nodeCount; ++i)
    nodes.push_back(NodeJson(*list.Nodes[i], rest[i], children[i]));
  // The mesh node comes after the joints, so joint numbers still equal node numbers. It has no
  // parent and is listed in the scene beside the root.
  const int meshNode = static_cast<int>(nodeCount);
  nodes.push_back("{\"name\":\"skin\",\"mesh\":0,\"skin\":0}");

  std::vector<float> inverseBind;
  for (const Eigen::Matrix4d& matrix : world) {
    // Element k is read at row k % 4, column k / 4, so k = 12 is row 0, column 3: the x
    // translation.
    const Eigen::Matrix4d inverse = matrix.inverse();
    // Column-major, as glTF stores matrices.
    for (int k = 0; k < 16; ++k) inverseBind.push_back(static_cast<float>(inverse(k % 4, k / 4)));
  }
  const int bindAccessor = buffer.AddFloats(inverseBind, "MAT4", 16, false);
  std::string skinJoints;
  // Joint i of the skin is node i, the same order in which the inverse bind matrices were added.
  for (size_t i = 0; i < nodeCount; ++i) {
    if (i) skinJoints += ',';
    skinJoints += std::to_string(i);
  }
  const std::string mesh = MeshJson(world[0], options.Scale, buffer);
  // An animation without frames is left out altogether, since it would have no keys to point to.
  const bool animated = motion->Animation && !motion->Animation->Frames.empty();
  const std::string animation = animated ? AnimationJson(*motion, list, options.Scale, buffer) : "";

  std::string json = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"motionblend\"}";
  json += ",\"scene\":0,\"scenes\":[{\"nodes\":[0," + std::to_string(meshNode) + "]}]";
  json += ",\"nodes\":[" + TBufferBuilder::Join(nodes) + "]";
  json += ",\"meshes\":[" + mesh + "]";
  json += ",\"skins\":[{\"inverseBindMatrices\":" + std::to_string(bindAccessor) +
          ",\"skeleton\":0,\"joints\":[" + skinJoints + "]}]";
  if (animated) json += ",\"animations\":[" + animation + "]";
  // The buffer is complete from here on. Its size is already a multiple of 4 through AddView's
  // padding, so the GLB chunk has exactly this length.
  json += ",\"buffers\":[{\"byteLength\":" + std::to_string(buffer.Bytes().size());
  // In a GLB file the first buffer has no uri, which tells the reader to take its bytes from the
  // binary chunk.
  if (!options.Binary) {
    json += ",\"uri\":\"data:application/octet-stream;base64," + Base64(buffer.Bytes()) + "\"";
  }
  json += "}],\"bufferViews\":" + buffer.ViewsJson();
  json += ",\"accessors\":" + buffer.AccessorsJson() + "}";
  if (!options.Binary) return json + "\n";
  return GlbBytes(json, buffer.Bytes());
}

// Ignores case, so "Walk.GLB" counts as well. The characters pass through unsigned char because
// tolower is undefined for negative values other than EOF.
bool IsGltfFileName(const std::string& fileName) {
  std::string extension = std::filesystem::path(fileName).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".glb" || extension == ".gltf";
}

void SaveGltfFile(const TSkeleton& motion, const std::string& fileName,
                  TGltfExportOptions options) {
  std::string extension = std::filesystem::path(fileName).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The file name decides the form and overrides what the caller set in Binary. Any extension
  // other than .glb gives the JSON text.
  options.Binary = extension == ".glb";
  // The bytes are built in full before the save is called, so an error during the export is thrown
  // before the file is touched.
  SaveFileAtomically(fileName, GltfFileBytes(motion, options));
}

}  // namespace motionblend
