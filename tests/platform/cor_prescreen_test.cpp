// The pre-screen against the exhaustive coarse scan it restricts: the same matches on smooth,
// photographed and printed templates for every group of search settings; the restricted scan's
// peaks are the exhaustive scan's; the grid self-score against a plain computation, and the
// pre-screen level it chooses.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "cor/corcoarse.h"
#include "cor/corrun.h"
#include "cor/corsearch.h"
#include "cor/cortemplate.h"
#include "cor/cortrained.h"
#include "cor/vxpatcor.h"
#include "cor_helpers.h"

using namespace cortest;

namespace {

// A photograph with fine texture (fur), from Debian's opencv-doc package.
const char* const kPhoto = "/usr/share/doc/opencv-doc/examples/data/baboon.jpg";

// A template and a scene that holds it (or several of it) at known poses.
struct Scene {
  cv::Mat templ;
  cv::Mat scene;
  std::vector<Placement> truth;
};

// `source` turned by angleDeg about its point c into a w × h canvas whose centre c lands on,
// with mild noise: the template cut around c is in the scene at the canvas centre.
Scene turned(const cv::Mat& source, const cv::Rect& cut, double angleDeg, int w, int h,
             double borderGrey, unsigned seed) {
  Scene s;
  s.templ = source(cut).clone();
  const cv::Point2d c(cut.x + 0.5 * (cut.width - 1), cut.y + 0.5 * (cut.height - 1));
  const double a = angleDeg * kPi / 180.0;
  const cv::Point2d to(0.5 * (w - 1) + 0.37, 0.5 * (h - 1) - 0.21);
  cv::Mat m = (cv::Mat_<double>(2, 3) << std::cos(a), -std::sin(a),
               to.x - std::cos(a) * c.x + std::sin(a) * c.y, std::sin(a), std::cos(a),
               to.y - std::sin(a) * c.x - std::cos(a) * c.y);
  cv::Mat f;
  source.convertTo(f, CV_32F);
  cv::warpAffine(f, f, m, cv::Size(w, h), cv::INTER_CUBIC, cv::BORDER_CONSTANT,
                 cv::Scalar(borderGrey));
  cv::Mat noise(f.size(), CV_32F);
  cv::RNG(seed).fill(noise, cv::RNG::NORMAL, 0.0, 3.0);
  cv::Mat(f + noise).convertTo(s.scene, CV_8U);
  s.truth.push_back({to.x, to.y, angleDeg, 1.0});
  return s;
}

// Smooth blobs (96 × 72) on a textured background, placed at each pose.
Scene smooth(const std::vector<Placement>& at, unsigned seed) {
  Scene s;
  const Pattern p(96, 72, seed);
  s.templ = renderTemplate(p, 96, 72);
  s.scene = background(400, 300, seed + 1);
  for (const Placement& pl : at) place(s.scene, p, 96, 72, pl);
  s.truth = at;
  return s;
}

// A page of printed words, turned.
Scene printed(double angleDeg, unsigned seed) {
  cv::Mat page(420, 560, CV_8U, cv::Scalar(235));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> letter('a', 'z'), length(2, 8);
  for (int y = 24; y < page.rows; y += 22) {
    for (int x = 6; x < page.cols - 60;) {
      std::string word;
      for (int k = length(rng); k > 0; --k) word += static_cast<char>(letter(rng));
      cv::putText(page, word, cv::Point(x, y), cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(30), 1,
                  cv::LINE_AA);
      x += 14 * static_cast<int>(word.size()) + 12;
    }
  }
  return turned(page, cv::Rect(216, 178, 128, 64), angleDeg, 400, 300, 235.0, seed);
}

// The photograph's fur, turned, in the rest of the photograph.
bool photographed(double angleDeg, Scene& s) {
  const cv::Mat photo = cv::imread(kPhoto, cv::IMREAD_GRAYSCALE);
  if (photo.empty()) return false;
  s = turned(photo, cv::Rect(360, 300, 128, 128), angleDeg, 400, 400, 128.0, 5);
  return true;
}

// One group of search settings.
struct Settings {
  const char* name;
  double angle;  // ± degrees searched
  double scale;  // ± scale searched (0: none)
  long numToFind;
  long algorithm;
  double neighbour;  // −2: automatic
  bool holes;        // a run-time mask with invalid patches
  bool partial;      // may overhang the image by up to 40 pixels
  bool window;       // a start pose at the scene's centre and an elliptical window about it
};

// The results of a run (the search, its matches placed in client frames, duplicates dropped), with
// the pre-screen or with the exhaustive scan.
std::vector<vx_PatCorResult> search(const vx_PatCorModel<unsigned char>& model,
                                    const cv::Mat& scene, const cv::Mat* mask,
                                    const vx_PatCorRunParams& rp, bool prescreen,
                                    bool* used = nullptr) {
  const vxPelBuffer<unsigned char> img = buffer(scene);
  vxPelBuffer<unsigned char> maskBuf;
  if (mask) maskBuf = buffer(*mask);
  const vx_CorTrained& tr = *model.trainedData();
  const vx_CorRunFrames frames = vfCorRunFrames(tr, model.origin(), img, rp);
  const vx_CorTemplateModel& m = frames.model(tr);
  vx_CorSearchPlan plan =
      vfCorPlanSearch(model.trainParams(), rp, frames, m, model.trainParams().algorithms());
  plan.prescreen = prescreen;
  if (used) *used = vfCorUsePrescreen(m, plan);
  std::vector<unsigned char> validity;
  const vx_CorView view = vfCorValidityView(img, mask ? &maskBuf : nullptr, validity);
  std::vector<vx_CorPlaced> placed = vfCorPlaceMatches(vfCorSearch(m, view, plan, nullptr), frames,
                                                       tr, model.trainParams(), rp, plan);
  vfCorRemoveDuplicates(placed, rp);
  std::vector<vx_PatCorResult> results;
  for (const vx_CorPlaced& p : placed) results.push_back(p.r);
  return results;
}

}  // namespace

