#include "formats/SceneImport.h"

#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <assimp/Importer.hpp>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "motion/Errors.h"
#include "motion/Rotation.h"
#include "motion/Skeleton.h"

namespace motionblend {

namespace {

// Frame rate taken for a file whose animation gives no ticks per second (assimp's 0).
constexpr double DefaultTicksPerSecond = 25.0;
// An FBX-like ticks-per-second value at or below this is a frame rate: keys are sampled one
// tick apart even where the file keys them more sparsely.
constexpr double MaxFrameRate = 1000.0 - 1;

Eigen::Matrix4d ToEigen(const aiMatrix4x4& m) {
  Eigen::Matrix4d out;
  out << m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4, m.c1, m.c2, m.c3, m.c4, m.d1, m.d2, m.d3,
      m.d4;
  return out;
}

std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The value of a key track at time t: linear between the keys around it, the first or last
// key outside them.
template <typename TKey, typename TValue, typename TMix>
TValue SampleKeys(const TKey* keys, unsigned count, double t, TMix mix) {
  if (t <= keys[0].mTime) return keys[0].mValue;
  if (t >= keys[count - 1].mTime) return keys[count - 1].mValue;
  const TKey* next = std::upper_bound(
      keys, keys + count, t, [](double time, const TKey& key) { return time < key.mTime; });
  const TKey* before = next - 1;
  const double span = next->mTime - before->mTime;
  const double f = span > 0 ? (t - before->mTime) / span : 0;
  return mix(before->mValue, next->mValue, f);
}

// The local transform of an animated node at time t: T R S from its channel, each part the
// node's own rest value where the channel has no keys of that kind.
Eigen::Matrix4d SampleChannel(const aiNodeAnim& channel, const aiNode& node, double t) {
  aiVector3D restScale, restPosition;
  aiQuaternion restRotation;
  node.mTransformation.Decompose(restScale, restRotation, restPosition);
  const auto lerp = [](const aiVector3D& a, const aiVector3D& b, double f) {
    return a + static_cast<ai_real>(f) * (b - a);
  };
  const auto slerp = [](const aiQuaternion& a, const aiQuaternion& b, double f) {
    aiQuaternion out;
    aiQuaternion::Interpolate(out, a, b, static_cast<ai_real>(f));
    return out.Normalize();
  };
  const aiVector3D position = channel.mNumPositionKeys
                                  ? SampleKeys<aiVectorKey, aiVector3D>(
                                        channel.mPositionKeys, channel.mNumPositionKeys, t, lerp)
                                  : restPosition;
  const aiQuaternion rotation = channel.mNumRotationKeys
                                    ? SampleKeys<aiQuatKey, aiQuaternion>(
                                          channel.mRotationKeys, channel.mNumRotationKeys, t, slerp)
                                    : restRotation;
  const aiVector3D scale = channel.mNumScalingKeys
                               ? SampleKeys<aiVectorKey, aiVector3D>(
                                     channel.mScalingKeys, channel.mNumScalingKeys, t, lerp)
                               : restScale;
  Eigen::Matrix4d local = Eigen::Matrix4d::Identity();
  const Eigen::Quaterniond q(rotation.w, rotation.x, rotation.y, rotation.z);
  local.topLeftCorner<3, 3>() =
      q.normalized().toRotationMatrix() * Eigen::Vector3d(scale.x, scale.y, scale.z).asDiagonal();
  local.topRightCorner<3, 1>() = Eigen::Vector3d(position.x, position.y, position.z);
  return local;
}

// One node of the skeleton being built.
struct TSkeletonNode {
  const aiNode* Node = nullptr;
  int Parent = -1;
  const aiNodeAnim* Channel = nullptr;
  bool EndSite = false;
  std::vector<int> Children;
};

class TSceneReader {
 public:
  TSceneReader(const aiScene& scene, const aiAnimation& animation)
      : scene_(scene), animation_(animation) {}

  // The BVH text of the animation's skeleton, in the tolerant dialect.
  std::string BvhText() {
    FindSkeleton();
    FindFrames();
    SampleWorldMatrices();
    return WriteText();
  }

