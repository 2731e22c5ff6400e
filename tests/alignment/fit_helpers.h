// Small arrangements, results and run parameters for the final-fit and clamping tests.
#ifndef PLIA_TESTS_ALIGNMENT_FIT_HELPERS_H
#define PLIA_TESTS_ALIGNMENT_FIT_HELPERS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "alignment/fit_access.h"
#include "models/model_helpers.h"
#include "vxpliaalignpattern.h"
#include "vxpliasubmodelcorparams.h"

namespace fit_test {

using Defs = vxPliaAlignDefs;
using XformHandle = vxPtrHandle_const<vx2XformBase>;
using Access = vxPliaAlignPatternTestAccess;
using ResultHelper = vxPliaAlignResultHelper;

constexpr unsigned long kAllDofs = 15;

inline vx2XformLinear similarity(double scale, double degrees, double tx, double ty) {
  return vx2XformLinear(vxMatrix<2>(scale, 1.0, vxRadian(0.0), vxRadian(vxDegree(degrees))),
                        {tx, ty});
}

inline vx2XformLinear translation(double tx, double ty) { return similarity(1.0, 0.0, tx, ty); }

inline XformHandle held(const vx2XformBase& x) { return XformHandle(x.clone()); }

// A synthetic sub-model whose one shape is the rectangle r, with the given symmetry bits and
// symmetry centre. Read from an archive record: construction would find its symmetry by
// training a geometric pattern.
inline vxPliaSubModel rectSubModel(const vxRect& r, unsigned long symmetry = 0,
                                   const vxVector<2>& centre = {}) {
  model_test::SubModelRecord record;
  record.shapes = {vx2Wireframe::rect(r)};
  record.weights = {1.0};
  record.symmetry = symmetry;
  record.centre = centre;
  vxPliaSubModel s("read");
  model_test::load(record.bytes(), s);
  return s;
}

// The rectangle sub-model most tests use: its centre (8, 8) lies away from its origin.
inline vxPliaSubModel plainSubModel() { return rectSubModel(vxRect(2.0, 4.0, 12.0, 8.0)); }

// Instance positions scattered over about 300 × 300 units, each turned differently, so that no
// three centres are collinear and no six lie on one conic.
inline std::vector<XformHandle> scatteredPositions(int n) {
  static const double kTable[][3] = {{0, 0, 0},       {120, 15, 10},  {230, -10, -20},
                                     {25, 95, 30},    {140, 120, -5}, {215, 90, 45},
                                     {60, 210, -30},  {170, 225, 15}, {-40, 140, 60},
                                     {280, 180, -45}, {100, -60, 5},  {-20, -50, 25}};
  std::vector<XformHandle> positions;
  for (int i = 0; i < n; ++i)
    positions.push_back(held(similarity(1.0, kTable[i][2], kTable[i][0], kTable[i][1])));
  return positions;
}

// n instances of plainSubModel() at scatteredPositions(n), under `origin`.
inline vxPliaArrangement scatteredArrangement(int n,
                                              const vx2XformBase& origin = vx2XformLinear()) {
  vxPliaArrangement a({plainSubModel()}, std::vector<long>(n, 0), scatteredPositions(n));
  a.origin(origin);
  return a;
}

inline vxPliaAlignPattern patternWith(const vxPliaArrangement& a) {
  vxPliaAlignPattern p;
  Access::arrangement(p, a);
  return p;
}

// Instance i's sub-model centre placed in the domain of the arrangement pose:
// origin⁻¹ ∘ position(i) (centre).
inline vxVector<2> nominalCentre(const vxPliaArrangement& a, long i) {
  const vxPliaSubModel& s = a.subModels()[a.subModelIndices()[i]];
  return a.origin()->inverseBase()->mapPoint(
      a.positions()[i]->mapPoint(vxPliaSubModelHelper::centerPt(s)));
}

// The pose at which a search finds instance i when the arrangement lies at `pose`, moved by
// `shift` in the image: T(shift) ∘ pose ∘ origin⁻¹ ∘ position(i).
inline XformHandle foundPose(const vxPliaArrangement& a, long i, const vx2XformBase& pose,
                             const vxVector<2>& shift = {}) {
  const XformHandle inArrangement(a.origin()->inverseBase()->composeBase(*a.positions()[i]));
  const XformHandle atPose(pose.composeBase(*inArrangement));
  return XformHandle(translation(shift.x(), shift.y()).composeBase(*atPose));
}

// Where sub-model result k puts its instance's sub-model centre.
inline vxVector<2> foundCentre(const vxPliaArrangement& a, const vxPliaAlignResult& r,
                               std::size_t k) {
  const long i = r.positionIndices()[k];
  const vxPliaSubModel& s = a.subModels()[a.subModelIndices()[i]];
  return r.subModelResults()[k]->pose().mapPoint(vxPliaSubModelHelper::centerPt(s));
}

inline void addFound(vxPliaAlignResult& r, long instance, const XformHandle& pose) {
  vxPtrHandle<vxPliaSubModelResult> s(new vxPliaSubModelCorResult());
  vxPliaSubModelResultHelper::pose(*s, pose);
  ResultHelper::addSubModelResult(r, instance, s);
}

// A result holding instances 0 .. n − 1 of `a`, each found where `pose` puts it.
inline vxPliaAlignResult resultAt(const vxPliaArrangement& a, int n, const vx2XformBase& pose) {
  vxPliaAlignResult r;
  for (int i = 0; i < n; ++i) addFound(r, i, foundPose(a, i, pose));
  return r;
}

// Run parameters whose clamp keeps every pose of the tests: the DOFs in `flags` enabled with
// zones wider than any test distortion, no translation limit.
inline vxPliaAlignRunParams looseParams(Defs::DOFMode mode, unsigned long flags) {
  vxPliaAlignRunParams p;
  p.dofMode(mode);
  const double inf = std::numeric_limits<double>::infinity();
  p.xyUncertainty(inf, inf);
  if (mode == Defs::eStandard) {
    p.zoneRelStandard(Defs::eAngle, -180.0, 180.0);
    for (Defs::StandardDOF d : {Defs::eUniformScale, Defs::eXScale, Defs::eYScale})
      p.zoneRelStandard(d, -0.9, 9.0);
  } else {
    p.zoneRelAdvanced(Defs::eRotation, -180.0, 180.0);
    p.zoneRelAdvanced(Defs::eSkew, -80.0, 80.0);
    for (Defs::AdvancedDOF d : {Defs::eScale, Defs::eAspect}) p.zoneRelAdvanced(d, -0.9, 9.0);
  }
  p.zoneEnable(flags);
  return p;
}

// doFinalFit on `pattern` with the run parameters' own mode, DOF mode and flags and an identity
// model transform; returns the flags as the fit left them.
inline unsigned long finalFit(const vxPliaAlignPattern& pattern, vxPliaAlignResult& r,
                              const vx2XformBase& start, const vxPliaAlignRunParams& params,
                              Defs::FinalFitMode mode) {
  unsigned long flags = params.zoneEnable();
  Access::doFinalFit(pattern, r, start, params, mode, params.dofMode(), flags, vx2XformLinear());
  return flags;
}

// Largest |a(p) − b(p)| over the points, relative to max(1, |b(p)|).
inline double relativeGap(const vx2XformBase& a, const vx2XformBase& b,
                          const std::vector<vxVector<2>>& points) {
  double worst = 0.0;
  for (const vxVector<2>& p : points) {
    const vxVector<2> q = b.mapPoint(p);
    worst = std::max(worst, a.mapPoint(p).distance(q) / std::max(1.0, q.len()));
  }
  return worst;
}

inline void expectMatrixNear(const vxMatrix<2>& actual, const vxMatrix<2>& expected, double tol,
                             const std::string& what) {
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      EXPECT_NEAR(actual.element(r, c), expected.element(r, c), tol)
          << what << ": element (" << r << ", " << c << ")\nactual " << actual << "\nexpected "
          << expected;
}

}  // namespace fit_test

#endif  // PLIA_TESTS_ALIGNMENT_FIT_HELPERS_H
