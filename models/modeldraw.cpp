/*
 * Turns sub-models and arrangements into graphics and diagnostic records. A sub-model draws, by
 * the bits of drawMode, its origin and client frames, name, bounding box and, if synthetic,
 * wireframes with direction arrows, all mapped by x. An arrangement draws its own frames and box,
 * then each instance through the sub-model draw with x ∘ position ∘ origin inverse. The
 * diagDisplay helpers record each part separately.
 */
#include <string>
#include <vector>

#include "diag/vxdiag.h"
#include "display/vxsmdgd.h"
#include "foundation/vxtext.h"
#include "modelxform.h"
#include "vxpliaarrangement.h"
#include "vxpliasubmodel.h"

namespace {

using Mode = vxPliaModelDefs::DrawMode;

// The name label's baseline sits this far above the upper-left corner of the bounding box, so
// that the name clears the label of an origin frame at that corner (one line of the default text
// height, 8, with a gap).
constexpr double kNameLift = 12.0;

// Axes of `frame` in the line colour, with the label in passColor past the tip of the axis
// `labelAxis` (0 for x, 1 for y), so that two frames at one place keep their labels apart.
void addFrame(vxGraphicList& list, const vxXform<2>& frame, double length, const std::string& label,
              int labelAxis, const vxColor& color) {
  list.add(vxGraphicAxes(frame, length, "", color));
  // The label sits 15% past the axis tip: with length 10 and labelAxis 0 it lands at (11.5, 0) in
  // frame coordinates.
  const vxVector<2> tip =
      labelAxis == 0 ? vxVector<2>(1.15 * length, 0.0) : vxVector<2>(0.0, 1.15 * length);
  list.add(vxGraphicText(frame.mapPoint(tip), label, passColor));
}

// The rectangle as a closed outline through its corners ul, ur, lr, ll mapped by x.
void addRect(vxGraphicList& list, const vxRect& r, const vx2XformBase& x, const vxColor& color) {
  // The corners are mapped by x itself, not a linear form, and then joined by straight lines.
  if (r.isEmpty()) return;
  list.add(vxGraphicPolyline(
      {x.mapPoint(r.ul()), x.mapPoint(r.ur()), x.mapPoint(r.lr()), x.mapPoint(r.ll())}, true,
      color));
}

// The shape as graphics: runs of line segments as polylines (one closed polyline for a closed
// shape of lines only), arcs as arc outlines.
void addWireframe(vxGraphicList& list, const vx2Wireframe& w, const vxColor& color) {
  // Assumes each line starts where the previous one ended, since only a run's first segment adds
  // its start point. A closed triangle of three lines builds four points, the last equal to the
  // first.
  std::vector<vxVector<2>> run;
  bool onlyLines = true;
  auto flush = [&] {
    if (run.size() >= 2) list.add(vxGraphicPolyline(run, false, color));
    run.clear();
  };
  for (const vxWireframeSegment& s : w.segments()) {
    if (s.kind() == vxWireframeSegment::eLine) {
      if (run.empty()) run.push_back(s.startPoint());
      run.push_back(s.endPoint());
      continue;
    }
    // An arc ends the current run, which is drawn open, and rules out the single closed polyline.
    onlyLines = false;
    flush();
    list.add(vxGraphicEllipse(s.arc(), color));
  }
  // A closed shape of one line segment has only two points and falls through to an open polyline.
  if (onlyLines && w.closed() && run.size() >= 3) {
    run.pop_back();  // the closing point repeats the first
    list.add(vxGraphicPolyline(run, true, color));
    return;
  }
  flush();
}

// Returns false when no recording destination exists or shouldRecord refuses the input, output and
// intermediate categories.
bool wantsRecording(vxDiagObject* diag, unsigned long& flags) {
  if (!vxDiagObject::getRecordingDestination(diag, flags)) return false;
  return vxDiagObject::shouldRecord(
      flags, vxDiagObject::eInputs | vxDiagObject::eOutputs | vxDiagObject::eIntermediate);
}

struct RecordedPart {
  Mode mode;
  const char* title;
};

template <class Model>
void recordParts(vxDiagRecord& rec, const Model& m, const vx2XformBase& x,
                 const std::vector<RecordedPart>& parts) {
  for (const RecordedPart& p : parts) {
    // Each part is drawn alone in yellow, so each titled record shows one kind of graphic.
    vxGraphicList g(vxGraphicList::eClientFrame);
    m.draw(g, x, p.mode, yellowColor);
    rec.graphics(g, vxGraphicList::eClientFrame, p.title);
  }
}

void recordImage(vxDiagRecord& rec, const vxPelBuffer_const<unsigned char>& img,
                 const std::string& title) {
  const vxPelRect& w = img.window();
  rec.text(vfStr(w.width()) + " x " + vfStr(w.height()) + " pixels at (" + vfStr(w.x()) + ", " +
               vfStr(w.y()) + ")",
           title);
  rec.image(img, true);
}

}  // namespace

