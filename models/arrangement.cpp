/*
 * Keeps an arrangement as a list of sub-models, plus one sub-model index and one cloned position
 * transform per instance, and a linear origin. The index and position lists always have the same
 * length, and every index lies inside the sub-model list. Modifiers validate and clone before
 * changing any member, so a throw leaves the object as it was. Removing an instance keeps its
 * sub-model until purgeSubModels drops unused ones and renumbers. Reading an archive fills a
 * temporary, rechecks these invariants and only then replaces the object.
 */
#include <string>
#include <utility>
#include <vector>

#include "modelxform.h"
#include "vxpliaarrangement.h"

namespace {

using XformHandle = vxPliaArrangement::XformHandle;

// Every archive failure is vxArchive::BadData with this prefix, e.g. "vxPliaArrangement archive:
// null origin".
[[noreturn]] void badData(const std::string& what) {
  throw vxArchive::BadData("vxPliaArrangement archive: " + what);
}

}  // namespace

// ---- construction and modifiers ----

vxPliaArrangement::vxPliaArrangement(const std::vector<vxPliaSubModel>& subModels)
    : subModels_(subModels), origin_(vf_IdentityXform()) {
  for (std::size_t i = 0; i < subModels.size(); ++i) {
    subModelIndices_.push_back(static_cast<long>(i));
    positions_.push_back(vf_IdentityXform());
  }
}

vxPliaArrangement::vxPliaArrangement(const std::vector<vxPliaSubModel>& subModels,
                                     const std::vector<XformHandle>& positions)
    : origin_(vf_IdentityXform()) {
  // The count check comes first, then clonePositions_ checks every transform before any member is
  // assigned.
  if (subModels.size() != positions.size())
    throw vxPliaModelDefs::BadParams("Number of sub-models must match the number of positions");
  positions_ = clonePositions_(positions);
  subModels_ = subModels;
  for (std::size_t i = 0; i < subModels.size(); ++i)
    subModelIndices_.push_back(static_cast<long>(i));
}

vxPliaArrangement::vxPliaArrangement(const std::vector<vxPliaSubModel>& subModels,
                                     const std::vector<long>& subModelIndices,
                                     const std::vector<XformHandle>& positions)
    : origin_(vf_IdentityXform()) {
  if (subModelIndices.size() != positions.size())
    throw vxPliaModelDefs::BadParams(
        "Number of sub-model indices must match the number of positions");
  // Each index is checked against the given sub-models before cloning; a sub-model may be used by
  // several instances or by none.
  for (long k : subModelIndices) checkIndex_(k, subModels.size());
  positions_ = clonePositions_(positions);
  subModels_ = subModels;
  subModelIndices_ = subModelIndices;
}

// The positions are cloned and checked before s is appended, so a bad transform throws with
// nothing added. An empty list is accepted and adds a sub-model with no instance. Every new
// instance uses the new sub-model's index: with 2 sub-models and 3 positions, three indices 2 are
// appended.
void vxPliaArrangement::addSubModel(const vxPliaSubModel& s,
                                    const std::vector<XformHandle>& positions) {
  std::vector<XformHandle> clones = clonePositions_(positions);
  const long k = static_cast<long>(subModels_.size());
  subModels_.push_back(s);
  subModelIndices_.insert(subModelIndices_.end(), clones.size(), k);
  positions_.insert(positions_.end(), clones.begin(), clones.end());
}

void vxPliaArrangement::addSubModel(long k, const std::vector<XformHandle>& positions) {
  // Unlike the other overload, an empty list is refused, and k must name an existing sub-model.
  if (positions.empty()) throw vxPliaModelDefs::BadParams("No positions specified");
  checkIndex_(k, subModels_.size());
  std::vector<XformHandle> clones = clonePositions_(positions);
  subModelIndices_.insert(subModelIndices_.end(), clones.size(), k);
  positions_.insert(positions_.end(), clones.begin(), clones.end());
}

void vxPliaArrangement::removeSubModel(long i) {
  // Only instance i goes; its sub-model stays even when no instance uses it any more.
  checkIndex_(i, positions_.size());
  subModelIndices_.erase(subModelIndices_.begin() + i);
  positions_.erase(positions_.begin() + i);
}

// Drops unused sub-models, keeping the survivors' order, and renumbers the indices. For sub-models
// A, B, C with indices {2, 0, 2}, renumbered is {0, -1, 1}, so the sub-models become A, C and the
// indices {1, 0, 1}. A -1 is never written back, because only used sub-models are looked up.
void vxPliaArrangement::purgeSubModels() {
  std::vector<bool> used(subModels_.size(), false);
  for (long k : subModelIndices_) used[static_cast<std::size_t>(k)] = true;
  std::vector<long> renumbered(subModels_.size(), -1);
  std::vector<vxPliaSubModel> kept;
  for (std::size_t k = 0; k < subModels_.size(); ++k) {
    if (!used[k]) continue;
    renumbered[k] = static_cast<long>(kept.size());
    kept.push_back(std::move(subModels_[k]));
  }
  subModels_.swap(kept);
  for (long& k : subModelIndices_) k = renumbered[static_cast<std::size_t>(k)];
}

