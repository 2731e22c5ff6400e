// Weighted wireframe models: the shapes of a synthetic sub-model, each with a weight whose
// magnitude is the shape's importance and whose sign its polarity (see vxwireframe.h: a positive
// weight puts the dark side at −normal).
//
// Each shape is kept in its own local frame, whose origin is the centre of the shape's bounding
// box in client coordinates; the transforms from those frames back to client coordinates are
// kept beside the model (vxSMDGDModelPrivate::wireframeXforms). Every class here is a value
// type; const members may be called from several threads at once.
#ifndef PLIA_DISPLAY_VXSMDGD_H
#define PLIA_DISPLAY_VXSMDGD_H

#include <vector>

#include "display/vxgraphics.h"
#include "display/vxwireframe.h"
#include "foundation/vxexport.h"
#include "foundation/vxgeom.h"
#include "foundation/vxxform.h"

// One weighted shape, in its local frame.
class PLIA_EXPORT vxSMDGDPoly {
 public:
  vxSMDGDPoly() = default;
  // `localShape` is already relative to the local origin. Throws vxExceptionWithString for a
  // non-finite weight.
  vxSMDGDPoly(const vx2Wireframe& localShape, double weight);

  const vx2Wireframe& shape() const { return shape_; }
  double weight() const { return weight_; }

  // Appends to `list` arrows along `shape` (in x's domain) that point from the shape towards its
  // dark side, drawn in x's range: about one every `spacing` units of the mapped shape, centred
  // on equal arc-length pieces of each segment, at least one per segment of non-zero length.
  // Each arrow is three vxGraphicLine items, the shaft from the shape point to the tip and the
  // two head lines from the tip; the shaft is 0.3·spacing long. Its direction is the model's
  // dark-side direction mapped by x's Jacobian at the point, so a mirroring or non-linear x
  // keeps it on the image of the dark side. A negative weight flips the arrows; a zero weight
  // draws none. At most 4096 arrows are drawn (or one per segment, when a shape has more): a
  // longer shape gets them spread wider than `spacing`. Throws vxExceptionWithString unless
  // weight is finite and spacing > 0 and finite.
  static void drawDirectionArrows(vxGraphicList& list, const vx2Wireframe& shape, double weight,
                                  const vx2XformBase& x, const vxColor& color,
                                  double spacing = 20.0);

 private:
  vx2Wireframe shape_;
  double weight_ = 1.0;
};

// The weighted shapes of a model, in order.
class PLIA_EXPORT vxSMDGDModel {
 public:
  vxSMDGDModel() = default;
  explicit vxSMDGDModel(std::vector<vxSMDGDPoly> polys) : polys_(std::move(polys)) {}

  const std::vector<vxSMDGDPoly>& polys() const { return polys_; }
  std::size_t size() const { return polys_.size(); }
  bool empty() const { return polys_.empty(); }
  void add(const vxSMDGDPoly& p) { polys_.push_back(p); }

 private:
  std::vector<vxSMDGDPoly> polys_;
};

// Building weighted models from client-frame wireframes, and measuring them.
struct PLIA_EXPORT vxSMDGDModelPrivate {
  // The local origin of a client-frame shape: the centre of its bounding box; (0, 0) for an
  // empty shape.
  static vxVector<2> localOrigin(const vx2Wireframe& shape);

  // One poly per shape, its shape moved by −localOrigin(shape) (exactly, see
  // vxWireframeSegment::map). `weights` is empty (every weight 1) or holds one finite weight per
  // shape; otherwise throws vxExceptionWithString.
  static vxSMDGDModel weightedWireframesToModel(const std::vector<vx2Wireframe>& shapes,
                                                const std::vector<double>& weights);
  // Per shape, the transform from its poly's local frame to client coordinates: the translation
  // by localOrigin(shape). Same argument checks as weightedWireframesToModel.
  static std::vector<vx2XformLinear> wireframeXforms(const std::vector<vx2Wireframe>& shapes,
                                                     const std::vector<double>& weights);

  // The box of every poly mapped by t ∘ xforms[k] in t's range; empty for an empty model. Exact
  // for a linear t; for a non-linear t the box of the flattened map (vx2Wireframe::map with
  // vx2Wireframe::kMapTolerance) grown by that tolerance on every side, so that it still holds the
  // curves. Throws vxExceptionWithString when the counts of polys and xforms differ.
  static vxRect boundingBox(const vxSMDGDModel& model, const std::vector<vx2XformLinear>& xforms,
                            const vx2XformBase& t);
};

#endif  // PLIA_DISPLAY_VXSMDGD_H
