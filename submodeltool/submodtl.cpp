// The sub-model tool: training either engine, running it, and the tool's value semantics.
#include <array>
#include <cmath>

#include "cor/vxpatcor.h"
#include "foundation/vxtext.h"
#include "models/modelxform.h"
#include "rdgl/vxbrisel.h"
#include "rdgl/vxrdgldefs.h"
#include "rdgl/vxrdglpattern.h"
#include "submodtl_internal.h"
#include "vx_submodeltool.h"

using submodtl::linear0;

// ---- engine errors ----

void submodtl::throwToolError(EngineStep step, const vxException& e) {
  const long n = e.errorNumber();
  switch (step) {
    case EngineStep::kTrain:
      throw vxPliaAlignDefs::CanNotTrain(e.message());
    case EngineStep::kCorrelationRun:
      if (n == kVxErrPatCorBadRange)
        throw vxPliaAlignDefs::CanNotRun("Correlation runtime range outside of the trained range.");
      break;
    case EngineStep::kRdglRun:
      if (n == kVxErrRdglBadRange) throw vxPliaAlignDefs::CanNotRun(e.message());
      if (n == kVxErrRdglNotTrained) throw vxPliaAlignDefs::NotTrained(e.message());
      if (n == kVxErrRdglBadParams) throw vxPliaAlignDefs::BadParams(e.message());
      break;
  }
  throw vxPliaAlignDefs::InternalError(e.message());
}

// ---- vx_SubModelResultSet ----

vx_SubModelResultSet::vx_SubModelResultSet() : startPose_(new vx2XformLinear()) {}

const vx2XformBase& vx_SubModelResultSet::startPose() const {
  if (startPose_.isNull()) throw vxBadPointer("vx_SubModelResultSet::startPose: no pose");
  return *startPose_;
}

vxArchive& operator||(vxArchive& ar, vx_SubModelResultSet& s) {
  unsigned char version = 1;
  ar || version;
  if (ar.isLoading()) {
    if (version == 0) {
      double dropped = 0.0;
      ar || dropped;
    } else if (version != 1) {
      throw vxArchive::UnknownVersion("submodtl", 1634);
    }
  }
  // Serialised through locals: a set is taken over only when every member is present, since
  // every user of a set dereferences its pose and candidates.
  vxPtrHandle<vx2XformBase> startPose = s.startPose_;
  std::vector<vxPtrHandle<vxPliaSubModelResult>> results = s.results_;
  vxPersistent::serializePointer(ar, startPose);
  vfSerializeVector(ar, results, 1, "submodtl", __LINE__,
                    [](vxArchive& a, vxPtrHandle<vxPliaSubModelResult>& r) {
                      vxPersistent::serializePointer(a, r);
                    });
  if (ar.isStoring()) return ar;
  if (startPose.isNull()) throw vxArchive::BadData("vx_SubModelResultSet: no start pose");
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].isNull())
      throw vxArchive::BadData("vx_SubModelResultSet: candidate " + std::to_string(i) + " is null");
  }
  s.startPose_ = std::move(startPose);
  s.results_ = std::move(results);
  return ar;
}

// ---- vx_SubModelTool: value semantics ----

vx_SubModelTool::vx_SubModelTool() : subModel_(std::string()) {}

vx_SubModelTool::~vx_SubModelTool() = default;

vx_SubModelTool::vx_SubModelTool(const vx_SubModelTool& o) : subModel_(std::string()) {
  assign_(o);
}

vx_SubModelTool& vx_SubModelTool::operator=(const vx_SubModelTool& o) {
  if (this != &o) assign_(o);
  return *this;
}

void vx_SubModelTool::clean_() {
  corModel_.reset();
  rdglPattern_.reset();
  trained_ = false;
}

void vx_SubModelTool::assign_(const vx_SubModelTool& o) {
  clean_();
  trainParams_ =
      o.trainParams_.isNull() ? vxPtrHandle<vxPliaSubModelTrainParams>() : o.trainParams_->clone();
  subModel_ = o.subModel_;
  if (o.isTrained() && !trainParams_.isNull()) train(subModel_, *trainParams_, nullptr, 0);
  trainTime_ = o.trainTime_;
  trained_ = o.trained_;
}

