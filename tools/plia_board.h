// A generated circuit board for the demo and the pattern benchmark: its drawing, its arrangement
// of sub-models, a smooth distortion that warps it into a scene, and the parameters that find it.
// Uses only the library's public header, as any caller would.
//
// Frames: board coordinates are the arrangement's client coordinates (the nominal board, one unit
// a pixel of the nominal drawing). A scene shows the board under a Distortion, board coordinates
// to scene pixels; the start pose of a run is the distortion's nominal placement, a translation.
//
// Sub-models (six, seven instances): three image regions cut from the nominal drawing (the chip
// U1, the connector J1, the resistor pair R1), two synthetic ones (a fiducial, a circle, used
// twice; a mounting pad, a square with a hole) and a blank placeholder for an unfitted part.
#ifndef PLIA_TOOLS_PLIA_BOARD_H
#define PLIA_TOOLS_PLIA_BOARD_H

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "plialign.h"

namespace plia_board {

// The nominal board: its size in board coordinates and where the start pose puts its (0, 0).
constexpr double kBoardWidth = 560.0;
constexpr double kBoardHeight = 400.0;
constexpr double kPlacement = 40.0;
// Grey levels of the drawing.
constexpr double kSubstrate = 70.0;
constexpr double kTrace = 115.0;
constexpr double kCopper = 210.0;
constexpr double kBody = 25.0;
// The fiducial: a copper disk in a ring cleared of solder mask.
constexpr double kFiducialRadius = 8.0;
constexpr double kClearanceRadius = 14.0;
// The pattern's translation uncertainty and each sub-model's, around where its neighbours put it.
constexpr double kPatternUncertainty = 30.0;
constexpr double kSubModelUncertainty = 5.0;

// The arrangement's origin frame sits at the board centre: a point of the board is
// toOriginFrame(p) there, the frame a start pose and a result's pose map from.
inline vxVector<2> boardCentre() { return {kBoardWidth / 2, kBoardHeight / 2}; }
inline vxVector<2> toOriginFrame(vxVector<2> p) { return p - boardCentre(); }

// How far the scene may warp: kSimilarity turns and scales the board about its centre, kQuadratic
// adds a second-order bend on top.
enum class DistortionKind { kSimilarity, kQuadratic };

// Board coordinates to scene pixels: p ↦ placement + shift + c + s·R(θ)·d + bend(d), d = p − c
// and c the board centre, bend(d) = (bx·(d.y / (height/2))², by·(d.x / (width/2))²): bx, by
// pixels at the board's edges, and neither offset nor slope at the centre, the arrangement's
// origin, so the pose there stays a similarity (which the pattern's DOF zones bound). Smooth and,
// for the small bends used here, one-to-one.
struct Distortion {
  DistortionKind kind = DistortionKind::kSimilarity;
  double scale = 1.0;
  double degrees = 0.0;
  vxVector<2> shift;  // beyond the nominal placement
  double bendX = 0.0, bendY = 0.0;