// The origin must be linear, finite and invertible at (0, 0). It is replaced by a clone only after
// all three tests pass.
void vxPliaArrangement::origin(const vx2XformBase& x) {
  if (!x.isLinear()) throw vxPliaModelDefs::NotImplemented();
  vf_RequireFiniteXform(x, "origin: the transform is not finite");
  // Instance distances and the centre map through the origin's inverse.
  if (!vf_FiniteInvertibleAt(x, vxVector<2>()))
    throw vxPliaModelDefs::BadParams("origin: the transform is singular");
  origin_ = x.clone();
}

void vxPliaArrangement::checkIndex_(long i, std::size_t n) {
  // Accepts 0 <= i <= n - 1. n is cast before subtracting, so n = 0 gives the bound -1 instead of
  // wrapping, and every index then throws BadIndex.
  if (i > static_cast<long>(n) - 1 || i < 0) throw vxPliaModelDefs::BadIndex();
}

std::vector<XformHandle> vxPliaArrangement::clonePositions_(
    const std::vector<XformHandle>& positions) {
  std::vector<XformHandle> clones;
  clones.reserve(positions.size());
  for (const XformHandle& p : positions) {
    const vx2XformBase& x = vf_DerefXform(p, "position");
    vf_RequireFiniteXform(x, "positions: a transform is not finite");
    // A position that collapses its sub-model places no instance that a run could find.
    if (!vf_FiniteInvertibleAt(x, vxVector<2>()))
      throw vxPliaModelDefs::BadParams("positions: a transform is singular");
    clones.emplace_back(x.clone());
  }
  return clones;
}

// ---- measures ----

vxRect vxPliaArrangement::encloseRect() const {
  // For each instance, the sub-model rectangle is mapped by the linear form at (0, 0) of position
  // ∘ origin inverse. Its bounding rectangle is enclosed, so a rotated instance widens the box.
  vxRect result;
  for (std::size_t k = 0; k < positions_.size(); ++k) {
    const vxPliaSubModel& s = subModels_.at(static_cast<std::size_t>(subModelIndices_[k]));
    const vxPtrHandle<vx2XformBase> placed =
        vf_DerefXform(positions_[k], "position")
            .composeBase(vf_DerefXform(s.originInverse(), "origin inverse"));
    // An empty sub-model rectangle maps to the point placed(0, 0), as the linear part maps
    // (0, 0) where the transform does.
    result = result.enclose(s.encloseRect().map(placed->linearXform(vxVector<2>())).encloseRect());
  }
  return result;
}

// Positions and origin compare by their linear forms at (0, 0), so transforms of different kinds
// that agree there are equal. The position counts are compared before the loop indexes both lists.
bool vxPliaArrangement::operator==(const vxPliaArrangement& o) const {
  if (subModels_ != o.subModels_) return false;
  if (subModelIndices_ != o.subModelIndices_) return false;
  if (positions_.size() != o.positions_.size()) return false;
  const vxVector<2> zero;
  for (std::size_t k = 0; k < positions_.size(); ++k) {
    if (vf_DerefXform(positions_[k], "position").linearXform(zero) !=
        vf_DerefXform(o.positions_[k], "position").linearXform(zero))
      return false;
  }
  return vf_DerefXform(origin_, "origin").linearXform(zero) ==
         vf_DerefXform(o.origin_, "origin").linearXform(zero);
}

// ---- helper ----

namespace {

// The centre of instance i's sub-model placed by its position, in arrangement client
// coordinates.
vxVector<2> placedCentre(const vxPliaArrangement& a, long i) {
  const auto k = static_cast<std::size_t>(i);
  const vxPliaSubModel& s = a.subModels().at(static_cast<std::size_t>(a.subModelIndices()[k]));
  return vf_DerefXform(a.positions()[k], "position").mapPoint(vxPliaSubModelHelper::centerPt(s));
}

}  // namespace

vxVector<2> vxPliaArrangementHelper::centerPt(const vxPliaArrangement& a) {
  const vxRect r = a.encloseRect();
  // The rectangle's middle, e.g. (5, 10) for ul (0, 0) and lr (10, 20), is mapped by the origin's
  // inverse.
  return vf_DerefXform(a.origin_, "origin").inverseBase()->mapPoint((r.ul() + r.lr()) * 0.5);
}

