// The correlation engine's stages on their own: pyramid, coarse templates and grid, coarse
// correlation against a naive one, peaks, the score against its definition, refinement, and the
// search's stages (candidate caps, peak suppression across grid nodes, pruning per level, the
// usable overhang, the training cost).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>

#include "cor/corcoarse.h"
#include "cor/corimage.h"
#include "cor/correfine.h"
#include "cor/corscore.h"
#include "cor/corsearch.h"
#include "cor/cortemplate.h"
#include "cor/vxpatcor.h"
#include "cor_helpers.h"

using namespace cortest;

namespace {

// A prepared template from a pattern, with an optional disc-shaped support.
vx_CorTemplateModel modelOf(const cv::Mat& templ, bool disc, int coarseLevel,
                            const vx_CorGridPlan& plan = vx_CorGridPlan()) {
  vx_CorFloatImage img(templ.cols, templ.rows), support(templ.cols, templ.rows);
  const double r = 0.5 * std::min(templ.cols, templ.rows);
  for (int y = 0; y < templ.rows; ++y) {
    for (int x = 0; x < templ.cols; ++x) {
      img.row(y)[x] = templ.at<unsigned char>(y, x);
      const bool in =
          !disc || std::hypot(x - 0.5 * (templ.cols - 1), y - 0.5 * (templ.rows - 1)) < r;
      support.row(y)[x] = in ? 1.0f : 0.0f;
    }
  }
  return vfCorMakeTemplateModel(img, support, coarseLevel, plan, false);
}

cv::Mat discMask(int w, int h) {
  cv::Mat m(h, w, CV_8U);
  const double r = 0.5 * std::min(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      m.at<unsigned char>(y, x) = std::hypot(x - 0.5 * (w - 1), y - 0.5 * (h - 1)) < r ? 255 : 0;
  return m;
}

vxXform<2> xformOf(const vx_CorLevel& t, const vx_CorPose& p) {
  const double c = std::cos(p.angle) * p.scale, s = std::sin(p.angle) * p.scale;
  const vxMatrix<2> m(c, -s, s, c);
  return vxXform<2>(m, vxVector<2>(p.x, p.y) - m * vxVector<2>(t.cx, t.cy));
}

}  // namespace

TEST(PatCorPyramid, LevelsAverageTheirParentsAndKeepValidityOnlyWhereAllParentsAreValid) {
  cv::Mat img(9, 13, CV_8U), valid(9, 13, CV_8U, cv::Scalar(255));
  cv::randu(img, 0, 256);
  valid.at<unsigned char>(4, 5) = 0;
  const vx_CorPyramid pyr(viewOf(img, &valid), 2);
  ASSERT_EQ(pyr.numLevels(), 3);
  const vx_CorView& l1 = pyr.level(1);
  ASSERT_EQ(l1.width, 6);
  ASSERT_EQ(l1.height, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      int sum = 0;
      bool ok = true;
      for (int b = 0; b < 2; ++b) {
        for (int a = 0; a < 2; ++a) {
          sum += img.at<unsigned char>(2 * y + b, 2 * x + a);
          ok = ok && valid.at<unsigned char>(2 * y + b, 2 * x + a) != 0;
        }
      }
      EXPECT_NEAR(l1.row(y)[x], sum / 4.0, 0.5) << x << "," << y;
      EXPECT_EQ(l1.validRow(y)[x] != 0, ok) << x << "," << y;
    }
  }
  EXPECT_EQ(pyr.level(2).width, 3);
  EXPECT_EQ(pyr.level(2).validRow(1)[1], 0);  // (2, 2) of level 1 is invalid: (4, 5) below it

  // The float step for templates: weighted means and mean weights.
  vx_CorFloatImage f(4, 2), w(4, 2), out, outW;
  const float fv[8] = {10, 20, 30, 40, 50, 60, 70, 80}, wv[8] = {1, 1, 0, 1, 1, 1, 0, 0};
  for (int k = 0; k < 8; ++k) {
    f.row(k / 4)[k % 4] = fv[k];
    w.row(k / 4)[k % 4] = wv[k];
  }
  vfCorHalve(f, w, out, outW);
  EXPECT_FLOAT_EQ(out.at(0, 0), (10 + 20 + 50 + 60) / 4.0f);
  EXPECT_FLOAT_EQ(outW.at(0, 0), 1.0f);
  EXPECT_FLOAT_EQ(out.at(1, 0), 40.0f);
  EXPECT_FLOAT_EQ(outW.at(1, 0), 0.25f);
}

