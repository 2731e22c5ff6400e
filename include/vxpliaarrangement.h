// Arrangements: what a flexible pattern is trained from. An arrangement lists distinct sub-models
// (index 0 .. S-1) and, separately, instances (index 0 .. N-1), each naming one sub-model by index
// and giving the pose of that sub-model's origin frame in arrangement client coordinates. One
// sub-model may have several instances. The arrangement also carries an origin, a linear
// transform placing its reference frame in arrangement client coordinates.
//
// A point p in the client coordinates of instance i's sub-model s lies at
// positions()[i](s.originInverse()(p)) in arrangement client coordinates.
//
// A value object: it owns its sub-models and holds clones of the transforms it is given, so later
// changes by the caller do not reach it. Concurrent reading is safe; writing needs the caller's
// serialisation.
#ifndef PLIA_VXPLIAARRANGEMENT_H
#define PLIA_VXPLIAARRANGEMENT_H

#include <vector>

#include "display/vxgraphics.h"
#include "foundation/vxexport.h"
#include "foundation/vxgeom.h"
#include "foundation/vxhandle.h"
#include "foundation/vxpersist.h"
#include "foundation/vxvector.h"
#include "foundation/vxxform.h"
#include "vxpliaerrors.h"
#include "vxpliasubmodel.h"

class vxDiagObject;

class PLIA_EXPORT vxPliaArrangement {
 public:
  using XformHandle = vxPtrHandle_const<vx2XformBase>;

  // Every operation that clones given positions throws vxBadPointer for a null handle and
  // vxPliaModelDefs::BadParams "positions: a transform is not finite" or "positions: a transform
  // is singular" for one whose linear form at (0, 0) is not finite or not invertible, all
  // checked before anything changes. Failures leave the arrangement as it was.

  // One instance per sub-model, instance i using sub-model i at the identity; origin identity.
  explicit vxPliaArrangement(const std::vector<vxPliaSubModel>& subModels);
  // Instance i uses sub-model i at a clone of positions[i]. vxPliaModelDefs::BadParams "Number
  // of sub-models must match the number of positions".
  vxPliaArrangement(const std::vector<vxPliaSubModel>& subModels,
                    const std::vector<XformHandle>& positions);
  // Instance i uses sub-model subModelIndices[i] at a clone of positions[i]. BadParams "Number
  // of sub-model indices must match the number of positions", then vxPliaModelDefs::BadIndex
  // (empty message) for an index outside [0, S-1].
  vxPliaArrangement(const std::vector<vxPliaSubModel>& subModels,
                    const std::vector<long>& subModelIndices,
                    const std::vector<XformHandle>& positions);

  // Appends s as sub-model S and one instance of it per position (none for an empty list).
  void addSubModel(const vxPliaSubModel& s, const std::vector<XformHandle>& positions);
  // Appends one instance of the existing sub-model k per position. BadParams "No positions
  // specified" for an empty list, then BadIndex (empty message) for k outside [0, S-1].
  void addSubModel(long k, const std::vector<XformHandle>& positions);
  // Removes instance i (later instances move down); the sub-model stays. BadIndex (empty
  // message) for i outside [0, N-1].
  void removeSubModel(long i);
  // Removes every sub-model no instance refers to, keeping the order of the others, and
  // renumbers the instances' indices so each still names the same sub-model.
  void purgeSubModels();
  // Stores a clone of x; x must be linear, else vxPliaModelDefs::NotImplemented (empty message),
  // finite, else BadParams "origin: the transform is not finite", and invertible, else BadParams
  // "origin: the transform is singular".
  void origin(const vx2XformBase& x);

  const std::vector<vxPliaSubModel>& subModels() const { return subModels_; }
  const std::vector<long>& subModelIndices() const { return subModelIndices_; }
  const std::vector<XformHandle>& positions() const { return positions_; }
  XformHandle origin() const { return origin_; }