double vxPliaArrangementHelper::distance(const vxPliaArrangement& a, long i, long j,
                                         const vx2XformBase& x) {
  vxPliaArrangement::checkIndex_(i, a.positions_.size());
  vxPliaArrangement::checkIndex_(j, a.positions_.size());
  const vxPtrHandle<vx2XformBase> originInverse = vf_DerefXform(a.origin_, "origin").inverseBase();
  // Both centres go through the origin's inverse and then x before the Euclidean distance is
  // taken.
  const vxVector<2> ri = x.mapPoint(originInverse->mapPoint(placedCentre(a, i)));
  const vxVector<2> rj = x.mapPoint(originInverse->mapPoint(placedCentre(a, j)));
  return ri.distance(rj);
}

double vxPliaArrangementHelper::distance(const vxPliaArrangement& a, long i, vxVector<2> p,
                                         const vx2XformBase& x) {
  vxPliaArrangement::checkIndex_(i, a.positions_.size());
  // Unlike the two-instance form, neither the centre nor p goes through the origin's inverse; both
  // are mapped by x alone.
  return x.mapPoint(placedCentre(a, i)).distance(x.mapPoint(p));
}

const vxPliaSubModel& vxPliaArrangementHelper::instanceSubModel(const vxPliaArrangement& a,
                                                                long i) {
  vxPliaArrangement::checkIndex_(i, a.subModelIndices_.size());
  return a.subModels_.at(static_cast<std::size_t>(a.subModelIndices_[static_cast<std::size_t>(i)]));
}

// Gives instance i's share of the feature areas summed over instances, so a sub-model counts once
// per use. For example, areas 30, 10 and 10 give 0.6 for instance 0. When all areas are 0, each
// instance gets 1/n. The index check ensures n >= 1.
double vxPliaArrangementHelper::subModelFraction(const vxPliaArrangement& a, long i) {
  vxPliaArrangement::checkIndex_(i, a.positions_.size());
  auto area = [&a](std::size_t k) {
    return vxPliaSubModelHelper::featureArea(
        a.subModels_.at(static_cast<std::size_t>(a.subModelIndices_[k])));
  };
  double total = 0.0;
  for (std::size_t k = 0; k < a.subModelIndices_.size(); ++k) total += area(k);
  if (total == 0.0) return 1.0 / static_cast<double>(a.subModelIndices_.size());
  return area(static_cast<std::size_t>(i)) / total;
}

// ---- archives ----

void vxPliaArrangement::validateRead_() const {
  // An archive can hold any values, so every invariant the constructors and modifiers keep is
  // checked again here.
  if (subModelIndices_.size() != positions_.size())
    badData(std::to_string(subModelIndices_.size()) + " sub-model indices for " +
            std::to_string(positions_.size()) + " positions");
  for (long k : subModelIndices_) {
    if (k < 0 || k >= static_cast<long>(subModels_.size()))
      badData("sub-model index " + std::to_string(k) + " outside the " +
              std::to_string(subModels_.size()) + " sub-models");
  }
  for (const XformHandle& p : positions_) {
    if (!p) badData("null position");
    if (!vf_FiniteInvertibleAt(*p, vxVector<2>()))
      badData("a position that is not finite and invertible");
  }
  if (!origin_) badData("null origin");
  if (!origin_->isLinear()) badData("the origin is not linear");
  if (!vf_FiniteInvertibleAt(*origin_, vxVector<2>()))
    badData("an origin that is not finite and invertible");
}

vxArchive& operator||(vxArchive& ar, vxPliaArrangement& a) {
  auto fields = [&ar](vxPliaArrangement& m) {
    ar.version(0, "arrangement", __LINE__);
    // A sub-model record holds at least its version, type, two image headers, symmetry,
    // centre, two vector headers, name length, three pointer tags and the feature area.
    vfSerializeVector(
        ar, m.subModels_, 51, "arrangement", __LINE__,
        [](vxArchive& r, vxPliaSubModel& s) { r || s; }, vxPliaSubModel(std::string()));
    vfSerializeVector(ar, m.subModelIndices_, 4, "arrangement", __LINE__,
                      [](vxArchive& r, long& k) { r || k; });
    vfSerializeVector(ar, m.positions_, 1, "arrangement", __LINE__,
                      [](vxArchive& r, XformHandle& p) { vxPersistent::serializePointer(r, p); });
    vxPersistent::serializePointer(ar, m.origin_);
  };
  if (ar.isStoring()) {
    fields(a);
    return ar;
  }
  // A failure while reading or validating leaves a unchanged, because only a validated temporary
  // is moved into it.
  vxPliaArrangement read{std::vector<vxPliaSubModel>()};
  fields(read);
  read.validateRead_();
  a = std::move(read);
  return ar;
}