bool vx_SubModelTool::isTrained() const {
  if (corModel_) return corModel_->isTrained();
  if (rdglPattern_ && rdglPattern_->isTrained()) return true;
  return trained_;
}

bool vx_SubModelTool::operator==(const vx_SubModelTool& o) const {
  if (trained_ != o.trained_) return false;
  const auto* corA = dynamic_cast<const vxPliaSubModelCorTrainParams*>(trainParams_.get());
  const auto* corB = dynamic_cast<const vxPliaSubModelCorTrainParams*>(o.trainParams_.get());
  const auto* rdglA = dynamic_cast<const vxPliaSubModelRdglTrainParams*>(trainParams_.get());
  const auto* rdglB = dynamic_cast<const vxPliaSubModelRdglTrainParams*>(o.trainParams_.get());
  if (corA && corB) {
    const bool modelsEqual =
        (!corModel_ && !o.corModel_) || (corModel_ && o.corModel_ && *corModel_ == *o.corModel_);
    return corA->equal(*corB) && subModel_ == o.subModel_ && modelsEqual;
  }
  if (rdglA && rdglB) return rdglA->equal(*rdglB) && subModel_ == o.subModel_;
  return trainParams_.isNull() && o.trainParams_.isNull();
}

vxArchive& operator||(vxArchive& ar, vx_SubModelTool& t) {
  ar.version(0, "submodtl", 902);
  if (ar.isStoring()) {
    // Writing only reads the tool (each level serialises through locals), so several threads
    // may save one tool at once.
    vxPersistent::serializePointer(ar, t.trainParams_);
    ar || t.subModel_;
    return ar;
  }
  vxPtrHandle<vxPliaSubModelTrainParams> params;
  vxPliaSubModel subModel{std::string()};
  vxPersistent::serializePointer(ar, params);
  ar || subModel;
  // The tool is built aside and taken over only when complete, so a failed read (or a training
  // that fails on what was read) leaves `t` as it was. Without parameters the tool was never
  // trained and stays so.
  vx_SubModelTool read;
  if (params.isNull()) {
    read.subModel_ = std::move(subModel);
  } else {
    read.train(subModel, *params, nullptr, 0);
  }
  t.swap_(read);
  return ar;
}

void vx_SubModelTool::swap_(vx_SubModelTool& o) noexcept {
  std::swap(corModel_, o.corModel_);
  std::swap(rdglPattern_, o.rdglPattern_);
  std::swap(trainParams_, o.trainParams_);
  std::swap(subModel_, o.subModel_);
  std::swap(trainTime_, o.trainTime_);
  std::swap(trained_, o.trained_);
}

// ---- training ----

void vx_SubModelTool::train(const vxPliaSubModel& subModel, const vxPliaSubModelTrainParams& params,
                            vxDiagObject* diag, unsigned long diagFlags) {
  recordTrainInputs(diag, diagFlags, subModel, params);
  const auto* cor = dynamic_cast<const vxPliaSubModelCorTrainParams*>(&params);
  const auto* rdgl = dynamic_cast<const vxPliaSubModelRdglTrainParams*>(&params);
  if ((cor == nullptr) == (rdgl == nullptr)) {
    const vxPliaAlignDefs::InternalError e;
    recordTrainOutputs(diag, diagFlags, -1.0);
    recordTrainThrow(diag, diagFlags, e);
    throw e;
  }
  vxTimer timer;
  timer.start();
  if (isTrained() && !trainParams_.isNull() && params.equal(*trainParams_) &&
      subModel == subModel_) {
    timer.stop();
    trainTime_ = timer.sec();
    recordTrainOutputs(diag, diagFlags, trainTime_);
    return;
  }
  try {
    if (cor != nullptr) {
      trainCorrelation_(subModel, *cor, diag);
    } else {
      trainRdgl_(subModel, *rdgl);
    }
    trained_ = true;
    trainParams_ = params.clone();
    subModel_ = subModel;
    timer.stop();
    trainTime_ = timer.sec();
    recordTrainOutputs(diag, diagFlags, trainTime_);
  } catch (const vxException& e) {
    recordTrainOutputs(diag, diagFlags, -1.0);
    recordTrainThrow(diag, diagFlags, e);
    throw;
  }
}

