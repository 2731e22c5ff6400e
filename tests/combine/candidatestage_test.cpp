/*
 * Checks rescombine::CandidateStage built from fake candidates on mixedArrangement. It covers the
 * terms of searched stages and the order they are sorted in, the caching of pairwise overlap
 * tests, blank stages that place their single candidate only on demand, and checkCandidate
 * refusing empty or non-finite candidates. Scores are drawn on a grid of eighths, so equal terms
 * occur.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "../../combine/candidatestage.h"
#include "combine/restree_helpers.h"

namespace {

using namespace restree_test;
using rescombine::CandidateStage;

const vxPliaAlignRunParams& params() {
  // Every stage here is built with the same parameters, which use a threshold of 0.
  static const vxPliaAlignRunParams p = paramsWithThreshold(0.0);
  return p;
}

std::vector<ResultHandle> randomCandidates(std::mt19937& rng, int count,
                                           const std::shared_ptr<Overlaps>& overlaps) {
  std::vector<ResultHandle> out;
  for (int c = 0; c < count; ++c)
    out.push_back(fake(c, std::uniform_int_distribution<int>(0, 8)(rng) / 8.0, overlaps));
  return out;
}

TEST(CandidateStage, TermsAreScoresTimesTheInstancesShareOfTheFeatureArea) {
  // mixedArrangement(): areas 16 (instances 0, 1, 3, 4) and 32 (2, 7) of 128 in all.
  const std::pair<long, double> shares[] = {{0, 16.0 / 128}, {1, 16.0 / 128}, {2, 32.0 / 128},
                                            {3, 16.0 / 128}, {4, 16.0 / 128}, {7, 32.0 / 128}};
  std::mt19937 rng(1);
  for (const auto& [instance, share] : shares) {
    const std::vector<ResultHandle> candidates = randomCandidates(rng, 6, noOverlaps());
    const CandidateStage stage =
        CandidateStage::searched(instance, mixedArrangement(), params(), candidates);
    EXPECT_EQ(stage.instance, instance);
    EXPECT_FALSE(stage.isBlank);
    ASSERT_EQ(stage.size(), candidates.size());
    for (std::size_t c = 0; c < candidates.size(); ++c)
      EXPECT_EQ(stage.terms[c], candidates[c]->score() * share) << instance << " " << c;
  }
}

TEST(CandidateStage, OrdersCandidatesByDescendingTermTiesInCandidateOrder) {
  for (unsigned seed = 0; seed < 100; ++seed) {
    std::mt19937 rng(seed);
    const CandidateStage stage = CandidateStage::searched(
        2, mixedArrangement(), params(), randomCandidates(rng, 1 + seed % 12, noOverlaps()));
    // A plain selection: the first best of the candidates not yet taken, again and again.
    std::vector<bool> taken(stage.size(), false);
    std::vector<std::uint32_t> want;
    for (std::size_t k = 0; k < stage.size(); ++k) {
      std::uint32_t best = rescombine::kNone;
      for (std::uint32_t c = 0; c < stage.size(); ++c)
        if (!taken[c] && (best == rescombine::kNone || stage.terms[c] > stage.terms[best]))
          best = c;
      taken[best] = true;
      want.push_back(best);
    }
    EXPECT_EQ(stage.byTerm, want) << "seed " << seed;
  }
}

TEST(CandidateStage, TestsEachOrderedPairOnceWhateverHowOftenAsked) {
  // Short lists keep the answers in a table, long ones in a map.
  for (int count : {5, 40, static_cast<int>(rescombine::kTableCandidates) + 20}) {
    SCOPED_TRACE(count);
    std::mt19937 rng(static_cast<unsigned>(count));
    const auto overlaps = randomOverlaps(static_cast<std::uint64_t>(count), 0.4, 0.7, false);
    CandidateStage stage = CandidateStage::searched(0, mixedArrangement(), params(),
                                                    randomCandidates(rng, count, overlaps));
    std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(count - 1));
    for (int question = 0; question < 600; ++question) {
      // A third of the questions ask about candidate 0 and random picks repeat, so cached answers
      // get reused; pairs with a == b also occur.
      const std::uint32_t a = question % 3 == 0 ? 0 : pick(rng), b = pick(rng);
      EXPECT_EQ(stage.overlaps(a, b), overlaps->relation(static_cast<int>(a), static_cast<int>(b)))
          << a << " " << b;
    }
    ASSERT_FALSE(overlaps->calls.empty());
    for (const auto& [pair, calls] : overlaps->calls) {
      // Every recorded test must carry the same stage label.
      EXPECT_EQ(std::get<0>(pair), "s16");
      // Each ordered pair must have been tested once, however many of the 600 questions asked
      // about it.
      EXPECT_EQ(calls, 1) << std::get<1>(pair) << " " << std::get<2>(pair);
    }
  }
}

TEST(CandidateStage, ABlankStageHoldsOneCandidatePerAssignmentInOneComponent) {
  int placed = 0;
  CandidateStage stage =
      CandidateStage::blank(5, mixedArrangement(), params(), [&placed](const vx_ResTreeElem&) {
        ++placed;
        return fake(1, 1.0, noOverlaps());
      });
  EXPECT_TRUE(stage.isBlank);
  EXPECT_EQ(stage.size(), 1u);
  // The blank stage reports size 1 while its candidate list stays empty.
  EXPECT_TRUE(stage.candidates.empty());
  stage.formComponents();
  EXPECT_EQ(stage.components.count(), 1u);
  EXPECT_EQ(stage.components.clique, std::vector<std::uint8_t>{0});
  // Nothing is placed before an assignment asks; then the function given places it.
  EXPECT_EQ(placed, 0);
  const Handle root(new vx_ResTreeElem());
  // place receives the parent node and returns the candidate made by the given function, so the
  // child carries the fake's id 1.
  EXPECT_EQ(idOf(*root->addChild(5, stage.place(*root))), 1);
  EXPECT_EQ(placed, 1);
}

TEST(CandidateStage, RefusesEmptyHandlesAndScoresThatAreNotFinite) {
  const auto ov = noOverlaps();
  EXPECT_NO_THROW(rescombine::checkCandidate(fake(1, 0.5, ov)));
  // Negative finite scores are accepted; only NaN and the infinities are refused, with
  // InternalError, and an empty handle with vxBadPointer.
  EXPECT_NO_THROW(rescombine::checkCandidate(fake(1, -3.0, ov)));
  EXPECT_THROW(rescombine::checkCandidate(ResultHandle()), vxBadPointer);
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()})
    EXPECT_THROW(rescombine::checkCandidate(fake(1, bad, ov)), vxPliaAlignDefs::InternalError)
        << bad;
}

}  // namespace
