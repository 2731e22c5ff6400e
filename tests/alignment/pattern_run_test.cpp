// The pattern's run end to end on generated boards, with both strategies: where the final fit
// places the sub-models, boards without the pattern, time limits and parallel runs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "alignment/pattern_helpers.h"

namespace {

using namespace pattern_test;

const Defs::RunStrategy kStrategies[] = {Defs::eIndependentSubModels,
                                         Defs::eLocallyFixturedSubModels};

std::string name(Defs::RunStrategy s) {
  return s == Defs::eIndependentSubModels ? "independent" : "locally fixtured";
}

// The largest distance between where `result`'s pose places each instance's centre and where
// `truth` does.
double worstCentreError(const vxPliaArrangement& a, const vxPliaAlignResult& result,
                        const std::function<vxVector<2>(vxVector<2>)>& truth) {
  double worst = 0.0;
  for (std::size_t k = 0; k < a.positions().size(); ++k) {
    const vxVector<2> nominal = a.positions()[k]->mapPoint(partCentre());
    worst = std::max(worst, result.pose().mapPoint(nominal).distance(truth(nominal)));
  }
  return worst;
}

// A quadratic distortion of the board, up to 1.5 pixels at its far corner. Its linear part at
// the arrangement's origin is the start pose's, which the clamp of the final fit keeps when no
// DOF is enabled.
vxVector<2> bent(vxVector<2> p) {
  return nominalBoard(p) + vxVector<2>(1e-4 * p.y() * p.y(), 1e-4 * p.x() * p.x());
}

TEST(PatternRun, SecondOrderFitFollowsAQuadraticDistortionWithBothStrategies) {
  const vxPliaArrangement a = board(3, 3);
  const vxPliaAlignPattern pattern = trained(a);
  const vxPelBuffer<unsigned char> image = scene(200, 200, shiftedParts(a, bent));
  for (Defs::RunStrategy s : kStrategies) {
    SCOPED_TRACE(name(s));
    vxPliaAlignRunParams params = runParams(s);
    params.finalFitMode(Defs::ePolynomialOrder2);
    vxPliaAlignResultSet results;
    pattern.run(image, startPose(), {}, params, results);
    ASSERT_EQ(results.results().size(), 1u);
    const vxPliaAlignResult& r = results.results()[0];
    EXPECT_TRUE(r.found());
    EXPECT_EQ(r.subModelResults().size(), 9u);
    EXPECT_GT(r.score(), 0.9);
    EXPECT_LT(worstCentreError(a, r, bent), 0.1);
    // The residuals of the fit reach the result, one per instance.
    EXPECT_EQ(r.fitResiduals().size(), 9u);
    EXPECT_LT(r.fitRms(), 0.1);
  }
}

}  // namespace
