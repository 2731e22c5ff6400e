/*
 * Implements the DOF chain of the coarse search. Each DOF checks its range, overlap and values,
 * turns a value into a linear matrix, and links to the next DOF through next_. vxBriselDOFList
 * holds the chain twice: as a vector of handles and through those next_ pointers. chainAfter_
 * checks each candidate chain before adopt_ takes it and numbers the entries from 1. Archiving
 * writes the range, overlap and next pointer at the base level and runs the same checks on
 * loading. A list copies any part of a loaded chain that is also held elsewhere. vfBriselPose
 * composes the entries' xforms, each later entry on the left.
 */
#include "rdgl/vxbrisel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <typeinfo>

namespace {

using DOFHandle = vxPtrHandle<vqBriselDOF>;

vxMatrix<2> diagonal(double x, double y) { return vxMatrix<2>(x, 0.0, 0.0, y); }

// A factor DOF's value multiplies lengths, so it must stay positive.
bool isFactor(const vqBriselDOF& dof) { return dof.identity() == 1.0; }

// Checks all four matrix elements and both translation components; the start pose setter and its
// archive loading use it to reject a NaN or infinite pose.
bool isFinite(const vxXform<2>& x) {
  const vxMatrix<2>& m = x.matrix();
  return std::isfinite(m.element(0, 0)) && std::isfinite(m.element(0, 1)) &&
         std::isfinite(m.element(1, 0)) && std::isfinite(m.element(1, 1)) &&
         std::isfinite(x.trans().x()) && std::isfinite(x.trans().y());
}

}  // namespace

