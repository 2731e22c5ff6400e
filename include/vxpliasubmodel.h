// Sub-models: the rigid parts a flexible pattern is built from. A sub-model is an image region
// (an 8-bit image, optionally with a mask), a synthetic model (wireframe shapes with one weight
// per shape, placed in an image frame by a client-from-image transform), or a blank placeholder
// that only holds a name.
//
// Frames: "client" coordinates are the sub-model's own model frame (the client frame of the
// image, or the frame the shapes are given in); "image" coordinates are pixel coordinates of the
// image (for synthetic models, of the virtual image the shapes are placed in). The origin is a
// linear transform giving the sub-model's reference frame in client coordinates.
//
// A sub-model is a value object: it is validated and complete after construction and read-only
// except for its origin. Copies deep-copy bound images and masks; transforms are immutable and
// may be shared. Distinct sub-models may be used on distinct threads; one sub-model may be read
// from several threads at once once built.
#ifndef PLIA_VXPLIASUBMODEL_H
#define PLIA_VXPLIASUBMODEL_H

#include <string>
#include <vector>

#include "display/vxgraphics.h"
#include "display/vxwireframe.h"
#include "foundation/vxexport.h"
#include "foundation/vxgeom.h"
#include "foundation/vxhandle.h"
#include "foundation/vximage.h"
#include "foundation/vxpersist.h"
#include "foundation/vxvector.h"
#include "foundation/vxxform.h"
#include "vxpliaerrors.h"

class vxDiagObject;

class PLIA_EXPORT vxPliaSubModel {
 public:
  // Every constructor validates its arguments in the order listed and throws
  // vxPliaModelDefs::BadParams with the quoted message on the first failure. A non-blank
  // sub-model then trains a temporary geometric pattern on its content to find its symmetry:
  // vxTimeout::Expired from that training passes to the caller; any other vxException leaves
  // symmetry 0 and symmetry centre (0, 0).

  // Blank: no content, identity transforms, feature area 0, both rectangles the point (0, 0).
  explicit vxPliaSubModel(const std::string& name);
  // Image: "The image is unbound", "The image has a Null Window", "image: the client-from-image
  // transform is not finite" (its linear form at (0, 0)), "image: the image does not lie at
  // finite coordinates". Shares the image's pixels; clientFromImage clones the image's
  // transform, imageFromClient is its inverse (a singular image transform throws
  // vxMathError::Singular). Feature area: width × height.
  vxPliaSubModel(const vxPelBuffer_const<unsigned char>& image, const std::string& name);
  // Image with mask: as above, then "Mask image has to be bound" and "Mask image size does not
  // match image size" (the mask's window must equal the image's). Feature area: the number of
  // mask pixels >= 128.
  vxPliaSubModel(const vxPelBuffer_const<unsigned char>& image,
                 const vxPelBuffer_const<unsigned char>& mask, const std::string& name);
  // Synthetic: shapes in client coordinates, one weight per shape in [-1, 1] (magnitude the
  // shape's importance, sign its polarity), and the transform placing them in an image frame.
  // "No shapes are provided", "Weights do not match the shapes", "One or more weights are
  // outside the valid range (-1, 1)" (also for a NaN weight), "clientFromImage: the transform is
  // not finite" (its linear form at (0, 0)), "shapes: the shapes do not lie at finite
  // coordinates". A singular clientFromImage throws vxMathError::Singular. Feature area:
  // width × height of encloseImageRect().
  vxPliaSubModel(const std::vector<vx2Wireframe>& shapes, const std::vector<double>& weights,
                 const vx2XformBase& clientFromImage, const std::string& name);
  // Synthetic with every weight 1: "No shapes are provided".
  vxPliaSubModel(const std::vector<vx2Wireframe>& shapes, const vx2XformBase& clientFromImage,
                 const std::string& name);

