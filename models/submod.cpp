/*
 * Holds one sub-model of an arrangement as blank, image or synthetic content, and derives from it
 * the geometry the engines use: the enclosing rectangles in client and image coordinates, the
 * origin's inverse, the feature area and the symmetry. The image and synthetic constructors check
 * their arguments, store the content and frames, then call finishConstruction_, which computes the
 * derived values in a fixed order and refuses content whose geometry is not finite. Setting the
 * origin recomputes the rectangles and the inverse, and restores the previous origin on failure.
 * Reading an archive fills a fresh blank sub-model, validates it and recomputes its derived values
 * before it replaces the target.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "display/vxsmdgd.h"
#include "modelxform.h"
#include "rdgl/vxrdglpattern.h"
#include "vxpliasubmodel.h"

namespace {

// The zero-size rectangle at (0, 0). It is the enclosing rectangle of a blank sub-model and the
// starting value of both rectangles.
const vxRect kPointAtOrigin(0.0, 0.0, 0.0, 0.0);

// Keeps the window's origin and size as doubles; e.g. a window at (10, 20) of 640 by 480 gives the
// rectangle (10, 20, 640, 480).
vxRect windowRect(const vxPelRect& w) {
  return vxRect(static_cast<double>(w.x()), static_cast<double>(w.y()),
                static_cast<double>(w.width()), static_cast<double>(w.height()));
}

// The window's box mapped by x: exact for a linear x, within the wireframe flattening tolerance
// otherwise.
vxRect mappedWindowRect(const vxPelRect& w, const vx2XformBase& x) {
  const vxRect r = windowRect(w);
  // For a linear x, the linear form at (0, 0) is the whole transform, so the mapped corners are
  // enclosed directly without building a wireframe.
  if (x.isLinear()) return r.map(x.linearXform(vxVector<2>())).encloseRect();
  return vx2Wireframe::rect(r).map(x).boundingBox();
}

// The box of the weighted shapes mapped by t.
vxRect weightedShapesBox(const std::vector<vx2Wireframe>& shapes,
                         const std::vector<double>& weights, const vx2XformBase& t) {
  return vxSMDGDModelPrivate::boundingBox(
      vxSMDGDModelPrivate::weightedWireframesToModel(shapes, weights),
      vxSMDGDModelPrivate::wireframeXforms(shapes, weights), t);
}

bool sameLinearPart(const vx2XformBase& a, const vx2XformBase& b) {
  // Only the linear forms at (0, 0) are compared, so two transforms that agree there count as the
  // same; operator== and sameBuffer rely on this.
  return a.linearXform(vxVector<2>()) == b.linearXform(vxVector<2>());
}

bool sameBuffer(const vxPelBuffer_const<unsigned char>& a,
                const vxPelBuffer_const<unsigned char>& b) {
  // A bound buffer never equals an unbound one, and two unbound buffers always compare equal.
  // Bound buffers must match in window, pixels and frame.
  if (a.isBound() != b.isBound()) return false;
  if (!a.isBound()) return true;
  return a.window() == b.window() && vfPelEqual(a, b) &&
         sameLinearPart(*a.clientFromImageXform(), *b.clientFromImageXform());
}

// A deep copy of a bound buffer's window; an unbound buffer as it is.
vxPelBuffer_const<unsigned char> deepCopy(const vxPelBuffer_const<unsigned char>& src) {
  if (!src.isBound()) return src;
  vxPelBuffer<unsigned char> dst;
  vfPelCopy(src, dst);
  return dst;
}

bool isFinite(const vxVector<2>& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

bool isFinite(const vxRect& r) { return isFinite(r.origin()) && isFinite(r.lr()); }

// The inverse of a linear origin; null when the origin is not finite, singular, or its inverse
// overflows.
vxPtrHandle_const<vx2XformBase> finiteInverse(const vx2XformBase& origin) {
  const vxVector<2> zero;
  // The origin is checked before it is inverted, so a singular or non-finite origin never reaches
  // inverseBase.
  if (!vf_FiniteInvertibleAt(origin, zero)) return {};
  vxPtrHandle_const<vx2XformBase> inverse = origin.inverseBase();
  // The inverse is checked again because an origin with a finite, nonzero determinant can still
  // have an inverse whose entries overflow.
  if (!vf_FiniteInvertibleAt(*inverse, zero)) return {};
  return inverse;
}

// True when imageFromClient undoes clientFromImage, to a millionth of a pixel per pixel of
// distance from the image origin, at the image origin, one pixel along each axis and, for a
// bound image, the corners of its window.
bool inverseFramesAgree(const vx2XformBase& clientFromImage, const vx2XformBase& imageFromClient,
                        const vxPelBuffer_const<unsigned char>& image) {
  constexpr double kTolerance = 1e-6;
  // The unit steps along each axis test the linear part and the origin tests the translation. For
  // a bound image, the window corners add points far from the origin.
  std::vector<vxVector<2>> points = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}};
  if (image.isBound()) {
    const vxRect w = windowRect(image.window());
    points.insert(points.end(), {w.ul(), w.ur(), w.lr(), w.ll()});
  }
  try {
    for (const vxVector<2>& p : points) {
      const vxVector<2> back = imageFromClient.mapPoint(clientFromImage.mapPoint(p));
      // The allowed error grows with distance: 1e-6 within one pixel of the origin, 1e-3 at the
      // point (1000, 0). Because the comparison is negated, a NaN distance fails.
      if (!(back.distance(p) <= kTolerance * std::max(1.0, p.len()))) return false;
    }
  } catch (const vxException&) {
    return false;  // an inverse that finds no preimage does not undo the transform
  }
  return true;
}

// Prefixes every archive error in this file with the class name, so a BadData message shows which
// object was being read.
[[noreturn]] void badData(const std::string& what) {
  throw vxArchive::BadData("vxPliaSubModel archive: " + what);
}

}  // namespace

// ---- construction ----

vxPliaSubModel::vxPliaSubModel(const std::string& name)
    : clientFromImage_(vf_IdentityXform()),
      imageFromClient_(vf_IdentityXform()),
      origin_(vf_IdentityXform()),
      originInverse_(vf_IdentityXform()),
      name_(name),
      encloseRect_(kPointAtOrigin),
      encloseImageRect_(kPointAtOrigin),
      modelType_(vxPliaModelDefs::eBlank) {}

// The delegated name-only constructor first puts every member in the blank state; initImage_ then
// replaces that state with the image content.
vxPliaSubModel::vxPliaSubModel(const vxPelBuffer_const<unsigned char>& image,
                               const std::string& name)
    : vxPliaSubModel(name) {
  initImage_(image, nullptr);
}

vxPliaSubModel::vxPliaSubModel(const vxPelBuffer_const<unsigned char>& image,
                               const vxPelBuffer_const<unsigned char>& mask,
                               const std::string& name)
    : vxPliaSubModel(name) {
  // The mask is passed by address so that initImage_ can tell an absent mask (nullptr) from an
  // unbound one, which it refuses.
  initImage_(image, &mask);
}

void vxPliaSubModel::initImage_(const vxPelBuffer_const<unsigned char>& image,
                                const vxPelBuffer_const<unsigned char>* mask) {
  // All argument checks run before any member is set. A refused image therefore fails with a
  // message that names the argument, not a later geometry error.
  if (!image.isBound()) throw vxPliaModelDefs::BadParams("The image is unbound");
  if (image.window().isNull()) throw vxPliaModelDefs::BadParams("The image has a Null Window");
  if (mask && !mask->isBound()) throw vxPliaModelDefs::BadParams("Mask image has to be bound");
  if (mask && mask->window() != image.window())
    throw vxPliaModelDefs::BadParams("Mask image size does not match image size");
  vf_RequireFiniteXform(*image.clientFromImageXform(),
                        "image: the client-from-image transform is not finite");
  modelType_ = vxPliaModelDefs::eImage;
  image_ = image;
  if (mask) mask_ = *mask;
  // The client-from-image frame is cloned, while the image-from-client frame is stored as the
  // image returns it.
  clientFromImage_ = image.clientFromImageXform()->clone();
  imageFromClient_ = image.imageFromClientXform();
  finishConstruction_();
}

vxPliaSubModel::vxPliaSubModel(const std::vector<vx2Wireframe>& shapes,
                               const std::vector<double>& weights,
                               const vx2XformBase& clientFromImage, const std::string& name)
    : vxPliaSubModel(name) {
  // Shapes and weights must be non-empty and pair one to one; e.g. three shapes with two weights
  // are refused here.
  if (shapes.empty()) throw vxPliaModelDefs::BadParams("No shapes are provided");
  if (weights.size() != shapes.size())
    throw vxPliaModelDefs::BadParams("Weights do not match the shapes");
  for (double w : weights) {
    // The negated test also refuses NaN; both ends of [-1, 1] are accepted.
    if (!(w >= -1.0 && w <= 1.0))
      throw vxPliaModelDefs::BadParams("One or more weights are outside the valid range (-1, 1)");
  }
  vf_RequireFiniteXform(clientFromImage, "clientFromImage: the transform is not finite");
  modelType_ = vxPliaModelDefs::eSynthetic;
  shapes_ = shapes;
  weights_ = weights;
  clientFromImage_ = clientFromImage.clone();
  // The image-from-client frame is built as the inverse of the given frame, so the two agree by
  // construction, as validateRead_ later requires of archives.
  imageFromClient_ = clientFromImage.inverseBase();
  finishConstruction_();
}

// Gives every shape the weight 1.0 (three shapes give {1, 1, 1}), then runs the weighted
// constructor's checks.
vxPliaSubModel::vxPliaSubModel(const std::vector<vx2Wireframe>& shapes,
                               const vx2XformBase& clientFromImage, const std::string& name)
    : vxPliaSubModel(shapes, std::vector<double>(shapes.size(), 1.0), clientFromImage, name) {}

void vxPliaSubModel::finishConstruction_() {
  // Content whose geometry overflows (huge shapes, a frame that maps the image beyond finite
  // coordinates) is refused here, naming the argument, rather than failing later in training
  // with an unrelated message. The arguments are finite, so an error of the geometry itself can
  // only be such an overflow.
  const vxPliaModelDefs::BadParams overflow(
      modelType_ == vxPliaModelDefs::eSynthetic
          ? "shapes: the shapes do not lie at finite coordinates"
          : "image: the image does not lie at finite coordinates");
  try {
    computeDerived_();
  } catch (const vxException&) {
    throw overflow;
  }
  // Overflow can also show up as non-finite rectangles without any exception, so the results are
  // checked as well.
  if (!isFinite(encloseRect_) || !isFinite(encloseImageRect_)) throw overflow;
  // The feature area comes after the rectangles because the synthetic area is read from
  // encloseImageRect_. Symmetry is trained last, once the content is known to be finite.
  featureArea_ = computeFeatureArea_();
  extractSymmetryInfo_();
}

// Copying goes through assign_. A null transform in o throws vxBadPointer from vf_DerefXform.
vxPliaSubModel::vxPliaSubModel(const vxPliaSubModel& o) { assign_(o); }

vxPliaSubModel& vxPliaSubModel::operator=(const vxPliaSubModel& o) {
  if (this != &o) *this = vxPliaSubModel(o);
  return *this;
}

void vxPliaSubModel::assign_(const vxPliaSubModel& o) {
  clientFromImage_ = vf_DerefXform(o.clientFromImage_, "client-from-image").clone();
  imageFromClient_ = vf_DerefXform(o.imageFromClient_, "image-from-client").clone();
  image_ = deepCopy(o.image_);
  mask_ = deepCopy(o.mask_);
  weights_ = o.weights_;
  shapes_ = o.shapes_;
  // The origin and origin-inverse handles are assigned, not cloned like the two frames above.
  origin_ = o.origin_;
  originInverse_ = o.originInverse_;
  name_ = o.name_;
  featureArea_ = o.featureArea_;
  symmetry_ = o.symmetry_;
  symmetryCenter_ = o.symmetryCenter_;
  encloseRect_ = o.encloseRect_;
  encloseImageRect_ = o.encloseImageRect_;
  modelType_ = o.modelType_;
}

// ---- derived values ----

void vxPliaSubModel::computeDerived_() {
  // Both rectangles and the inverse are computed before any member changes, so an exception leaves
  // the derived values as they were; origin() relies on this.
  const vxRect rect = computeEncloseRect_();
  const vxRect imageRect = computeEncloseImageRect_();
  vxPtrHandle_const<vx2XformBase> inverse = finiteInverse(vf_DerefXform(origin_, "origin"));
  // A non-finite or singular origin falls back to the identity inverse rather than leaving
  // originInverse_ null, which centerPt dereferences.
  if (!inverse) inverse = vf_IdentityXform();
  encloseRect_ = rect;
  encloseImageRect_ = imageRect;
  originInverse_ = inverse;
}

vxRect vxPliaSubModel::computeEncloseRect_() const {
  switch (modelType_) {
    case vxPliaModelDefs::eImage:
      // The image window is mapped into client coordinates by the image's own frame.
      return mappedWindowRect(image_.window(), *image_.clientFromImageXform());
    case vxPliaModelDefs::eSynthetic:
      // Shapes are already in client coordinates, so they are bounded under the identity.
      return weightedShapesBox(shapes_, weights_, vx2XformLinear());
    case vxPliaModelDefs::eBlank:
      return kPointAtOrigin;
  }
  // Reached only for a type value outside the three handled cases; it returns a default rectangle.
  return vxRect();
}

vxRect vxPliaSubModel::computeEncloseImageRect_() const {
  switch (modelType_) {
    case vxPliaModelDefs::eImage:
      return windowRect(image_.window());
    case vxPliaModelDefs::eSynthetic:
      return weightedShapesBox(
          shapes_, weights_,
          vf_DerefXform(imageFromClient_, "image-from-client").linearXform(vxVector<2>()));
    case vxPliaModelDefs::eBlank:
      return kPointAtOrigin;
  }
  return vxRect();
}

double vxPliaSubModel::computeFeatureArea_() const {
  switch (modelType_) {
    case vxPliaModelDefs::eImage: {
      // Without a mask every pixel counts; e.g. a 640 by 480 image has an area of 307200.
      if (!mask_.isBound()) return static_cast<double>(image_.width()) * image_.height();
      const vxPelRect& w = mask_.window();
      long count = 0;
      for (long y = w.y(); y < w.y() + image_.height(); ++y) {
        // A large mask takes milliseconds; a caller's deadline is checked once per row.
        vxTimeout::check();
        const unsigned char* row = mask_.rowPointer(y);
        // Counts only mask pixels for which vfMaskCares holds; e.g. a mask that cares about half
        // of a 100 by 100 window gives 5000.
        for (long x = 0; x < image_.width(); ++x) count += vfMaskCares(row[x]) ? 1 : 0;
      }
      return static_cast<double>(count);
    }
    case vxPliaModelDefs::eSynthetic:
      // The synthetic area is the area of the image-coordinate box (40 by 25 gives 1000), not the
      // area the shapes cover.
      return encloseImageRect_.width() * encloseImageRect_.height();
    case vxPliaModelDefs::eBlank:
      return 0.0;
  }
  return 0.0;
}

void vxPliaSubModel::extractSymmetryInfo_() {
  // Resetting first means a blank sub-model and a failed training both end with no symmetry bits
  // and the centre at (0, 0).
  symmetry_ = 0;
  symmetryCenter_ = vxVector<2>();
  if (modelType_ == vxPliaModelDefs::eBlank) return;
  try {
    vxRdglAlignPattern pattern;
    if (modelType_ == vxPliaModelDefs::eImage) {
      if (mask_.isBound())
        pattern.train(image_, mask_, 1, nullptr, 0);
      else
        pattern.train(image_, 1, nullptr, 0);
    } else {
      // Shapes are trained with the linear form of the client-from-image frame at (0, 0).
      pattern.train(shapes_, weights_, clientFromImage_->linearXform(vxVector<2>()), 1, nullptr, 0);
    }
    const vxRdglPatternInfo info = pattern.getInfo();
    symmetry_ = vxPliaSubModelHelper::symmetryFromFlags(info.flags);
    symmetryCenter_ = vxVector<2>(info.symmetryCenterX, info.symmetryCenterY);
  } catch (const vxTimeout::Expired&) {
    throw;
  } catch (const vxException&) {
    // Swallowed by design: symmetry only refines how arrangement poses are re-expressed, and a
    // sub-model the geometric engine cannot train (a flat image, no edges, degenerate shapes)
    // is still a valid sub-model, for correlation in particular. Failing construction here
    // would refuse such sub-models for a property they need not have; they count as
    // asymmetric. A deadline is the caller's, not the sub-model's, so it passes.
    symmetry_ = 0;
    symmetryCenter_ = vxVector<2>();
  }
}

// ---- reading and the origin ----

const vxPelBuffer_const<unsigned char>& vxPliaSubModel::image() const {
  // Each content accessor throws WrongModelType when the sub-model holds another kind of content;
  // e.g. image() on a synthetic sub-model.
  if (modelType_ != vxPliaModelDefs::eImage) throw vxPliaModelDefs::WrongModelType();
  return image_;
}

const vxPelBuffer_const<unsigned char>& vxPliaSubModel::mask() const {
  if (modelType_ != vxPliaModelDefs::eImage) throw vxPliaModelDefs::WrongModelType();
  return mask_;
}

const std::vector<vx2Wireframe>& vxPliaSubModel::shapes() const {
  if (modelType_ != vxPliaModelDefs::eSynthetic) throw vxPliaModelDefs::WrongModelType();
  return shapes_;
}

const std::vector<double>& vxPliaSubModel::weights() const {
  if (modelType_ != vxPliaModelDefs::eSynthetic) throw vxPliaModelDefs::WrongModelType();
  return weights_;
}

void vxPliaSubModel::origin(const vx2XformBase& x) {
  // Only a linear origin is accepted; a non-linear one throws NotImplemented before its values are
  // checked.
  if (!x.isLinear()) throw vxPliaModelDefs::NotImplemented();
  vf_RequireFiniteXform(x, "origin: the transform is not finite");
  // Both engines map found poses through the origin's inverse; without one, a run could only
  // fail or report poses in another frame.
  if (!finiteInverse(x)) throw vxPliaModelDefs::BadParams("origin: the transform is singular");
  // The previous origin is kept so that a failure in computeDerived_ can restore it.
  // computeDerived_ assigns the derived values only after all of them are computed.
  const vxPtrHandle_const<vx2XformBase> previous = origin_;
  origin_ = x.clone();
  try {
    computeDerived_();
  } catch (...) {
    origin_ = previous;
    throw;
  }
}

bool vxPliaSubModel::operator==(const vxPliaSubModel& o) const {
  // The vectors and scalar members are compared first. Frames are compared by their linear form at
  // (0, 0), and buffers by window, pixels and frame.
  if (shapes_ != o.shapes_ || weights_ != o.weights_) return false;
  if (modelType_ != o.modelType_ || name_ != o.name_) return false;
  if (featureArea_ != o.featureArea_ || symmetry_ != o.symmetry_ ||
      symmetryCenter_ != o.symmetryCenter_)
    return false;
  if (!sameLinearPart(vf_DerefXform(clientFromImage_, "client-from-image"),
                      vf_DerefXform(o.clientFromImage_, "client-from-image")) ||
      !sameLinearPart(vf_DerefXform(imageFromClient_, "image-from-client"),
                      vf_DerefXform(o.imageFromClient_, "image-from-client")) ||
      !sameLinearPart(vf_DerefXform(origin_, "origin"), vf_DerefXform(o.origin_, "origin")))
    return false;
  return sameBuffer(image_, o.image_) && sameBuffer(mask_, o.mask_);
}

// ---- helper ----

vxVector<2> vxPliaSubModelHelper::centerPt(const vxPliaSubModel& s) {
  // Takes the centre of the client-coordinate enclosing rectangle, mapped by the origin's inverse;
  // e.g. a rectangle from (0, 0) to (100, 50) with an identity origin gives (50, 25).
  const vxRect& r = s.encloseRect_;
  return vf_DerefXform(s.originInverse_, "origin inverse").mapPoint((r.ul() + r.lr()) * 0.5);
}

double vxPliaSubModelHelper::featureArea(const vxPliaSubModel& s) { return s.featureArea_; }

unsigned long vxPliaSubModelHelper::symmetryFromFlags(unsigned long flags) {
  unsigned long s = 0;
  // Each group of engine flag bits sets one result bit. For flags 0x05: 0x01 sets 1 and 0x04
  // (inside 0x5C) sets 4; bit 1 together with bit 4 then adds 8, giving 13. The result is never
  // above 15, the bound validateRead_ checks.
  if (flags & 0x01) s |= 1;
  if (flags & 0x22) s |= 2;
  if (flags & 0x5C) s |= 4;
  // Rotation together with scale or aspect freedom also hides shear.
  if ((flags & 0x80) || ((s & 1) && (s & 6))) s |= 8;
  return s;
}

// ---- archives ----

void vxPliaSubModel::validateRead_() const {
  // Null transforms are checked first because every later check dereferences them.
  if (!clientFromImage_ || !imageFromClient_ || !origin_) badData("null transform");
  if (!origin_->isLinear()) badData("the origin is not linear");
  const vxVector<2> zero;
  if (!vf_FiniteInvertibleAt(*clientFromImage_, zero) ||
      !vf_FiniteInvertibleAt(*imageFromClient_, zero) || !finiteInverse(*origin_))
    badData("a transform that is not finite and invertible");
  // For a bound image the image corners are tested too, so a frame pair that agrees only near the
  // origin is refused.
  if (!inverseFramesAgree(*clientFromImage_, *imageFromClient_, image_))
    badData("the image-from-client transform is not the inverse of the client-from-image one");
  if (symmetry_ > 15) badData("unknown symmetry bits " + std::to_string(symmetry_));
  if (!isFinite(symmetryCenter_)) badData("the symmetry centre is not finite");
  if (!(featureArea_ >= 0.0 && std::isfinite(featureArea_)))
    badData("the feature area is negative or not finite");
  // A buffer or vector counts as content when present at all; e.g. weights without shapes make
  // hasShapes true.
  const bool hasImage = image_.isBound() || mask_.isBound();
  const bool hasShapes = !shapes_.empty() || !weights_.empty();
  switch (modelType_) {
    case vxPliaModelDefs::eBlank:
      if (hasImage || hasShapes) badData("a blank sub-model with content");
      return;
    case vxPliaModelDefs::eImage:
      if (!image_.isBound()) badData("an image sub-model without an image");
      if (image_.window().isNull()) badData("an image sub-model with a null window");
      if (mask_.isBound() && mask_.window() != image_.window())
        badData("the mask's window differs from the image's");
      if (hasShapes) badData("an image sub-model with shapes or weights");
      return;
    case vxPliaModelDefs::eSynthetic:
      if (shapes_.empty()) badData("a synthetic sub-model without shapes");
      if (weights_.size() != shapes_.size())
        badData(std::to_string(weights_.size()) + " weights for " + std::to_string(shapes_.size()) +
                " shapes");
      for (double w : weights_) {
        if (!(w >= -1.0 && w <= 1.0)) badData("a weight outside [-1, 1]");
      }
      if (hasImage) badData("a synthetic sub-model with an image or mask");
      return;
  }
  badData("unknown model type " + std::to_string(modelType_));
}

vxArchive& operator||(vxArchive& ar, vxPliaSubModel& s) {
  // The same lambda both stores and loads, so the field order is a single list for both
  // directions. A new field must be added here at the same position for both.
  auto fields = [&ar](vxPliaSubModel& m) {
    ar.version(0, "submod", __LINE__);
    // The type travels as one byte and is range-checked before it is cast back to the enumeration.
    unsigned char type = static_cast<unsigned char>(m.modelType_);
    ar || type;
    if (ar.isLoading()) {
      if (type < vxPliaModelDefs::eBlank || type > vxPliaModelDefs::eSynthetic)
        badData("unknown model type " + std::to_string(type));
      m.modelType_ = static_cast<vxPliaModelDefs::ModelType>(type);
    }
    ar || m.image_;
    ar || m.symmetry_;
    // Through a copy: the vector's archive operator assigns its argument in both directions,
    // and writing must not touch the sub-model (several threads may write one at once).
    vxVector<2> centre = m.symmetryCenter_;
    ar || centre;
    if (ar.isLoading()) m.symmetryCenter_ = centre;
    ar || m.mask_;
    vfSerializeVector(ar, m.shapes_, 6, "submod", __LINE__,
                      [](vxArchive& a, vx2Wireframe& w) { a || w; });
    vfSerializeVector(ar, m.weights_, sizeof(double), "submod", __LINE__,
                      [](vxArchive& a, double& w) { a || w; });
    ar || m.name_;
    vxPersistent::serializePointer(ar, m.clientFromImage_);
    vxPersistent::serializePointer(ar, m.imageFromClient_);
    ar || m.featureArea_;
    vxPersistent::serializePointer(ar, m.origin_);
  };
  if (ar.isStoring()) {
    fields(s);
    return ar;
  }
  // Loading fills a blank sub-model, and s is replaced only by the move at the end, so any BadData
  // leaves s as it was.
  vxPliaSubModel read{std::string()};
  fields(read);
  read.validateRead_();
  try {
    // The enclosing rectangles and origin inverse are not in the archive and are recomputed here;
    // the feature area and symmetry are used as stored.
    read.computeDerived_();
  } catch (const vxArchive::BadData&) {
    // BadData passes through unchanged; other library errors are reworded as BadData that names
    // this class.
    throw;
  } catch (const vxException& e) {
    badData("its geometry cannot be evaluated: " + e.message());
  }
  if (!isFinite(read.encloseRect_) || !isFinite(read.encloseImageRect_))
    badData("its enclosing rectangles are not finite");
  s = std::move(read);
  return ar;
}

vxArchive& operator||(vxArchive& ar, vxPliaModelDefs::ModelType& t) {
  // The type is archived as an unsigned long and range-checked on load.
  unsigned long v = static_cast<unsigned long>(t);
  ar || v;
  if (ar.isLoading()) {
    if (v < vxPliaModelDefs::eBlank || v > vxPliaModelDefs::eSynthetic)
      throw vxArchive::BadData("vxPliaModelDefs::ModelType: unknown value " + std::to_string(v));
    t = static_cast<vxPliaModelDefs::ModelType>(v);
  }
  return ar;
}

vxArchive& operator||(vxArchive& ar, vxPliaModelDefs::DrawMode& m) {
  unsigned long v = m;
  ar || v;
  if (ar.isLoading()) {
    // Any bit outside eDrawAll is refused; eDrawAll itself and zero both load.
    if ((v & ~static_cast<unsigned long>(vxPliaModelDefs::eDrawAll)) != 0)
      throw vxArchive::BadData("vxPliaModelDefs::DrawMode: unknown bits in " + std::to_string(v));
    m = static_cast<vxPliaModelDefs::DrawMode>(v);
  }
  return ar;
}