// Defines what VX_BRISEL_DOF_MEMBERS declares, except the archive level.
#define VX_BRISEL_DEFINE_DOF_COMMON(Class)                                                  \
  const char* Class::name() const { return #Class; }                                        \
  vxPtrHandle<vqBriselDOF> Class::cloneOne_() const { return DOFHandle(new Class(*this)); } \
  vxPersistent* Class::make() { return new Class(); }                                       \
  const vx_Instantiator Class::sExemplar(#Class, typeid(Class), &Class::make)

// The same for a class that adds no fields (its archive level is a version byte), with the
// constructor that starts it at range (identity, identity) and the given overlap.
#define VX_BRISEL_DEFINE_DOF(Class, identity, overlap)               \
  Class::Class(vxPtrHandle<vqBriselDOF> next)                        \
      : vqBriselDOF(identity, identity, overlap, std::move(next)) {} \
  void Class::dispatchSerialize(vxArchive& ar) {                     \
    if (haveVisited(ar, this)) return;                               \
    ar.version(0, #Class, 0);                                        \
    vqBriselDOF::dispatchSerialize(ar);                              \
    setVisited(ar, this);                                            \
  }                                                                  \
  VX_BRISEL_DEFINE_DOF_COMMON(Class)

// ---- vqBriselDOF ----

vqBriselDOF::vqBriselDOF(double low, double high, double overlap, vxPtrHandle<vqBriselDOF> next)
    : range_(low, high), overlap_(static_cast<float>(overlap)), next_(std::move(next)) {}

vqBriselDOF::vqBriselDOF(const vqBriselDOF& o)
    : vxPersistent(o), vxRepBase(o), range_(o.range_), overlap_(o.overlap_) {}

// A DOF that is not searched accepts only (0, 0). Searched ones need finite low <= high, and
// factor DOFs also need low > 0. The negated comparisons also reject NaN. Example: a vxBriselScale
// given (0, 2) yields "a factor's range must be > 0 (low 0, high 2)".
std::string vqBriselDOF::rangeProblem_(double low, double high) const {
  std::ostringstream os;
  if (!searched()) {
    if (low == 0 && high == 0) return {};
    os << "a start pose has the range (0, 0)";
  } else if (!(std::isfinite(low) && std::isfinite(high) && low <= high)) {
    os << "the range must be finite with low <= high";
  } else if (isFactor(*this) && !(low > 0)) {
    os << "a factor's range must be > 0";
  } else {
    return {};
  }
  os << " (low " << low << ", high " << high << ")";
  return os.str();
}

// The check comes before mutating_(), so a rejected range leaves the object as it was.
void vqBriselDOF::range(double low, double high) {
  const std::string problem = rangeProblem_(low, high);
  if (!problem.empty())
    throw vxRdglAlignDefs::BadParams(std::string(name()) + "::range: " + problem);
  mutating_();
  range_ = {low, high};
}

void vqBriselDOF::overlap(double overlap) {
  // The negated test also rejects NaN, and the float-max bound keeps the static_cast below from
  // turning a huge double into infinity.
  if (!(overlap >= 0 && overlap <= std::numeric_limits<float>::max())) {
    std::ostringstream os;
    os << name() << "::overlap: must be >= 0 and finite as a float (" << overlap << ")";
    throw vxRdglAlignDefs::BadParams(os.str());
  }
  mutating_();
  overlap_ = static_cast<float>(overlap);
}

double vqBriselDOF::tolerance() const {
  const double o = overlap_;
  if (!isMultiplicative()) return o;
  return o >= 1.0 ? o - 1.0 : 0.0;
}

vxXform<2> vqBriselDOF::xform(double value) const {
  return vxXform<2>(matrix(value), vxVector<2>());
}

// Any finite value passes for an additive DOF; a factor DOF also needs value > 0, so a scale of 0
// or −1 throws.
void vqBriselDOF::checkValue_(double value) const {
  if (std::isfinite(value) && (!isFactor(*this) || value > 0)) return;
  std::ostringstream os;
  os << name() << "::matrix: invalid value " << value;
  throw vxRdglAlignDefs::BadParams(os.str());
}

// Clones this object alone, then walks the source chain and links each one-object copy after the
// last. The result shares no object with the source, and every copy has value index 0 because the
// copy constructor leaves valueIndex_ at its default.
vxPtrHandle<vqBriselDOF> vqBriselDOF::clone() const {
  DOFHandle head = cloneOne_();
  vqBriselDOF* tail = head.ptr();
  for (const vqBriselDOF* p = next_.ptr(); p; p = p->next_.ptr()) {
    tail->next_ = p->cloneOne_();
    tail = tail->next_.ptr();
  }
  return head;
}

bool vqBriselDOF::sameLevel_(const vqBriselDOF& o) const {
  // typeid is compared first, so sameFields_ may cast `o` to this object's class.
  return typeid(*this) == typeid(o) && range_ == o.range_ && overlap_ == o.overlap_ &&
         sameFields_(o);
}

bool vqBriselDOF::equal(const vqBriselDOF& o) const {
  const vqBriselDOF* a = this;
  const vqBriselDOF* b = &o;
  // Walks both chains in step. When one chain is longer, one pointer is still non-null after the
  // loop and the result is false.
  for (; a && b; a = a->next_.ptr(), b = b->next_.ptr()) {
    if (!a->sameLevel_(*b)) return false;
  }
  return a == nullptr && b == nullptr;
}

void vqBriselDOF::link_(vxPtrHandle<vqBriselDOF> next) {
  mutating_();
  next_ = std::move(next);
}

void vqBriselDOF::number_(int index) {
  mutating_();
  valueIndex_ = index;
}

// Range and overlap go through locals, so on loading the checks run before any field changes; bad
// data throws with the object unchanged.
void vqBriselDOF::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  ar.version(0, "vqBriselDOF", 0);
  double low = range_.first;
  double high = range_.second;
  float overlap = overlap_;
  ar || low || high || overlap;
  if (ar.isLoading()) {
    const std::string problem = rangeProblem_(low, high);
    if (!problem.empty()) throw vxArchive::BadData(std::string(name()) + " in archive: " + problem);
    if (!(std::isfinite(overlap) && overlap >= 0))
      throw vxArchive::BadData(std::string(name()) + " in archive: invalid overlap");
    mutating_();
    range_ = {low, high};
    overlap_ = overlap;
  }
  vxPersistent::serializePointer(ar, next_);
  if (ar.isLoading() && next_) {
    // A reference in the archive can point back to an object still being read, closing a loop
    // through this one; dropping next_ breaks it so that its objects are freed.
    const char* problem = searched() ? nullptr : "a start pose is followed by another DOF";
    // The count includes this object. Example: with kVxBriselMaxChain 64, the 64th object after
    // this one makes length 65 and is rejected. A start pose that has a next sets the problem
    // before the loop, which then does not run.
    int length = 1;
    for (const vqBriselDOF* p = next_.ptr(); p && !problem; p = p->next_.ptr()) {
      if (p == this) {
        problem = "the chain loops back on itself";
      } else if (++length > kVxBriselMaxChain) {
        problem = "the chain is too long";
      }
    }
    if (problem) {
      mutating_();
      next_.reset();
      throw vxArchive::BadData(std::string(name()) + " in archive: " + problem);
    }
  }
  setVisited(ar, this);
}

// ---- searched DOFs ----

vxMatrix<2> vxBriselAngle::matrix(double value) const {
  checkValue_(value);
  const vxRadian r(vxDegree{value});
  return vxMatrix<2>(r, r, 1.0, 1.0);
}

// An angle starts at range (0, 0) with overlap 0: no rotation is searched until a range is set.
VX_BRISEL_DEFINE_DOF(vxBriselAngle, 0.0, 0.0);

vxMatrix<2> vxBriselScale::matrix(double value) const {
  checkValue_(value);
  return diagonal(value, value);
}

// Factor DOFs start at range (1, 1) with overlap 1, which gives tolerance 1 − 1 = 0.
VX_BRISEL_DEFINE_DOF(vxBriselScale, 1.0, 1.0);

vxMatrix<2> vxBriselXScale::matrix(double value) const {
  checkValue_(value);
  return diagonal(value, 1.0);
}

VX_BRISEL_DEFINE_DOF(vxBriselXScale, 1.0, 1.0);

vxMatrix<2> vxBriselYScale::matrix(double value) const {
  checkValue_(value);
  return diagonal(1.0, value);
}

VX_BRISEL_DEFINE_DOF(vxBriselYScale, 1.0, 1.0);

vxMatrix<2> vxBriselSkew::matrix(double value) const {
  checkValue_(value);
  return vxMatrix<2>(vxRadian(0.0), vxRadian(vxDegree{value}), 1.0, 1.0);
}

VX_BRISEL_DEFINE_DOF(vxBriselSkew, 0.0, 0.0);

vxMatrix<2> vxBriselAspectLinear::matrix(double value) const {
  checkValue_(value);
  return vxMatrix<2>(1.0, value, vxRadian(0.0), vxRadian(0.0));
}

// The identity is 1 but the overlap is 0, because this DOF is additive and its tolerance is the
// overlap itself.
VX_BRISEL_DEFINE_DOF(vxBriselAspectLinear, 1.0, 0.0);

vxMatrix<2> vxBriselScaleLinear::matrix(double value) const {
  checkValue_(value);
  return diagonal(value, value);
}

VX_BRISEL_DEFINE_DOF(vxBriselScaleLinear, 1.0, 0.0);

// ---- vxBriselStartPose ----

vxBriselStartPose::vxBriselStartPose(const vxXform<2>& pose)
    : vqBriselDOF(0.0, 0.0, 0.0, DOFHandle()), pose_(pose) {}

// The check comes before mutating_(), and the pose is stored as a vx2XformLinear.
void vxBriselStartPose::pose(const vxXform<2>& pose) {
  if (!isFinite(pose))
    throw vxRdglAlignDefs::BadParams("vxBriselStartPose::pose: pose is not finite");
  mutating_();
  pose_ = vx2XformLinear(pose);
}

// The value is ignored; a start pose always gives its stored pose.
vxMatrix<2> vxBriselStartPose::matrix(double) const { return pose_.matrix(); }

vxXform<2> vxBriselStartPose::xform(double) const { return pose_; }

bool vxBriselStartPose::sameFields_(const vqBriselDOF& o) const {
  // The cast relies on sameLevel_ having matched the dynamic classes first.
  return pose_ == static_cast<const vxBriselStartPose&>(o).pose_;
}

// The pose level is read and checked before the base level, which then reads the range (which must
// be (0, 0)) and the next pointer.
void vxBriselStartPose::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  ar.version(0, "vxBriselStartPose", 0);
  pose_.dispatchSerialize(ar);
  if (ar.isLoading() && !isFinite(pose_))
    throw vxArchive::BadData("vxBriselStartPose in archive: pose is not finite");
  vqBriselDOF::dispatchSerialize(ar);
  setVisited(ar, this);
}

VX_BRISEL_DEFINE_DOF_COMMON(vxBriselStartPose);

// ---- vxBriselDOFList ----

const vx_Instantiator vxBriselDOFList::sExemplar("vxBriselDOFList", typeid(vxBriselDOFList),
                                                 &vxBriselDOFList::make);
vxPersistent* vxBriselDOFList::make() { return new vxBriselDOFList(); }

// Each source entry is cloned alone, and the clones are linked in list order, so the copy's chain
// matches the source's without sharing objects; adopt_ then renumbers them.
vxBriselDOFList::vxBriselDOFList(const vxBriselDOFList& o) : vxPersistent(o) {
  std::vector<DOFHandle> copies;
  copies.reserve(o.entries_.size());
  for (const DOFHandle& e : o.entries_) copies.push_back(e->cloneOne_());
  for (std::size_t k = 1; k < copies.size(); ++k) copies[k - 1]->link_(copies[k]);
  adopt_(std::move(copies));
}

vxBriselDOFList& vxBriselDOFList::operator=(const vxBriselDOFList& o) {
  if (this != &o) {
    // The copy is built completely before adopt_ runs, so a throw while cloning leaves *this
    // unchanged.
    vxBriselDOFList copy(o);
    adopt_(std::move(copy.entries_));
  }
  return *this;
}

// Walks from `first` along next_ and rejects an object already in `before` or earlier in this
// chain, which also catches loops. It also rejects anything placed after a non-searched entry.
// Example: with 63 entries in `before`, one new object is accepted (63 < 64) and a second throws
// (64 >= 64).
std::vector<DOFHandle> vxBriselDOFList::chainAfter_(const std::vector<DOFHandle>& before,
                                                    vxPtrHandle<vqBriselDOF> first) {
  std::vector<DOFHandle> chain;
  for (DOFHandle p = std::move(first); p; p = p->next_) {
    const auto seen = [&p](const std::vector<DOFHandle>& v) {
      return std::find(v.begin(), v.end(), p) != v.end();
    };
    if (seen(before) || seen(chain))
      throw vxRdglAlignDefs::BadParams("vxBriselDOFList: a DOF would appear twice in the chain");
    if (before.size() + chain.size() >= static_cast<std::size_t>(kVxBriselMaxChain))
      throw vxRdglAlignDefs::BadParams("vxBriselDOFList: a chain holds at most " +
                                       std::to_string(kVxBriselMaxChain) + " DOFs");
    if ((!chain.empty() && !chain.back()->searched()) ||
        (chain.empty() && !before.empty() && !before.back()->searched()))
      throw vxRdglAlignDefs::BadParams("vxBriselDOFList: nothing may follow a start pose");
    chain.push_back(p);
  }
  return chain;
}

// Numbers the entries 1..n, because element 0 of the engine's value array is reserved.
void vxBriselDOFList::adopt_(std::vector<vxPtrHandle<vqBriselDOF>> entries) {
  mutating_();
  entries_ = std::move(entries);
  for (std::size_t k = 0; k < entries_.size(); ++k) entries_[k]->number_(static_cast<int>(k) + 1);
}

void vxBriselDOFList::push_back(vxPtrHandle<vqBriselDOF> dof) {
  if (!dof) throw vxRdglAlignDefs::BadParams("vxBriselDOFList::push_back: empty DOF handle");
  // The new chain is checked against a copy of the entries before any link changes. The old last
  // entry is linked to `dof` only after chainAfter_ succeeds, so a throw leaves the list and the
  // objects unchanged.
  std::vector<DOFHandle> all = entries_;
  const std::vector<DOFHandle> added = chainAfter_(entries_, dof);
  all.insert(all.end(), added.begin(), added.end());
  if (!entries_.empty()) entries_.back()->link_(std::move(dof));
  adopt_(std::move(all));
}

void vxBriselDOFList::assign(vxPtrHandle<vqBriselDOF> first) {
  adopt_(chainAfter_({}, std::move(first)));
}

void vxBriselDOFList::clear() { adopt_({}); }

const vxPtrHandle<vqBriselDOF>& vxBriselDOFList::at(std::size_t i) const {
  if (i >= entries_.size())
    throw vxRdglAlignDefs::BadParams("vxBriselDOFList::at: index " + std::to_string(i) +
                                     " of a list of " + std::to_string(entries_.size()));
  return entries_[i];
}

bool vxBriselDOFList::equal(const vxBriselDOFList& o) const {
  // Entries are compared one level at a time, because the vector already holds every object of the
  // chain.
  if (entries_.size() != o.entries_.size()) return false;
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    if (!entries_[k]->sameLevel_(*o.entries_[k])) return false;
  }
  return true;
}

