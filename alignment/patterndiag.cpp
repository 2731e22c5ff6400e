// The pattern's diagnostics records: train and run inputs and outputs, the run's summary, its
// final fit, its searches and the assignments it took.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "diag/vxdiag.h"
#include "display/vxgraphics.h"
#include "foundation/vxtext.h"
#include "models/modelnames.h"
#include "models/modelxform.h"
#include "patternsteps.h"
#include "posesteps.h"

namespace {

using Defs = vxPliaAlignDefs;
using Rows = std::vector<std::vector<std::string>>;

// Shorthands for the diagnostic record kinds that gate each record below.
constexpr unsigned long kInputs = vxDiagObject::eInputs;
constexpr unsigned long kOutputs = vxDiagObject::eOutputs;
constexpr unsigned long kIntermediate = vxDiagObject::eIntermediate;

// The inputs' records open two levels (inputs, then parameters) that the outputs close.
constexpr int kInputLevels = 2;
// Results whose final fit is drawn, and searches listed, at most: a report stays readable.
constexpr std::size_t kDrawnResults = 4;
constexpr std::size_t kListedSearches = 100;
// Candidates drawn per instance in the searches' record, best first.
constexpr std::size_t kDrawnCandidates = 5;
// Residual arrows are magnified kResidualGain times, so that a tenth of a pixel shows as five,
// unless the longest arrow would then exceed kResidualReach of the arrangement's diagonal.
constexpr double kResidualGain = 50.0;
constexpr double kResidualReach = 0.15;
// Lines of the distortion grid across each direction, and points per line.
constexpr int kGridLines = 8;
constexpr int kGridSteps = 32;
// The distortion grid magnifies the fitted pose's departure from its linear form at the
// arrangement's centre so that the largest departure spans kDistortionReach of the
// arrangement's diagonal, by kMaxDistortionGain at most and never less than 1.
constexpr double kDistortionReach = 0.04;
constexpr double kMaxDistortionGain = 25.0;

// Colours of the instances in the searches' record, in turn.
const vxColor kInstanceColors[] = {cyanColor,
                                   orangeColor,
                                   greenColor,
                                   magentaColor,
                                   yellowColor,
                                   blueColor,
                                   vxColor(255, 120, 160),
                                   vxColor(150, 110, 255)};

// Converts seconds to milliseconds before formatting. For example, 0.0125 s becomes 12.5 ms.
std::string ms(double seconds) { return vfDbl(seconds * 1000.0, 2); }

// Looks up the sub-model that instance i uses, through the arrangement helper.
const vxPliaSubModel& subModelOf(const vxPliaArrangement& a, long i) {
  return vxPliaArrangementHelper::instanceSubModel(a, i);
}

// Instance 3 of a sub-model named "hole" gives "#3 hole"; an unnamed one gives just "#3".
std::string instanceName(const vxPliaArrangement& a, long i) {
  const std::string& name = subModelOf(a, i).name();
  return "#" + vfStr(i) + (name.empty() ? std::string() : " " + name);
}

// The sub-model parameters' texts of a parameter set: standard, then every override.
template <class P>
void addSubModelParams(vxDiagRecord& r, const P& params) {
  // The standard parameters come first, then one text for each instance index that has custom
  // parameters.
  r.text(params.standard().toDebugString(), "   Sub-Model Params (default)");
  for (long i : params.customSubModelInstanceIndices())
    r.text(params.custom(i).toDebugString(), "   Sub-Model Params (for sub-model #" + vfStr(i));
}

// The arrangement under x (arrangement client coordinates to the list's frame): its bounding box
// and every instance's bounding box.
vxGraphicList arrangementBoxes(const vxPliaArrangement& a, const vx2XformBase& x,
                               const vxColor& color) {
  vxGraphicList list(vxGraphicList::eClientFrame);
  a.draw(list, x, vxPliaModelDefs::eDrawBoundingBox, color);
  return list;
}

// The arrangement pose p (origin frame to run-image client coordinates) as a map from
// arrangement client coordinates.
vxPtrHandle<vx2XformBase> fromArrangementClient(const vxPliaArrangement& a, const vx2XformBase& p) {
  // Maps arrangement client coordinates into the origin frame through the origin's inverse, then
  // into the image's client coordinates through `p`. The origin must be present to be
  // dereferenced.
  return p.composeBase(*vf_DerefXform(a.origin(), "arrangement origin").inverseBase());
}

// An arrow from a to b with a head at b.
void addArrow(vxGraphicList& list, const vxVector<2>& a, const vxVector<2>& b,
              const vxColor& color) {
  // The shaft is always drawn. A zero-length or NaN length fails the test below, so no head is
  // added.
  list.add(vxGraphicLine(a, b, color));
  const vxVector<2> d = b - a;
  const double length = d.len();
  if (!(length > 0.0)) return;
  // The head is 35% of the arrow's length, capped at 6. A 10 px arrow gets a 3.5 px head, and a 40
  // px arrow gets 6 px.
  const double head = std::min(0.35 * length, 6.0);
  // Points from the tip back along the shaft, with the head's length.
  const vxVector<2> back = d * (-head / length);
  for (double turn : {0.45, -0.45}) {
    const double c = std::cos(turn), s = std::sin(turn);
    // Rotates the back vector by plus and minus 0.45 rad to form the two wings of the head.
    const vxVector<2> wing(c * back.x() - s * back.y(), s * back.x() + c * back.y());
    list.add(vxGraphicLine(b, b + wing, color));
  }
}

// Lines across the rectangle `box`, kGridLines in each direction, each point p mapped by `map`.
template <class Map>
void addGrid(vxGraphicList& list, const vxRect& box, const Map& map, const vxColor& color) {
  // An empty box draws no grid.
  if (box.isEmpty()) return;
  for (int dir = 0; dir < 2; ++dir) {
    // `l` runs from 0 to kGridLines inclusive, giving 9 lines in each direction, each with 33
    // points. In direction 0, `u` fixes the y fraction and `v` sweeps across x; direction 1 swaps
    // them.
    for (int l = 0; l <= kGridLines; ++l) {
      std::vector<vxVector<2>> line;
      for (int t = 0; t <= kGridSteps; ++t) {
        const double u = static_cast<double>(l) / kGridLines;
        const double v = static_cast<double>(t) / kGridSteps;
        const double fx = dir == 0 ? v : u, fy = dir == 0 ? u : v;
        line.push_back(map(box.ul() + vxVector<2>(fx * box.width(), fy * box.height())));
      }
      list.add(vxGraphicPolyline(line, false, color));
    }
  }
}

// The grid of the arrangement's box under `pose` (arrangement client coordinates to the list's
// frame) in cyan, with the departure from `linear` magnified (see kDistortionReach), over the
// grid under `linear` in blue. Returns the magnification.
double addDistortionGrid(vxGraphicList& list, const vxRect& box, const vx2XformBase& pose,
                         const vx2XformBase& linear) {
  // The largest departure is gathered while the blue grid is mapped, so that grid must be drawn
  // before the gain is computed for the cyan one.
  double departure = 0.0;
  addGrid(
      list, box,
      [&](const vxVector<2>& p) {
        departure = std::max(departure, pose.mapPoint(p).distance(linear.mapPoint(p)));
        return linear.mapPoint(p);
      },
      blueColor);
  const double diagonal = linear.mapPoint(box.lr()).distance(linear.mapPoint(box.ul()));
  // With a 500 px diagonal and a 2 px departure, the gain is 0.04*500/2 = 10. A 0.5 px departure
  // would give 40, clamped to 25, and a 50 px departure would give 0.4, raised to 1. A zero
  // departure uses 1, avoiding a division by zero.
  const double gain =
      departure > 0.0 ? std::clamp(kDistortionReach * diagonal / departure, 1.0, kMaxDistortionGain)
                      : 1.0;
  addGrid(
      list, box,
      [&](const vxVector<2>& p) {
        const vxVector<2> l = linear.mapPoint(p);
        // Each point is drawn at the linear image plus `gain` times its offset toward the fitted
        // pose.
        return l + (pose.mapPoint(p) - l) * gain;
      },
      cyanColor);
  return gain;
}

// Why instance i takes no part in `result` (or in no result when `result` is null).
std::string whyMissing(const vxPliaArrangement& a, long i,
                       const std::vector<std::vector<long>>& order, const vx_PliaRunTrace& trace) {
  // The reasons are tried in a fixed order: blank, not in the run order, never searched, every
  // window empty, no candidates. Any instance left over had candidates that the assignment did not
  // use.
  if (subModelOf(a, i).modelType() == vxPliaModelDefs::eBlank)
    return "blank: no assignment placed it";
  bool ordered = false;
  // The run order is a list of groups, and membership in any group counts.
  for (const std::vector<long>& g : order)
    ordered = ordered || std::find(g.begin(), g.end(), i) != g.end();
  if (!ordered) return "not in the run order";
  long searches = 0, candidates = 0, emptyWindows = 0;
  for (const vx_PliaRunTrace::Search& s : trace.searches) {
    if (s.instance != i) continue;
    ++searches;
    candidates += static_cast<long>(s.candidates.size());
    // A null or zero-sized window counts as empty.
    if (s.window.isNull() || s.window.width() == 0 || s.window.height() == 0) ++emptyWindows;
  }
  if (searches == 0) return "not searched (an earlier step ended the search)";
  if (emptyWindows == searches) return "its search window lies outside the image";
  if (candidates == 0)
    return "no candidate reached its accept threshold (" + vfStr(searches) +
           (searches == 1 ? " search)" : " searches)");
  return vfStr(candidates) + " candidates, none in this result's assignment";
}

// "Exception Data" on the last record: "vxPliaAlignPattern::<call> threw  " and the message.
void addExceptionData(vxDiagObject* diag, unsigned long flags, const char* call,
                      const vxException& e) {
  // Nothing is added unless inputs or outputs are being recorded and some record exists. The text
  // goes onto whichever record was made last.
  if (!vxDiagObject::shouldRecord(diag, flags, kInputs | kOutputs) || diag->numRecords() == 0)
    return;
  diag->lastDiagRecord().text(
      std::string("vxPliaAlignPattern::") + call + " threw  " + e.message() + "\n",
      "Exception Data");
}

}  // namespace

