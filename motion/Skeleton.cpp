#include "motion/Skeleton.h"

#include "motion/Errors.h"

namespace motionblend {

std::unique_ptr<TJoint> TJoint::CreateRoot(std::string name) {
  auto joint = std::make_unique<TJoint>();
  joint->IsRoot = true;
  joint->Name = std::move(name);
  return joint;
}

std::unique_ptr<TJoint> TJoint::CreateJoint(std::string name, TJoint* parent) {
  auto joint = std::make_unique<TJoint>();
  joint->Name = std::move(name);
  joint->Parent = parent;
  return joint;
}

std::unique_ptr<TJoint> TJoint::CreateEndSite(std::string name, TJoint* parent) {
  auto joint = CreateJoint(std::move(name), parent);
  joint->IsEndSite = true;
  return joint;
}

TJoint* TJoint::AddChild(std::unique_ptr<TJoint> child) {
  Children.push_back(std::move(child));
  return Children.back().get();
}

TFrame TFrame::CreateBlend(const TFrame& a, const TFrame& b, double w) {
  const size_t count = a.Values.size();
  if (b.Values.size() < count) {
    // A caller error; refused rather than reading past the end of b.
    throw TMessageError("Cannot blend a frame of " + std::to_string(count) +
                        " values with a frame of " + std::to_string(b.Values.size()) + " values");
  }
  TFrame blend;
  blend.Values.resize(count);
  const double keep = 1 - w;
  for (size_t i = 0; i < count; ++i) blend.Values[i] = keep * a.Values[i] + w * b.Values[i];
  return blend;
}

}  // namespace motionblend