// What a scene's template looks like.
enum Content { eSmooth, eFur, eText };

class PatCorPrescreenSame : public ::testing::TestWithParam<Content> {};

// The restricted scan must find what the exhaustive one finds: the same results, bit for bit,
// for templates of smooth blobs, of a photograph's fur and of printed text, under every group of
// settings; and the searches find the template. Smooth blobs and fur always have a pre-screen at
// grain limit 4; text has one or not as its grid self-score says.
TEST_P(PatCorPrescreenSame, FindsWhatTheExhaustiveScanFinds) {
  const Settings settings[] = {
      {"+-45 degrees", 45, 0, 1, 2, -2, false, false, false},
      {"full circle", 180, 0, 1, 2, -2, false, false, false},
      {"+-30 degrees, scales 0.9 to 1.1", 30, 0.1, 1, 2, -2, false, false, false},
      {"three to find, coarse accuracy", 45, 0, 3, 1, -2, false, false, false},
      {"a set neighbour threshold", 45, 0, 1, 2, 0.3, false, false, false},
      {"a run-time mask", 45, 0, 1, 2, -2, true, false, false},
      {"partial matches", 45, 0, 1, 2, -2, false, true, false},
      {"a window about a start pose, a thousand to find", 45, 0, 1000, 1, -2, false, false, true},
  };
  const Content content = GetParam();
  int prescreened = 0;
  for (const Settings& st : settings) {
    SCOPED_TRACE(st.name);
    const double angle = 0.8 * st.angle - 3.3;
    Scene s;
    if (content == eSmooth) {
      std::vector<Placement> at = {{190.3, 141.6, angle, st.scale > 0 ? 1.06 : 1.0}};
      if (st.numToFind > 1) at.push_back({318.8, 219.2, -0.5 * angle, 1.0});
      if (st.partial) at.front() = {30.4, 120.7, angle, 1.0};  // a third of it off the image
      s = smooth(at, 17);
    } else if (content == eFur) {
      if (!photographed(angle, s))
        GTEST_SKIP() << kPhoto << " is missing: run tools/install-deps.sh --bench";
    } else {
      s = printed(angle, 23);
    }
    if (st.scale > 0 && content != eSmooth) {
      // A scaled copy of the scene, about the template's place.
      const Placement& t = s.truth.front();
      cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(t.x, t.y), 0.0, 1.06);
      cv::warpAffine(s.scene, s.scene, m, s.scene.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
      s.truth.front().scale = 1.06;
    }
    cv::Mat holes(s.scene.size(), CV_8U, cv::Scalar(255));
    if (st.holes) {
      holes(cv::Rect(20, 30, 60, 50)).setTo(0);
      holes(cv::Rect(s.scene.cols - 90, s.scene.rows - 70, 70, 40)).setTo(0);
    }

    vx_PatCorModel<unsigned char> model;
    vx_PatCorTrainParams tp;
    tp.algorithms(static_cast<unsigned long>(st.algorithm));
    tp.zoneAllowed(1 | (st.scale > 0 ? 2 : 0));
    tp.zoneMaxRange(1, st.angle);
    tp.zoneMaxRange(2, std::max(st.scale, 0.1));
    model.train(buffer(s.templ), vxPelBuffer<unsigned char>(), tp, nullptr, 0);
    ASSERT_EQ(model.coarseGrain(), 4);
    vx_PatCorRunParams rp;
    rp.numToFind(st.numToFind);
    rp.zoneEnable(1 | (st.scale > 0 ? 2 : 0));
    rp.zoneRel(1, -st.angle, st.angle);
    rp.zoneRel(2, -st.scale, st.scale);
    rp.neighborAcceptThreshold(st.algorithm, st.neighbour);
    if (st.partial) rp.partialMatch(vxPelRect(-40, -40, 81, 81));

    bool used = false;
    const std::vector<vx_PatCorResult> fast =
        search(model, s.scene, st.holes ? &holes : nullptr, rp, true, &used);
    const std::vector<vx_PatCorResult> full =
        search(model, s.scene, st.holes ? &holes : nullptr, rp, false);
    prescreened += used;
    EXPECT_TRUE(used || content == eText);
    ASSERT_EQ(fast.size(), full.size());
    for (std::size_t k = 0; k < full.size(); ++k) {
      EXPECT_EQ(fast[k].score, full[k].score) << k;
      EXPECT_EQ(fast[k].angle, full[k].angle) << k;
      EXPECT_EQ(fast[k].scale, full[k].scale) << k;
      EXPECT_EQ(fast[k].pose, full[k].pose) << k;
    }
    // Every placed copy is found: the template's centre where it lies, at its angle.
    const vxVector<2> centre(0.5 * (s.templ.cols - 1), 0.5 * (s.templ.rows - 1));
    for (const Placement& t : s.truth) {
      bool found = false;
      for (const vx_PatCorResult& r : full) {
        const vxVector<2> q = r.pose.mapPoint(centre);
        found = found || (std::hypot(q.x() - t.x, q.y() - t.y) < 1.0 &&
                          vfAngleDistance(r.angle, t.angleDeg, 360.0) < 1.0);
      }
      EXPECT_TRUE(found) << "at (" << t.x << ", " << t.y << ")";
    }
  }
  // The comparison is not between two exhaustive scans.
  EXPECT_GT(prescreened, 0);
}