 private:
  void FindSkeleton() {
    for (unsigned i = 0; i < animation_.mNumChannels; ++i) {
      const aiNodeAnim* channel = animation_.mChannels[i];
      const aiNode* node = scene_.mRootNode->FindNode(channel->mNodeName);
      if (node != nullptr) channels_[node] = channel;
    }
    if (channels_.empty()) {
      throw TMessageError("The animation '" + std::string(animation_.mName.C_Str()) +
                          "' moves no node of the file: it has no skeleton to read");
    }
    // The deepest node above (or at) every node the animation moves and every bone a mesh
    // is skinned to (a skin's joints belong to the skeleton even where the animation leaves
    // them still). Channels that hold one transform throughout (Blender's FBX files key the
    // armature object too) do not count, so that the skeleton starts at its first bone; they
    // are still sampled.
    std::vector<const aiNode*> members;
    for (const auto& [node, channel] : channels_) {
      if (Moves(*channel)) members.push_back(node);
    }
    if (members.empty()) {
      for (const auto& entry : channels_) members.push_back(entry.first);
    }
    for (unsigned m = 0; m < scene_.mNumMeshes; ++m) {
      const aiMesh& mesh = *scene_.mMeshes[m];
      for (unsigned b = 0; b < mesh.mNumBones; ++b) {
        const aiNode* bone = scene_.mRootNode->FindNode(mesh.mBones[b]->mName);
        if (bone != nullptr) {
          members.push_back(bone);
          bones_.insert(bone);
        }
      }
    }
    const aiNode* root = members.front();
    for (const aiNode* node : members) {
      while (!IsAncestorOrSelf(root, node)) root = root->mParent;
    }
    AddNode(root, -1);
    const auto joints = std::count_if(nodes_.begin(), nodes_.end(),
                                      [](const TSkeletonNode& n) { return !n.EndSite; });
    if (joints > MaxJointCount) {
      throw TMessageError("The skeleton has " + std::to_string(joints) +
                          " joints; the tool reads at most " + std::to_string(MaxJointCount));
    }
  }

  // True when the channel's keys do not all hold the same value.
  static bool Moves(const aiNodeAnim& c) {
    for (unsigned k = 1; k < c.mNumPositionKeys; ++k) {
      if (!(c.mPositionKeys[k].mValue == c.mPositionKeys[0].mValue)) return true;
    }
    for (unsigned k = 1; k < c.mNumRotationKeys; ++k) {
      if (!(c.mRotationKeys[k].mValue == c.mRotationKeys[0].mValue)) return true;
    }
    for (unsigned k = 1; k < c.mNumScalingKeys; ++k) {
      if (!(c.mScalingKeys[k].mValue == c.mScalingKeys[0].mValue)) return true;
    }
    return false;
  }

  static bool IsAncestorOrSelf(const aiNode* ancestor, const aiNode* node) {
    for (; node != nullptr; node = node->mParent) {
      if (node == ancestor) return true;
    }
    return false;
  }

  // True when the node, or a node below it, is animated or a bone.
  bool HoldsAnimation(const aiNode* node) const {
    if (channels_.count(node) || bones_.count(node)) return true;
    for (unsigned i = 0; i < node->mNumChildren; ++i) {
      if (HoldsAnimation(node->mChildren[i])) return true;
    }
    return false;
  }

  // Adds node and the nodes below it that belong to the skeleton: those that hold animation,
  // and the nodes without mesh and without children (the tips of bones, end sites).
  void AddNode(const aiNode* node, int parent) {
    const int index = static_cast<int>(nodes_.size());
    TSkeletonNode entry;
    entry.Node = node;
    entry.Parent = parent;
    const auto channel = channels_.find(node);
    if (channel != channels_.end()) entry.Channel = channel->second;
    nodes_.push_back(entry);
    if (parent >= 0) nodes_[parent].Children.push_back(index);
    for (unsigned i = 0; i < node->mNumChildren; ++i) {
      const aiNode* child = node->mChildren[i];
      const bool tip = child->mNumChildren == 0 && child->mNumMeshes == 0;
      if (HoldsAnimation(child) || tip) AddNode(child, index);
    }
    // A node with no child in the skeleton and no animation of its own is an end site, when
    // it is its parent's only child (a BVH joint holds joints or one end site, never both).
    for (const int child : nodes_[index].Children) {
      TSkeletonNode& c = nodes_[child];
      c.EndSite = c.Children.empty() && c.Channel == nullptr && nodes_[index].Children.size() == 1;
    }
  }