void vxPliaSubModel::draw(vxGraphicList& list, const vx2XformBase& x, unsigned long drawMode,
                          const vxColor& color) const {
  // The check precedes any drawing, so the list is left unchanged when it throws.
  if ((drawMode & vxPliaModelDefs::eDrawWireframes) && modelType_ != vxPliaModelDefs::eSynthetic)
    throw vxPliaModelDefs::WrongModelType();
  const vxVector<2> zero;
  if (drawMode & vxPliaModelDefs::eDrawOrigin) {
    // The origin and client frames label different axes, so their labels stay apart when the
    // origin is the identity.
    addFrame(list, x.composeBase(vf_DerefXform(origin_, "origin"))->linearXform(zero), 10.0,
             "Sub-Model Origin", 0, color);
    addFrame(list, x.linearXform(zero), 10.0, "Sub-Model Client", 1, color);
  }
  if (drawMode & vxPliaModelDefs::eDrawLabel)
    list.add(vxGraphicText(x.mapPoint(encloseRect_.ul()) - vxVector<2>(0.0, kNameLift), name_,
                           passColor));
  if (drawMode & vxPliaModelDefs::eDrawBoundingBox) addRect(list, encloseRect_, x, color);
  if (drawMode & vxPliaModelDefs::eDrawWireframes) {
    for (std::size_t k = 0; k < shapes_.size(); ++k) {
      addWireframe(list, shapes_[k].map(x), color);
      // weights_ is indexed alongside shapes_. A weight >= 0 gives blue arrows and a negative
      // weight gives green.
      vxSMDGDPoly::drawDirectionArrows(list, shapes_[k], weights_[k], x,
                                       weights_[k] >= 0 ? blueColor : greenColor);
    }
  }
}

void vxPliaArrangement::draw(vxGraphicList& list, const vx2XformBase& x, unsigned long drawMode,
                             const vxColor& color) const {
  const vxVector<2> zero;
  if (drawMode & vxPliaModelDefs::eDrawOrigin) {
    addFrame(list, x.composeBase(vf_DerefXform(origin_, "origin"))->linearXform(zero), 15.0,
             "Arrangement Origin", 0, color);
    addFrame(list, x.linearXform(zero), 15.0, "Arrangement Client", 1, color);
  }
  if (drawMode & vxPliaModelDefs::eDrawBoundingBox) addRect(list, encloseRect(), x, color);
  if (drawMode & vxPliaModelDefs::eDrawWireframes) {
    for (std::size_t k = 0; k < positions_.size(); ++k) {
      const vxPliaSubModel& s = subModels_.at(static_cast<std::size_t>(subModelIndices_[k]));
      const vxPtrHandle<vx2XformBase> placed =
          vf_DerefXform(positions_[k], "position")
              .composeBase(vf_DerefXform(s.originInverse(), "inverse"));
      // Clearing the bit avoids WrongModelType from non-synthetic sub-models. The other bits pass
      // through, so each instance also draws its own frames and name.
      const unsigned long mode =
          s.modelType() == vxPliaModelDefs::eSynthetic
              ? drawMode
              : drawMode & ~static_cast<unsigned long>(vxPliaModelDefs::eDrawWireframes);
      s.draw(list, *x.composeBase(*placed), mode, color);
    }
  }
}

void vxPliaSubModelHelper::diagDisplay(const vxPliaSubModel& s, vxDiagObject* diag,
                                       unsigned long flags, const vx2XformBase& x) {
  if (!wantsRecording(diag, flags)) return;
  vxDiagRecord& rec = diag->newDiagRecord();
  rec.recordAnnotation("Sub-Model");
  std::vector<RecordedPart> parts = {{vxPliaModelDefs::eDrawOrigin, "Origin"},
                                     {vxPliaModelDefs::eDrawLabel, "Label"},
                                     {vxPliaModelDefs::eDrawBoundingBox, "Bounding Box"}};
  if (s.modelType() == vxPliaModelDefs::eSynthetic)
    parts.push_back({vxPliaModelDefs::eDrawWireframes, "Wireframes"});
  recordParts(rec, s, x, parts);
  // Only image sub-models record an image; the mask is recorded only when bound.
  if (s.modelType() != vxPliaModelDefs::eImage) return;
  recordImage(rec, s.image(), "Image");
  if (s.mask().isBound()) recordImage(rec, s.mask(), "Mask");
}

void vxPliaArrangementHelper::diagDisplay(const vxPliaArrangement& a, vxDiagObject* diag,
                                          unsigned long flags, const vx2XformBase& x) {
  if (!wantsRecording(diag, flags)) return;
  vxDiagRecord& rec = diag->newDiagRecord();
  rec.recordAnnotation("Arrangement");
  // Wireframes are always requested, because the arrangement draw clears the bit per sub-model
  // where needed.
  recordParts(rec, a, x,
              {{vxPliaModelDefs::eDrawOrigin, "Origin"},
               {vxPliaModelDefs::eDrawBoundingBox, "Bounding Box"},
               {vxPliaModelDefs::eDrawWireframes, "Wireframes"}});
}