TEST(PatCorTemplate, GridCoversTheZoneWithinHalfAStepAndCoarseLevelKeepsEightPixels) {
  vx_CorGridPlan s;
  s.angleAllowed = true;
  s.angleNominal = 0.2;
  s.angleRange = 0.8;
  s.angleStep = 1.0;  // the template's size asks for a finer one
  s.scaleAllowed = true;
  s.scaleRange = 0.15;
  s.scaleStep = 0.05;
  const vx_CorGrid g = vfCorMakeGrid(s, 40.0, 2);
  EXPECT_LE(g.angleStep, 1.0 / (40.0 * 1.15 / 4.0) + 1e-12);
  EXPECT_LE(g.scaleStep, 0.05);
  for (double a = s.angleNominal - s.angleRange; a <= s.angleNominal + s.angleRange; a += 0.01) {
    const double k = std::round((a - g.angle0) / g.angleStep);
    EXPECT_GE(k, g.i0);
    EXPECT_LE(k, g.i1);
  }
  for (double v = 0.85; v <= 1.15; v += 0.001) {
    const double k = std::round((v - g.scale0) / g.scaleStep);
    EXPECT_GE(k, g.j0);
    EXPECT_LE(k, g.j1);
  }
  s.angleRange = kPi;
  const vx_CorGrid c = vfCorMakeGrid(s, 40.0, 2);
  ASSERT_TRUE(c.circular);
  EXPECT_NEAR(c.angleStep * c.angleCount, 2 * kPi, 1e-12);
  EXPECT_EQ(c.i1 - c.i0 + 1, c.angleCount);

  EXPECT_EQ(vfCorCoarseLevel(100, 100, 16.0), 3);
  EXPECT_EQ(vfCorCoarseLevel(200, 150, 16.0), 4);
  EXPECT_EQ(vfCorCoarseLevel(200, 150, 15.9), 3);
  EXPECT_EQ(vfCorCoarseLevel(200, 150, 1.0), 0);
  EXPECT_EQ(vfCorCoarseLevel(12, 40, 64.0), 0);
}

TEST(PatCorTemplate, CoarseTemplatesAreCentredUnitVectorsAndLevelsProjectOutGainAndOffset) {
  const Pattern p(48, 40, 3);
  const vx_CorTemplateModel m = modelOf(renderTemplate(p, 48, 40), true, 2);
  for (double a : {0.0, 0.4, -2.0}) {
    const vx_CorCoarseTemplate c = vfCorMakeCoarseTemplate(m, a, 1.1, 2);
    ASSERT_FALSE(c.flat);
    double sum = 0, sq = 0;
    for (float v : c.t) {
      sum += v;
      sq += v * v;
    }
    EXPECT_NEAR(sum, 0.0, 1e-4);
    EXPECT_NEAR(sq, 1.0, 1e-4);
  }
  for (const vx_CorLevel& l : m.levels) {
    // Each projected steepest-descent image is orthogonal to the constant and to the template.
    for (int q = 0; q < 4; ++q) {
      double one = 0, tt = 0, norm = 0;
      for (long k = 0; k < l.count; ++k) {
        const double v = l.sd[static_cast<std::size_t>(q * l.count + k)];
        one += v;
        tt += v * (l.t[static_cast<std::size_t>(k)] - l.mean);
        norm += v * v;
      }
      EXPECT_NEAR(one / std::sqrt(norm * l.count), 0.0, 1e-5) << "level " << l.level;
      EXPECT_NEAR(tt / std::sqrt(norm) / l.norm, 0.0, 1e-5) << "level " << l.level;
    }
  }
}