  vxVector<2> centre() const { return boardCentre(); }
  vxMatrix<2> linear() const {
    return vxMatrix<2>(scale, 1.0, vxRadian(0.0), vxRadian(vxDegree(degrees)));
  }
  vxVector<2> bend(vxVector<2> d) const {
    const double u = d.x() / (kBoardWidth / 2), v = d.y() / (kBoardHeight / 2);
    return {bendX * v * v, bendY * u * u};
  }
  vxVector<2> map(vxVector<2> p) const {
    const vxVector<2> d = p - centre();
    return vxVector<2>(kPlacement, kPlacement) + shift + centre() + linear() * d + bend(d);
  }
  // The board point that `q` shows: a fixed-point iteration on the bend, whose slope is small
  // against the linear part (a few pixels over hundreds), so each step shrinks the error by
  // about a twentieth or better.
  vxVector<2> unmap(vxVector<2> q) const {
    const vxMatrix<2> inv = linear().inverse();
    const vxVector<2> base = q - vxVector<2>(kPlacement, kPlacement) - shift - centre();
    vxVector<2> d = inv * base;
    for (int k = 0; k < 6; ++k) d = inv * (base - bend(d));
    return centre() + d;
  }
};

// The start pose of every run: the nominal placement of the board centre.
inline vx2XformLinear startPose() {
  return vx2XformLinear(vxMatrix<2>(), vxVector<2>(kPlacement, kPlacement) + boardCentre());
}
// Board coordinates to scene pixels at the nominal placement.
inline vx2XformLinear nominalPlacement() {
  return vx2XformLinear(vxMatrix<2>(), {kPlacement, kPlacement});
}

// ---- drawing ----

// Coverage of a pixel by a shape from the signed distance to its edge (positive inside): a
// one-pixel ramp, so edges land at sub-pixel places.
inline double cover(double inside) { return std::clamp(inside + 0.5, 0.0, 1.0); }
inline double inRect(vxVector<2> p, double x0, double y0, double x1, double y1) {
  return std::min({p.x() - x0, x1 - p.x(), p.y() - y0, y1 - p.y()});
}
inline double inDisk(vxVector<2> p, vxVector<2> c, double r) { return r - p.distance(c); }
inline double paint(double under, double value, double coverage) {
  return under * (1.0 - coverage) + value * coverage;
}

// The parts of the board, in board coordinates.
const vxVector<2> kFiducials[] = {{40.0, 40.0}, {520.0, 360.0}};
const vxVector<2> kPad = {500.0, 50.0};  // centre of the 36 × 36 mounting pad, hole radius 7
constexpr double kPadHalf = 18.0, kPadHole = 7.0;
const vxRect kChip(170.0, 120.0, 120.0, 90.0);      // U1's body; 8 pins on each long side
const vxRect kConnector(80.0, 290.0, 150.0, 40.0);  // J1's shroud; 6 round pads
const vxRect kResistors(380.0, 230.0, 70.0, 50.0);  // R1: two resistors, one above the other
const vxVector<2> kUnfitted = {420.0, 140.0};       // where the blank placeholder stands

// Grey value of the board at board point p; without the pattern, only the substrate, the traces
// and a few parts that appear on no pattern (a decoy chip and scattered disks).
inline double boardValue(vxVector<2> p, bool withPattern) {
  double v = kSubstrate + 6.0 * std::sin(p.x() * 0.21) * std::sin(p.y() * 0.17);
  const double traces[][4] = {{60, 100, 560, 104},
                              {0, 250, 380, 253},
                              {330, 0, 333, 230},
                              {450, 250, 453, 400},
                              {120, 0, 123, 290}};
  for (const auto& t : traces) v = paint(v, kTrace, cover(inRect(p, t[0], t[1], t[2], t[3])));
  if (!withPattern) {
    v = paint(v, kBody, cover(inRect(p, 250.0, 160.0, 330.0, 330.0)));
    for (int k = 0; k < 5; ++k)
      v = paint(v, kCopper, cover(inDisk(p, {60.0 + 100.0 * k, 60.0 + 50.0 * (k % 3)}, 6.0)));
    return v;
  }
  for (const vxVector<2>& f : kFiducials) {
    v = paint(v, 10.0, cover(inDisk(p, f, kClearanceRadius)));
    v = paint(v, kCopper, cover(inDisk(p, f, kFiducialRadius)));
  }
  v = paint(v, kCopper,
            cover(inRect(p, kPad.x() - kPadHalf, kPad.y() - kPadHalf, kPad.x() + kPadHalf,
                         kPad.y() + kPadHalf)));
  v = paint(v, 5.0, cover(inDisk(p, kPad, kPadHole)));
  const double cx0 = kChip.ul().x(), cy0 = kChip.ul().y();
  const double cx1 = kChip.lr().x(), cy1 = kChip.lr().y();
  for (int k = 0; k < 8; ++k) {
    const double x = cx0 + 10.0 + 14.0 * k;
    v = paint(v, kCopper, cover(inRect(p, x, cy0 - 12.0, x + 7.0, cy0 + 2.0)));
    v = paint(v, kCopper, cover(inRect(p, x, cy1 - 2.0, x + 7.0, cy1 + 12.0)));
  }
  v = paint(v, kBody, cover(inRect(p, cx0, cy0, cx1, cy1)));
  v = paint(v, 150.0, cover(inDisk(p, {cx0 + 14.0, cy0 + 14.0}, 5.0)));  // pin-1 mark
  v = paint(v, 8.0,
            cover(inRect(p, kConnector.ul().x(), kConnector.ul().y(), kConnector.lr().x(),
                         kConnector.lr().y())));
  for (int k = 0; k < 6; ++k)
    v = paint(v, kCopper, cover(inDisk(p, {kConnector.ul().x() + 18.0 + 22.8 * k, 310.0}, 6.5)));
  v = paint(v, 180.0,
            cover(inRect(p, kConnector.ul().x() - 8.0, 296.0, kConnector.ul().x(), 304.0)));
  for (int k = 0; k < 2; ++k) {
    const double y = kResistors.ul().y() + 6.0 + 24.0 * k;
    v = paint(v, kCopper, cover(inRect(p, 384.0, y, 398.0, y + 14.0)));
    v = paint(v, kCopper, cover(inRect(p, 432.0, y, 446.0, y + 14.0)));
    v = paint(v, 45.0 + 30.0 * k, cover(inRect(p, 394.0, y + 2.0, 436.0, y + 12.0)));
  }
  return v;
}

// A w × h scene of the board under `d` (or of a board without the pattern).
inline vxPelBuffer<unsigned char> renderScene(long w, long h, const Distortion& d,
                                              bool withPattern = true) {
  vxPelBuffer<unsigned char> img(w, h);
  for (long y = 0; y < h; ++y) {
    unsigned char* row = img.rowPointer(y);
    for (long x = 0; x < w; ++x) {
      const vxVector<2> p = d.unmap({static_cast<double>(x), static_cast<double>(y)});
      const double outside = -inRect(p, 0.0, 0.0, kBoardWidth, kBoardHeight);
      const double v = paint(boardValue(p, withPattern), 150.0, cover(outside));
      row[x] = static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 255.0)));
    }
  }
  return img;
}

