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
      {"+-45 degrees", 45, 0, 1, 2, -2, false, false},
      {"full circle", 180, 0, 1, 2, -2, false, false},
      {"+-30 degrees, scales 0.9 to 1.1", 30, 0.1, 1, 2, -2, false, false},
      {"three to find, coarse accuracy", 45, 0, 3, 1, -2, false, false},
      {"a set neighbour threshold", 45, 0, 1, 2, 0.3, false, false},
      {"a run-time mask", 45, 0, 1, 2, -2, true, false},
      {"partial matches", 45, 0, 1, 2, -2, false, true},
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
