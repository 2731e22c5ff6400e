// The pattern's run on the generated circuit board (tools/plia_board.h) with the second-order
// final fit: a bent board found by both strategies, and a search over a large uncertainty.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../../tools/plia_board.h"

namespace {

using namespace plia_board;
using Defs = vxPliaAlignDefs;

// The board's pattern, trained once.
const vxPliaAlignPattern& boardPattern() {
  static const vxPliaAlignPattern trained = [] {
    const vxPelBuffer<unsigned char> nominal = renderNominal();
    vxPliaAlignPattern p;
    p.train(arrangement(nominal), trainParams(arrangement(nominal)));
    return p;
  }();
  return trained;
}

// The run's one found result, holding every instance, places each instance's centre within
// `tolerance` of where the distortion puts it.
void expectBoardFound(const vxPliaAlignResultSet& results, const Distortion& d, double tolerance) {
  const vxPliaArrangement& a = boardPattern().arrangement();
  ASSERT_EQ(results.numFound(), 1);
  const vxPliaAlignResult& r = results.results()[0];
  EXPECT_EQ(r.subModelResults().size(), a.subModelIndices().size());
  double worst = 0.0;
  for (std::size_t k = 0; k < a.subModelIndices().size(); ++k) {
    const vxVector<2> c = instanceCentre(a, k);
    worst = std::max(worst, r.pose().mapPoint(toOriginFrame(c)).distance(d.map(c)));
  }
  EXPECT_LT(worst, tolerance);
}

TEST(PatternBoard, BentBoardIsFoundByBothStrategiesWithTheSecondOrderFit) {
  // Bent by 5 pixels at the edges: the second-order pose turns the parts near the edges by about
  // a degree more than at the origin, where the sub-models must still be found in place.
  Distortion d;
  d.kind = DistortionKind::kQuadratic;
  d.scale = 0.98;
  d.degrees = 3.0;
  d.shift = vxVector<2>(8.5, 7.7);
  d.bendX = d.bendY = 5.0;
  const vxPelBuffer<unsigned char> image = renderScene(640, 480, d, true);
  for (Defs::RunStrategy s : {Defs::eIndependentSubModels, Defs::eLocallyFixturedSubModels}) {
    SCOPED_TRACE(s == Defs::eIndependentSubModels ? "independent" : "locally fixtured");
    vxPliaAlignResultSet results;
    boardPattern().run(image, startPose(), {},
                       runParams(boardPattern().arrangement(), s, Defs::ePolynomialOrder2),
                       results);
    expectBoardFound(results, d, 1.0);
  }
}

TEST(PatternBoard, SecondOrderFitOverALargeUncertaintyFallsBackInsteadOfThrowing) {
  // Searched over most of the image, the independent strategy also ranks assignments of parts
  // found far apart; a second-order fit through them folds near the board.
  Distortion d;
  d.degrees = 1.0;
  d.shift = vxVector<2>(100.0, 80.0);
  const vxPelBuffer<unsigned char> image = renderScene(800, 600, d, true);
  vxPliaAlignRunParams params =
      runParams(boardPattern().arrangement(), Defs::eIndependentSubModels, Defs::ePolynomialOrder2);
  params.xyUncertainty(400.0, 300.0);
  vxPliaAlignResultSet results;
  ASSERT_NO_THROW(boardPattern().run(image, startPose(), {}, params, results));
  expectBoardFound(results, d, 1.0);
}

}  // namespace
