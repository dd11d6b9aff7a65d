/*
 * Checks that two motions can be combined value by value, then starts, counts and writes the
 * motion a blend produces. The checks flatten each skeleton into a list of nodes and compare the
 * lists index by index up to the end of the shorter one, so unequal lengths go unnoticed here and
 * CheckSameJointCount has to come first. A result begins in StartResultMotion, receives its frames
 * in its animation, and gets its FrameCount from them only when SaveResultMotion runs. Refusals
 * are thrown as TMessageError.
 */
#include "blending/ResultMotion.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "motion/Errors.h"
#include "motion/OutputFile.h"

namespace motionblend {

TFrame BlendFrames(const TFrame& a, const TFrame& b, double w,
                   const std::vector<uint8_t>& rotationChannels) {
  // The length of a decides: a longer b passes this test.
  if (b.Values.size() < a.Values.size()) throw TMessageError(DifferentJointsMessage);
  return TFrame::CreateBlend(a, b, w, rotationChannels);
}

void FailNoFrames(const std::string& reason) {
  throw TMessageError(std::string(NoFramesMessage) + ": " + reason);
}

void CheckSameJointCount(const TSkeleton& first, const TSkeleton& second) {
  if (first.JointCount != second.JointCount) throw TMessageError(DifferentJointsMessage);
}

namespace {

// The ROOT and JOINT nodes below joint (itself included) in file order.
void CollectNodes(const TJoint& joint, std::vector<const TJoint*>& nodes) {
  // Returning before the push keeps an end site, and anything below it, out of the list.
  if (joint.IsEndSite) return;
  nodes.push_back(&joint);
  for (const auto& child : joint.Children) CollectNodes(*child, nodes);
}

std::vector<const TJoint*> NodesOf(const TSkeleton& motion) {
  std::vector<const TJoint*> nodes;
  // Without a root the list stays empty, so the loops that compare nodes do nothing and refuse
  // nothing.
  if (motion.Root) CollectNodes(*motion.Root, nodes);
  return nodes;
}

}  // namespace

namespace {

// Each node's parent as a place in `nodes`, -1 for the root.
std::vector<int> ParentPlaces(const std::vector<const TJoint*>& nodes) {
  std::vector<int> parents;
  for (const TJoint* node : nodes) {
    // Nodes are matched by address, not by name. For a root with children A and C, where A has
    // child B, the list is root, A, B, C and the places are -1, 0, 1, 0.
    const auto place = std::find(nodes.begin(), nodes.end(), node->Parent);
    parents.push_back(place == nodes.end() ? -1 : static_cast<int>(place - nodes.begin()));
  }
  return parents;
}

}  // namespace

void CheckSameHierarchy(const TSkeleton& first, const TSkeleton& second) {
  const std::vector<const TJoint*> a = NodesOf(first);
  const std::vector<const TJoint*> b = NodesOf(second);
  const std::vector<int> parentsA = ParentPlaces(a);
  const std::vector<int> parentsB = ParentPlaces(b);
  const auto name = [](const std::vector<const TJoint*>& nodes, int place) {
    // The negative case must be caught before the cast, which would turn -1 into a huge index.
    return place < 0 ? std::string("none") : nodes[static_cast<size_t>(place)]->Name;
  };
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (parentsA[i] == parentsB[i]) continue;
    throw TMessageError("Different hierarchies at joint " + a[i]->Name + ": its parent is " +
                        name(a, parentsA[i]) + " in the first motion and " + name(b, parentsB[i]) +
                        " in the second");
  }
}

std::string DifferentNamesWarning(const TSkeleton& first, const TSkeleton& second) {
  const std::vector<const TJoint*> a = NodesOf(first);
  const std::vector<const TJoint*> b = NodesOf(second);
  std::string pairs;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i]->Name == b[i]->Name) continue;
    // The comparison is exact, so names that differ only in case are listed too.
    pairs += (pairs.empty() ? "" : ", ") + a[i]->Name + "/" + b[i]->Name;
  }
  return pairs.empty() ? pairs : "joint names differ (first motion/second motion): " + pairs;
}

void CheckSameChannels(const TSkeleton& first, const TSkeleton& second) {
  const std::vector<const TJoint*> a = NodesOf(first);
  const std::vector<const TJoint*> b = NodesOf(second);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i]->ChannelCount != b[i]->ChannelCount || a[i]->OrderZYX != b[i]->OrderZYX) {
      throw TMessageError("Different channels at joint " + a[i]->Name);
    }
  }
}

void StartResultMotion(std::unique_ptr<TSkeleton>& resultSkeleton, const TResultOutput& output,
                       int slots) {
  // Loaded into a local first: when the reader refuses the template, the previous result
  // stays in place.
  std::unique_ptr<TSkeleton> result =
      TSkeleton::CreateFromFile(output.TemplateFile, output.OnTemplateLoaded);
  // Checked before the handover below, so a cancellation also leaves the previous result in place.
  if (output.Cancel != nullptr) output.Cancel->ThrowIfRequested();
  result->Animation = std::make_unique<TAnimation>("resulting motion");
  // A negative count becomes 0; cast directly, it would ask for an enormous number of frames.
  result->Animation->Frames.resize(static_cast<size_t>(std::max(slots, 0)));
  resultSkeleton = std::move(result);
}

namespace {

// Counts the result's frames into FrameCount, refusing a result of no frames or too many.
void SetResultFrameCount(TSkeleton& resultSkeleton) {
  // A missing animation becomes an empty one, so it ends in the no-frames refusal instead of a
  // null dereference.
  if (!resultSkeleton.Animation) {
    resultSkeleton.Animation = std::make_unique<TAnimation>("resulting motion");
  }
  const size_t frameCount = resultSkeleton.Animation->Frames.size();
  if (frameCount == 0) FailNoFrames("the timewarp path pairs no frames of the two motions");
  // This has to precede the 16-bit cast below, where 65536 frames would wrap to 0.
  if (frameCount > static_cast<size_t>(MaxFrameCount)) {
    throw TMessageError("The result has " + std::to_string(frameCount) +
                        " frames; a motion holds at most " + std::to_string(MaxFrameCount));
  }
  resultSkeleton.FrameCount = static_cast<uint16_t>(frameCount);
}

}  // namespace

void SaveResultMotion(TSkeleton& resultSkeleton, const std::string& fileName) {
  SetResultFrameCount(resultSkeleton);
  resultSkeleton.SaveToFile(fileName);
}

void SaveResultMotion(TSkeleton& resultSkeleton, const TResultOutput& output) {
  SetResultFrameCount(resultSkeleton);
  // The text is made first, so the request is checked right before the file is written.
  const std::string text = resultSkeleton.SaveToText();
  // The callback runs ahead of the cancellation check, so its effects remain even when the write
  // is then cancelled.
  if (output.BeforeWrite) output.BeforeWrite();
  if (output.Cancel != nullptr) output.Cancel->ThrowIfRequested();
  SaveFileAtomically(output.ResultFile, text);
}

}  // namespace motionblend
