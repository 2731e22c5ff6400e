// Diagnostics records of the sub-model tool: train and run inputs, intermediate steps, outputs.
#include <string>

#include "diag/vxdiag.h"
#include "display/vxgraphics.h"
#include "foundation/vxtext.h"
#include "rdgl/vxrdglrun.h"
#include "submodtl_internal.h"
#include "vx_submodeltool.h"

using submodtl::linear0;

namespace {

// These aliases set which diagnostic category each method tests with shouldRecord. Train and run
// inputs use kInputs. Train and run outputs and both throw records use kOutputs. Every distortion,
// DOF, ROI and match record uses kIntermediate.
constexpr unsigned long kInputs = vxDiagObject::eInputs;
constexpr unsigned long kOutputs = vxDiagObject::eOutputs;
constexpr unsigned long kIntermediate = vxDiagObject::eIntermediate;

// The sub-model at pose: bounding box in cyan, origin in green, label in orange.
vxGraphicList drawSubModel(const vxPliaSubModel& s, const vx2XformBase& pose,
                           const vxPelBuffer_const<unsigned char>& image) {
  vxGraphicList list(vxGraphicList::eImageFrame);
  // The pose maps sub-model coordinates into the client frame, and the image's client transform
  // maps the client frame into pixels. Composing them lets all three drawings land in image
  // coordinates, as the eImageFrame list expects.
  const vxPtrHandle<vx2XformBase> toImage = image.imageFromClientXform()->composeBase(pose);
  s.draw(list, *toImage, vxPliaModelDefs::eDrawBoundingBox, cyanColor);
  s.draw(list, *toImage, vxPliaModelDefs::eDrawOrigin, greenColor);
  s.draw(list, *toImage, vxPliaModelDefs::eDrawLabel, orangeColor);
  return list;
}

// Pairs a DOF's zone-enable bit with the label shown for it. Both tables hold bits 1, 2, 4, 8 in
// the same order, so index i means the same bit in either table and matches slot i of the ranges
// array in recordRunIntermediateDistortion.
struct DofName {
  unsigned long bit;
  const char* name;
};
// Labels used for correlation parameters and for ridgel parameters that are not in eAdvanced mode.
constexpr DofName kStandardNames[] = {
    {1, "Angle"}, {2, "Uniform Scale"}, {4, "X-Scale"}, {8, "Y-Scale"}};
constexpr DofName kAdvancedNames[] = {{1, "Rotation"}, {2, "Scale"}, {4, "Skew"}, {8, "Aspect"}};

// Enabled zone bits and whether the parameters name DOFs in advanced terms.
unsigned long zonesOf(const vxPliaSubModelRunParams& p, bool& advanced) {
  // Reset first so the caller's flag is false on every path that does not reach the advanced
  // check, including correlation and unknown parameter types.
  advanced = false;
  if (const auto* c = dynamic_cast<const vxPliaSubModelCorRunParams*>(&p)) return c->zoneEnable();
  if (const auto* r = dynamic_cast<const vxPliaSubModelRdglRunParams*>(&p)) {
    // A custom DOF mode reports no enabled zones, so the callers' loops skip every DOF and only
    // their header record is written.
    if (r->dofMode() == vxPliaSubModelRdglDefs::eCustom) return 0;
    advanced = r->dofMode() == vxPliaSubModelRdglDefs::eAdvanced;
    return r->zoneEnable();
  }
  return 0;
}

// The transform of one DOF at one of its zone ends, about the sub-model frame.
vxMatrix<2> dofMatrix(unsigned long bit, bool advanced, double value) {
  // The radian value is used only by the angle-like cases (1, and 4 when advanced). The scale
  // cases use value directly as a fractional change, so value 0.1 gives a factor of 1.1.
  const double rad = value * kVxRadPerDeg;
  switch (bit) {
    case 1:
      // Bit 1 (Angle or Rotation) uses the radian constructor with both angles equal to rad and
      // unit scales.
      return vxMatrix<2>(vxRadian(rad), vxRadian(rad), 1.0, 1.0);
    case 2:
      return vxMatrix<2>(1.0 + value, 0.0, 0.0, 1.0 + value);
    case 4:
      // Bit 4 is Skew when advanced: first angle zero, second rad, unit scales. Otherwise it is
      // X-Scale, which scales only x by 1 + value.
      return advanced ? vxMatrix<2>(vxRadian(0.0), vxRadian(rad), 1.0, 1.0)
                      : vxMatrix<2>(1.0 + value, 0.0, 0.0, 1.0);
    // Bit 8 (Y-Scale or Aspect) and any other bit scale only y by 1 + value.
    default:
      return vxMatrix<2>(1.0, 0.0, 0.0, 1.0 + value);
  }
}

// Returns the low and high zone ends of one DOF. The bit is cast straight to the DOF enum, so the
// enum values must equal the table bits 1, 2, 4, 8.
std::pair<double, double> zoneOf(const vxPliaSubModelRunParams& p, unsigned long bit,
                                 bool advanced) {
  using D = vxPliaSubModelParamsDefs;
  if (const auto* c = dynamic_cast<const vxPliaSubModelCorRunParams*>(&p)) {
    const auto d = static_cast<D::StandardDOF>(bit);
    return {c->zoneLowRelStandard(d), c->zoneHighRelStandard(d)};
  }
  // This reference cast throws if params is neither correlation nor ridgel. From the shown callers
  // it is reached only for bits set by zonesOf, which returns 0 for other types.
  const auto& r = dynamic_cast<const vxPliaSubModelRdglRunParams&>(p);
  if (advanced) {
    const auto d = static_cast<D::AdvancedDOF>(bit);
    return {r.zoneLowRelAdvanced(d), r.zoneHighRelAdvanced(d)};
  }
  const auto d = static_cast<D::StandardDOF>(bit);
  return {r.zoneLowRelStandard(d), r.zoneHighRelStandard(d)};
}

}  // namespace