// The coarse correlation (vectorised, with the border bands and invalid pixels handled by the
// masked form) against a naive one, for every position of the padded image.
TEST(PatCorCoarse, ScoresMatchANaiveCorrelationEverywhere) {
  const Pattern p(40, 32, 5);
  const vx_CorTemplateModel m = modelOf(renderTemplate(p, 40, 32), false, 2);
  const vx_CorCoarseTemplate t = vfCorMakeCoarseTemplate(m, 0.35, 0.95, 2);
  struct Case {
    bool holes;
    int pad;
  };
  for (const Case& cs : {Case{false, 1}, Case{true, 1}, Case{false, 4}}) {
    cv::Mat level = background(70, 45, 9, 1.0), valid(45, 70, CV_8U, cv::Scalar(255));
    if (cs.holes) valid(cv::Rect(20, 10, 9, 12)).setTo(0);
    const vx_CorCoarseImage img(viewOf(level, cs.holes ? &valid : nullptr), cs.pad);
    const int w = img.width() - t.width + 1, h = img.height() - t.height + 1;
    std::vector<float> scores;
    vfCorCoarseScores(img, t, 0, 0, w, h, scores);
    double worst = 0.0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        double s1 = 0, s2 = 0, st = 0, t1 = 0, t2 = 0, n = 0;
        for (const vx_CorSpan& sp : t.spans) {
          for (int c = sp.x0; c < sp.x1; ++c) {
            const int lx = x + c - cs.pad, ly = y + sp.row - cs.pad;
            if (lx < 0 || ly < 0 || lx >= level.cols || ly >= level.rows) continue;
            if (valid.at<unsigned char>(ly, lx) == 0 && cs.holes) continue;
            const double v = level.at<unsigned char>(ly, lx);
            const double tv = t.t[static_cast<std::size_t>(sp.offset + c - sp.x0)];
            s1 += v;
            s2 += v * v;
            st += tv * v;
            t1 += tv;
            t2 += tv * tv;
            n += 1;
          }
        }
        double want = 0.0;
        const double varI = s2 - s1 * s1 / n, varT = t2 - t1 * t1 / n;
        if (2 * n >= t.count && varI >= 0.0625 * n && varT > 1e-6)
          want = (st - t1 * s1 / n) / std::sqrt(varI * varT);
        const double got = scores[static_cast<std::size_t>(y) * w + x];
        worst = std::max(worst, std::abs(got - want));
      }
    }
    EXPECT_LT(worst, 2e-4) << "holes " << cs.holes << " pad " << cs.pad;
  }
}

TEST(PatCorCoarse, PeaksAreTheLargestInTheirNeighbourhood) {
  const std::vector<float> s = {0.1f, 0.9f, 0.2f, 0.0f, 0.0f,  //
                                0.3f, 0.4f, 0.2f, 0.6f, 0.6f,  //
                                0.1f, 0.2f, 0.3f, 0.1f, 0.5f};
  const std::vector<vx_CorPeak> p1 = vfCorPeaks(s, 5, 3, 0.35f, 1, 1);
  ASSERT_EQ(p1.size(), 2u);  // (1, 0); the tie at (3, 1) and (4, 1) goes to the first
  EXPECT_EQ(p1[0].x, 1);
  EXPECT_EQ(p1[0].y, 0);
  EXPECT_EQ(p1[1].x, 3);
  EXPECT_EQ(p1[1].y, 1);
  EXPECT_EQ(vfCorPeaks(s, 5, 3, 0.35f, 3, 1).size(), 1u);
  EXPECT_EQ(vfCorPeaks(s, 5, 3, 0.35f, 0, 0).size(), 5u);  // every score >= 0.35
  // Within a rectangle, against the whole map: (4, 1) loses its tie to (3, 1) outside it.
  const std::vector<vx_CorPeak> in = vfCorPeaksIn(s, 5, 3, 0.35f, 1, 1, 4, 0, 1, 3);
  EXPECT_TRUE(in.empty());
  const std::vector<vx_CorPeak> in2 = vfCorPeaksIn(s, 5, 3, 0.35f, 1, 1, 2, 0, 3, 2);
  ASSERT_EQ(in2.size(), 1u);
  EXPECT_EQ(in2[0].x, 3);
  EXPECT_EQ(in2[0].y, 1);
}