void vx_SubModelTool::trainCorrelation_(const vxPliaSubModel& subModel,
                                        const vxPliaSubModelCorTrainParams& params,
                                        vxDiagObject* diag) {
  if (subModel.modelType() == vxPliaModelDefs::eSynthetic) {
    throw vxPliaAlignDefs::CanNotTrain("Must use image models in correlation mode");
  }
  // A tool holds at most one engine; a blank sub-model holds none.
  rdglPattern_.reset();
  corModel_.reset();
  if (subModel.modelType() == vxPliaModelDefs::eBlank) return;
  submodtl::callEngine(submodtl::EngineStep::kTrain, [&] {
    const vx_PatCorTrainParams converted = convertParams(params);
    corModel_ = std::make_unique<vx_PatCorModel<unsigned char>>();
    corModel_->sample(params.coarseGrainLimit(), params.coarseGrainLimit());
    corModel_->train(subModel.image(), subModel.mask(), converted, diag, 0);
  });
}

void vx_SubModelTool::trainRdgl_(const vxPliaSubModel& subModel,
                                 const vxPliaSubModelRdglTrainParams& params) {
  // Only a moved-from sub-model lacks its transforms; that is the caller's fault, not the
  // engine's, and is reported before anything changes.
  if (subModel.modelType() != vxPliaModelDefs::eBlank &&
      (subModel.clientFromImage().isNull() || subModel.originInverse().isNull())) {
    throw vxBadPointer("vx_SubModelTool: sub-model without transforms");
  }
  corModel_.reset();
  rdglPattern_.reset();
  if (subModel.modelType() == vxPliaModelDefs::eBlank) return;
  submodtl::callEngine(submodtl::EngineStep::kTrain, [&] {
    rdglPattern_ = std::make_unique<vxRdglAlignPattern>();
    rdglPattern_->ignorePolarity(params.ignorePolarity());
    rdglPattern_->elasticity(params.elasticity());
    rdglPattern_->autoSelectGrainLimits(params.autoSelectGrainLimits());
    rdglPattern_->grainLimits(params.coarseGrainLimit(), params.fineGrainLimit());
    const int mode = (params.algorithms() & 2) != 0 ? 2 : 1;
    if (subModel.modelType() == vxPliaModelDefs::eSynthetic) {
      rdglPattern_->train(subModel.shapes(), subModel.weights(),
                          linear0(*subModel.clientFromImage()), mode, nullptr, 0);
    } else if (subModel.mask().isBound()) {
      rdglPattern_->train(subModel.image(), subModel.mask(), mode, nullptr, 0);
    } else {
      rdglPattern_->train(subModel.image(), mode, nullptr, 0);
    }
    // Results map the sub-model's origin frame: pattern pixels go to client coordinates, then
    // into that frame. Set once here, so that runs leave the pattern untouched. The engine keeps
    // its reference point at the trained region's centre, which always lies in the search
    // region; a run bounds where the origin's (0, 0) goes instead (RdglSearch_::search).
    const vxPtrHandle<vx2XformBase> frameFromPattern =
        subModel.originInverse()->composeBase(*subModel.clientFromImage());
    rdglPattern_->trainClientFromPattern(linear0(*frameFromPattern));
  });
}

// ---- running ----

void vx_SubModelTool::run(const vxPelBuffer_const<unsigned char>& image,
                          const vxPelBuffer_const<unsigned char>& mask,
                          const vx2XformBase& startPose, const vxPliaSubModelRunParams& params,
                          const std::vector<vxVector<2>>& fixtures, vx_SubModelResultSet& result,
                          vxDiagObject* diag, unsigned long diagFlags) const {
  runRecorded_(image, mask, true, startPose, params, fixtures, result, diag, diagFlags);
}