void vx_SubModelTool::recordTrainInputs(vxDiagObject* diag, unsigned long flags,
                                        const vxPliaSubModel& subModel,
                                        const vxPliaSubModelTrainParams& params) const {
  // When the inputs category is not selected in flags, nothing is written.
  if (!vxDiagObject::shouldRecord(diag, flags, kInputs)) return;
  vxDiagRecord& r = diag->newDiagRecord("Sub-Model Tool Train Inputs");
  // Any model type other than image or synthetic is labelled Blank.
  const char* type = subModel.modelType() == vxPliaModelDefs::eImage       ? "Image"
                     : subModel.modelType() == vxPliaModelDefs::eSynthetic ? "Synthetic"
                                                                           : "Blank";
  r.text(std::string("Model Type: ") + type, "Model Type");
  // The algorithm is read from the dynamic type of params, and every non-correlation type is
  // labelled Ridgel.
  const bool cor = dynamic_cast<const vxPliaSubModelCorTrainParams*>(&params) != nullptr;
  r.text(cor ? "Train Algorithm: Correlation \n" : "Train Algorithm: Ridgel \n", "Algorithm");
  r.text(
      (cor ? "Correlation Train Params: \n" : "Ridgel Train Params: \n") + params.toDebugString(),
      "Algorithm Specific Parameters");
}

void vx_SubModelTool::recordTrainOutputs(vxDiagObject* diag, unsigned long flags,
                                         double trainTime) const {
  if (!vxDiagObject::shouldRecord(diag, flags, kOutputs)) return;
  vxDiagRecord& r = diag->newDiagRecord("Sub-Model Tool Train Outputs");
  // A negative train time marks failure. On success the time is printed with two decimals.
  if (trainTime >= 0.0) {
    r.text("Trained SUCCESSFULLY.", "Status");
    r.text("Train Time: " + vfDbl(trainTime, 2), "Train Time");
  } else {
    r.text("Training FAILED.", "Status");
  }
}

void vx_SubModelTool::recordTrainThrow(vxDiagObject* diag, unsigned long flags,
                                       const vxException& e) const {
  // The exception text is appended to the most recent record, whichever it is. With no records
  // yet, nothing is written.
  if (!vxDiagObject::shouldRecord(diag, flags, kOutputs) || diag->numRecords() == 0) return;
  diag->lastDiagRecord().text("vx_SubModelTool::train threw  " + e.message(), "Exception Data");
}

void vx_SubModelTool::recordRunInputs(vxDiagObject* diag, unsigned long flags,
                                      const vxPelBuffer_const<unsigned char>& image,
                                      const vx2XformBase& startPose,
                                      const vxPliaSubModelRunParams& params) const {
  if (!vxDiagObject::shouldRecord(diag, flags, kInputs)) return;
  vxDiagRecord& r = diag->newDiagRecord("Sub-Model Tool Run");
  // The image and start-pose overlay are added only for a bound image. The algorithm text is
  // recorded either way.
  if (image.isBound()) {
    r.image(image);
    r.graphics(drawSubModel(subModel_, startPose, image), vxGraphicList::eImageFrame, "Start Pose");
  }
  const bool cor = dynamic_cast<const vxPliaSubModelCorRunParams*>(&params) != nullptr;
  r.text(std::string("Algorithm: ") + (cor ? "Correlation" : "Ridgel"), "Algorithm");
  r.text(params.toDebugString(), "Algorithm Specific Parameters");
}