// ---- training ----

void vxPliaAlignPattern::recordTrainInputs(vxDiagObject* diag, unsigned long flags,
                                           const vxPliaArrangement& arrangement,
                                           const vxPliaAlignTrainParams& params) const {
  if (!vxDiagObject::shouldRecord(diag, flags, kInputs)) return;
  vxDiagRecord& in = diag->newDiagRecord("PliaAlign Tool Train Inputs");
  const vx2XformLinear identity;
  vxGraphicList model(vxGraphicList::eClientFrame);
  for (std::size_t k = 0; k < arrangement.positions().size(); ++k) {
    // Positions are indexed like instances, so position k belongs to instance k.
    const vxPliaSubModel& s = subModelOf(arrangement, static_cast<long>(k));
    const vxPtrHandle<vx2XformBase> placed =
        vf_DerefXform(arrangement.positions()[k], "instance position")
            .composeBase(vf_DerefXform(s.originInverse(), "sub-model origin"));
    unsigned long mode = vxPliaModelDefs::eDrawBoundingBox | vxPliaModelDefs::eDrawLabel;
    if (s.modelType() == vxPliaModelDefs::eSynthetic) mode |= vxPliaModelDefs::eDrawWireframes;
    s.draw(model, *placed, mode, yellowColor);
  }
  in.graphics(model, vxGraphicList::eClientFrame, "Arrangement Model");
  vxGraphicList box(vxGraphicList::eClientFrame);
  arrangement.draw(box, identity, vxPliaModelDefs::eDrawBoundingBox | vxPliaModelDefs::eDrawOrigin,
                   cyanColor);
  in.graphics(box, vxGraphicList::eClientFrame, "Arrangement Bounding Box");
  // Two levels are opened: the params record sits one level below the inputs, and later records
  // sit below the params. kInputLevels undoes exactly these two.
  diag->level(diag->level() + 1);
  vxDiagRecord& p = diag->newDiagRecord("PliaAlign Params");
  p.text("PliaAlign Train Params \n" + params.toDebugString(), "PliaAlign Train Params");
  addSubModelParams(p, params);
  diag->level(diag->level() + 1);
}