  // Copies deep-copy bound images and masks and clone clientFromImage and imageFromClient; the
  // origin and its inverse are shared. A null transform handle in the source throws
  // vxBadPointer. A moved-from sub-model may only be destroyed or assigned to.
  vxPliaSubModel(const vxPliaSubModel& o);
  vxPliaSubModel& operator=(const vxPliaSubModel& o);
  vxPliaSubModel(vxPliaSubModel&& o) noexcept = default;
  vxPliaSubModel& operator=(vxPliaSubModel&& o) noexcept = default;
  ~vxPliaSubModel() = default;

  vxPliaModelDefs::ModelType modelType() const { return modelType_; }
  const std::string& name() const { return name_; }
  // Content; each throws vxPliaModelDefs::WrongModelType (empty message) for another kind:
  // image() and mask() (unbound when built without one) for image models, shapes() and
  // weights() for synthetic ones.
  const vxPelBuffer_const<unsigned char>& image() const;
  const vxPelBuffer_const<unsigned char>& mask() const;
  const std::vector<vx2Wireframe>& shapes() const;
  const std::vector<double>& weights() const;

  // New handles on the (immutable) transforms.
  vxPtrHandle_const<vx2XformBase> clientFromImage() const { return clientFromImage_; }
  vxPtrHandle_const<vx2XformBase> imageFromClient() const { return imageFromClient_; }
  // The origin frame in client coordinates (always linear, finite and invertible) and its
  // inverse.
  vxPtrHandle_const<vx2XformBase> origin() const { return origin_; }
  vxPtrHandle_const<vx2XformBase> originInverse() const { return originInverse_; }
  // Stores a clone of x and recomputes the rectangles and the origin inverse. x must be linear,
  // else vxPliaModelDefs::NotImplemented (empty message); finite, else
  // vxPliaModelDefs::BadParams "origin: the transform is not finite"; and have a finite inverse,
  // else BadParams "origin: the transform is singular". A refused x changes nothing.
  void origin(const vx2XformBase& x);

  // Enclosing rectangles in client and in image coordinates; the point (0, 0) for blank models.
  const vxRect& encloseRect() const { return encloseRect_; }
  const vxRect& encloseImageRect() const { return encloseImageRect_; }
  // Degrees of freedom in which the sub-model looks the same: 1 rotation, 2 uniform scale,
  // 4 aspect, 8 shear; 0 for blank models.
  unsigned long symmetry() const { return symmetry_; }
  // The point, in client coordinates, about which the symmetric degrees of freedom act.
  const vxVector<2>& symmetryCenter() const { return symmetryCenter_; }

  // Equal shapes, weights, type, name, feature area, symmetry and centre, linear parts at (0, 0)
  // of clientFromImage, imageFromClient and origin, and images and masks (both unbound, or equal
  // windows, pixels and client-from-image linear parts). Null transforms throw vxBadPointer.
  bool operator==(const vxPliaSubModel& o) const;
  bool operator!=(const vxPliaSubModel& o) const { return !(*this == o); }

  // Appends to `list` the parts selected by `drawMode` (vxPliaModelDefs::DrawMode bits), with x
  // mapping client coordinates to the list's frame; lines in `color`, text in passColor:
  // eDrawOrigin the origin and client frames as axes, each labelled past the tip of one axis,
  // eDrawLabel the name, a text line above the image of encloseRect()'s upper-left corner (clear
  // of a frame's label when the frame's origin is that corner), eDrawBoundingBox
  // encloseRect() (unless empty), eDrawWireframes the shapes with their polarity arrows (blue
  // for positive weights, green for negative). eDrawWireframes on a sub-model that is not
  // synthetic throws vxPliaModelDefs::WrongModelType before anything is drawn.
  void draw(vxGraphicList& list, const vx2XformBase& x, unsigned long drawMode,
            const vxColor& color) const;

 private:
  friend class vxPliaSubModelHelper;
  friend vxArchive& operator||(vxArchive& ar, vxPliaSubModel& s);

