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

// A board turned by 2° and scaled by 1.03 about the start pose's place; the parts turn and scale
// with it.
const vx2XformLinear kTurned = similarity(1.03, 2.0, kBoardOffset, kBoardOffset);
vxVector<2> turned(vxVector<2> p) { return kTurned.mapPoint(p); }

std::vector<vx2XformLinear> turnedParts(const vxPliaArrangement& a) {
  std::vector<vx2XformLinear> poses;
  for (const XformHandle& q : a.positions())
    poses.push_back(kTurned * q->linearXform(vxVector<2>()));
  return poses;
}

// Angle and scale zones searched by the sub-models and allowed to the pattern.
vxPliaAlignRunParams turningParams(Defs::RunStrategy s) {
  vxPliaAlignRunParams params = runParams(s);
  params.zoneRelStandard(Defs::eAngle, -3.0, 3.0);
  params.zoneRelStandard(Defs::eUniformScale, -0.05, 0.05);
  params.zoneEnable(Defs::eAngle | Defs::eUniformScale);
  params.finalFitMode(Defs::eLinearTranslationRotationScale);
  return params;
}

TEST(PatternRun, SimilarityFitFollowsATurnedScaledBoardWithBothStrategies) {
  const vxPliaArrangement a = board(3, 2);
  const vxPliaAlignPattern pattern = trained(a, true);
  const vxPelBuffer<unsigned char> image = scene(200, 160, turnedParts(a));
  for (Defs::RunStrategy s : kStrategies) {
    SCOPED_TRACE(name(s));
    vxPliaAlignResultSet results;
    pattern.run(image, startPose(), {}, turningParams(s), results);
    ASSERT_EQ(results.results().size(), 1u);
    const vxPliaAlignResult& r = results.results()[0];
    EXPECT_EQ(r.subModelResults().size(), 6u);
    EXPECT_LT(worstCentreError(a, r, turned), 0.03);
  }
}

TEST(PatternRun, BoardWithoutThePatternGivesNoResultWithBothStrategies) {
  const vxPliaArrangement a = board(3, 3);
  const vxPliaAlignPattern pattern = trained(a);
  // Bright disks where the parts would be: something to match, nothing that looks like a part.
  const vxPelBuffer<unsigned char> image = makeImage(200, 200, [](double x, double y) {
    const double d = vxVector<2>(std::fmod(x, 60.0), std::fmod(y, 60.0)).distance({44.0, 44.0});
    return kBackground + 160.0 * std::clamp(9.0 - d, 0.0, 1.0);
  });
  for (Defs::RunStrategy s : kStrategies) {
    SCOPED_TRACE(name(s));
    vxPliaAlignResultSet results;
    pattern.run(image, startPose(), {}, runParams(s), results);
    EXPECT_TRUE(results.results().empty());
    ASSERT_TRUE(results.startPose());
  }
}

TEST(PatternRun, ExpiredTimeLimitStopsTheRunAndLeavesTheResultsAsTheyWere) {
  const vxPliaArrangement a = board(3, 3);
  const vxPliaAlignPattern pattern = trained(a);
  const vxPelBuffer<unsigned char> image = scene(200, 200, shiftedParts(a, nominalBoard));
  for (Defs::RunStrategy s : kStrategies) {
    SCOPED_TRACE(name(s));
    vxPliaAlignResultSet results;
    pattern.run(image, startPose(), {}, runParams(s), results);
    ASSERT_EQ(results.results().size(), 1u);
    const vxTimeout::Limit limit(0.0);
    EXPECT_THROW(pattern.run(image, startPose(), {}, runParams(s), results), vxTimeout::Expired);
    EXPECT_EQ(results.results().size(), 1u);
  }
}

// One trained pattern run from several threads at once gives what serial runs give.
TEST(PatternRun, ConcurrentRunsOfOnePatternMatchSerialRuns) {
  const vxPliaArrangement a = board(3, 2);
  const vxPliaAlignPattern pattern = trained(a);
  const std::vector<vxPelBuffer<unsigned char>> images = {
      scene(200, 160, shiftedParts(a, nominalBoard)), scene(200, 160, shiftedParts(a, bent)),
      scene(200, 160, shiftedParts(a, nominalBoard, {2}))};
  std::vector<std::string> serial;
  for (const auto& image : images) {
    for (Defs::RunStrategy s : kStrategies) {
      vxPliaAlignResultSet r;
      pattern.run(image, startPose(), {}, runParams(s), r);
      serial.push_back(r.results().empty() ? "none" : r.results()[0].toDebugString());
    }
  }
  std::vector<std::string> parallel(serial.size() * 2);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < parallel.size(); ++t) {
    threads.emplace_back([&, t] {
      const std::size_t k = t % serial.size();
      vxPliaAlignResultSet r;
      pattern.run(images[k / 2], startPose(), {}, runParams(kStrategies[k % 2]), r);
      parallel[t] = r.results().empty() ? "none" : r.results()[0].toDebugString();
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t t = 0; t < parallel.size(); ++t)
    EXPECT_EQ(parallel[t], serial[t % serial.size()]);
}

}  // namespace