INSTANTIATE_TEST_SUITE_P(Templates, PatCorPrescreenSame, ::testing::Values(eSmooth, eFur, eText),
                         [](const ::testing::TestParamInfo<Content>& i) {
                           return std::string(i.param == eSmooth ? "SmoothBlobs"
                                              : i.param == eFur  ? "PhotographedFur"
                                                                 : "PrintedText");
                         });

namespace {

// A prepared template (with its banks) from 8-bit pixels, every pixel in the support.
vx_CorTemplateModel prepared(const cv::Mat& templ, int coarseLevel, const vx_CorGridPlan& plan) {
  vx_CorFloatImage img(templ.cols, templ.rows), support(templ.cols, templ.rows);
  for (int y = 0; y < templ.rows; ++y) {
    for (int x = 0; x < templ.cols; ++x) {
      img.row(y)[x] = templ.at<unsigned char>(y, x);
      support.row(y)[x] = 1.0f;
    }
  }
  return vfCorMakeTemplateModel(img, support, coarseLevel, plan, true);
}

vx_CorGridPlan fullCircle() {
  vx_CorGridPlan g;
  g.angleAllowed = true;
  g.angleRange = kPi;
  g.angleStep = 5.0 * kPi / 180.0;
  return g;
}

}  // namespace

// vfCorCoarseScanNear computes only parts of the score maps; the peaks it reports are the
// exhaustive scan's (same node, position and score, in the same order), and it misses none of
// those within kCorNearCells node spacings and kCorNearPixels coarse pixels of a pose it is
// given, for peak neighbourhoods of several sizes (one wider than the maps among them).
TEST(PatCorPrescreen, NearScanGivesTheExhaustivePeaksNearItsPoses) {
  const Pattern p(96, 72, 31);
  const vx_CorTemplateModel m = prepared(renderTemplate(p, 96, 72), 2, fullCircle());
  cv::Mat scene = background(300, 220, 32);
  place(scene, p, 96, 72, {150.2, 101.7, 33.0, 1.0});
  const vx_CorView window = viewOf(scene);
  struct Near {
    double x, y, angleDeg;
  };
  // At the match, at the border, across the angle's wrap, and at random.
  std::vector<Near> poses = {{150.2, 101.7, 33.0}, {2.0, 3.0, 10.0}, {250.0, 40.0, 179.0}};
  std::mt19937 rng(33);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int k = 0; k < 40; ++k) poses.push_back({300.0 * u(rng), 220.0 * u(rng), 360.0 * u(rng)});
  const int sizes[][2] = {{2, 2}, {0, 0}, {1, 3}, {500, 500}};
  for (const auto& sz : sizes) {
    SCOPED_TRACE(testing::Message() << "neighbourhood " << sz[0] << " x " << sz[1]);
    vx_CorSearchPlan plan;
    plan.angleEnabled = plan.angleFull = true;
    plan.angleLo = -kPi;
    plan.angleHi = kPi;
    plan.neighbour = 0.3;
    plan.rx = sz[0];
    plan.ry = sz[1];
    const vx_CorNodeSet nodes = vfCorGridNodes(m, m.coarse, plan, 1.0);
    vx_CorReach reach;
    ASSERT_TRUE(vfCorReachableWindow(m, nodes, plan, window, reach));
    const vx_CorPyramid pyr(vfCorCrop(window, reach), 2);
    const std::vector<vx_CorCandidate> all = vfCorCoarseScan(nodes, reach, pyr.level(2), 2, plan);
    std::vector<vx_CorCandidate> near;
    for (const Near& n : poses) {
      vx_CorCandidate c;
      c.pose.x = n.x;
      c.pose.y = n.y;
      c.pose.angle = n.angleDeg * kVxRadPerDeg;
      near.push_back(c);
    }
    const std::vector<vx_CorCandidate> got =
        vfCorCoarseScanNear(nodes, reach, pyr.level(2), 2, plan, near);
    ASSERT_FALSE(got.empty());
    // Each peak found is the exhaustive scan's, in its order.
    std::size_t next = 0;
    for (const vx_CorCandidate& c : got) {
      while (next < all.size() &&
             !(all[next].i == c.i && all[next].pose.x == c.pose.x && all[next].pose.y == c.pose.y))
        ++next;
      ASSERT_LT(next, all.size()) << "a peak the exhaustive scan does not have, or out of order";
      EXPECT_EQ(all[next].score, c.score);
      EXPECT_EQ(all[next].pose.angle, c.pose.angle);
      ++next;
    }
    // Each exhaustive peak near a pose is found.
    for (const vx_CorCandidate& e : all) {
      bool nearOne = false;
      for (const vx_CorCandidate& n : near) {
        nearOne = nearOne || (vfAngleDistance(e.pose.angle, n.pose.angle, kVxTwoPi) <=
                                  kCorNearCells * nodes.angleStep &&
                              std::abs(e.pose.x - n.pose.x) <= 4.0 * kCorNearPixels &&
                              std::abs(e.pose.y - n.pose.y) <= 4.0 * kCorNearPixels);
      }
      if (!nearOne) continue;
      bool found = false;
      for (const vx_CorCandidate& c : got)
        found = found || (c.i == e.i && c.pose.x == e.pose.x && c.pose.y == e.pose.y);
      EXPECT_TRUE(found) << "node " << e.i << " at (" << e.pose.x << ", " << e.pose.y << ")";
    }
  }
}

