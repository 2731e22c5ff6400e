// Degrees of freedom (DOFs) of the geometric engine's coarse search: which pose parameters it
// searches and over which ranges.
//
// DOF objects form a singly linked chain through next(). A model point passes through the chain
// from the FIRST object to the last, so the standard chain YScale -> XScale -> Scale -> Angle ->
// StartPose gives
//   pose = StartPose ∘ R(angle) ∘ s·I ∘ diag(sx, 1) ∘ diag(1, sy)
// and the advanced chain AspectLinear -> Skew -> ScaleLinear -> Angle gives
//   pose = R(angle) ∘ s·I ∘ Skew(shear) ∘ diag(1/sqrt(a), sqrt(a))
//        = vxMatrix<2>(s, a, shear, angle)
// (the vxMatrix<2> decomposition convention of foundation/vxxform.h). A vxBriselStartPose, when
// present, is the last object of a chain; a missing one means the identity.
//
// Errors: an illegal value or argument throws vxRdglAlignDefs::BadParams and changes nothing;
// reading an archive that holds an illegal DOF or chain throws vxArchive::BadData.
//
// Threading: const members of a DOF or a list may be called from several threads at once;
// changing an object while another thread reads it is the caller's race.
#ifndef PLIA_RDGL_VXBRISEL_H
#define PLIA_RDGL_VXBRISEL_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "foundation/vxexport.h"
#include "foundation/vxhandle.h"
#include "foundation/vxpersist.h"
#include "foundation/vxxform.h"
#include "rdgl/vxrdgldefs.h"

class vxBriselDOFList;

// Longest chain a list holds or an archive may contain.
constexpr int kVxBriselMaxChain = 64;

// The members every concrete DOF class declares: its debug name (also its registered archive
// name), its archive level, its one-object copy and its registration. Defined in vxbrisel.cpp.
#define VX_BRISEL_DOF_MEMBERS(Class)                   \
 public:                                               \
  const char* name() const override;                   \
  void dispatchSerialize(vxArchive& ar) override;      \
                                                       \
 private:                                              \
  vxPtrHandle<vqBriselDOF> cloneOne_() const override; \
  static vxPersistent* make();                         \
  static const vx_Instantiator sExemplar

// One degree of freedom: a kind of pose parameter, its search range and the overlap the coarse
// search keeps between neighbouring steps. Held by handles and archived as a shared object; the
// next() pointer carries the rest of the chain.
class PLIA_EXPORT vqBriselDOF : public vxPersistent, public vxRepBase {
 public:
  ~vqBriselDOF() override = default;

  // Search range in value units (see each class), low <= high.
  std::pair<double, double> range() const { return range_; }
  // Throws vxRdglAlignDefs::BadParams unless low <= high, both finite, and for factor DOFs
  // (identity() == 1) low > 0. A DOF that is not searched (a start pose) only takes (0, 0).
  void range(double low, double high);

  // Overlap between neighbouring search steps, stored as float; see tolerance() for its unit.
  double overlap() const { return overlap_; }
  // Throws vxRdglAlignDefs::BadParams unless `overlap` is finite as a float and >= 0.
  void overlap(double overlap);

  // The next DOF of the chain; empty at its end.
  vxPtrHandle<vqBriselDOF> next() const { return next_; }
  // Position of this DOF's value in an engine result's DOF value array: k + 1 for entry k of the
  // list that holds it (element 0 of that array is reserved), 0 while in no list.
  int valueIndex() const { return valueIndex_; }

