// Generated boards for the pattern tests: a grid of instances of one image sub-model, rendered
// into a scene at known sub-model poses, and the train and run parameters the tests share.
#ifndef PLIA_TESTS_ALIGNMENT_PATTERN_HELPERS_H
#define PLIA_TESTS_ALIGNMENT_PATTERN_HELPERS_H

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "alignment/fit_access.h"
#include "models/model_helpers.h"
#include "vxpliaalignpattern.h"
#include "vxpliasubmodelcorparams.h"

namespace pattern_test {

using Defs = vxPliaAlignDefs;
using Access = vxPliaAlignPatternTestAccess;
using XformHandle = vxPtrHandle_const<vx2XformBase>;
using Order = std::vector<std::vector<long>>;
using model_test::makeImage;

constexpr double kBackground = 40.0;
constexpr double kSpacing = 60.0;      // between neighbouring instances of a board
constexpr double kBoardOffset = 30.0;  // where the start pose puts the arrangement's (0, 0)
constexpr double kUncertainty = 8.0;   // the pattern's translation uncertainty

// An asymmetric part in model pixels (a bar and a disk, bright on dark, edges blurred over a
// pixel); kBackground outside it.
inline double part(double x, double y) {
  const double bar = std::min({x - 4.0, 20.0 - x, y - 5.0, 11.0 - y});
  const double disk = 5.0 - vxVector<2>(x, y).distance({19.0, 20.0});
  return kBackground + 160.0 * std::clamp(std::max(bar, disk) + 0.5, 0.0, 1.0);
}

// The 28 × 28 image sub-model of the part.
inline const vxPliaSubModel& partModel() {
  static const vxPliaSubModel s(makeImage(28, 28, part), "part");
  return s;
}

inline vx2XformLinear similarity(double scale, double degrees, double tx, double ty) {
  return vx2XformLinear(vxMatrix<2>(scale, 1.0, vxRadian(0.0), vxRadian(vxDegree(degrees))),
                        {tx, ty});
}
inline vx2XformLinear shift(double x, double y) { return vx2XformLinear(vxMatrix<2>(), {x, y}); }

// Instance k of a columns × rows board at (kSpacing·(k % columns), kSpacing·(k / columns)).
inline std::vector<XformHandle> gridPositions(int columns, int rows) {
  std::vector<XformHandle> positions;
  for (int k = 0; k < columns * rows; ++k)
    positions.push_back(XformHandle(new vx2XformLinear(
        shift(kSpacing * (k % columns), kSpacing * static_cast<double>(k / columns)))));
  return positions;
}

// A board of the part, plus blank instances at the given positions (sub-model 1).
inline vxPliaArrangement board(int columns, int rows, const std::vector<vxVector<2>>& blanks = {}) {
  std::vector<XformHandle> positions = gridPositions(columns, rows);
  std::vector<long> indices(positions.size(), 0);
  for (const vxVector<2>& b : blanks) {
    positions.push_back(XformHandle(new vx2XformLinear(shift(b.x(), b.y()))));
    indices.push_back(1);
  }
  return vxPliaArrangement({partModel(), vxPliaSubModel("blank")}, indices, positions);
}

// The part's centre in its own frame.
inline vxVector<2> partCentre() { return vxPliaSubModelHelper::centerPt(partModel()); }

// A w × h scene showing the part under each of `poses` (part frame to scene pixels).
inline vxPelBuffer<unsigned char> scene(long w, long h, const std::vector<vx2XformLinear>& poses) {
  std::vector<vx2XformLinear> inverses;
  for (const vx2XformLinear& p : poses) inverses.push_back(p.inverse());
  return makeImage(w, h, [&](double x, double y) {
    double v = kBackground;
    for (const vx2XformLinear& inv : inverses) {
      const vxVector<2> u = inv.mapPoint({x, y});
      if (u.x() > -2.0 && u.x() < 30.0 && u.y() > -2.0 && u.y() < 30.0)
        v = std::max(v, part(u.x(), u.y()));
    }
    return v;
  });
}

// The part poses of a board's instances under `truth` (arrangement to scene pixels): each part
// keeps its own orientation and size, its centre goes where truth maps the nominal centre.
inline std::vector<vx2XformLinear> shiftedParts(
    const vxPliaArrangement& a, const std::function<vxVector<2>(vxVector<2>)>& truth,
    const std::vector<int>& omit = {}) {
  std::vector<vx2XformLinear> poses;
  const vxVector<2> c = partCentre();
  for (std::size_t k = 0; k < a.positions().size(); ++k) {
    if (a.subModelIndices()[k] != 0) continue;
    if (std::find(omit.begin(), omit.end(), static_cast<int>(k)) != omit.end()) continue;
    const vxVector<2> at = truth(a.positions()[k]->mapPoint(c));
    poses.push_back(shift(at.x() - c.x(), at.y() - c.y()));
  }
  return poses;
}

inline vxVector<2> nominalBoard(vxVector<2> p) {
  return p + vxVector<2>(kBoardOffset, kBoardOffset);
}

// Correlation train parameters with a coarse grain limit of 2, searching angle and scale zones
// when `zones` is set.
inline vxPliaAlignTrainParams trainParams(bool zones = false) {
  vxPliaSubModelCorTrainParams p;
  p.coarseGrainLimit(2.0);
  p.accuracies(vxPliaSubModelCorDefs::eFineAlign);
  if (zones) {
    p.zoneAllowed(vxPliaSubModelParamsDefs::eAngle | vxPliaSubModelParamsDefs::eUniformScale);
    p.zoneMaxRangeStandard(vxPliaSubModelParamsDefs::eAngle, 5.0);
    p.zoneMaxRangeStandard(vxPliaSubModelParamsDefs::eUniformScale, 0.08);
  }
  return vxPliaAlignTrainParams(p);
}

inline vxPliaAlignPattern trained(const vxPliaArrangement& a, bool zones = false) {
  vxPliaAlignPattern p;
  p.train(a, trainParams(zones));
  return p;
}

// Run parameters of the tests: the strategy, uncertainty kUncertainty, accept threshold 0.5;
// each sub-model may lie kSubModelUncertainty from where its neighbours predict it (the locally
// fixtured search below its first instance).
constexpr double kSubModelUncertainty = 3.0;
inline vxPliaAlignRunParams runParams(Defs::RunStrategy strategy) {
  vxPliaSubModelCorRunParams sub;
  sub.acceptThreshold(0.5);
  sub.xyUncertainty(kSubModelUncertainty, kSubModelUncertainty);
  vxPliaAlignRunParams p(sub);
  p.runStrategy(strategy);
  p.xyUncertainty(kUncertainty, kUncertainty);
  return p;
}

inline const vx2XformLinear& startPose() {
  static const vx2XformLinear s = shift(kBoardOffset, kBoardOffset);
  return s;
}

}  // namespace pattern_test

#endif  // PLIA_TESTS_ALIGNMENT_PATTERN_HELPERS_H