// The nominal board: its pixels are board coordinates.
inline vxPelBuffer<unsigned char> renderNominal() {
  Distortion none;
  none.shift = vxVector<2>(-kPlacement, -kPlacement);
  return renderScene(static_cast<long>(kBoardWidth), static_cast<long>(kBoardHeight), none);
}

// ---- the pattern ----

// The arrangement; `nominal` is renderNominal() (the image sub-models share its pixels).
inline vxPliaArrangement arrangement(const vxPelBuffer<unsigned char>& nominal) {
  auto cut = [&](const vxRect& r, double margin, const std::string& name) {
    vxPelBuffer<unsigned char> region = nominal;
    region.window(
        vxPelRect(std::lround(r.ul().x() - margin), std::lround(r.ul().y() - margin),
                  std::lround(r.width() + 2 * margin), std::lround(r.height() + 2 * margin)),
        false);
    return vxPliaSubModel(region, name);
  };
  // The copper edges lie where the drawing's coverage crosses one half: on the shapes' outlines.
  const vxPliaSubModel fiducial({vx2Wireframe::circle(vxCircle({0.0, 0.0}, kFiducialRadius)),
                                 vx2Wireframe::circle(vxCircle({0.0, 0.0}, kClearanceRadius))},
                                {1.0, -0.5}, vx2XformLinear(), "Fiducial");
  const vxPliaSubModel pad(
      {vx2Wireframe::rect(vxRect(-kPadHalf, -kPadHalf, 2 * kPadHalf, 2 * kPadHalf)),
       vx2Wireframe::circle(vxCircle({0.0, 0.0}, kPadHole))},
      {1.0, -1.0}, vx2XformLinear(), "Mounting pad");
  auto at = [](vxVector<2> p) {
    return vxPtrHandle_const<vx2XformBase>(new vx2XformLinear(vxMatrix<2>(), p));
  };
  const vxPtrHandle_const<vx2XformBase> identity(new vx2XformLinear());
  vxPliaArrangement a(
      {cut(kChip, 14.0, "U1"), cut(kConnector, 10.0, "J1"), cut(kResistors, 4.0, "R1"), fiducial,
       pad, vxPliaSubModel("C7 (not fitted)")},
      {0, 1, 2, 3, 3, 4, 5},
      {identity, identity, identity, at(kFiducials[0]), at(kFiducials[1]), at(kPad),
       at(kUnfitted)});
  a.origin(vx2XformLinear(vxMatrix<2>(), boardCentre()));
  return a;
}