void vxPliaAlignPattern::recordTrainOutputs(vxDiagObject* diag, unsigned long flags,
                                            bool failed) const {
  // The levels are closed under the same condition that opened them, and before the outputs check,
  // so they are restored even when no outputs record follows.
  if (vxDiagObject::shouldRecord(diag, flags, kInputs)) diag->level(diag->level() - kInputLevels);
  if (!vxDiagObject::shouldRecord(diag, flags, kOutputs)) return;
  diag->newDiagRecord("PliaAlign Tool Train Outputs")
      .text(failed ? "Training FAILED." : "Trained SUCCESSFULLY.", "Status");
}

void vxPliaAlignPattern::recordTrainThrow(vxDiagObject* diag, unsigned long flags,
                                          const vxException& e) const {
  addExceptionData(diag, flags, "train", e);
}

// ---- run ----

void vxPliaAlignPattern::recordRunInputs(vxDiagObject* diag, unsigned long flags,
                                         const vxPelBuffer_const<unsigned char>& image,
                                         const vx2XformBase& startPose,
                                         const std::vector<vxVector<2>>& fixtures,
                                         const vxPliaAlignRunParams& params) const {
  if (!vxDiagObject::shouldRecord(diag, flags, kInputs)) return;
  vxDiagRecord& in = diag->newDiagRecord("PliaAlign Tool Run Inputs");
  in.image(image, false);
  vxGraphicList crosses(vxGraphicList::eClientFrame);
  // Fixtures are mapped through the start pose and drawn as 8 px blue crosses.
  for (const vxVector<2>& f : fixtures)
    crosses.add(vxGraphicCross(startPose.mapPoint(f), 8.0, blueColor));
  in.graphics(crosses, vxGraphicList::eClientFrame, "Fixtures");
  // Drawn only when trained and the origin is set, because fromArrangementClient needs the origin.
  if (trained_ && arrangement_.origin()) {
    in.graphics(
        arrangementBoxes(arrangement_, *fromArrangementClient(arrangement_, startPose), cyanColor),
        vxGraphicList::eClientFrame, "Arrangement Bounding Box at the Start Pose");
  }
  diag->level(diag->level() + 1);
  vxDiagRecord& p = diag->newDiagRecord("PliaAlign Params");
  p.image(image, false);
  p.text("PliaAlign Run Params\n" + params.toDebugString(), "PliaAlign Run Params");
  addSubModelParams(p, params);
  diag->level(diag->level() + 1);
}

