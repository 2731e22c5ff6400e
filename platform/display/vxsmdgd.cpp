/*
 * Builds weighted wireframe models whose shapes are moved so their bounding-box centres sit at the
 * origin, returns the translations back to client coordinates, measures the mapped model, and
 * draws polarity arrows along a shape. weightedWireframesToModel and wireframeXforms make the same
 * checks and call localOrigin on the same shapes, so the k-th transform undoes the move of the
 * k-th poly. boundingBox relies on that pairing and on both lists having equal length.
 */
#include "display/vxsmdgd.h"

#include <cmath>
#include <string>

namespace {

// A display needs no more arrows than this per shape; longer shapes get them spread wider.
constexpr double kMaxArrows = 4096.0;

// Empty weights pass for any shape count; otherwise the counts must match and every weight be
// finite.
void checkWeights(const std::vector<vx2Wireframe>& shapes, const std::vector<double>& weights,
                  const char* who) {
  if (!weights.empty() && weights.size() != shapes.size())
    throw vxExceptionWithString(std::string(who) + ": " + std::to_string(weights.size()) +
                                " weights for " + std::to_string(shapes.size()) + " shapes");
  for (double w : weights)
    if (!std::isfinite(w))
      throw vxExceptionWithString(std::string(who) + ": a weight is not finite");
}

}  // namespace

// ---- vxSMDGDPoly ----

vxSMDGDPoly::vxSMDGDPoly(const vx2Wireframe& localShape, double weight)
    : shape_(localShape), weight_(weight) {
  if (!std::isfinite(weight)) throw vxExceptionWithString("vxSMDGDPoly: the weight is not finite");
}

void vxSMDGDPoly::drawDirectionArrows(vxGraphicList& list, const vx2Wireframe& shape, double weight,
                                      const vx2XformBase& x, const vxColor& color, double spacing) {
  if (!std::isfinite(weight))
    throw vxExceptionWithString("vxSMDGDPoly::drawDirectionArrows: the weight is not finite");
  if (!(spacing > 0) || !std::isfinite(spacing))
    throw vxExceptionWithString(
        "vxSMDGDPoly::drawDirectionArrows: the spacing must be positive and finite");
  // A zero weight has no polarity, so no arrows are drawn.
  if (weight == 0.0) return;
  // Arrows per segment from the length of its image, spread wider when there would be more
  // than kMaxArrows (a segment still gets one).
  std::vector<double> mapped;
  mapped.reserve(shape.segments().size());
  double length = 0.0;
  for (const vxWireframeSegment& s : shape.segments()) {
    // Each segment is mapped alone so that its length is measured in x's range; zero-length
    // segments are not mapped and count 0.
    mapped.push_back(s.length() > 0 ? vx2Wireframe({s}, false).map(x).length() : 0.0);
    length += mapped.back();
  }
  // Example: a mapped length of 200000 at spacing 20 gives step 48.8, so about 4096 arrows, plus
  // at most one per segment from rounding up.
  const double step = std::max(spacing, length / kMaxArrows);
  std::vector<std::size_t> counts;
  double total = 0.0;
  for (std::size_t i = 0; i < mapped.size(); ++i) {
    // A segment of mapped length 100 at step 20 gets 5 arrows, and one of length 5 still gets 1.
    const double n =
        shape.segments()[i].length() > 0 ? std::max(1.0, std::ceil(mapped[i] / step)) : 0.0;
    counts.push_back(static_cast<std::size_t>(n));
    total += n;
  }
  // The dark side is at −normal for a positive weight.
  const double side = weight > 0 ? -1.0 : 1.0;
  const double shaft = 0.3 * spacing, head = 0.35 * shaft;
  // The head lines are turned 0.5 radians, about 29 degrees, each way from the backward direction.
  const double headCos = std::cos(0.5), headSin = std::sin(0.5);
  std::vector<vxWireframeSample> samples;
  samples.reserve(std::size_t(total));
  for (std::size_t i = 0; i < counts.size(); ++i)
    shape.segments()[i].appendSamples(counts[i], 0.5, samples);
  for (const vxWireframeSample& s : samples) {
    // x is linearised at each sample, so the normal is carried by the local Jacobian and the base
    // lands where x puts the point.
    const vx2XformLinear local = x.linearXform(s.point);
    const vxVector<2> dir = local.mapVector(s.normal * side).unit();
    if (dir == vxVector<2>()) continue;  // x is singular here: no direction to show
    const vxVector<2> base = local.mapPoint(s.point), tip = base + dir * shaft;
    const vxVector<2> back = -dir * head;
    list.add(vxGraphicLine(base, tip, color));
    list.add(vxGraphicLine(tip, tip + back * headCos + back.perp() * headSin, color));
    list.add(vxGraphicLine(tip, tip + back * headCos - back.perp() * headSin, color));
  }
}