void vx_SubModelTool::recordRunIntermediateDistortion(vxDiagObject* diag, unsigned long flags,
                                                      const vxPelBuffer_const<unsigned char>& image,
                                                      const vx2XformBase& startPose,
                                                      const vxPliaSubModelRunParams& params,
                                                      double d) const {
  if (!vxDiagObject::shouldRecord(diag, flags, kIntermediate)) return;
  diag->newDiagRecord("Distortion Based DOFs");
  bool advanced = false;
  const unsigned long zones = zonesOf(params, advanced);
  // All four ranges are computed even for disabled DOFs. Slots three and four switch between
  // skew/aspect and x/y scale so they line up with the name tables.
  const vxRange ranges[4] = {
      rotationRange(d, subModel_, startPose), uScaleRange(d, subModel_, startPose),
      advanced ? skewRange(d, subModel_, startPose) : xScaleRange(d, subModel_, startPose),
      advanced ? aspectRange(d, subModel_, startPose) : yScaleRange(d, subModel_, startPose)};
  // Every per-DOF record below is created while this guard is alive, which lasts until the
  // function returns.
  const vxDiagLevelGuard level(*diag);
  for (int i = 0; i < 4; ++i) {
    const DofName& dof = advanced ? kAdvancedNames[i] : kStandardNames[i];
    // The loop index ties ranges[i] to the table entry, so a disabled bit skips both.
    if ((zones & dof.bit) == 0) continue;
    vxDiagRecord& r = diag->newDiagRecord(dof.name);
    r.image(image);
    r.text("Range: [" + vfDbl(ranges[i].low()) + ", " + vfDbl(ranges[i].high()) + "]", dof.name);
    // Draws onto the record just created, because the callee writes to lastDiagRecord.
    recordRunIntermediateDistortionDOF(diag, flags, image, startPose, d);
  }
}

void vx_SubModelTool::recordRunIntermediateDistortionDOF(
    vxDiagObject* diag, unsigned long flags, const vxPelBuffer_const<unsigned char>& image,
    const vx2XformBase& startPose, double d) const {
  // Needs an existing record to draw onto; with none, it returns.
  if (!vxDiagObject::shouldRecord(diag, flags, kIntermediate) || diag->numRecords() == 0) return;
  const vxXform<2> toImage = linear0(*image.imageFromClientXform());
  vxGraphicList list(vxGraphicList::eImageFrame);
  const vxRect& rect = subModel_.encloseRect();
  // Puts one circle of radius d at each corner of the enclosing rectangle. Each corner is mapped
  // by the start pose, and the circle is then mapped into the image.
  for (const vxVector<2>& c : {rect.ul(), rect.ur(), rect.lr(), rect.ll()}) {
    list.add(vxGraphicEllipse(vxCircle(startPose.mapPoint(c), d).map(toImage), yellowColor));
  }
  diag->lastDiagRecord().graphics(list, vxGraphicList::eImageFrame, "Distortion Deviations");
}

void vx_SubModelTool::recordRunIntermediateSubModelDOFs(
    vxDiagObject* diag, unsigned long flags, const vxPelBuffer_const<unsigned char>& image,
    const vx2XformBase& startPose, const vxPliaSubModelRunParams& params,
    const std::string& title) const {
  if (!vxDiagObject::shouldRecord(diag, flags, kIntermediate)) return;
  diag->newDiagRecord(title);
  bool advanced = false;
  const unsigned long zones = zonesOf(params, advanced);
  const vxXform<2> pose = linear0(*searchPose_(startPose));
  const vxVector<2> c = subModel_.encloseRect().center();
  const vxDiagLevelGuard level(*diag);
  // The range-based loop covers all four entries of whichever table advanced selects.
  for (const DofName& dof : advanced ? kAdvancedNames : kStandardNames) {
    if ((zones & dof.bit) == 0) continue;
    const auto [low, high] = zoneOf(params, dof.bit, advanced);
    vxDiagRecord& r = diag->newDiagRecord(dof.name);
    r.image(image);
    r.text("Range: [" + vfDbl(low) + ", " + vfDbl(high) + "]", dof.name);
    // The DOF acts about the sub-model rectangle's centre.
    const auto about = [&](double v) {
      return vx2XformLinear(pose * vxXform<2>(vxMatrix<2>(), c) *
                            vxXform<2>(dofMatrix(dof.bit, advanced, v), vxVector<2>()) *
                            vxXform<2>(vxMatrix<2>(), vxVector<2>() - c));
    };
    // The low zone end is drawn green and the high end red by recordIntermediateDOF.
    recordIntermediateDOF(diag, flags, image, about(low), about(high));
  }
}