// The reference test of the score: random poses (some partly outside the image), with and
// without a template mask and a run-time mask, against the naive correlation.
TEST(PatCorScore, MatchesTheNaiveCorrelationAtRandomPoses) {
  const int w = 36, h = 30;
  const Pattern p(w, h, 11);
  const cv::Mat templ = renderTemplate(p, w, h);
  cv::Mat scene = background(120, 90, 4);
  place(scene, p, w, h, {60.3, 44.8, 17.0, 1.05});
  cv::Mat valid(90, 120, CV_8U, cv::Scalar(255));
  valid(cv::Rect(50, 30, 14, 40)).setTo(0);
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (bool disc : {false, true}) {
    const vx_CorTemplateModel m = modelOf(templ, disc, 0);
    const cv::Mat mask = discMask(w, h);
    for (bool masked : {false, true}) {
      const vx_CorView view = viewOf(scene, masked ? &valid : nullptr);
      for (int k = 0; k < 40; ++k) {
        vx_CorPose pose;
        pose.x = k < 10 ? 60.3 + u(rng) - 0.5 : -10 + 140 * u(rng);
        pose.y = k < 10 ? 44.8 + u(rng) - 0.5 : -10 + 110 * u(rng);
        pose.angle = k < 10 ? 17.0 * kPi / 180 : 2 * kPi * u(rng);
        pose.scale = 0.8 + 0.5 * u(rng);
        const vx_CorScore s = vfCorScore(m.levels[0], view, pose);
        bool inside = true;
        const double want = naiveScore(
            templ, disc ? &mask : nullptr, scene, xformOf(m.levels[0], pose),
            [&](int x, int y) { return !masked || valid.at<unsigned char>(y, x) != 0; }, &inside);
        EXPECT_NEAR(s.score, want, 2e-5) << "disc " << disc << " masked " << masked << " k " << k;
        EXPECT_EQ(s.inside, inside);
      }
    }
  }
}

// Refinement (on the rimless levels, as the search uses them) from perturbed starts reaches the
// true pose; with pixels off the image it uses the others; the vector and the per-pixel forms
// of the full-support step agree.
TEST(PatCorRefine, ConvergesToTheTruePoseFromPerturbedStarts) {
  const int w = 48, h = 40;
  const Pattern p(w, h, 21);
  const vx_CorTemplateModel m = modelOf(renderTemplate(p, w, h), false, 1);
  const Placement truth{70.37, 52.81, -23.4, 1.07};
  cv::Mat scene = background(150, 110, 8);
  place(scene, p, w, h, truth);
  const cv::Mat allValid(scene.size(), CV_8U, cv::Scalar(255));
  struct Start {
    double dx, dy, dAngle, dScale;
  };
  for (const Start& st :
       {Start{1.2, -0.8, 2.0, 0.03}, Start{-1.5, 1.1, -2.5, -0.04}, Start{0.4, 0.3, 0.0, 0.0}}) {
    vx_CorPose start;
    start.x = truth.x + st.dx;
    start.y = truth.y + st.dy;
    start.angle = (truth.angleDeg + st.dAngle) * kPi / 180.0;
    start.scale = truth.scale + st.dScale;
    vx_CorRefineOptions o;
    o.dofs = kCorRefineAngle | kCorRefineScale;
    o.maxIterations = 30;
    o.tolerance = 1e-4;
    for (bool perPixel : {false, true}) {
      const vx_CorRefined r =
          vfCorRefine(m.inner[0], viewOf(scene, perPixel ? &allValid : nullptr), start, o);
      ASSERT_TRUE(r.ok);
      EXPECT_TRUE(r.converged);
      EXPECT_NEAR(r.pose.x, truth.x, 0.02);
      EXPECT_NEAR(r.pose.y, truth.y, 0.02);
      EXPECT_NEAR(r.pose.angle * 180.0 / kPi, truth.angleDeg, 0.03);
      EXPECT_NEAR(r.pose.scale, truth.scale, 5e-4);
      EXPECT_GT(r.score, 0.99);
    }
  }

  // A quarter of the template hangs over the image's edge.
  const Placement edge{10.0, 52.81, 8.0, 1.0};
  cv::Mat clipped = background(150, 110, 8);
  place(clipped, p, w, h, edge);
  vx_CorPose start;
  start.x = edge.x + 0.7;
  start.y = edge.y - 0.5;
  start.angle = (edge.angleDeg + 1.0) * kPi / 180.0;
  vx_CorRefineOptions o;
  o.dofs = kCorRefineAngle;
  o.maxIterations = 30;
  o.tolerance = 1e-4;
  const vx_CorRefined r = vfCorRefine(m.inner[0], viewOf(clipped), start, o);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(r.pose.x, edge.x, 0.03);
  EXPECT_NEAR(r.pose.y, edge.y, 0.03);
  EXPECT_NEAR(r.pose.angle * 180.0 / kPi, edge.angleDeg, 0.05);

  // On a flat image there is nothing to climb.
  const cv::Mat flat(110, 150, CV_8U, cv::Scalar(90));
  EXPECT_FALSE(vfCorRefine(m.inner[0], viewOf(flat), start, o).ok);
}