void vx_SubModelTool::run(const vxPelBuffer_const<unsigned char>& image,
                          const vx2XformBase& startPose, const vxPliaSubModelRunParams& params,
                          const std::vector<vxVector<2>>& fixtures, vx_SubModelResultSet& result,
                          vxDiagObject* diag, unsigned long diagFlags) const {
  runRecorded_(image, vxPelBuffer_const<unsigned char>(), false, startPose, params, fixtures,
               result, diag, diagFlags);
}

void vx_SubModelTool::runRecorded_(const vxPelBuffer_const<unsigned char>& image,
                                   const vxPelBuffer_const<unsigned char>& mask, bool useMask,
                                   const vx2XformBase& startPose,
                                   const vxPliaSubModelRunParams& params,
                                   const std::vector<vxVector<2>>& fixtures,
                                   vx_SubModelResultSet& result, vxDiagObject* diag,
                                   unsigned long diagFlags) const {
  recordRunInputs(diag, diagFlags, image, startPose, params);
  try {
    run_(image, mask, useMask, startPose, params, fixtures, result, diag, diagFlags);
  } catch (const vxException& e) {
    recordRunIntermediate(diag, diagFlags, image, result);
    recordRunOutputs(diag, diagFlags, image, result);
    recordRunThrow(diag, diagFlags, e);
    throw;
  }
  recordRunIntermediate(diag, diagFlags, image, result);
  recordRunOutputs(diag, diagFlags, image, result);
}

void vx_SubModelTool::run_(const vxPelBuffer_const<unsigned char>& image,
                           const vxPelBuffer_const<unsigned char>& mask, bool useMask,
                           const vx2XformBase& startPose, const vxPliaSubModelRunParams& params,
                           const std::vector<vxVector<2>>& fixtures, vx_SubModelResultSet& result,
                           vxDiagObject* diag, unsigned long diagFlags) const {
  if (!isTrained()) throw vxPliaAlignDefs::NotTrained();
  if (!image.isBound()) throw vxPliaAlignDefs::BadImage("The runtime image is unbound");
  if (useMask) {
    if (!mask.isBound()) throw vxPliaAlignDefs::BadImage("Mask image has to be bound");
    if (mask.window() != image.window()) {
      throw vxPliaAlignDefs::BadImage("Mask image size does not match runtime image");
    }
  }
  const bool corParams = dynamic_cast<const vxPliaSubModelCorRunParams*>(&params) != nullptr;
  const bool rdglParams = dynamic_cast<const vxPliaSubModelRdglRunParams*>(&params) != nullptr;
  if ((corModel_ && rdglParams) || (rdglPattern_ && corParams)) {
    throw vxPliaAlignDefs::CanNotRun("Training/Runtime parameter mismatch.");
  }
  if (corModel_ && rdglPattern_) throw vxPliaAlignDefs::InternalError();
  // A pose that is not finite or not invertible at the origin places the sub-model nowhere.
  const vxVector<2> zero;
  if (!vf_FiniteAt(startPose, zero))
    throw vxPliaAlignDefs::BadParams("The start pose is not finite");
  if (!vf_FiniteInvertibleAt(startPose, zero))
    throw vxPliaAlignDefs::BadParams("The start pose is singular");
  // The region of interest and the candidates' pixel regions map through the image's frame.
  if (!vf_FiniteInvertibleAt(*image.clientFromImageXform(), zero)) {
    throw vxPliaAlignDefs::BadImage(
        "The runtime image's client-from-image transform is not finite and invertible");
  }
  for (const vxVector<2>& f : fixtures) {
    if (!std::isfinite(f.x()) || !std::isfinite(f.y()))
      throw vxPliaAlignDefs::BadParams("A fixture point is not finite");
  }

  result.startPose_ = startPose.clone();
  result.results_.clear();

  const double d = computeDistortion(startPose, params, fixtures);
  const vxPtrHandle<vxPliaSubModelRunParams> widened = params.clone();
  if (subModel_.modelType() != vxPliaModelDefs::eBlank) {
    if (d > 0.0) {
      applyDistortionToDOFs(d, startPose, params, widened);
      recordRunIntermediateDistortion(diag, diagFlags, image, startPose, params, d);
      recordRunIntermediateSubModelDOFs(diag, diagFlags, image, startPose, params,
                                        "Independent DOFs");
      recordRunIntermediateSubModelDOFs(diag, diagFlags, image, startPose, *widened,
                                        "Combined DOFs");
    } else {
      recordRunIntermediateSubModelDOFs(diag, diagFlags, image, startPose, params,
                                        "Independent DOFs");
    }
  }
  const RunInputs_ in{image, mask, useMask, startPose, diag, diagFlags};
  if (const auto* p = dynamic_cast<const vxPliaSubModelCorRunParams*>(widened.get())) {
    runCorrelation_(in, *p, result);
  } else if (const auto* q = dynamic_cast<const vxPliaSubModelRdglRunParams*>(widened.get())) {
    runRdgl_(in, *q, result);
  }
}