void vxPliaAlignPattern::recordRunOutputs(vxDiagObject* diag, unsigned long flags,
                                          const vxPelBuffer_const<unsigned char>& image,
                                          const vxPliaAlignResultSet& results) const {
  if (vxDiagObject::shouldRecord(diag, flags, kInputs)) diag->level(diag->level() - kInputLevels);
  if (!vxDiagObject::shouldRecord(diag, flags, kOutputs)) return;
  vxDiagRecord& out = diag->newDiagRecord("PliaAlign Tool Run Outputs");
  out.image(image, false);
  // The run counts as successful when at least one result is found.
  out.text(results.numFound() > 0 ? "Run SUCCESSFULLY." : "Run FAILED.", "Status");
  out.text("Run Time: " + ms(results.time()) + " ms", "Run Time");
  for (std::size_t k = 0; k < results.results().size(); ++k) {
    const vxPliaAlignResult& r = results.results()[k];
    const std::string n = vfStr(static_cast<long>(k));
    // Every result is drawn, not just the first few: found results in green, unfound ones in red.
    out.graphics(arrangementBoxes(arrangement_, *fromArrangementClient(arrangement_, r.pose()),
                                  r.found() ? greenColor : redColor),
                 vxGraphicList::eClientFrame, "Arrangement Bounding Box - Result #" + n);
    vxGraphicList subs(vxGraphicList::eClientFrame);
    for (std::size_t j = 0; j < r.subModelResults().size(); ++j) {
      // positionIndices()[j] names the instance of subModelResults()[j]. Each sub-model's found
      // pose is drawn directly into client coordinates.
      subModelOf(arrangement_, r.positionIndices()[j])
          .draw(subs, r.subModelResults()[j]->pose(),
                vxPliaModelDefs::eDrawBoundingBox | vxPliaModelDefs::eDrawLabel, orangeColor);
    }
    out.graphics(subs, vxGraphicList::eClientFrame, "Sub-Model Bounding Boxes - Result #" + n);
  }
  out.text("Results Set:\n" + results.toDebugString(), "Results");
}

void vxPliaAlignPattern::recordRunThrow(vxDiagObject* diag, unsigned long flags,
                                        const vxException& e) const {
  // Unlike training, no outputs record is written, so the exception data goes onto whichever
  // record was made last.
  if (vxDiagObject::shouldRecord(diag, flags, kInputs)) diag->level(diag->level() - kInputLevels);
  addExceptionData(diag, flags, "run", e);
}

// ---- the run's details ----