namespace {

vx_CorCandidate candidate(double score, double x, double y, long i, long j = 0,
                          double angle = 0.0) {
  vx_CorCandidate c;
  c.score = score;
  c.pose.x = x;
  c.pose.y = y;
  c.pose.angle = angle;
  c.i = i;
  c.j = j;
  return c;
}

// The candidate, started from a coarse-grid score of `coarse`.
vx_CorCandidate startedAt(vx_CorCandidate c, double coarse) {
  c.coarseScore = coarse;
  return c;
}

std::vector<double> scoresOf(const std::vector<vx_CorCandidate>& c) {
  std::vector<double> s;
  for (const vx_CorCandidate& x : c) s.push_back(x.score);
  return s;
}

}  // namespace

TEST(PatCorSearchStages, CandidateCapsFollowNumToFindAndSaturate) {
  struct Case {
    long numToFind;
    std::size_t coarse, level;
  } cases[] = {
      {1, 24, 8},
      {4, 24, 12},
      {5, 30, 15},
      {1000, 6000, 3000},
      {LONG_MAX / 3, static_cast<std::size_t>(LONG_MAX),
       static_cast<std::size_t>(LONG_MAX / 3 * 3)},
      {LONG_MAX, static_cast<std::size_t>(LONG_MAX), static_cast<std::size_t>(LONG_MAX)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numToFind);
    EXPECT_EQ(vfCorCoarseCap(c.numToFind), c.coarse);
    EXPECT_EQ(vfCorLevelCap(c.numToFind), c.level);
  }
}

// One match seen from neighbouring grid nodes within a coarse pixel counts once; matches at the
// same node, at distant nodes or further apart all stay. Best first, ties in input order.
TEST(PatCorSearchStages, NodePeaksAreSuppressedAcrossNeighbouringNodesOnly) {
  vx_CorNodeSet nodes;
  nodes.circular = true;
  nodes.angleCells = 10;
  const double grain = 4.0;
  std::vector<vx_CorCandidate> c = {
      candidate(0.70, 50.0, 50.0, 4),     // neighbour of the best: dropped
      candidate(0.90, 51.0, 49.0, 5),     // the best
      candidate(0.60, 53.0, 52.0, 4, 1),  // neighbour in angle and scale: dropped
      candidate(0.80, 50.5, 50.5, 5),     // same node: kept
      candidate(0.50, 51.0, 49.0, 7),     // two nodes away: kept
      candidate(0.40, 56.0, 49.0, 6),     // neighbouring node, more than a grain away: kept
      candidate(0.95, 10.0, 10.0, 0),     // another match
      candidate(0.30, 10.0, 11.0, 9),     // its neighbour round the circle: dropped
      candidate(0.50, 90.0, 90.0, 2),     // tie with the one at node 7: after it
  };
  vfCorSuppressNodePeaks(c, nodes, grain, 100);
  EXPECT_EQ(scoresOf(c), (std::vector<double>{0.95, 0.90, 0.80, 0.50, 0.50, 0.40}));
  EXPECT_EQ(c[3].i, 7);
  EXPECT_EQ(c[4].i, 2);

  nodes.circular = false;  // a grid that does not wrap keeps both ends
  std::vector<vx_CorCandidate> ends = {candidate(0.9, 10.0, 10.0, 0),
                                       candidate(0.8, 10.0, 10.0, 9)};
  vfCorSuppressNodePeaks(ends, nodes, grain, 100);
  EXPECT_EQ(ends.size(), 2u);

  std::vector<vx_CorCandidate> many;
  for (int k = 0; k < 10; ++k) many.push_back(candidate(k / 10.0, 20.0 * k, 0.0, 0));
  vfCorSuppressNodePeaks(many, nodes, grain, 3);
  EXPECT_EQ(scoresOf(many), (std::vector<double>{0.9, 0.8, 0.7}));
}