void vxBriselDOFList::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  ar.version(0, "vxBriselDOFList", 0);
  // An empty list writes a null pointer, and loading one yields an empty chain through assign.
  DOFHandle first = entries_.empty() ? DOFHandle() : entries_.front();
  vxPersistent::serializePointer(ar, first);
  if (ar.isLoading()) {
    // A freshly read object is held once, by `first` or its predecessor; one held more often was
    // read earlier by something else, and from there on the chain is copied.
    vqBriselDOF* previous = nullptr;
    for (vqBriselDOF* p = first.ptr(); p; previous = p, p = p->next_.ptr()) {
      if (p->refCount() == 1) continue;
      // The clone replaces the chain from the first shared object on; the freshly read objects
      // before it keep their places.
      DOFHandle copy = p->clone();
      if (previous) {
        previous->link_(std::move(copy));
      } else {
        first = std::move(copy);
      }
      break;
    }
    // assign checks the loaded chain again and numbers its entries.
    assign(std::move(first));
  }
  setVisited(ar, this);
}

vxArchive& operator||(vxArchive& ar, vxBriselDOFList& list) {
  list.dispatchSerialize(ar);
  return ar;
}

// ---- pose and builders ----

namespace {

// A list of default DOFs of the classes, each constructed with the one named before it as its
// next: the class named last is the first entry.
template <class... FromLast>
vxBriselDOFList chainFromLast() {
  // Example: chainFromLast<A, B>() builds A with no next, then B(A), so the list is B -> A with B
  // as entry 0.
  DOFHandle head;
  ((head = DOFHandle(new FromLast(head))), ...);
  vxBriselDOFList list;
  list.assign(head);
  return list;
}

}  // namespace

// Each entry's xform is multiplied on the left, so entry 0 acts on a point first. Example: for the
// list [Scale, Angle] with values {2, 90}, pose = R(90°)·2I: points are doubled, then turned.
vxXform<2> vfBriselPose(const vxBriselDOFList& list, const std::vector<double>& values) {
  if (values.size() != list.size())
    throw vxRdglAlignDefs::BadParams("vfBriselPose: " + std::to_string(values.size()) +
                                     " values for a list of " + std::to_string(list.size()));
  vxXform<2> pose;
  for (std::size_t k = 0; k < list.size(); ++k) pose = list[k]->xform(values[k]) * pose;
  return pose;
}

vxBriselDOFList vfStandardBriselList() {
  return chainFromLast<vxBriselAngle, vxBriselScale, vxBriselXScale, vxBriselYScale>();
}

vxBriselDOFList vfAdvancedBriselList() {
  return chainFromLast<vxBriselAngle, vxBriselScaleLinear, vxBriselSkew, vxBriselAspectLinear>();
}
