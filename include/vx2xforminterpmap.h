// The interpolated transform map: a 2-D transform defined by linear key transforms at key
// points. For a query point p the key transforms are blended into one linear transform with
// weights that depend on the distances from p to the key points, and p is mapped by it. It
// models a smoothly varying (distorted) mapping between the places where it is known.
//
// Blending (weightedAverageXform): each key transform's matrix is decomposed into column angles
// and scales (see vxxform.h); angles are averaged as weighted unit vectors, scales
// geometrically and translations arithmetically, all with the same weights, so scaling every
// weight by one factor does not change the result. Numeric choices:
// - When both weighted sums of an angle cancel exactly (e.g. +90° and −90° with equal weights),
//   the angle is 0.
// - Scales are averaged through their logarithms (exp of the weighted mean of log scale), which
//   equals the weighted geometric mean without overflowing for large weights; a key of weight 0
//   takes no part, so a singular key transform far away does not zero the result.
// - Equal key points are allowed when added with addKeyXform (the vector constructor refuses
//   them). Key points at one place share their weight in every mode, so their transforms are
//   averaged; the nearest-neighbour distance of the Gaussian and linear modes ignores key points
//   at the same place, and when all key points coincide both modes return the plain mean.
// - Far from every key point the Gaussian weights underflow to 0 and the plain mean of the key
//   transforms, appended with weight 1e-10, decides the result exactly.
// - Key points must be finite: a map never blends towards NaN.
//
// Cost: a query takes O(N) for N key transforms in every mode. What does not depend on the query
// point is computed when the keys change (construction, addKeyXform, reading, inverseBase) and
// kept with them: each key point's nearest-neighbour distance (the Gaussian and linear modes),
// the decomposition of each key that is a plain vx2XformLinear, and the plain mean. Building a
// map of N keys takes O(N log N) (a k-d tree finds the nearest neighbours); addKeyXform takes
// O(N). Results are exactly those of evaluating the formulas from the key lists on every query.
//
// Queries are const; a map may be queried from several threads at once while nobody changes it.
// Copies share the key transforms and the data derived from the keys (both immutable).
#ifndef PLIA_VX2XFORMINTERPMAP_H
#define PLIA_VX2XFORMINTERPMAP_H

#include <memory>
#include <vector>

#include "foundation/vxexcept.h"
#include "foundation/vxexport.h"
#include "foundation/vxhandle.h"
#include "foundation/vxpersist.h"
#include "foundation/vxvector.h"
#include "foundation/vxxform.h"

class PLIA_EXPORT vx2XformInterpMap : public vx2XformBase {
 public:
  using XformHandle = vxPtrHandle_const<vx2XformBase>;

  // How weights are computed from distances; stored in archives as an unsigned long.
  enum InterpolationType : unsigned long {
    // w = exp(−d²/2σ²)/(σ√2π), σ a quarter of the key point's nearest-neighbour distance; the
    // plain mean of the key transforms joins with weight 1e-10.
    eGaussian = 1,
    // Inverse distance: w = 1/d, 1/0.2 within 0.2 of a key point (where only the key points
    // that close count); the default.
    eExponential = 2,
    // w falls linearly from 1 at the key point to 0 at its nearest neighbour's distance; the
    // plain mean where every weight is 0.
    eLinear = 3
  };

  // Refused key lists: lengths that differ or are 0, a key point that is not finite, or two
  // equal key points in the vector constructor. Error number 0x10005D31.
  class BadParams : public vx2XformDefs::Errors {
   public:
    BadParams() = default;
    VX_EXCEPTION_MEMBERS(BadParams);
  };
  // A key transform that is not linear, or a query with an interpolation mode outside 1..3.
  // Error number 0x10005D32.
  class NotImplemented : public vx2XformDefs::Errors {
   public:
    NotImplemented() = default;
    VX_EXCEPTION_MEMBERS(NotImplemented);
  };

  // The identity at the key point (0, 0); mode eExponential.
  vx2XformInterpMap();
  // A clone of `xform` at `point`. NotImplemented unless xform is linear; BadParams unless point
  // is finite.
  vx2XformInterpMap(const vx2XformBase& xform, const vxVector<2>& point);
  // Shares the given key transforms (immutable) at the given points. BadParams when the lengths
  // differ or are 0, a point is not finite or two points are equal; vxBadPointer for a null
  // transform; NotImplemented for a transform that is not linear.
  vx2XformInterpMap(const std::vector<XformHandle>& xforms, const std::vector<vxVector<2>>& points);
  // Copies share the key transforms.
  vx2XformInterpMap(const vx2XformInterpMap& o) = default;
  vx2XformInterpMap& operator=(const vx2XformInterpMap& o) = default;
  ~vx2XformInterpMap() override = default;

  // Appends a clone of `xform` at `point` (which may equal an existing key point).
  // NotImplemented unless xform is linear, BadParams unless point is finite; nothing changes
  // then.
  void addKeyXform(const vx2XformBase& xform, vxVector<2> point);

  const std::vector<XformHandle>& keyXforms() const { return keyXforms_; }
  const std::vector<vxVector<2>>& keyPoints() const { return keyPoints_; }
  InterpolationType interpolationMode() const { return mode_; }
  // Not checked here: a query with a mode outside 1..3 throws NotImplemented.
  void interpolationMode(InterpolationType mode) { mode_ = mode; }

  // Archive level: version byte (another value throws vxArchive::UnknownVersion("xfinterp",
  // 152)), the vx2XformBase level, the key transforms (shared objects written once), the key
  // points and the mode. Reading refuses with vxArchive::BadData key lists of different or zero
  // length, a null key transform, one that is not linear and a key point that is not finite; the
  // map is unchanged on any error.
  void dispatchSerialize(vxArchive& ar) override;
  // p mapped by linearXform(p).
  vxVector<2> mapPoint(const vxVector<2>& p) const override;
  // True when every key transform is linear with the same linear part at (0, 0).
  bool isLinear() const override;
  // The blended transform at p (not the Jacobian of mapPoint). A single key transform is
  // returned as it is in every mode. NotImplemented for a mode outside 1..3.
  vx2XformLinear linearXform(const vxVector<2>& p) const override;
  // The map of the inverse key transforms, each placed at its key transform's image of its key
  // point; the mode is kept. vxMathError::Singular for a singular key transform, BadParams when
  // a key point's image is not finite.
  vxPtrHandle<vx2XformBase> inverseBase() const override;
  vxPtrHandle<vx2XformBase> clone() const override;

 private:
  static vxPersistent* make();
  static const vx_Instantiator sExemplar;

  // What the queries need of the keys besides the key lists (xfinterp.cpp).
  struct Derived;

  vx2XformLinear interpolateGaussian(vxVector<2> p) const;
  vx2XformLinear interpolateExponential(vxVector<2> p) const;
  vx2XformLinear interpolateLinear(vxVector<2> p) const;
  // The plain mean of the key transforms.
  vx2XformLinear meanXform_() const;
  // The weighted average of the key transforms at p, and the mean with `meanWeight` after them.
  vx2XformLinear weightedAverageXform(const std::vector<double>& weights, const vxVector<2>& p,
                                      double meanWeight = 0.0) const;
  // Recomputes derived_ from the key lists, whose points must be finite.
  void derive_();

  std::vector<XformHandle> keyXforms_;
  std::vector<vxVector<2>> keyPoints_;
  InterpolationType mode_ = eExponential;
  std::shared_ptr<const Derived> derived_;
};

#endif  // PLIA_VX2XFORMINTERPMAP_H