  // Validates and stores the content of an image sub-model; mask is null for none.
  void initImage_(const vxPelBuffer_const<unsigned char>& image,
                  const vxPelBuffer_const<unsigned char>* mask);
  // Shared tail of the constructors: rectangles, origin inverse, feature area, symmetry.
  void finishConstruction_();
  void assign_(const vxPliaSubModel& o);
  // Rectangles and origin inverse; recomputed whenever the origin changes and after reading.
  void computeDerived_();
  vxRect computeEncloseRect_() const;
  vxRect computeEncloseImageRect_() const;
  double computeFeatureArea_() const;
  void extractSymmetryInfo_();
  // Throws vxArchive::BadData unless the fields read from an archive form a valid sub-model.
  void validateRead_() const;

  vxPelBuffer_const<unsigned char> image_;
  vxPelBuffer_const<unsigned char> mask_;
  std::vector<double> weights_;
  std::vector<vx2Wireframe> shapes_;
  vxPtrHandle_const<vx2XformBase> clientFromImage_;
  vxPtrHandle_const<vx2XformBase> imageFromClient_;
  vxPtrHandle_const<vx2XformBase> origin_;
  vxPtrHandle_const<vx2XformBase> originInverse_;
  std::string name_;
  double featureArea_ = 0.0;
  unsigned long symmetry_ = 0;
  vxVector<2> symmetryCenter_;
  vxRect encloseRect_;
  vxRect encloseImageRect_;
  vxPliaModelDefs::ModelType modelType_ = vxPliaModelDefs::eBlank;
};

// Archive form: version byte, model type (one byte), image, symmetry, symmetry centre, mask,
// shapes, weights, name, clientFromImage, imageFromClient, feature area, origin; the rectangles
// and origin inverse are recomputed after reading. Reading refuses with vxArchive::BadData what
// no constructor builds: a model type outside 1..3; a null transform; a non-linear origin; a
// transform whose linear form at (0, 0) is not finite and invertible, or an origin whose inverse
// is not; an image-from-client transform that does not undo the client-from-image one (at the
// image origin, a pixel along each axis and the image window's corners); enclosing rectangles
// that are not finite; symmetry bits above 8; a non-finite symmetry centre; a negative or
// non-finite feature area; a
// blank sub-model with an image, mask, shapes or weights; an image sub-model whose image is
// unbound or has a null window, whose mask has another window, or that has shapes or weights; a
// synthetic sub-model without shapes, with a weight count other than the shape count, a weight
// outside [-1, 1] or NaN, or with an image or mask; and geometry that cannot be evaluated.
// `s` is unchanged on any error.
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxPliaSubModel& s);

// Functions over sub-models for the rest of the module.
class PLIA_EXPORT vxPliaSubModelHelper {
 public:
  // The centre of s.encloseRect() mapped by s.originInverse(): the sub-model's centre in its
  // origin frame. A null origin inverse throws vxBadPointer.
  static vxVector<2> centerPt(const vxPliaSubModel& s);
  // The weight of the sub-model against others: 0 for blank, pixel or mask-pixel count for
  // image models, image-rectangle area for synthetic ones.
  static double featureArea(const vxPliaSubModel& s);
  // The symmetry bits (see vxPliaSubModel::symmetry) of a geometric pattern's information flags
  // (vxRdglPatternInfo::flags).
  static unsigned long symmetryFromFlags(unsigned long flags);
  // Records s to diag as a record "Sub-Model" with graphics "Origin", "Label", "Bounding Box",
  // "Wireframes" (synthetic), and the "Image" and "Mask" (image models, each a text entry with
  // that title followed by the image), x mapping client coordinates to the recorded frame.
  // Records nothing when diag is null or flags hold none of vxDiagObject's categories.
  static void diagDisplay(const vxPliaSubModel& s, vxDiagObject* diag, unsigned long flags,
                          const vx2XformBase& x);
};

#endif  // PLIA_VXPLIASUBMODEL_H