  // Period of the value: 360 for a rotation angle, 0 for a DOF that does not wrap around.
  virtual double circular() const { return 0.0; }
  // The overlap as a distance in value units. Additive DOFs: the overlap itself. Multiplicative
  // ones: the overlap is a factor, the tolerance overlap − 1 (0 for an overlap below 1).
  virtual double tolerance() const;
  // The linear map this DOF applies for `value`. Throws vxRdglAlignDefs::BadParams for a non-finite
  // value, or one <= 0 for a factor DOF.
  virtual vxMatrix<2> matrix(double value) const = 0;
  // The affine map this DOF applies for `value`: matrix(value) with no translation, except for a
  // start pose.
  virtual vxXform<2> xform(double value) const;
  // The value for which matrix() is the identity: 0 for angles, 1 for factors.
  virtual double identity() const = 0;
  // True when the search steps by factors (overlap and steps are ratios), false when it steps by
  // differences.
  virtual bool isMultiplicative() const = 0;
  // False for a chain entry that carries no searched value (the start pose).
  virtual bool searched() const { return true; }
  // The class's name, for debug text.
  virtual const char* name() const = 0;

  // A new, unshared copy of this DOF and of every DOF after it; the copies are in no list.
  vxPtrHandle<vqBriselDOF> clone() const;
  // True when this and `o`, and every pair after them along the chains, have the same dynamic
  // class, range, overlap and class fields, and both chains have the same length. Value indices
  // do not count.
  bool equal(const vqBriselDOF& o) const;

  // Base level: a version byte, the range (two doubles), the overlap (float) and the next DOF (a
  // shared pointer). On loading, a bad range or overlap, a chain that loops back or grows longer
  // than kVxBriselMaxChain, or a start pose that is followed by anything throws
  // vxArchive::BadData.
  void dispatchSerialize(vxArchive& ar) override;

 protected:
  vqBriselDOF(double low, double high, double overlap, vxPtrHandle<vqBriselDOF> next);
  // Copies the range and overlap; the copy has no next DOF and is in no list.
  vqBriselDOF(const vqBriselDOF& o);
  vqBriselDOF& operator=(const vqBriselDOF&) = delete;

  // Throws vxRdglAlignDefs::BadParams unless `value` is a valid value of this DOF (see matrix()).
  void checkValue_(double value) const;
  // A copy of this object alone: no next DOF, in no list.
  virtual vxPtrHandle<vqBriselDOF> cloneOne_() const = 0;
  // Compares the fields a subclass adds; `o` has the same dynamic class as this.
  virtual bool sameFields_(const vqBriselDOF&) const { return true; }

 private:
  friend class vxBriselDOFList;

  // Why (low, high) is not a valid range for this DOF, or an empty string.
  std::string rangeProblem_(double low, double high) const;
  // Same class, range, overlap and fields as `o`, ignoring the chain.
  bool sameLevel_(const vqBriselDOF& o) const;
  void link_(vxPtrHandle<vqBriselDOF> next);
  void number_(int index);

  std::pair<double, double> range_;
  float overlap_;
  vxPtrHandle<vqBriselDOF> next_;
  int valueIndex_ = 0;
};

// Rotation in degrees, additive, circular with period 360; matrix: rotation by value degrees.
// Tolerance: the overlap, in degrees. Default range (0, 0), overlap 0.
class PLIA_EXPORT vxBriselAngle : public vqBriselDOF {
 public:
  explicit vxBriselAngle(vxPtrHandle<vqBriselDOF> next = {});
  double circular() const override { return 360.0; }
  vxMatrix<2> matrix(double value) const override;
  double identity() const override { return 0.0; }
  bool isMultiplicative() const override { return false; }
  VX_BRISEL_DOF_MEMBERS(vxBriselAngle);
};

// Uniform scale factor, multiplicative; matrix value·I. Tolerance: overlap − 1 (overlap is a
// factor). Default range (1, 1), overlap 1.
class PLIA_EXPORT vxBriselScale : public vqBriselDOF {
 public:
  explicit vxBriselScale(vxPtrHandle<vqBriselDOF> next = {});
  vxMatrix<2> matrix(double value) const override;
  double identity() const override { return 1.0; }
  bool isMultiplicative() const override { return true; }
  VX_BRISEL_DOF_MEMBERS(vxBriselScale);
};