namespace {

// The summary record's table of the run at a glance.
Rows outcomeRows(const vxPliaAlignRunParams& params, const vxPliaAlignResultSet& results) {
  // Result #0 is treated as the best; with no results, every cell below shows "-".
  const vxPliaAlignResult* best = results.results().empty() ? nullptr : &results.results()[0];
  std::string messages;
  if (best) {
    // The best result's messages are joined with "; ".
    for (const std::string& m : best->infoStrings()) messages += (messages.empty() ? "" : "; ") + m;
  }
  return {{"", ""},
          {"Outcome", best && best->found() ? "found" : "not found"},
          {"Score", best ? vfDbl(best->score(), 4) : "-"},
          {"Results found", vfStr(results.numFound()) + " of " + vfStr(params.numToFind())},
          {"Strategy", vx_PliaRunStrategy::create(params.runStrategy())->label()},
          {"Fit RMS (px)", best && !best->fitResiduals().empty() ? vfDbl(best->fitRms(), 4) : "-"},
          {"Run time (ms)", ms(results.time())},
          {"Messages", messages.empty() ? "-" : messages}};
}

// The summary record's table of every instance in the best result, and why a missing one is
// missing.
Rows instanceRows(const vxPliaArrangement& a, const vxPliaAlignResult* best,
                  const vx_PliaRunTrace& trace) {
  Rows parts = {{"Instance", "Type", "State", "Score", "Fit residual (px)", "Why missing"}};
  for (std::size_t i = 0; i < a.subModelIndices().size(); ++i) {
    const long instance = static_cast<long>(i);
    const vxPliaSubModel& s = subModelOf(a, instance);
    const vx_EnumName<vxPliaModelDefs::ModelType>* named =
        vf_EnumEntry(kVxModelTypeNames, s.modelType());
    const char* type = named ? named->json : "?";
    vxPtrHandle_const<vxPliaSubModelResult> sub;
    // `sub` is filled only when the best result placed this instance; otherwise the row reports it
    // as missing.
    if (best) best->getSubModelResult(instance, sub);
    if (sub) {
      // Residuals are keyed by instance; an instance without one shows "-".
      const auto residual = best->fitResiduals().find(instance);
      parts.push_back({instanceName(a, instance), type, "found", vfDbl(sub->score(), 4),
                       residual == best->fitResiduals().end() ? "-" : vfDbl(residual->second, 4),
                       ""});
    } else {
      parts.push_back({instanceName(a, instance), type, "missing", "-", "-",
                       whyMissing(a, instance, trace.order, trace)});
    }
  }
  return parts;
}

// The summary record's table of the time of each stage.
Rows timingRows(const vx_PliaRunTrace& trace) {
  // Searching happens inside ranking, so combination time is the ranking time minus the search
  // time, floored at 0. For example, 12 ms of ranking with 9 ms of searches leaves 3 ms. The total
  // is the sum of the four stages.
  const double total = trace.validationSeconds + trace.rankingSeconds + trace.finishingSeconds +
                       trace.orderingSeconds;
  const double searching = trace.searchSeconds();
  const double combining = std::max(0.0, trace.rankingSeconds - searching);
  // Each share is a percentage of the total, shown as "-" when the total is 0.
  const auto share = [total](double s) {
    return total > 0.0 ? vfDbl(100.0 * s / total, 1) + " %" : std::string("-");
  };
  return {{"Stage", "ms", "Share"},
          {"Validation and run order", ms(trace.validationSeconds), share(trace.validationSeconds)},
          {"Sub-model searches (" + vfStr(static_cast<long>(trace.searches.size())) + ")",
           ms(searching), share(searching)},
          {"Combination", ms(combining), share(combining)},
          {"Final fits (" + vfStr(trace.assignmentsTaken) +
               (trace.assignmentsTaken == 1 ? " assignment)" : " assignments)"),
           ms(trace.finishingSeconds), share(trace.finishingSeconds)},
          {"Overlaps, order and cut", ms(trace.orderingSeconds), share(trace.orderingSeconds)},
          {"Total", ms(total), total > 0.0 ? "100 %" : "-"}};
}

// "PliaAlign Run Summary": what happened, at a glance.
void recordSummary(const vxPliaArrangement& a, vxDiagObject& diag,
                   const vxPliaAlignRunParams& params, const vx_PliaRunTrace& trace,
                   const vxPliaAlignResultSet& results) {
  const vxPliaAlignResult* best = results.results().empty() ? nullptr : &results.results()[0];
  vxDiagRecord& sum = diag.newDiagRecord("PliaAlign Run Summary");
  sum.summary(true);
  sum.table(outcomeRows(params, results), "Summary");
  sum.table(instanceRows(a, best, trace), best ? "Sub-models of result #0" : "Sub-models");
  sum.table(timingRows(trace), "Timings");
}

// Arrows from where result #n's fitted pose puts each sub-model centre to where it was found,
// magnified (kResidualGain, kResidualReach), and their table.
void addFitResiduals(vxDiagRecord& fit, const vxPliaArrangement& a, const vxPliaAlignResult& r,
                     const vx2XformBase& placed, const std::string& n) {
  struct Residual {
    long instance;
    vxVector<2> predicted, found;
    double distance;
  };
  std::vector<Residual> residuals;
  double longest = 0.0;
  // Instances without a fit residual are left out of both the arrows and the table.
  for (std::size_t j = 0; j < r.subModelResults().size(); ++j) {
    const long instance = r.positionIndices()[j];
    const auto d = r.fitResiduals().find(instance);
    if (d == r.fitResiduals().end()) continue;
    const vxVector<2> centre = vxPliaSubModelHelper::centerPt(subModelOf(a, instance));
    // The predicted point is where the fitted pose puts the instance's centre. The found point is
    // where the found sub-model pose puts the sub-model's centre.
    residuals.push_back({instance, r.pose().mapPoint(vf_InstanceCentre(a, instance)),
                         r.subModelResults()[j]->pose().mapPoint(centre), d->second});
    longest = std::max(longest, d->second);
  }
  if (residuals.empty()) return;
  const vxRect box = a.encloseRect();
  const vxVector<2> diagonal = placed.mapPoint(box.lr()) - placed.mapPoint(box.ul());
  double gain = kResidualGain;
  // With a 400 px diagonal the cap is 0.15*400 = 60 px. A 0.3 px longest residual gives 15 px and
  // keeps a gain of 50. A 2 px residual would give 100 px, so the gain drops to 60/2 = 30, never
  // below 1.
  if (longest * gain > kResidualReach * diagonal.len() && longest > 0.0)
    gain = std::max(1.0, kResidualReach * diagonal.len() / longest);
  vxGraphicList arrows(vxGraphicList::eClientFrame);
  Rows table = {{"Instance", "dx (px)", "dy (px)", "Residual (px)"}};
  for (const Residual& res : residuals) {
    // Only the arrows are magnified; the table lists the unscaled dx and dy.
    const vxVector<2> d = res.found - res.predicted;
    arrows.add(vxGraphicCross(res.predicted, 4.0, redColor));
    addArrow(arrows, res.predicted, res.predicted + d * gain, redColor);
    table.push_back(
        {instanceName(a, res.instance), vfDbl(d.x(), 4), vfDbl(d.y(), 4), vfDbl(res.distance, 4)});
  }
  table.push_back({"RMS", "", "", vfDbl(r.fitRms(), 4)});
  fit.graphics(arrows, vxGraphicList::eClientFrame,
               "Fit Residuals, arrows x" + vfDbl(gain, gain < 10 ? 1 : 0) + " - Result #" + n);
  fit.table(table, "Fit Residuals - Result #" + n);
}

// "PliaAlign Final Fit": how the fit bent the arrangement, and how well each sub-model agrees
// with it, for the first kDrawnResults results.
void recordFinalFit(const vxPliaArrangement& a, vxDiagObject& diag,
                    const vxPelBuffer_const<unsigned char>& image,
                    const vxPliaAlignResultSet& results) {
  vxDiagRecord& fit = diag.newDiagRecord("PliaAlign Final Fit");
  fit.image(image, false);
  const vxRect box = a.encloseRect();
  for (std::size_t k = 0; k < std::min(results.results().size(), kDrawnResults); ++k) {
    const vxPliaAlignResult& r = results.results()[k];
    const std::string n = vfStr(static_cast<long>(k));
    const vxPtrHandle<vx2XformBase> placed = fromArrangementClient(a, r.pose());
    vxGraphicList grid(vxGraphicList::eClientFrame);
    // The linear form is the pose's linearisation at the arrangement's centre. It is converted to
    // arrangement client coordinates the same way as the full pose, so the two grids are directly
    // comparable.
    const double bend = addDistortionGrid(
        grid, box, *placed,
        *fromArrangementClient(a, r.pose().linearXform(vxPliaArrangementHelper::centerPt(a))));
    fit.graphics(grid, vxGraphicList::eClientFrame,
                 "Distortion Grid, departure from the linear form (blue) x" + vfDbl(bend, 1) +
                     " - Result #" + n);
    fit.graphics(arrangementBoxes(a, *placed, greenColor), vxGraphicList::eClientFrame,
                 "Fitted Arrangement - Result #" + n);
    addFitResiduals(fit, a, r, *placed, n);
  }
}

// The searches' table: one row per search, up to kListedSearches.
Rows searchRows(const vxPliaArrangement& a, const vx_PliaRunTrace& trace) {
  Rows listed = {{"#", "Instance", "Level", "Window", "Candidates", "Best score", "ms"}};
  for (std::size_t k = 0; k < std::min(trace.searches.size(), kListedSearches); ++k) {
    const vx_PliaRunTrace::Search& s = trace.searches[k];
    // A search with no candidates keeps -1 and shows "-".
    double bestScore = -1.0;
    for (const auto& c : s.candidates) bestScore = std::max(bestScore, c->score());
    listed.push_back({vfStr(static_cast<long>(k)), instanceName(a, s.instance), vfStr(s.level),
                      vfStr(s.window.width()) + " x " + vfStr(s.window.height()) + " at (" +
                          vfStr(s.window.x()) + ", " + vfStr(s.window.y()) + ")",
                      vfStr(static_cast<long>(s.candidates.size())),
                      bestScore < 0.0 ? "-" : vfDbl(bestScore, 4), ms(s.seconds)});
  }
  // For example, 130 searches give 100 rows plus a final row of "30 more searches".
  if (trace.searches.size() > kListedSearches)
    listed.push_back({"...", vfStr(static_cast<long>(trace.searches.size() - kListedSearches)) +
                                 " more searches"});
  return listed;
}

// One instance's searches in `color`: each distinct window, and its best kDrawnCandidates
// candidates drawn through `toImage` (none without it). Returns the number of candidates.
std::size_t drawInstanceSearches(vxGraphicList& g, const vxPliaArrangement& a, long instance,
                                 const std::vector<const vx_PliaRunTrace::Search*>& list,
                                 const vxColor& color,
                                 const vxPtrHandle_const<vx2XformBase>& toImage) {
  std::set<std::vector<long>> windows;
  std::vector<vxPtrHandle<vxPliaSubModelResult>> candidates;
  for (const vx_PliaRunTrace::Search* s : list) {
    const vxPelRect& w = s->window;
    // The set keys on x, y, width and height, so a window searched repeatedly is drawn once. Null
    // windows enter the set but are never drawn.
    if (windows.insert({w.x(), w.y(), w.width(), w.height()}).second && !w.isNull())
      g.add(vxGraphicRect(vxRect(w.x() - 0.5, w.y() - 0.5, static_cast<double>(w.width()),
                                 static_cast<double>(w.height())),
                          color));
    candidates.insert(candidates.end(), s->candidates.begin(), s->candidates.end());
  }
  // Sorted best first. The stable sort keeps search order among equal scores, which decides which
  // ties are drawn.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& x, const auto& y) { return x->score() > y->score(); });
  // Without an image transform, candidates are only counted.
  if (!toImage) return candidates.size();
  const vxPliaSubModel& s = subModelOf(a, instance);
  for (std::size_t c = 0; c < std::min(candidates.size(), kDrawnCandidates); ++c) {
    // The candidate pose reaches client coordinates; composing with toImage brings it into the
    // image frame of this list.
    const vxPtrHandle<vx2XformBase> x = toImage->composeBase(candidates[c]->pose());
    s.draw(g, *x, vxPliaModelDefs::eDrawBoundingBox, color);
    // Only the best candidate is labelled, 10 units below its box's lower-left corner.
    if (c == 0) {
      g.add(vxGraphicText(x->mapPoint(s.encloseRect().ll()) + vxVector<2>(0.0, 10.0),
                          instanceName(a, instance) + " " + vfDbl(candidates[c]->score(), 3),
                          color));
    }
  }
  return candidates.size();
}

// "PliaAlign Sub-Model Searches": where each instance was searched and what each search found.
void recordSearches(const vxPliaArrangement& a, vxDiagObject& diag,
                    const vxPelBuffer_const<unsigned char>& image, const vx_PliaRunTrace& trace) {
  vxDiagRecord& searches = diag.newDiagRecord("PliaAlign Sub-Model Searches");
  searches.image(image, false);
  vxPtrHandle_const<vx2XformBase> toImage;
  try {
    // An unbound image, or a singular client transform, leaves toImage null, so recordSearches
    // still records windows and the table.
    toImage = image.isBound() ? image.imageFromClientXform() : vxPtrHandle_const<vx2XformBase>();
  } catch (const vxMathError::Singular&) {
    // Candidates stay in the table only.
  }
  std::map<long, std::vector<const vx_PliaRunTrace::Search*>> byInstance;
  // The map orders instances by number, so colours follow instance order and wrap after 8. For
  // example, a ninth searched instance reuses cyan.
  for (const vx_PliaRunTrace::Search& s : trace.searches) byInstance[s.instance].push_back(&s);
  std::size_t colorIndex = 0;
  for (const auto& [instance, list] : byInstance) {
    const vxColor color = kInstanceColors[colorIndex++ % std::size(kInstanceColors)];
    vxGraphicList g(vxGraphicList::eImageFrame);
    const std::size_t found = drawInstanceSearches(g, a, instance, list, color, toImage);
    searches.graphics(g, vxGraphicList::eImageFrame,
                      "Instance " + instanceName(a, instance) + ": window(s) and " +
                          vfStr(static_cast<long>(found)) + " candidates");
  }
  searches.table(searchRows(a, trace), "Searches");
}

// "PliaAlign Assignments": the best assignments the ranking gave, winner against runner-up.
void recordAssignments(const vxPliaArrangement& a, vxDiagObject& diag,
                       const vxPelBuffer_const<unsigned char>& image,
                       const vx_PliaRunTrace& trace) {
  const std::size_t instances = a.subModelIndices().size();
  vxDiagRecord& taken = diag.newDiagRecord("PliaAlign Assignments");
  Rows rows = {{"Rank", "Score", "Fate"}};
  // Each instance adds a column, holding the score of that instance's candidate in each
  // assignment.
  for (std::size_t i = 0; i < instances; ++i)
    rows[0].push_back(instanceName(a, static_cast<long>(i)));
  for (std::size_t k = 0; k < trace.assignments.size(); ++k) {
    const vxPliaAlignResult& r = trace.assignments[k].result;
    std::vector<std::string> row = {vfStr(static_cast<long>(k)), vfDbl(r.score(), 4),
                                    trace.assignments[k].fate};
    for (std::size_t i = 0; i < instances; ++i) {
      vxPtrHandle_const<vxPliaSubModelResult> sub;
      r.getSubModelResult(static_cast<long>(i), sub);
      row.push_back(sub ? vfDbl(sub->score(), 4) : "-");
    }
    rows.push_back(row);
  }
  taken.table(rows, "Best assignments, best first (" + vfStr(trace.assignmentsTaken) +
                        " finished; the score of each instance's candidate)");
  // The lead needs at least two assignments, and the percentage is shown only when the winner
  // scores above 0. For example, 0.8 against 0.6 gives a lead of 0.2, or 25 %.
  if (trace.assignments.size() >= 2) {
    const double first = trace.assignments[0].result.score();
    const double second = trace.assignments[1].result.score();
    taken.text("The winner scores " + vfDbl(first, 4) + ", the runner-up " + vfDbl(second, 4) +
                   ": a lead of " + vfDbl(first - second, 4) +
                   (first > 0.0 ? " (" + vfDbl(100.0 * (first - second) / first, 2) + " %)" : ""),
               "Winner against runner-up");
  }
  taken.image(image, false);
  const struct {
    std::size_t index;
    const char* title;
    vxColor color;
  } shown[] = {{0, "Winner's candidates", greenColor}, {1, "Runner-up's candidates", magentaColor}};
  for (const auto& w : shown) {
    // The runner-up's panel is skipped when only one assignment exists.
    if (w.index >= trace.assignments.size()) continue;
    const vxPliaAlignResult& r = trace.assignments[w.index].result;
    vxGraphicList g(vxGraphicList::eClientFrame);
    for (std::size_t j = 0; j < r.subModelResults().size(); ++j) {
      subModelOf(a, r.positionIndices()[j])
          .draw(g, r.subModelResults()[j]->pose(), vxPliaModelDefs::eDrawBoundingBox, w.color);
    }
    taken.graphics(g, vxGraphicList::eClientFrame, w.title);
  }
}

}  // namespace

void vf_RecordRunDetails(const vx_PliaTrainedView& pattern, vxDiagObject* diag, unsigned long flags,
                         const vxPelBuffer_const<unsigned char>& image,
                         const vxPliaAlignRunParams& params, const vx_PliaRunTrace& trace,
                         const vxPliaAlignResultSet& results) {
  // A null diag records nothing. The guard is held for every record made below.
  if (!diag) return;
  const vxDiagLevelGuard nested(*diag);
  const vxPliaArrangement& a = pattern.arrangement();
  // The two record groups are independent: outputs add the summary and final fit, and intermediate
  // adds the searches and assignments, each in that order.
  if (vxDiagObject::shouldRecord(flags, kOutputs)) {
    recordSummary(a, *diag, params, trace, results);
    recordFinalFit(a, *diag, image, results);
  }
  if (!vxDiagObject::shouldRecord(flags, kIntermediate)) return;
  recordSearches(a, *diag, image, trace);
  recordAssignments(a, *diag, image, trace);
}
