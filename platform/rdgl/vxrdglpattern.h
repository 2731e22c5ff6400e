// The geometric ("Ridgel") search engine: a pattern trained from an image, an image and a mask,
// or synthetic wireframe shapes, as a pyramid of oriented sub-pixel edge points.
//
// Frames: pattern coordinates are the pixel coordinates of the training image (or, for
// wireframes, of the image frame given by the client-from-image transform); trainClientFromPattern
// maps them to the client coordinates the caller trained in. A grain is a sub-sampling factor:
// the level of grain g sees the pattern at 1/g of its resolution.
//
// Errors: every error the engine raises is a vxRdglAlignDefs exception (vxrdgldefs.h):
// BadParams for an illegal parameter or argument or input that cannot be trained on,
// NotTrained for a query or run of a pattern without the training it needs, BadRange for DOF
// ranges that cannot be searched or would need more poses or memory than a search may use;
// vxTimeout::Expired passes through when a time limit (vxTimeout::Limit) expires. train and run
// translate an OpenCV or allocation error that escapes every check into vxExceptionWithString
// (vfTranslateForeignErrors), so no foreign exception leaves the engine.
#ifndef PLIA_RDGL_VXRDGLPATTERN_H
#define PLIA_RDGL_VXRDGLPATTERN_H

#include <memory>
#include <string>
#include <vector>

#include "display/vxwireframe.h"
#include "foundation/vxexport.h"
#include "foundation/vximage.h"
#include "foundation/vxxform.h"
#include "rdgl/vxrdglrun.h"

class vxDiagObject;
struct vx_RdglModel;
struct vx_RdglLevel;

// Grains (sub-sampling factors) go up to kVxRdglMaxGrain.
constexpr double kVxRdglMaxGrain = 64.0;
// Synthetic shapes may measure at most kVxRdglMaxShapeLength pattern pixels of edge in all.
constexpr double kVxRdglMaxShapeLength = 262144.0;
// Bounds on a search: steps of one DOF's grid, poses of the coarse grid, and the working memory
// (bytes) a search may use, whatever the image size; a run that would need more is refused.
constexpr long kVxRdglMaxGridSteps = 4096;
constexpr long kVxRdglMaxCoarsePoses = 200000;
constexpr double kVxRdglMemoryBudget = 1024.0 * 1024.0 * 1024.0;

// What a trained pattern reports about itself.
struct PLIA_EXPORT vxRdglPatternInfo {
  long numLevels = 0;
  double coarseGrain = 0.0;  // grains of the coarsest and finest levels kept
  double fineGrain = 0.0;
  long numFinePoints = 0;      // edge points of the finest level
  double highThreshold = 0.0;  // contrast thresholds chosen for image training; 0 for shapes
  double lowThreshold = 0.0;
  // Symmetry: the centre (client coordinates of training) about which the flagged degrees of
  // freedom act, then the flags word: 0x01 rotation, 0x02 uniform scale, 0x04 x scale, 0x08
  // y scale, 0x10 aspect, 0x80 shear; 0 for a model without symmetry.
  double symmetryCenterX = 0.0;
  double symmetryCenterY = 0.0;
  unsigned long flags = 0;
};

// Base interface of geometric patterns.
class PLIA_EXPORT vx_RdglPattern {
 public:
  virtual ~vx_RdglPattern() = default;
  // Maps pattern coordinates to the train client coordinates in which run results are
  // expressed. Training sets it to the training image's client-from-image transform (or the
  // wireframes' frame); setting it later changes only how results are expressed.
  virtual vxXform<2> trainClientFromPattern() const = 0;
  virtual void trainClientFromPattern(const vxXform<2>& x) = 0;
  // The reference point, pattern coordinates, about which the searched DOFs act. Training sets
  // it to the centre of the trained region; it may be set later.
  virtual vxVector<2> origin() const = 0;
  virtual void origin(const vxVector<2>& p) = 0;
  virtual bool ignorePolarity() const = 0;
  virtual void ignorePolarity(bool v) = 0;
};

class PLIA_EXPORT vxRdglAlignPattern : public vx_RdglPattern {
 public:
  // Train modes: 1 prepares the coarse search only, 2 also the fine refinement.
  enum TrainMode { eCoarse = 1, eCoarseAndFine = 2 };

  vxRdglAlignPattern();
  ~vxRdglAlignPattern() override;
  vxRdglAlignPattern(const vxRdglAlignPattern& o);
  vxRdglAlignPattern& operator=(const vxRdglAlignPattern& o);

  // ---- settings, read at training; changing one untrains the pattern ----
  // Match edges of either contrast polarity. Default false.
  bool ignorePolarity() const override { return ignorePolarity_; }
  void ignorePolarity(bool v) override;
  // How far (pattern pixels) a run-time edge may lie from its model edge and still count, for
  // deformed parts. Default 0; throws BadParams "Elasticity must be finite and >= 0" otherwise.
  // A run uses at most kVxRdglMaxElasticity (vxrdglrun.h) of it.
  double elasticity() const { return elasticity_; }
  void elasticity(double v);
  // Let the engine choose the coarse grain (default true): the coarsest power-of-two multiple
  // of the fine grain limit, up to kVxRdglMaxGrain, whose level stays recognisable (enough
  // points, spread in both directions); the coarse grain limit is then not used.
  bool autoSelectGrainLimits() const { return autoGrain_; }
  void autoSelectGrainLimits(bool v);
  // Grain limits: 1 <= fine <= coarse <= kVxRdglMaxGrain; otherwise BadParams and no change.
  // Defaults 4 and 1.
  void grainLimits(double coarse, double fine);
  double coarseGrainLimit() const { return coarseLimit_; }
  double fineGrainLimit() const { return fineLimit_; }