// ---- vxSMDGDModelPrivate ----

vxVector<2> vxSMDGDModelPrivate::localOrigin(const vx2Wireframe& shape) {
  return shape.boundingBox().center();
}

vxSMDGDModel vxSMDGDModelPrivate::weightedWireframesToModel(const std::vector<vx2Wireframe>& shapes,
                                                            const std::vector<double>& weights) {
  checkWeights(shapes, weights, "vxSMDGDModelPrivate::weightedWireframesToModel");
  std::vector<vxSMDGDPoly> polys;
  polys.reserve(shapes.size());
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    // A translation by −origin with an identity matrix; wireframeXforms builds the opposite
    // translation from the same origin.
    const vx2Wireframe local = shapes[k].map(vxXform<2>(vxMatrix<2>(), -localOrigin(shapes[k])));
    // An empty weights list gives every poly weight 1.
    polys.emplace_back(local, weights.empty() ? 1.0 : weights[k]);
  }
  return vxSMDGDModel(std::move(polys));
}

std::vector<vx2XformLinear> vxSMDGDModelPrivate::wireframeXforms(
    const std::vector<vx2Wireframe>& shapes, const std::vector<double>& weights) {
  checkWeights(shapes, weights, "vxSMDGDModelPrivate::wireframeXforms");
  std::vector<vx2XformLinear> xforms;
  xforms.reserve(shapes.size());
  // The weights are checked but not otherwise used, so both builders reject the same inputs.
  for (const vx2Wireframe& shape : shapes) xforms.emplace_back(vxMatrix<2>(), localOrigin(shape));
  return xforms;
}

vxRect vxSMDGDModelPrivate::boundingBox(const vxSMDGDModel& model,
                                        const std::vector<vx2XformLinear>& xforms,
                                        const vx2XformBase& t) {
  if (model.size() != xforms.size())
    throw vxExceptionWithString(
        "vxSMDGDModelPrivate::boundingBox: " + std::to_string(model.size()) + " polys but " +
        std::to_string(xforms.size()) + " transforms");
  vxRect box;
  if (t.isLinear()) {
    // For a linear t, its linearisation at any point is t itself, so it is composed with each
    // xform and each shape is mapped once, exactly.
    const vx2XformLinear linear = t.linearXform(vxVector<2>());
    for (std::size_t k = 0; k < xforms.size(); ++k)
      box = box.enclose(model.polys()[k].shape().map(linear * xforms[k]).boundingBox());
    return box;
  }
  const double tol = vx2Wireframe::kMapTolerance;
  for (std::size_t k = 0; k < xforms.size(); ++k) {
    // The local-to-client step is mapped exactly; only t is flattened with the tolerance.
    const vxRect b = model.polys()[k].shape().map(xforms[k]).map(t, tol).boundingBox();
    // Only non-empty boxes are grown by tol and enclosed.
    if (!b.isEmpty())
      box = box.enclose(
          vxRect(b.origin() - vxVector<2>(tol, tol), b.size() + vxVector<2>(2 * tol, 2 * tol)));
  }
  return box;
}