// Instances 3, 4 and 5 are synthetic: the geometric engine finds them.
inline bool isSynthetic(long instance) { return instance >= 3 && instance <= 5; }

// Train parameters: correlation for the image regions (angle and scale zones allowed), the
// geometric engine for the synthetic shapes.
inline vxPliaAlignTrainParams trainParams(const vxPliaArrangement& a) {
  using D = vxPliaSubModelParamsDefs;
  vxPliaSubModelCorTrainParams cor;
  cor.coarseGrainLimit(4.0);
  cor.accuracies(vxPliaSubModelCorDefs::eFineAlign);
  cor.zoneAllowed(D::eAngle | D::eUniformScale);
  cor.zoneMaxRangeStandard(D::eAngle, 8.0);
  cor.zoneMaxRangeStandard(D::eUniformScale, 0.08);
  vxPliaAlignTrainParams params(cor);
  vxPliaSubModelRdglTrainParams rdgl;
  rdgl.algorithms(vxPliaSubModelRdglDefs::eRidgel);
  for (long i = 0; i < static_cast<long>(a.subModelIndices().size()); ++i)
    if (isSynthetic(i)) params.custom(i, rdgl);
  return params;
}

// Run parameters: the strategy, the pattern's uncertainty and zones (angle ±6°, scale ±5 %: a bend
// turns the parts near the edges by a few degrees beyond the board), the final fit `fit`; each
// sub-model accepted from score 0.5 and within kSubModelUncertainty of where its neighbours put it.
inline vxPliaAlignRunParams runParams(const vxPliaArrangement& a, vxPliaAlignDefs::RunStrategy s,
                                      vxPliaAlignDefs::FinalFitMode fit) {
  using D = vxPliaAlignDefs;
  vxPliaSubModelCorRunParams cor;
  cor.acceptThreshold(0.5);
  cor.xyUncertainty(kSubModelUncertainty, kSubModelUncertainty);
  vxPliaSubModelRdglRunParams rdgl;
  rdgl.algorithm(vxPliaSubModelRdglDefs::eRidgel);
  rdgl.acceptThreshold(0.5);
  rdgl.xyUncertainty(kSubModelUncertainty, kSubModelUncertainty);
  vxPliaAlignRunParams p(cor);
  for (long i = 0; i < static_cast<long>(a.subModelIndices().size()); ++i)
    if (isSynthetic(i)) p.custom(i, rdgl);
  p.runStrategy(s);
  p.xyUncertainty(kPatternUncertainty, kPatternUncertainty);
  p.zoneRelStandard(D::eAngle, -6.0, 6.0);
  p.zoneRelStandard(D::eUniformScale, -0.05, 0.05);
  p.zoneEnable(D::eAngle | D::eUniformScale);
  p.finalFitMode(fit);
  return p;
}

// The fit that follows a distortion of this kind.
inline vxPliaAlignDefs::FinalFitMode fitFor(DistortionKind k) {
  return k == DistortionKind::kSimilarity ? vxPliaAlignDefs::eLinearTranslationRotationScale
                                          : vxPliaAlignDefs::ePolynomialOrder2;
}

// The centre of instance k in board coordinates (its sub-model's centre at its position).
inline vxVector<2> instanceCentre(const vxPliaArrangement& a, std::size_t k) {
  const vxPliaSubModel& s = vxPliaArrangementHelper::instanceSubModel(a, static_cast<long>(k));
  return a.positions()[k]->mapPoint(vxPliaSubModelHelper::centerPt(s));
}

}  // namespace plia_board

#endif  // PLIA_TOOLS_PLIA_BOARD_H