  // Enclosing rectangle of every instance's sub-model rectangle mapped by the linear part at
  // (0, 0) of positions()[k] ∘ originInverse, in arrangement client coordinates (the origin is
  // not applied); the empty rectangle without instances.
  vxRect encloseRect() const;

  // Equal sub-models, equal indices, and positions and origins with equal linear parts at
  // (0, 0). Null handles throw vxBadPointer.
  bool operator==(const vxPliaArrangement& o) const;
  bool operator!=(const vxPliaArrangement& o) const { return !(*this == o); }

  // Appends to `list` (x maps arrangement client coordinates to the list's frame): eDrawOrigin
  // the origin and client frames as axes, eDrawBoundingBox encloseRect(), eDrawWireframes every
  // instance's sub-model drawn with x ∘ position ∘ originInverse and the same mode and colour
  // (without eDrawWireframes for sub-models that are not synthetic).
  void draw(vxGraphicList& list, const vx2XformBase& x, unsigned long drawMode,
            const vxColor& color) const;

 private:
  friend class vxPliaArrangementHelper;
  friend vxArchive& operator||(vxArchive& ar, vxPliaArrangement& a);

  // Throws BadIndex unless 0 <= i < n.
  static void checkIndex_(long i, std::size_t n);
  // Clones of the given positions; throws vxBadPointer for a null one.
  static std::vector<XformHandle> clonePositions_(const std::vector<XformHandle>& positions);
  // Throws vxArchive::BadData unless the fields read from an archive form a valid arrangement.
  void validateRead_() const;

  std::vector<vxPliaSubModel> subModels_;
  std::vector<long> subModelIndices_;
  std::vector<XformHandle> positions_;
  XformHandle origin_;
};

// Archive form: version byte, the sub-models, the sub-model indices, the positions (shared
// transforms are written once) and the origin. Reading refuses with vxArchive::BadData a
// sub-model that fails its own checks, index and position counts that differ, an index outside
// the sub-models, a null position or one that is not finite and invertible, and an origin that is
// null, non-linear, not finite or singular; `a` is left unchanged on any error.
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxPliaArrangement& a);

// Measures over arrangements for the rest of the module.
class PLIA_EXPORT vxPliaArrangementHelper {
 public:
  // The centre of a.encloseRect() mapped by the inverse of the arrangement origin. Throws
  // vxMathError::Singular for a singular origin.
  static vxVector<2> centerPt(const vxPliaArrangement& a);
  // |x(q_i) − x(q_j)|, q_k being the centre of instance k's sub-model placed by its position
  // and mapped by the inverse of the arrangement origin. BadIndex for i, then j, outside
  // [0, N-1].
  static double distance(const vxPliaArrangement& a, long i, long j, const vx2XformBase& x);
  // |x(position_i(centre_i)) − x(p)|; the arrangement origin is not applied. BadIndex for i.
  static double distance(const vxPliaArrangement& a, long i, vxVector<2> p, const vx2XformBase& x);
  // The sub-model of instance i. vxPliaModelDefs::BadIndex for an instance the arrangement
  // does not have.
  static const vxPliaSubModel& instanceSubModel(const vxPliaArrangement& a, long i);
  // Instance i's sub-model feature area over the sum of the feature areas of every instance's
  // sub-model (counted once per instance); 1 / N when that sum is 0. BadIndex for i.
  static double subModelFraction(const vxPliaArrangement& a, long i);
  // Records a to diag as a record "Arrangement" with graphics "Origin", "Bounding Box" and
  // "Wireframes", x mapping arrangement client coordinates to the recorded frame. Records
  // nothing when diag is null or flags hold none of vxDiagObject's categories.
  static void diagDisplay(const vxPliaArrangement& a, vxDiagObject* diag, unsigned long flags,
                          const vx2XformBase& x);
};

#endif  // PLIA_VXPLIAARRANGEMENT_H