// The grid self-score against a plain computation: the node's coarse template against the
// template posed half a pixel and half a step off, sampled bilinearly at every full-resolution
// pixel of the node's box and averaged over each coarse pixel, the uncovered part taking the
// template's mean grey level; the least of the four offsets.
TEST(PatCorPrescreen, GridSelfScoreMatchesAPlainComputation) {
  const Pattern p(90, 70, 41);
  const cv::Mat templ = renderTemplate(p, 90, 70);
  vx_CorGridPlan plan = fullCircle();
  plan.scaleAllowed = true;
  plan.scaleRange = 0.1;
  const vx_CorTemplateModel m = prepared(templ, 1, plan);
  const auto bilinear = [&](double u, double v, bool support) {
    double s = 0.0;
    const int ix = static_cast<int>(std::floor(u)), iy = static_cast<int>(std::floor(v));
    for (int b = 0; b < 2; ++b) {
      for (int a = 0; a < 2; ++a) {
        const int x = ix + a, y = iy + b;
        if (x < 0 || y < 0 || x >= templ.cols || y >= templ.rows) continue;
        const double w = (a ? u - ix : 1.0 - (u - ix)) * (b ? v - iy : 1.0 - (v - iy));
        s += w * (support ? 1.0 : templ.at<unsigned char>(y, x));
      }
    }
    return s;
  };
  for (int level : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    const vx_CorGrid grid = vfCorPrescreenGrid(plan, m.radius, level);
    const int g = 1 << level;
    const vx_CorCoarseTemplate t = vfCorMakeCoarseTemplate(m, grid.angle0, grid.scale0, level);
    const double u0 = -(t.ox * g + 0.5 * (g - 1)), v0 = -(t.oy * g + 0.5 * (g - 1));
    double want = 1.0;
    for (int k = 0; k < 4; ++k) {
      const double sx = (k & 1) ? -1.0 : 1.0, sy = (k & 2) ? -1.0 : 1.0;
      const double angle = grid.angle0 + 0.5 * sx * sy * grid.angleStep;
      const double scale = grid.scale0 + 0.5 * sy * grid.scaleStep;
      const double ca = std::cos(angle) / scale, sa = std::sin(angle) / scale;
      std::vector<double> v;
      for (const vx_CorSpan& sp : t.spans) {
        for (int x = sp.x0; x < sp.x1; ++x) {
          double sm = 0.0, ss = 0.0;
          for (int b = 0; b < g; ++b) {
            for (int a = 0; a < g; ++a) {
              const double dx = u0 + x * g + a - 0.5 * sx * g,
                           dy = v0 + sp.row * g + b - 0.5 * sy * g;
              const double tu = m.cx + ca * dx + sa * dy, tv = m.cy - sa * dx + ca * dy;
              sm += bilinear(tu, tv, false);
              ss += bilinear(tu, tv, true);
            }
          }
          v.push_back((sm + (g * g - ss) * m.levels.front().mean) / (g * g));
        }
      }
      double s1 = 0.0, s2 = 0.0, st = 0.0;
      for (std::size_t i = 0; i < v.size(); ++i) {
        s1 += v[i];
        s2 += v[i] * v[i];
        st += t.t[i] * v[i];
      }
      want = std::min(want, st / std::sqrt(s2 - s1 * s1 / static_cast<double>(v.size())));
    }
    EXPECT_NEAR(vfCorGridSelfScore(m, level, grid), want, 2e-4);
  }
}