  void FindFrames() {
    std::vector<double> times;
    for (unsigned i = 0; i < animation_.mNumChannels; ++i) {
      const aiNodeAnim& c = *animation_.mChannels[i];
      for (unsigned k = 0; k < c.mNumPositionKeys; ++k) times.push_back(c.mPositionKeys[k].mTime);
      for (unsigned k = 0; k < c.mNumRotationKeys; ++k) times.push_back(c.mRotationKeys[k].mTime);
      for (unsigned k = 0; k < c.mNumScalingKeys; ++k) times.push_back(c.mScalingKeys[k].mTime);
    }
    const double ticksPerSecond =
        animation_.mTicksPerSecond > 0 ? animation_.mTicksPerSecond : DefaultTicksPerSecond;
    if (times.empty()) {
      start_ = 0;
      frameTicks_ = 1;
      frameCount_ = 1;
      frameTime_ = 1 / ticksPerSecond;
      return;
    }
    std::sort(times.begin(), times.end());
    start_ = times.front();
    const double span = times.back() - times.front();
    // Key times of formats that store them as 32-bit floats differ from the frame times by
    // their rounding: gaps below this share of the span are the same key.
    const double same = 1e-6 * std::max(span, 1.0);
    double step = 0;
    for (size_t i = 1; i < times.size(); ++i) {
      const double gap = times[i] - times[i - 1];
      if (gap > same && (step == 0 || gap < step)) step = gap;
    }
    if (ticksPerSecond <= MaxFrameRate && step > 1) step = 1;
    const double frames = step > 0 ? std::round(span / step) + 1 : 1;
    if (frames > MaxFrameCount) {
      throw TMessageError("The animation has " + std::to_string(static_cast<long long>(frames)) +
                          " frames; the tool holds at most " + std::to_string(MaxFrameCount));
    }
    frameCount_ = static_cast<int>(frames);
    frameTicks_ = frameCount_ > 1 ? span / (frameCount_ - 1) : 1;
    frameTime_ = frameTicks_ / ticksPerSecond;
    if (ticksPerSecond > MaxFrameRate) frameTime_ = ShortestNear(frameTime_);
  }

  // Key times stored as seconds in 32-bit floats (glTF) give the frame time only to about
  // 1e-7 of itself: 0.0083333 comes back as 0.00833330017843364. The shortest decimal within
  // that rounding is the frame time that was written.
  static double ShortestNear(double value) {
    for (int digits = 1; digits <= 15; ++digits) {
      char text[40];
      std::snprintf(text, sizeof text, "%.*g", digits, value);
      const double shorter = std::strtod(text, nullptr);
      if (std::abs(shorter - value) <= 2e-7 * value) return shorter;
    }
    return value;
  }

  // The world matrix of every skeleton node in every frame.
  void SampleWorldMatrices() {
    Eigen::Matrix4d above = Eigen::Matrix4d::Identity();
    for (const aiNode* node = nodes_[0].Node->mParent; node != nullptr; node = node->mParent) {
      above = ToEigen(node->mTransformation) * above;
    }
    world_.assign(frameCount_, std::vector<Eigen::Matrix4d>(nodes_.size()));
    for (int f = 0; f < frameCount_; ++f) {
      const double t = start_ + f * frameTicks_;
      for (size_t i = 0; i < nodes_.size(); ++i) {
        const TSkeletonNode& n = nodes_[i];
        const Eigen::Matrix4d local =
            n.Channel ? SampleChannel(*n.Channel, *n.Node, t) : ToEigen(n.Node->mTransformation);
        world_[f][i] = (n.Parent < 0 ? above : world_[f][n.Parent]) * local;
      }
    }
  }