// Scale factor along x, multiplicative; matrix diag(value, 1). Tolerance: overlap − 1. Default
// range (1, 1), overlap 1.
class PLIA_EXPORT vxBriselXScale : public vqBriselDOF {
 public:
  explicit vxBriselXScale(vxPtrHandle<vqBriselDOF> next = {});
  vxMatrix<2> matrix(double value) const override;
  double identity() const override { return 1.0; }
  bool isMultiplicative() const override { return true; }
  VX_BRISEL_DOF_MEMBERS(vxBriselXScale);
};

// Scale factor along y, multiplicative; matrix diag(1, value). Tolerance: overlap − 1. Default
// range (1, 1), overlap 1.
class PLIA_EXPORT vxBriselYScale : public vqBriselDOF {
 public:
  explicit vxBriselYScale(vxPtrHandle<vqBriselDOF> next = {});
  vxMatrix<2> matrix(double value) const override;
  double identity() const override { return 1.0; }
  bool isMultiplicative() const override { return true; }
  VX_BRISEL_DOF_MEMBERS(vxBriselYScale);
};

// Shear in degrees, additive; matrix columns (1, 0) and (−sin sh, cos sh), i.e. the y axis turned
// by sh relative to the x axis. Not circular: a shear near ±90 degrees is singular. Tolerance: the
// overlap, in degrees. Default range (0, 0), overlap 0.
class PLIA_EXPORT vxBriselSkew : public vqBriselDOF {
 public:
  explicit vxBriselSkew(vxPtrHandle<vqBriselDOF> next = {});
  vxMatrix<2> matrix(double value) const override;
  double identity() const override { return 0.0; }
  bool isMultiplicative() const override { return false; }
  VX_BRISEL_DOF_MEMBERS(vxBriselSkew);
};

// Aspect a = yScale / xScale at constant area; matrix diag(1/sqrt(a), sqrt(a)). The value is the
// aspect factor (identity 1), but the search steps it by equal differences, so it is additive:
// range, overlap and tolerance are in aspect units. Default range (1, 1), overlap 0.
class PLIA_EXPORT vxBriselAspectLinear : public vqBriselDOF {
 public:
  explicit vxBriselAspectLinear(vxPtrHandle<vqBriselDOF> next = {});
  vxMatrix<2> matrix(double value) const override;
  double identity() const override { return 1.0; }
  bool isMultiplicative() const override { return false; }
  VX_BRISEL_DOF_MEMBERS(vxBriselAspectLinear);
};

// Uniform scale factor stepped by equal differences; matrix value·I, identity 1, additive:
// range, overlap and tolerance are in scale units. Default range (1, 1), overlap 0.
class PLIA_EXPORT vxBriselScaleLinear : public vqBriselDOF {
 public:
  explicit vxBriselScaleLinear(vxPtrHandle<vqBriselDOF> next = {});
  vxMatrix<2> matrix(double value) const override;
  double identity() const override { return 1.0; }
  bool isMultiplicative() const override { return false; }
  VX_BRISEL_DOF_MEMBERS(vxBriselScaleLinear);
};

// The pose the searched DOFs are applied in; not searched. It ends a chain (it has no next DOF),
// its range is (0, 0), its tolerance 0, and matrix() / xform() return the pose's matrix / the
// pose whatever the value.
class PLIA_EXPORT vxBriselStartPose : public vqBriselDOF {
 public:
  explicit vxBriselStartPose(const vxXform<2>& pose = vxXform<2>());

  const vxXform<2>& pose() const { return pose_; }
  void pose(const vxXform<2>& pose);

  double tolerance() const override { return 0.0; }
  vxMatrix<2> matrix(double value) const override;
  vxXform<2> xform(double value) const override;
  double identity() const override { return 0.0; }
  bool isMultiplicative() const override { return false; }
  bool searched() const override { return false; }
  VX_BRISEL_DOF_MEMBERS(vxBriselStartPose);