// After refinement: one candidate per pose (within half a level pixel of travel at the rim),
// capped on sub-sampled levels only, and with relative pruning none far below the numToFind-th.
TEST(PatCorSearchStages, PruningKeepsOnePerPoseTheCapAndTheRelativeMargin) {
  vx_CorTemplateModel m;
  m.levels.resize(1);
  m.levels[0].radius = 20.0;
  vx_CorSearchPlan plan;
  plan.numToFind = 1;
  const auto pruned = [&](std::vector<vx_CorCandidate> c, int k) {
    vfCorPruneAtLevel(c, m, k, plan);
    return scoresOf(c);
  };
  // Same pose: 0.2 pixel apart at level 0 (tolerance 0.5), 0.01 radian at a rim of 20 (0.2).
  // The one that started from the best coarse-grid score stays, whatever its refined score.
  const std::vector<vx_CorCandidate> same = {
      startedAt(candidate(0.8, 10.0, 10.0, 0), 0.7), startedAt(candidate(0.9, 10.2, 10.0, 0), 0.5),
      startedAt(candidate(0.7, 10.0, 10.0, 0, 0, 0.01), 0.6)};
  for (int k : {0, 2}) EXPECT_EQ(pruned(same, k), (std::vector<double>{0.8})) << "level " << k;
  // 0.03 radian at the rim is 0.6 pixel: another pose at level 0, the same at level 1.
  const std::vector<vx_CorCandidate> turned = {candidate(0.9, 10.0, 10.0, 0),
                                               candidate(0.8, 10.0, 10.0, 0, 0, 0.03)};
  EXPECT_EQ(pruned(turned, 0).size(), 2u);
  EXPECT_EQ(pruned(turned, 1).size(), 1u);

  std::vector<vx_CorCandidate> many;
  for (int k = 0; k < 12; ++k) many.push_back(candidate(0.9 - 0.01 * k, 10.0 * k, 0.0, 0));
  EXPECT_EQ(pruned(many, 0).size(), 12u);               // full resolution: no cap
  EXPECT_EQ(pruned(many, 1).size(), vfCorLevelCap(1));  // sub-sampled: the cap
  plan.relativePruning = true;
  many.push_back(candidate(0.9 - kVxPatCorRelativeMargin - 0.01, 500.0, 0.0, 0));
  many.push_back(candidate(0.9 - kVxPatCorRelativeMargin + 0.01, 600.0, 0.0, 0));
  plan.numToFind = 20;
  EXPECT_EQ(pruned(many, 1).size(), 14u);  // fewer than numToFind: no relative pruning
  plan.numToFind = 1;
  const std::vector<double> kept = pruned(many, 1);
  ASSERT_FALSE(kept.empty());
  EXPECT_GE(kept.back(), 0.9 - kVxPatCorRelativeMargin);
}

// A partial match grows the window by no more than a posed template can use: twice its radius
// at the largest scale, at most the window's diagonal.
TEST(PatCorSearchStages, UsableOverhangIsCutToThePosedTemplate) {
  vx_CorTemplateModel m;
  m.radius = 10.0;
  vx_CorView window;
  window.width = 300;
  window.height = 400;  // diagonal 500
  struct Case {
    double scale;
    long grow;
    long usable;
  } cases[] = {
      {1.0, 5, 5},     {1.0, 22, 22},           {1.0, 23, 22}, {1.0, LONG_MAX, 22},
      {2.5, 1000, 52}, {1e300, LONG_MAX, 1002}, {0.0, 100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.scale) + ", " + std::to_string(c.grow));
    vx_CorSearchPlan plan;
    plan.scaleLo = 0.5 * c.scale;
    plan.scaleHi = c.scale;
    for (long& g : plan.grow) g = c.grow;
    const vx_CorSearchPlan p = vfCorUsableOverhang(m, window, plan);
    for (long g : p.grow) EXPECT_EQ(g, c.usable);
  }
}

