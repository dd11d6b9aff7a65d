#include "motion/BodyRoot.h"

namespace motionblend {

namespace {

// Whether frame value `index` is the same in every frame of the motion.
bool ValueIsConstant(const TSkeleton& motion, size_t index) {
  if (!motion.Animation || motion.Animation->Frames.empty()) return true;
  const std::vector<TFrame>& frames = motion.Animation->Frames;
  const std::vector<double>& first = frames.front().Values;
  if (index >= first.size()) return true;
  for (const TFrame& frame : frames) {
    if (index >= frame.Values.size() || frame.Values[index] != first[index]) return false;
  }
  return true;
}

bool ValuesAreConstant(const TSkeleton& first, const TSkeleton* second, size_t from, size_t count) {
  for (size_t index = from; index < from + count; ++index) {
    if (!ValueIsConstant(first, index)) return false;
    if (second && !ValueIsConstant(*second, index)) return false;
  }
  return true;
}

// A node of the walk: where its values start and how many it has.
struct TNodeValues {
  const TJoint* Joint = nullptr;
  size_t First = 0;
  size_t Count = 0;
};

void CollectNodes(const TJoint& joint, size_t& cursor, std::vector<TNodeValues>& nodes) {
  if (joint.IsEndSite) return;
  nodes.push_back({&joint, cursor, joint.ChannelCount});
  cursor += joint.ChannelCount;
  for (const auto& child : joint.Children) CollectNodes(*child, cursor, nodes);
}

// Searches the subtree of nodes[index] for the top-most moving node with position channels;
// `ancestors` holds the values of the nodes above it, all constant.
bool FindMoving(const std::vector<TNodeValues>& nodes, size_t index, const TSkeleton& first,
                const TSkeleton* second, std::vector<size_t>& ancestors, TBodyRoot& found) {
  const TNodeValues& node = nodes[index];
  const bool hasPositions = node.Count == 6 || (node.Joint->IsRoot && first.RootPositionCount() == 3);
  const bool constant = ValuesAreConstant(first, second, node.First, node.Count);
  if (hasPositions && !constant) {
    found.Joint = node.Joint;
    found.PositionValue = static_cast<long long>(node.First);
    found.AncestorValues = ancestors;
    return true;
  }
  // Below a node that moves without position channels nothing is fixed in the world.
  if (!constant) return false;
  for (size_t v = node.First; v < node.First + node.Count; ++v) ancestors.push_back(v);
  for (size_t child = index + 1; child < nodes.size(); ++child) {
    if (nodes[child].Joint->Parent != node.Joint) continue;
    if (FindMoving(nodes, child, first, second, ancestors, found)) return true;
  }
  ancestors.resize(ancestors.size() - node.Count);
  return false;
}

}  // namespace

TBodyRoot BodyRootOf(const TSkeleton& first, const TSkeleton* second) {
  TBodyRoot body;
  if (!first.Root) return body;
  std::vector<TNodeValues> nodes;
  size_t cursor = 0;
  CollectNodes(*first.Root, cursor, nodes);
  std::vector<size_t> ancestors;
  if (nodes.empty() || !FindMoving(nodes, 0, first, second, ancestors, body)) {
    body = TBodyRoot{};
    body.Joint = first.Root.get();
    if (first.RootPositionCount() == 3) body.PositionValue = 0;
  }
  for (const TRotationSlot& slot : RotationSlots(first)) {
    if (slot.Joint == body.Joint) body.Rotation = slot;
  }
  return body;
}

}  // namespace motionblend