 protected:
  bool sameFields_(const vqBriselDOF& o) const override;

 private:
  vx2XformLinear pose_;  // archived by its own level
};

// The DOF chain of a search, as a value: copies are deep (a copy never shares DOF objects with
// its source). Entry k is the k-th object of the chain and gets value index k + 1 (element 0 of
// an engine result's DOF value array is reserved and not read).
//
// The list shares the DOF objects it is given and re-links their next pointers: an object
// belongs to one list at a time (give another list a clone()). Operations that would make the
// chain loop, grow longer than kVxBriselMaxChain, or put anything after a start pose throw
// vxRdglAlignDefs::BadParams and leave the list unchanged.
class PLIA_EXPORT vxBriselDOFList : public vxPersistent {
 public:
  vxBriselDOFList() = default;
  vxBriselDOFList(const vxBriselDOFList& o);
  vxBriselDOFList& operator=(const vxBriselDOFList& o);
  vxBriselDOFList(vxBriselDOFList&& o) noexcept = default;
  vxBriselDOFList& operator=(vxBriselDOFList&& o) noexcept = default;
  ~vxBriselDOFList() override = default;

  // Appends `dof` and the DOFs that follow it along its chain; the previous last entry's next
  // becomes `dof`. Throws vxRdglAlignDefs::BadParams for an empty handle.
  void push_back(vxPtrHandle<vqBriselDOF> dof);
  // Replaces the entries with the chain that starts at `first` (none for an empty handle).
  void assign(vxPtrHandle<vqBriselDOF> first);
  // Removes every entry; the DOF objects themselves are not changed.
  void clear();

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Entry i; i < size() is the caller's precondition.
  const vxPtrHandle<vqBriselDOF>& operator[](std::size_t i) const { return entries_[i]; }
  // Entry i; throws vxRdglAlignDefs::BadParams when i >= size().
  const vxPtrHandle<vqBriselDOF>& at(std::size_t i) const;

  // Same length and entries equal pairwise by class, range, overlap and class fields.
  bool equal(const vxBriselDOFList& o) const;

  // A version byte and the first entry as a shared pointer (the chain follows through next).
  // A loaded chain that shares objects with anything read earlier is copied, so the list never
  // shares DOF objects with another.
  void dispatchSerialize(vxArchive& ar) override;

 private:
  // The entries of the chain starting at `first` (none when empty), checked for use as the
  // entries that follow `before`.
  static std::vector<vxPtrHandle<vqBriselDOF>> chainAfter_(
      const std::vector<vxPtrHandle<vqBriselDOF>>& before, vxPtrHandle<vqBriselDOF> first);
  // Takes `entries` (a checked chain) as the list's and numbers them.
  void adopt_(std::vector<vxPtrHandle<vqBriselDOF>> entries);

  static vxPersistent* make();
  static const vx_Instantiator sExemplar;

  std::vector<vxPtrHandle<vqBriselDOF>> entries_;
};

PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxBriselDOFList& list);

// The pose a chain gives for one value per entry: values[k] is entry k's value (a start pose's
// entry is not read), composed from the first entry to the last as described at the top of this
// file; the identity for an empty list. Throws vxRdglAlignDefs::BadParams when values.size() !=
// list.size(), and as each DOF's matrix() does for an invalid value.
PLIA_EXPORT vxXform<2> vfBriselPose(const vxBriselDOFList& list, const std::vector<double>& values);

// YScale -> XScale -> Scale -> Angle, each at its default range and overlap.
PLIA_EXPORT vxBriselDOFList vfStandardBriselList();
// AspectLinear -> Skew -> ScaleLinear -> Angle, each at its default range and overlap.
PLIA_EXPORT vxBriselDOFList vfAdvancedBriselList();

#endif  // PLIA_RDGL_VXBRISEL_H
