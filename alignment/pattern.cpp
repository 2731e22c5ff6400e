#include <limits>

#include "vxpliaalignpattern.h"

vxPliaAlignPattern::vxPliaAlignPattern() : arrangement_(std::vector<vxPliaSubModel>()) {}
vxPliaAlignPattern::vxPliaAlignPattern(const vxPliaAlignPattern& o) = default;
vxPliaAlignPattern::~vxPliaAlignPattern() = default;

vxPliaAlignPattern& vxPliaAlignPattern::operator=(const vxPliaAlignPattern& o) {
  if (this != &o) {
    vxPliaAlignPattern copy(o);
    trainParams_ = std::move(copy.trainParams_);
    arrangement_ = std::move(copy.arrangement_);
    tools_ = std::move(copy.tools_);
    instanceTools_ = std::move(copy.instanceTools_);
    maxRecursionDepth_ = copy.maxRecursionDepth_;
    trained_ = copy.trained_;
  }
  return *this;
}

bool vxPliaAlignPattern::operator==(const vxPliaAlignPattern& o) const {
  return maxRecursionDepth_ == o.maxRecursionDepth_ && trained_ == o.trained_ &&
         trainParams_ == o.trainParams_ && arrangement_ == o.arrangement_ &&
         instanceTools_ == o.instanceTools_ && tools_ == o.tools_;
}

void vxPliaAlignPatternHelper::maxRecursionDepth(vxPliaAlignPattern& p, long depth) {
  if (depth < 0 || depth > std::numeric_limits<int>::max())
    throw vxPliaAlignDefs::BadParams("Recursion depth must be >= 0");
  p.maxRecursionDepth_ = static_cast<int>(depth);
}