vxPtrHandle<vx2XformBase> vx_SubModelTool::searchPose_(const vx2XformBase& startPose) const {
  return startPose.composeBase(*subModel_.originInverse());
}

// ---- the outline of a run, shared by both engines ----

namespace {

// Runtime masks reach the correlation engine as valid (non-zero) only where they are 0 or 255.
std::array<unsigned char, 256> correlationMaskTable() {
  std::array<unsigned char, 256> t{};
  t[0] = 1;
  t[255] = 255;
  return t;
}

// The candidate of a blank sub-model: accepted at the start pose with score 1.
template <class Result>
vxPtrHandle<Result> startPoseCandidate(const vx2XformBase& startPose) {
  vxPtrHandle<Result> r(new Result());
  vxPliaSubModelResultHelper::pose(*r, startPose.clone());
  vxPliaSubModelResultHelper::accepted(*r, true);
  vxPliaSubModelResultHelper::score(*r, 1.0);
  return r;
}

// The fields every engine's match gives its candidate.
void fillCandidate(vxPliaSubModelResult& r, const vxXform<2>& pose, double score, bool accepted,
                   const vxAffineRectangle& matchRegion, const vxPelRect& imageRegion) {
  vxPliaSubModelResultHelper::pose(r, vxPtrHandle_const<vx2XformBase>(new vx2XformLinear(pose)));
  vxPliaSubModelResultHelper::score(r, score);
  vxPliaSubModelResultHelper::accepted(r, accepted);
  vxPliaSubModelResultHelper::matchRegion(r, matchRegion);
  vxPliaSubModelResultHelper::imageRegion(r, imageRegion);
}

// The mask over the region of interest's window.
vxPelBuffer_const<unsigned char> maskOver(const vxPelBuffer_const<unsigned char>& mask,
                                          const vxPelBuffer_const<unsigned char>& roi) {
  vxPelBuffer_const<unsigned char> narrowed = mask;
  narrowed.window(roi.window(), false);
  return narrowed;
}

}  // namespace

// What each engine's part holds: the tool, the run's inputs, the run parameters of its kind and
// the stored train parameters when they are of its kind (null otherwise).
template <class TrainParams, class RunParams>
class vx_SubModelTool::EngineSearch_ {
 public:
  EngineSearch_(const vx_SubModelTool& tool, const RunParams& runParams, const RunInputs_& in)
      : params(runParams),
        trainParams(dynamic_cast<const TrainParams*>(tool.trainParams_.get())),
        tool_(tool),
        in_(in) {}

  const RunParams& params;
  const TrainParams* const trainParams;

 protected:
  bool masked() const { return in_.useMask && in_.mask.isBound(); }

  const vx_SubModelTool& tool_;
  const RunInputs_& in_;
};