void vx_SubModelTool::recordIntermediateDOF(vxDiagObject* diag, unsigned long flags,
                                            const vxPelBuffer_const<unsigned char>& image,
                                            const vx2XformBase& minPose,
                                            const vx2XformBase& maxPose) const {
  // Like the distortion drawing, this needs a prior record; it adds to the DOF record its caller
  // just made.
  if (!vxDiagObject::shouldRecord(diag, flags, kIntermediate) || diag->numRecords() == 0) return;
  const vxXform<2> toImage = linear0(*image.imageFromClientXform());
  const vxRect& rect = subModel_.encloseRect();
  vxGraphicList minList(vxGraphicList::eImageFrame), maxList(vxGraphicList::eImageFrame);
  // The rectangle is mapped by the DOF pose first, then into the image.
  minList.add(vxGraphicRect(rect.map(toImage * linear0(minPose)), greenColor));
  maxList.add(vxGraphicRect(rect.map(toImage * linear0(maxPose)), redColor));
  vxDiagRecord& r = diag->lastDiagRecord();
  r.text("Sub-Model Bounding Box", "Sub-Model Bounding Box");
  r.graphics(minList, vxGraphicList::eImageFrame, "Min DOF Transform");
  r.graphics(maxList, vxGraphicList::eImageFrame, "Max DOF Transform");
}

void vx_SubModelTool::recordRunIntermediateROI(vxDiagObject* diag, unsigned long flags,
                                               const vxPelBuffer_const<unsigned char>& image,
                                               const vxRect& enclosing,
                                               const vxPelRect& roi) const {
  if (!vxDiagObject::shouldRecord(diag, flags, kIntermediate)) return;
  vxDiagRecord& r = diag->newDiagRecord("Sub-Model Tool Internal Diagnostics (ROI)");
  r.image(image);
  vxGraphicList list(vxGraphicList::eImageFrame);
  // An empty enclosing rectangle or null ROI is left out, but the list is still recorded, even
  // when empty.
  if (!enclosing.isEmpty()) list.add(vxGraphicRect(enclosing, yellowColor));
  if (!roi.isNull()) {
    // The pixel ROI becomes a rectangle with the same origin and size.
    list.add(vxGraphicRect(vxRect(roi.x(), roi.y(), roi.width(), roi.height()), greenColor));
  }
  r.graphics(list, vxGraphicList::eImageFrame, "Bounding Box");
}

void vx_SubModelTool::recordRunIntermediate(vxDiagObject* diag, unsigned long flags,
                                            const vxPelBuffer_const<unsigned char>& image,
                                            const vx_SubModelResultSet& result) const {
  if (!vxDiagObject::shouldRecord(diag, flags, kIntermediate)) return;
  vxDiagRecord& r = diag->newDiagRecord("Debugging Information");
  if (image.isBound()) r.image(image);
  // Only ridgel results contribute. Each one whose match drawing is non-empty adds its own
  // graphics list under the same label.
  for (const auto& c : result.results_) {
    const auto* rdgl = dynamic_cast<const vxPliaSubModelRdglResult*>(c.get());
    if (rdgl == nullptr) continue;
    vxGraphicList match(vxGraphicList::eImageFrame);
    rdgl->drawMatch(match);
    if (!match.empty()) r.graphics(match, vxGraphicList::eImageFrame, "Results Match Info");
  }
}

void vx_SubModelTool::recordRunOutputs(vxDiagObject* diag, unsigned long flags,
                                       const vxPelBuffer_const<unsigned char>& image,
                                       const vx_SubModelResultSet& result) const {
  if (!vxDiagObject::shouldRecord(diag, flags, kOutputs)) return;
  vxDiagRecord& r = diag->newDiagRecord("Sub-Model Tool Run Outputs");
  if (image.isBound()) r.image(image);
  // An empty result set is reported as failure, and no per-result entries follow.
  r.text(result.results_.empty() ? "Run FAILED." : "Run SUCCESSFULLY.", "Status");
  // Results are numbered from 0 in set order, and the same number labels each overlay and its
  // text.
  long i = 0;
  for (const auto& c : result.results_) {
    const std::string n = vfStr(i++);
    if (image.isBound()) {
      r.graphics(drawSubModel(subModel_, c->pose(), image), vxGraphicList::eImageFrame,
                 "Result " + n);
    }
    const bool cor = dynamic_cast<const vxPliaSubModelCorResult*>(c.get()) != nullptr;
    // Every non-correlation result is labelled Ridgel.
    r.text((cor ? "\nCorrelation Result " : "\nRidgel Result ") + n + "\n" + c->toDebugString(),
           "Result Data " + n);
  }
}

void vx_SubModelTool::recordRunThrow(vxDiagObject* diag, unsigned long flags,
                                     const vxException& e) const {
  // Works like recordTrainThrow: it appends to the last record and writes nothing when there is
  // none.
  if (!vxDiagObject::shouldRecord(diag, flags, kOutputs) || diag->numRecords() == 0) return;
  diag->lastDiagRecord().text("vx_SubModelTool::run threw  " + e.message(), "Exception Data");
}
