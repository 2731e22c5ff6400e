// The correlation engine's stages on their own: pyramid, coarse templates and grid, coarse
// correlation against a naive one, peaks, the score against its definition, refinement.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "cor/corcoarse.h"
#include "cor/corimage.h"
#include "cor/correfine.h"
#include "cor/corscore.h"
#include "cor/cortemplate.h"
#include "cor_helpers.h"

using namespace cortest;

namespace {

vx_CorView viewOf(const cv::Mat& m, const cv::Mat* valid = nullptr) {
  vx_CorView v;
  v.px = m.data;
  v.stride = static_cast<long>(m.step[0]);
  v.width = m.cols;
  v.height = m.rows;
  if (valid) {
    v.valid = valid->data;
    v.validStride = static_cast<long>(valid->step[0]);
  }
  return v;
}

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
    const vx_CorCoarseTemplate c = vfCorMakeCoarseTemplate(m, a, 1.1);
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
  const vx_CorCoarseTemplate t = vfCorMakeCoarseTemplate(m, 0.35, 0.95);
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