template <class Search>
void vx_SubModelTool::runEngine_(Search& search, const RunInputs_& in,
                                 vx_SubModelResultSet& result) const {
  if (search.trainParams == nullptr) throw vxPliaAlignDefs::InternalError();
  if (subModel_.modelType() == vxPliaModelDefs::eBlank) {
    result.results_.push_back(search.blankCandidate());
    return;
  }
  search.prepare();

  // The region is narrowed unless the uncertainty reaches across the whole image in both
  // directions. The two engines came to differ only where an uncertainty equals the image size
  // exactly (correlation still narrows there, the geometric engine searches the whole image);
  // the difference has no geometric reason and is kept because results at that boundary depend
  // on it.
  const double xu = search.params.xUncertainty(), yu = search.params.yUncertainty();
  const double w = static_cast<double>(in.image.width());
  const double h = static_cast<double>(in.image.height());
  const bool narrow = Search::kNarrowsAtImageSize ? (w >= xu || h >= yu) : (w > xu || h > yu);
  vxPelBuffer_const<unsigned char> roi = in.image;
  if (narrow) {
    setupROI(in.image, *search.trainParams, search.params, subModel_, *searchPose_(in.startPose),
             roi, in.diag, in.diagFlags);
  }
  if (roi.width() == 0 || roi.height() == 0) return;

  submodtl::callEngine(Search::kEngineStep, [&] { search.search(roi); });
  search.collect(result.results_);
}

// Correlation's part of a run: an image sub-model only, run parameters converted before the
// region is set up, the sub-model's origin carried by a per-run copy of the model.
class vx_SubModelTool::CorrelationSearch_
    : public EngineSearch_<vxPliaSubModelCorTrainParams, vxPliaSubModelCorRunParams> {
 public:
  static constexpr bool kNarrowsAtImageSize = true;
  static constexpr submodtl::EngineStep kEngineStep = submodtl::EngineStep::kCorrelationRun;
  using EngineSearch_::EngineSearch_;

  vxPtrHandle<vxPliaSubModelResult> blankCandidate() const {
    return startPoseCandidate<vxPliaSubModelCorResult>(in_.startPose);
  }

  void prepare() {
    if (tool_.subModel_.modelType() == vxPliaModelDefs::eSynthetic) {
      throw vxPliaAlignDefs::NotImplemented();
    }
    engineParams_ = tool_.convertParams(params, in_.startPose);
  }

  void search(const vxPelBuffer_const<unsigned char>& roi) {
    // A per-run copy (sharing the trained data) carries the sub-model's origin, so the tool's
    // model is never written during a run.
    vx_PatCorModel<unsigned char> model(*tool_.corModel_);
    model.origin() = linear0(*tool_.subModel_.origin());
    model.computeOriginInverse_();
    if (masked()) {
      vxPelBuffer<unsigned char> remapped;
      vfPelMap(maskOver(in_.mask, roi), remapped, correlationMaskTable());
      model.run(roi, remapped, engineParams_, found_, in_.diag, 0);
    } else {
      model.run(roi, engineParams_, found_, in_.diag, 0);
    }
  }

  void collect(std::vector<vxPtrHandle<vxPliaSubModelResult>>& out) const {
    if (!found_.isValid()) return;
    const vxPelBuffer_const<unsigned char>& modelImage = tool_.subModel_.image();
    const vxPelRect& w = modelImage.window();
    const vxXform<2> unitToWindow(
        vxMatrix<2>(static_cast<double>(w.width()), 0.0, 0.0, static_cast<double>(w.height())),
        vxVector<2>(static_cast<double>(w.x()), static_cast<double>(w.y())));
    const vxXform<2> modelClientFromImage = linear0(*modelImage.clientFromImageXform());
    const vxXform<2> imageFromClient = linear0(*in_.image.imageFromClientXform());
    for (const vx_PatCorResult& e : found_.results()) {
      const vxAffineRectangle region =
          affRectFromUnitSq(e.pose * modelClientFromImage * unitToWindow);
      vxPtrHandle<vxPliaSubModelResult> r(new vxPliaSubModelCorResult());
      fillCandidate(*r, e.pose, e.score, true, region,
                    submodtl::pixelCover(region.map(imageFromClient).encloseRect()));
      out.push_back(r);
    }
  }

 private:
  vx_PatCorRunParams engineParams_;
  vx_PatCorResultSet found_;
};