  // ---- training ----
  // Trains on the image's window. With a mask (same window; pixels where vfMaskCares belong to
  // the model) only edges inside the mask are kept. mode is 1 or 2. Throws BadParams for an
  // unbound image or one smaller than 3×3, a mask of another window, an empty mask, a bad mode,
  // or an image with no edges; vxTimeout::Expired when a time limit passes. On failure the
  // pattern is untrained. diag receives, when flags ask for outputs (0x20000), the image with
  // its edges.
  void train(const vxPelBuffer_const<unsigned char>& image, int mode, vxDiagObject* diag,
             unsigned long flags);
  void train(const vxPelBuffer_const<unsigned char>& image,
             const vxPelBuffer_const<unsigned char>& mask, int mode, vxDiagObject* diag,
             unsigned long flags);
  // Trains on wireframe shapes given in client coordinates; clientFromImage places them in an
  // image frame (its pixels are the pattern's units). Weights: one per shape in [-1, 1] (an
  // empty vector means 1 each); |w| weighs the shape in the score, the sign its polarity (see
  // vxwireframe.h). Throws BadParams for no shapes, mismatched weights or weights outside
  // [-1, 1], a singular clientFromImage, shapes that give no edge points, and shapes that, in
  // image pixels, span more than vxImageLimits::maxSide or measure more than
  // kVxRdglMaxShapeLength pixels of edge in all.
  void train(const std::vector<vx2Wireframe>& shapes, const vxXform<2>& clientFromImage, int mode,
             vxDiagObject* diag, unsigned long flags);
  void train(const std::vector<vx2Wireframe>& shapes, const std::vector<double>& weights,
             const vxXform<2>& clientFromImage, int mode, vxDiagObject* diag, unsigned long flags);
  void untrain();

  bool isTrained() const { return model_ != nullptr; }
  // Throws NotTrained when not trained.
  int trainMode() const;
  vxXform<2> trainClientFromPattern() const override { return clientFromPattern_; }
  // Throws BadParams for a singular transform.
  void trainClientFromPattern(const vxXform<2>& x) override;
  vxVector<2> origin() const override { return origin_; }
  void origin(const vxVector<2>& p) override { origin_ = p; }

  // ---- running ----
  // Finds the pattern in the image's window: every placement of the origin inside the window,
  // every DOF value in the ranges of params' DOF list, both ends included (see vxrdglrun.h for
  // the measures). results gets at most numToFind matches scoring at least the accept
  // threshold, best first, overlapping ones removed. With a mask (same window), pixels where
  // vfMaskCares is false are don't-care: their edges are ignored and model points landing
  // there neither match nor miss. Throws NotTrained when the pattern is untrained, or when
  // params ask for fine refinement (algorithm 2) of a pattern trained in mode 1; BadParams for
  // an unbound image or a mask of another window; BadRange when the DOF ranges are too wide to
  // search (more than kVxRdglMaxGridSteps steps of one DOF, or kVxRdglMaxCoarsePoses coarse
  // poses) or the search would need more than kVxRdglMemoryBudget bytes of working memory;
  // vxTimeout::Expired when a time limit passes (checked at least every few milliseconds of
  // work). Safe to call from several threads at once.
  void run(const vxPelBuffer_const<unsigned char>& image, const vxRdglAlignRunParams& params,
           vxRdglAlignResultSet& results, vxDiagObject* diag, unsigned long flags) const;
  void run(const vxPelBuffer_const<unsigned char>& image,
           const vxPelBuffer_const<unsigned char>& mask, const vxRdglAlignRunParams& params,
           vxRdglAlignResultSet& results, vxDiagObject* diag, unsigned long flags) const;
  // Throws NotTrained when not trained.
  vxRdglPatternInfo getInfo() const;

  // The trained levels, finest first (for the search and for inspection). Throws NotTrained
  // when not trained.
  const std::vector<vx_RdglLevel>& levels() const;

 private:
  void trainImage_(const vxPelBuffer_const<unsigned char>& image,
                   const vxPelBuffer_const<unsigned char>& mask, int mode, vxDiagObject* diag,
                   unsigned long flags);
  void trainShapes_(const std::vector<vx2Wireframe>& shapes, const std::vector<double>& weights,
                    const vxXform<2>& clientFromImage, int mode, vxDiagObject* diag,
                    unsigned long flags);
  void run_(const vxPelBuffer_const<unsigned char>& image,
            const vxPelBuffer_const<unsigned char>& mask, const vxRdglAlignRunParams& params,
            vxRdglAlignResultSet& results, vxDiagObject* diag, unsigned long flags) const;
  void setTrained_(std::unique_ptr<vx_RdglModel> model, vxDiagObject* diag, unsigned long flags,
                   const vxPelBuffer_const<unsigned char>* image);
  const vx_RdglModel& model_or_throw_() const;

  bool ignorePolarity_ = false;
  double elasticity_ = 0.0;
  bool autoGrain_ = true;
  double coarseLimit_ = 4.0;
  double fineLimit_ = 1.0;
  std::shared_ptr<const vx_RdglModel> model_;  // immutable once trained; shared by copies
  vxXform<2> clientFromPattern_;
  vxVector<2> origin_;
};

#endif  // PLIA_RDGL_VXRDGLPATTERN_H