// The pre-screen level is the coarsest level above the coarse one that keeps kCorCoarseMinPixels
// pixels across and whose grid self-score reaches kCorPrescreenSelfScore: smooth blobs have
// one, fine noise has none, and a template too small for a coarser level has none. The model
// then holds the levels down to it and its bank.
TEST(PatCorPrescreen, LevelIsTheCoarsestWhoseGridSeesAMatch) {
  cv::Mat noise(96, 96, CV_8U);
  cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 256);
  struct Case {
    const char* name;
    cv::Mat templ;
    bool has;
  } cases[] = {
      {"smooth blobs", renderTemplate(Pattern(128, 96, 51), 128, 96), true},
      {"fine noise", noise, false},
      {"smooth but small", renderTemplate(Pattern(60, 60, 52), 60, 60), false},
  };
  const vx_CorGridPlan plan = fullCircle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vx_CorTemplateModel m = prepared(c.templ, 2, plan);
    int want = 0;
    for (int level = 3; (std::min(c.templ.cols, c.templ.rows) >> level) >= kCorCoarseMinPixels;
         ++level) {
      if (vfCorGridSelfScore(m, level, vfCorPrescreenGrid(plan, m.radius, level)) >=
          kCorPrescreenSelfScore)
        want = level;
    }
    EXPECT_EQ(vfCorPrescreenLevel(m, plan), want);
    EXPECT_EQ(m.hasPrescreen(), c.has);
    EXPECT_EQ(m.prescreen.level, want);
    ASSERT_EQ(m.levels.size(), static_cast<std::size_t>(std::max(2, want) + 1));
    ASSERT_EQ(m.inner.size(), m.levels.size());
    if (!c.has) continue;
    const vx_CorGrid& g = m.prescreen.grid;
    EXPECT_EQ(m.prescreen.templates.size(),
              static_cast<std::size_t>((g.i1 - g.i0 + 1) * (g.j1 - g.j0 + 1)));
    // Its grid has the steps its level needs, coarser than the coarse grid's.
    EXPECT_GT(g.angleStep, m.coarse.grid.angleStep);
  }
}