// The geometric engine's part of a run: image and synthetic sub-models, engine parameters and
// DOF list built inside the guarded search, matches below the accept threshold dropped.
class vx_SubModelTool::RdglSearch_
    : public EngineSearch_<vxPliaSubModelRdglTrainParams, vxPliaSubModelRdglRunParams> {
 public:
  static constexpr bool kNarrowsAtImageSize = false;
  static constexpr submodtl::EngineStep kEngineStep = submodtl::EngineStep::kRdglRun;
  using EngineSearch_::EngineSearch_;

  vxPtrHandle<vxPliaSubModelResult> blankCandidate() const {
    const vxPtrHandle<vxPliaSubModelRdglResult> r =
        startPoseCandidate<vxPliaSubModelRdglResult>(in_.startPose);
    vxPliaSubModelRdglResultHelper::measures(*r, 0.0, 0.0, 1.0, 0.0);
    return r;
  }

  // The pattern's origin was fixed at training; nothing to do before the region is set up.
  void prepare() {}

  void search(const vxPelBuffer_const<unsigned char>& roi) {
    vxRdglAlignRunParams engineParams;
    engineParams.algorithm(params.algorithm() == 2 ? 2 : 1);
    engineParams.acceptThreshold(params.acceptThreshold());
    engineParams.contrastThreshold(params.contrastThreshold());
    engineParams.scoreUsingClutter(params.scoreUsingClutter());
    engineParams.xyOverlap(params.xyOverlap());
    engineParams.saveMatchInfo(params.saveMatchInfo());
    engineParams.numToFind(params.candidateLimit());
    dofs_ = params.privData().dofList();
    if (const vx_DofData* table = params.privData().dofData()) table->setup(dofs_);
    dofs_.push_back(vxPtrHandle<vqBriselDOF>(new vxBriselStartPose(linear0(in_.startPose))));
    engineParams.customizeDOFs(dofs_);
    // The sub-model's origin is (0, 0) of the pattern's client frame (trainRdgl_); the
    // uncertainty bounds where it may move from where the start pose puts it.
    vxRdglTranslationBound bound;
    bound.centre = linear0(in_.startPose).mapPoint(vxVector<2>());
    bound.halfSize = vxVector<2>(params.xUncertainty(), params.yUncertainty());
    bound.elliptical = params.xyUncertaintyMode() != vxPliaSubModelParamsDefs::eRectangular;
    engineParams.translationBound(bound);
    if (masked()) {
      tool_.rdglPattern_->run(roi, maskOver(in_.mask, roi), engineParams, found_, nullptr, 0);
    } else {
      tool_.rdglPattern_->run(roi, engineParams, found_, nullptr, 0);
    }
  }

  void collect(std::vector<vxPtrHandle<vxPliaSubModelResult>>& out) const {
    for (const vxRdglAlignResult& e : found_.results()) {
      if (e.score() < params.acceptThreshold()) continue;
      vxPtrHandle<vxPliaSubModelRdglResult> r(new vxPliaSubModelRdglResult());
      fillCandidate(*r, e.pose(), e.score(), e.accepted(), e.matchRegion(), e.pixelRect());
      vxPliaSubModelRdglResultHelper::measures(*r, e.contrast(), e.fitError(), e.coverage(),
                                               e.clutter());
      if (params.saveMatchInfo()) {
        vxGraphicList match;
        e.drawMatch(match);
        vxPliaSubModelRdglResultHelper::matchGraphics(*r, match);
      }
      // Value 0 of the engine's array is not a DOF of the list sent.
      const std::vector<double>& values = e.dofValues();
      std::vector<double> kept;
      for (std::size_t k = 0; k < dofs_.size() && k + 1 < values.size(); ++k) {
        kept.push_back(values[k + 1]);
      }
      vxPliaSubModelRdglResultHelper::dofValues(*r, std::move(kept));
      out.push_back(r);
    }
  }

 private:
  vxBriselDOFList dofs_;
  vxRdglAlignResultSet found_;
};

void vx_SubModelTool::runCorrelation_(const RunInputs_& in,
                                      const vxPliaSubModelCorRunParams& params,
                                      vx_SubModelResultSet& result) const {
  CorrelationSearch_ search(*this, params, in);
  runEngine_(search, in, result);
}

void vx_SubModelTool::runRdgl_(const RunInputs_& in, const vxPliaSubModelRdglRunParams& params,
                               vx_SubModelResultSet& result) const {
  RdglSearch_ search(*this, params, in);
  runEngine_(search, in, result);
}