  // The rotation of a world matrix without its scale (the columns made unit length and
  // orthogonal).
  static Eigen::Matrix3d RotationPart(const Eigen::Matrix4d& m) {
    const Eigen::Matrix3d linear = m.topLeftCorner<3, 3>();
    // A uniform scale is divided out; a polar decomposition would be needed for shear, which
    // skeletons do not hold.
    const double det = linear.determinant();
    if (det <= 0 || !std::isfinite(det)) {
      throw TMessageError("A joint's transform is mirrored or degenerate; it has no rotation");
    }
    const double s = std::cbrt(det);
    return Eigen::Quaterniond(Eigen::Matrix3d(linear / s)).normalized().toRotationMatrix();
  }

  static std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
  }

  std::string NodeName(int index) const {
    std::string name = nodes_[index].Node->mName.C_Str();
    for (char& c : name) {
      if (static_cast<unsigned char>(c) <= ' ') c = '_';
    }
    if (name.empty()) name = "Joint" + std::to_string(index);
    return name;
  }

  // Local rotation and translation of node i in frame f: relative to its parent's world
  // rotation, in world lengths.
  void LocalPose(int f, int i, Eigen::Matrix3d& rotation, Eigen::Vector3d& translation) const {
    const Eigen::Matrix4d& w = world_[f][i];
    const Eigen::Matrix3d own = RotationPart(w);
    const Eigen::Vector3d position = w.topRightCorner<3, 1>();
    const int parent = nodes_[i].Parent;
    if (parent < 0) {
      rotation = own;
      translation = position;
      return;
    }
    const Eigen::Matrix3d parentRotation = RotationPart(world_[f][parent]);
    rotation = parentRotation.transpose() * own;
    translation =
        parentRotation.transpose() * (position - world_[f][parent].topRightCorner<3, 1>());
  }

  std::string WriteText() {
    const size_t count = nodes_.size();
    // Per node and frame: rotation angles (Z, X, Y) and translation.
    std::vector<std::vector<std::array<double, 3>>> angles(count);
    std::vector<std::vector<Eigen::Vector3d>> translations(count);
    for (size_t i = 0; i < count; ++i) {
      for (int f = 0; f < frameCount_; ++f) {
        Eigen::Matrix3d rotation;
        Eigen::Vector3d translation;
        LocalPose(f, static_cast<int>(i), rotation, translation);
        const std::array<double, 3>* previous = f > 0 ? &angles[i].back() : nullptr;
        angles[i].push_back(EulerAngles(rotation, OrderZXY, previous));
        translations[i].push_back(translation);
      }
    }
    // A joint whose translation moves away from its frame-0 value by more than this share
    // of the skeleton's size gets position channels. Files that store transforms as 32-bit
    // floats (FBX, glTF) carry rounding of a few 1e-7 of the size on bones that do not
    // stretch: that stays an OFFSET.
    double size = 0;
    for (size_t i = 1; i < count; ++i) size = std::max(size, translations[i][0].norm());
    const double moved = 2e-6 * std::max(size, 1e-9);
    positionChannels_.assign(count, false);
    for (size_t i = 1; i < count; ++i) {
      for (int f = 1; f < frameCount_ && !positionChannels_[i]; ++f) {
        positionChannels_[i] = (translations[i][f] - translations[i][0]).norm() > moved;
      }
    }

    std::string text = "HIERARCHY\n";
    WriteNode(text, 0, "", translations);
    text += "MOTION\nFrames: " + std::to_string(frameCount_) +
            "\nFrame Time: " + Number(frameTime_) + "\n";
    for (int f = 0; f < frameCount_; ++f) {
      for (size_t i = 0; i < count; ++i) {
        if (nodes_[i].EndSite) continue;
        if (i == 0 || positionChannels_[i]) {
          for (int k = 0; k < 3; ++k) text += Number(translations[i][f][k]) + " ";
        }
        for (int k = 0; k < 3; ++k) text += Number(angles[i][f][k]) + " ";
      }
      text += "\n";
    }
    return text;
  }