// The training cost is computed before anything is built and bounds what is: over a table of
// plans the grid built never has more nodes than the cost counts.
TEST(PatCorSearchStages, TrainingCostBoundsTheGridBuilt) {
  struct Case {
    bool angle, scale;
    double range, step, scaleRange, scaleStep, scaleNominal;
    int box, level;
  } cases[] = {
      {false, false, 0.0, 0.1, 0.0, 0.05, 1.0, 40, 2},
      {true, false, 0.8, 0.1, 0.0, 0.05, 1.0, 40, 2},
      {true, false, kPi, 0.1, 0.0, 0.05, 1.0, 100, 3},
      {true, true, kPi, 1.0, 0.3, 0.05, 1.0, 100, 1},
      {false, true, 0.0, 0.1, 0.5, 0.001, 2.0, 64, 0},
      {true, true, 0.3, 0.001, 0.1, 0.01, 0.5, 200, 4},
  };
  for (const Case& c : cases) {
    vx_CorGridPlan plan;
    plan.angleAllowed = c.angle;
    plan.angleRange = c.range;
    plan.angleStep = c.step;
    plan.scaleAllowed = c.scale;
    plan.scaleRange = c.scaleRange;
    plan.scaleStep = c.scaleStep;
    plan.scaleNominal = c.scaleNominal;
    // A square support: the model's radius is half its diagonal and half a pixel.
    const double radius = 0.5 * std::hypot(c.box - 1.0, c.box - 1.0) + 0.5;
    const vx_CorGrid g = vfCorMakeGrid(plan, radius, c.level);
    const vx_CorTrainingCost cost = vfCorTrainingCost(plan, c.box, c.box, c.box, c.box, c.level);
    const double nodes = static_cast<double>((g.i1 - g.i0 + 1) * (g.j1 - g.j0 + 1));
    EXPECT_GE(cost.coarseTemplates, nodes);
    EXPECT_LE(cost.coarseTemplates, nodes + 2.0 * (g.i1 - g.i0 + 2));  // and is close to it
    EXPECT_GT(cost.bytes, kCorTrainingBytesPerPixel * c.box * c.box);
  }
}

// Large coarse templates are warped in bands of rows; they equal one warp of the whole box
// reduced by area, computed here directly with OpenCV.
TEST(PatCorTemplate, BandedWarpsOfLargeTemplatesEqualTheWholeWarp) {
  const Pattern p(200, 160, 9, 30);
  const vx_CorTemplateModel m = modelOf(renderTemplate(p, 200, 160), false, 0);
  for (double angle : {0.0, 0.3}) {
    const double scale = 3.1;
    const vx_CorCoarseTemplate c = vfCorMakeCoarseTemplate(m, angle, scale, 0);
    ASSERT_GT(static_cast<double>(c.width) * c.height, kCorWarpBandPixels);
    // The box pixel (a, b) lies at (u0 + a, v0 + b) from the centre.
    const double u0 = -c.ox, v0 = -c.oy;
    const double ca = std::cos(angle) / scale, sa = std::sin(angle) / scale;
    const cv::Mat inv = (cv::Mat_<double>(2, 3) << ca, sa, m.cx + ca * u0 + sa * v0, -sa, ca,
                         m.cy - sa * u0 + ca * v0);
    cv::Mat masked(m.masked.height, m.masked.width, CV_32F), support;
    for (int y = 0; y < masked.rows; ++y)
      for (int x = 0; x < masked.cols; ++x) masked.at<float>(y, x) = m.masked.at(x, y);
    support = cv::Mat::ones(masked.size(), CV_32F);
    cv::Mat wm, ws;
    cv::warpAffine(masked, wm, inv, cv::Size(c.width, c.height),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
    cv::warpAffine(support, ws, inv, cv::Size(c.width, c.height),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
    // The engine's values: centred and scaled to unit norm over pixels of enough support.
    std::vector<double> ref;
    double sum = 0.0;
    for (const vx_CorSpan& sp : c.spans) {
      for (int x = sp.x0; x < sp.x1; ++x) {
        ref.push_back(wm.at<float>(sp.row, x) / ws.at<float>(sp.row, x));
        sum += ref.back();
      }
    }
    ASSERT_EQ(static_cast<long>(ref.size()), c.count);
    const double mean = sum / static_cast<double>(ref.size());
    double sq = 0.0;
    for (double v : ref) sq += (v - mean) * (v - mean);
    for (std::size_t k = 0; k < ref.size(); ++k)
      ASSERT_NEAR(c.t[k], (ref[k] - mean) / std::sqrt(sq), 1e-6) << k;
  }
}