  void WriteNode(std::string& text, int i, const std::string& indent,
                 const std::vector<std::vector<Eigen::Vector3d>>& translations) const {
    const TSkeletonNode& n = nodes_[i];
    const Eigen::Vector3d offset = i == 0 ? Eigen::Vector3d::Zero() : translations[i][0];
    const std::string offsetLine = indent + "  OFFSET " + Number(offset.x()) + " " +
                                   Number(offset.y()) + " " + Number(offset.z()) + "\n";
    if (n.EndSite) {
      text += indent + "End Site\n" + indent + "{\n" + offsetLine + indent + "}\n";
      return;
    }
    text += indent + (i == 0 ? "ROOT " : "JOINT ") + NodeName(i) + "\n" + indent + "{\n";
    text += offsetLine;
    if (i == 0 || positionChannels_[i]) {
      text += indent + "  CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n";
    } else {
      text += indent + "  CHANNELS 3 Zrotation Xrotation Yrotation\n";
    }
    for (const int child : n.Children) WriteNode(text, child, indent + "  ", translations);
    text += indent + "}\n";
  }

  const aiScene& scene_;
  const aiAnimation& animation_;
  std::map<const aiNode*, const aiNodeAnim*> channels_;
  std::set<const aiNode*> bones_;
  std::vector<TSkeletonNode> nodes_;
  std::vector<bool> positionChannels_;
  double start_ = 0, frameTicks_ = 1, frameTime_ = 0;
  int frameCount_ = 0;
  std::vector<std::vector<Eigen::Matrix4d>> world_;
};

}  // namespace

bool IsSceneFileName(const std::string& fileName) {
  const std::string extension = Lowercase(std::filesystem::path(fileName).extension().string());
  if (extension.empty() || extension == ".bvh") return false;
  Assimp::Importer importer;
  return importer.IsExtensionSupported(extension.c_str());
}

std::string ImportSceneFile(const std::string& fileName, const TSceneImportOptions& options,
                            TImportReport* report, TSceneImportReport* sceneReport) {
  Assimp::Importer importer;
  // assimp keeps FBX pivots as extra nodes by default; folded, each joint is one node and
  // its transform the one the file means.
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
  // Only the hierarchy and the animation are read; meshes are dropped at once.
  importer.SetPropertyInteger(AI_CONFIG_PP_RVC_FLAGS, 0);
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(fileName, ignored)) {
    throw TMessageError("Cannot open file \"" + AbsolutePath(fileName) + "\". " +
                        (std::filesystem::exists(fileName, ignored) ? "It is not a regular file"
                                                                    : "No such file or directory"));
  }
  const aiScene* scene = importer.ReadFile(fileName, 0);
  if (scene == nullptr || scene->mRootNode == nullptr) {
    throw TMessageError(std::string("The file cannot be read as a scene: ") +
                        importer.GetErrorString());
  }
  if (scene->mNumAnimations == 0) {
    throw TMessageError("The file holds no animation: a skeleton and its animation are needed");
  }
  TSceneImportReport local;
  TSceneImportReport& scenes = sceneReport ? *sceneReport : local;
  const aiAnimation* animation = nullptr;
  for (unsigned i = 0; i < scene->mNumAnimations; ++i) {
    const std::string name = scene->mAnimations[i]->mName.C_Str();
    scenes.Takes.push_back(name);
    if (animation == nullptr && (options.Take.empty() || options.Take == name)) {
      animation = scene->mAnimations[i];
    }
  }
  if (animation == nullptr) {
    std::string takes;
    for (const std::string& name : scenes.Takes)
      takes += (takes.empty() ? "'" : ", '") + name + "'";
    throw TMessageError("The file holds no animation named '" + options.Take + "'; it holds " +
                        takes);
  }
  scenes.Take = animation->mName.C_Str();
  TSceneReader reader(*scene, *animation);
  return ImportBvhText(reader.BvhText(), options.Import, report);
}

}  // namespace motionblend
