// The correlation engine through its public interface: accuracy against known placements, the
// score against its definition, masks, every run parameter's effect, frames, errors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "cor/vxpatcor.h"
#include "cor_helpers.h"
#include "diag/vxdiag.h"

using namespace cortest;

namespace {

// Template size in pixels, shared by every training, placement and pose check below; found() takes
// the template centre from it as (0.5·47, 0.5·39) = (23.5, 19.5).
constexpr int kW = 48, kH = 40;  // template size

// Keeps the trained image beside its model, so naiveScore can recompute a result's score from the
// very pixels the model was trained on.
struct Trained {
  cv::Mat templ;
  vx_PatCorModel<unsigned char> model;
};

// A model of the pattern, zones allowed: angle ±angleRange degrees (180: full circle), scale
// ±scaleRange (when > 0).
Trained train(const cv::Mat& templ, const cv::Mat* mask, double angleRange, double scaleRange,
              unsigned long algorithms = 2) {
  Trained t;
  t.templ = templ;
  // Sampling has to be set before train(): the copy test shows that calling sample() on a trained
  // model leaves it untrained, and that a model sampled at 4 reports a coarse grain of 4.
  t.model.sample(4, 4);
  vx_PatCorTrainParams tp;
  tp.algorithms(algorithms);
  // Zone 1 is angle and zone 2 is scale, one bit each: angle 45 with scale 0.2 gives 3, angle 45
  // with scale 0 gives 1, and 0 with 0 gives 0, a translation-only model.
  tp.zoneAllowed((angleRange > 0 ? 1 : 0) | (scaleRange > 0 ? 2 : 0));
  tp.zoneMaxRange(1, angleRange);
  // The scale range is set only when a scale zone is allowed.
  if (scaleRange > 0) tp.zoneMaxRange(2, scaleRange);
  // With no mask given, an empty buffer is passed, so the whole template is trained.
  t.model.train(buffer(templ), mask ? buffer(*mask) : vxPelBuffer<unsigned char>(), tp, nullptr, 0);
  return t;
}

// A zone is enabled only when its range is non-empty: runParams(-45, 45) enables angle only (1),
// runParams(-45, 45, -0.2, 0.2) enables both (3), and runParams(0, 0) searches translation alone.
vx_PatCorRunParams runParams(double angleLo, double angleHi, double scaleLo = 0,
                             double scaleHi = 0) {
  vx_PatCorRunParams rp;
  unsigned long zones = 0;
  if (angleHi > angleLo) {
    zones |= 1;
    rp.zoneRel(1, angleLo, angleHi);
  }
  if (scaleHi > scaleLo) {
    zones |= 2;
    rp.zoneRel(2, scaleLo, scaleHi);
  }
  rp.zoneEnable(zones);
  return rp;
}

// Every run through this helper also checks that the engine marked its result set valid.
vx_PatCorResultSet run(const Trained& t, const cv::Mat& scene, const vx_PatCorRunParams& rp) {
  vx_PatCorResultSet rs;
  t.model.run(buffer(scene), rp, rs, nullptr, 0);
  EXPECT_TRUE(rs.isValid());
  return rs;
}

// Template centre and angle of a result, in scene pixels (identity client frames and origin).
struct Found {
  // Scene-pixel centre, angle in degrees and scale, all read from the result's pose rather than
  // its own fields.
  double x, y, angle, scale;
};
// Maps the template's centre pixel through the pose; with an identity pose this gives (23.5, 19.5)
// and angle 0.
Found found(const vx_PatCorResult& r) {
  const vxVector<2> c = r.pose.mapPoint(vxVector<2>(0.5 * (kW - 1), 0.5 * (kH - 1)));
  return {c.x(), c.y(), r.pose.matrix().rotation().toDouble() * 180.0 / kPi,
          r.pose.matrix().scale()};
}

// Smallest difference between two angles on the circle: 170 and -170 give fmod(340, 360) = 340,
// and min(340, 20) = 20.
double angleGap(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// Starts from a seeded background of the given size and draws each placement into the same image
// in order.
cv::Mat sceneWith(const Pattern& p, const std::vector<Placement>& at, int w = 200, int h = 160,
                  unsigned seed = 7) {
  cv::Mat s = background(w, h, seed);
  for (const Placement& pl : at) place(s, p, kW, kH, pl);
  return s;
}

// Function-local static, so one pattern with seed 42 is built on first use and shared by every
// test.
const Pattern& pattern() {
  static const Pattern p(kW, kH, 42);
  return p;
}

}  // namespace

// Each illegal setter call must throw BadParams and leave the object as it was; k names the lambda
// that failed.
TEST(PatCorParams, SettersRefuseIllegalValuesAndKeepTheOldOnes) {
  vx_PatCorTrainParams tp;
  const vx_PatCorTrainParams before = tp;
  // A snapshot taken before the calls lets each refusal be checked by comparing the whole training
  // object.
  const std::vector<std::function<void()>> trainCalls = {
      [&] { tp.algorithms(0); },        [&] { tp.algorithms(4); },
      [&] { tp.zoneNominal(3, 1.0); },  [&] { tp.zoneNominal(2, 0.0); },
      [&] { tp.zoneAllowed(4); },       [&] { tp.zoneMaxRange(1, -1.0); },
      [&] { tp.zoneMaxRange(2, 1.0); }, [&] { tp.step(1, 0.0, 1); },
      [&] { tp.step(1, 1.0, 3); },      [&] { tp.zoneNominal(1, std::nan("")); }};
  for (std::size_t k = 0; k < trainCalls.size(); ++k) {
    EXPECT_THROW(trainCalls[k](), vx_PatCorDefs::BadParams) << k;
    EXPECT_EQ(tp, before) << k;
  }
  vx_PatCorRunParams rp;
  const std::vector<std::function<void()>> runCalls = {
      [&] { rp.numToFind(0); },
      [&] { rp.acceptThreshold(2, 1.5); },
      [&] { rp.acceptThreshold(0, 0.5); },
      [&] { rp.neighborAcceptThreshold(1, 1.01); },
      [&] { rp.uncertainty(-1, 2); },
      [&] { rp.zoneEnable(8); },
      [&] { rp.zoneRel(2, 0.1, -0.1); },
      [&] { rp.zoneOverlap(2, 0.9); },
      [&] { rp.zoneOverlap(1, -1.0); },
      [&] { rp.xyRel(vxVector<2>(1, 0), vxVector<2>(0, 0)); },
      [&] { rp.xyOverlap(-0.1); },
      [&] { rp.partialMatch(vxPelRect(1, 0, 2, 2)); },
      [&] { rp.partialMatch(vxPelRect(0, 0, -1, 1)); },
      [&] { rp.startPose(vxXform<2>(), 3); }};
  for (std::size_t k = 0; k < runCalls.size(); ++k)
    EXPECT_THROW(runCalls[k](), vx_PatCorDefs::BadParams) << k;
  // No whole-object snapshot exists for run parameters, so the defaults are checked instead: each
  // must survive the refused calls that tried to change it.
  EXPECT_EQ(rp.numToFind(), 1);
  EXPECT_EQ(rp.acceptThreshold(2), 0.5);
  EXPECT_EQ(rp.uncertaintyX(), 2);
  EXPECT_EQ(rp.zoneEnable(), 0u);
  EXPECT_EQ(rp.zoneLowRel(1), -45.0);
  EXPECT_EQ(rp.zoneOverlap(2), 1.4);
  EXPECT_EQ(rp.xyOverlap(), 0.5);
  EXPECT_EQ(rp.partialMatch(), vxPelRect(0, 0, 1, 1));
  EXPECT_EQ(rp.startPoseMode(), vx_PatCorDefs::eNoStartPose);
}

// Placements at sub-pixel positions, angles and scales; each result's score is the naive
// correlation at the returned pose.
TEST(PatCor, FindsTheTemplateAtItsSubPixelPoseAndScoresItByTheDefinition) {
  // Per-case tolerances; the algorithm 1 case is held only to 0.25 px and 0.5 degrees, the others
  // to 0.02 px.
  struct Case {
    Placement truth;
    double angleRange, scaleRange;
    unsigned long algorithms;
    double posTol, angleTol, scaleTol;
  };
  const Case cases[] = {
      {{100.3, 80.7, 0.0, 1.0}, 0, 0, 2, 0.02, 0.0, 0.0},
      {{61.42, 95.18, 33.3, 1.0}, 45, 0, 2, 0.02, 0.03, 0.0},
      {{130.77, 64.05, -151.2, 1.0}, 180, 0, 2, 0.02, 0.03, 0.0},
      {{104.6, 83.3, 12.0, 1.13}, 45, 0.2, 2, 0.02, 0.03, 0.001},
      {{90.1, 70.9, -8.5, 0.86}, 45, 0.2, 2, 0.02, 0.03, 0.001},
      {{110.45, 77.65, 21.7, 1.0}, 45, 0, 1, 0.25, 0.5, 0.0},
  };
  for (const Case& c : cases) {
    const Trained t =
        train(renderTemplate(pattern(), kW, kH), nullptr, c.angleRange, c.scaleRange, c.algorithms);
    const cv::Mat scene = sceneWith(pattern(), {c.truth});
    const vx_PatCorRunParams rp =
        runParams(-c.angleRange, c.angleRange, -c.scaleRange, c.scaleRange);
    const vx_PatCorResultSet rs = run(t, scene, rp);
    // Streams the truth x so a failing case can be told apart.
    ASSERT_EQ(rs.numFound(), 1) << c.truth.x;
    const Found f = found(rs.result(0));
    EXPECT_NEAR(f.x, c.truth.x, c.posTol);
    EXPECT_NEAR(f.y, c.truth.y, c.posTol);
    // The 1e-9 slack lets a zero tolerance pass when the angle comes back exact.
    EXPECT_LE(angleGap(f.angle, c.truth.angleDeg), c.angleTol + 1e-9);
    EXPECT_NEAR(f.scale, c.truth.scale, c.scaleTol + 1e-9);
    // The result's angle lies in the run zone, which starts at -angleRange, while the pose angle
    // comes from the rotation; a pose angle below the zone's low end is expected 360 higher, so
    // -50 with a ±45 zone would be 310.
    EXPECT_NEAR(rs.result(0).angle, f.angle + (f.angle < -c.angleRange ? 360 : 0), 1e-6);
    // The score must match the direct correlation at the returned pose, not just be high.
    EXPECT_NEAR(rs.result(0).score, naiveScore(t.templ, nullptr, scene, rs.result(0).pose), 1e-5);
    EXPECT_GT(rs.result(0).score, 0.95);
  }
}

// A linear remap of the grey levels must leave the match and its score nearly unchanged.
TEST(PatCor, ScoresDoNotDependOnBrightnessAndContrast) {
  const Trained t = train(renderTemplate(pattern(), kW, kH), nullptr, 45, 0);
  const cv::Mat scene = sceneWith(pattern(), {{97.2, 81.6, 14.0, 1.0}});
  cv::Mat dim;
  // Scale 0.55, offset 40: grey 0 becomes 40, and 255 becomes 180.25, saturated to 180.
  scene.convertTo(dim, CV_8U, 0.55, 40.0);
  const vx_PatCorResultSet a = run(t, scene, runParams(-45, 45));
  const vx_PatCorResultSet b = run(t, dim, runParams(-45, 45));
  ASSERT_EQ(a.numFound(), 1);
  ASSERT_EQ(b.numFound(), 1);
  EXPECT_NEAR(found(a.result(0)).x, found(b.result(0)).x, 0.03);
  EXPECT_NEAR(found(a.result(0)).angle, found(b.result(0)).angle, 0.05);
  EXPECT_NEAR(a.result(0).score, b.result(0).score, 0.01);
}

// The disc has radius 18 about (24, 20), so it spans rows 2 to 38 and stays inside the 40-row
// template.
TEST(PatCor, TrainMaskLimitsTheTemplateToItsPixels) {
  const cv::Mat templ = renderTemplate(pattern(), kW, kH);
  cv::Mat mask(kH, kW, CV_8U, cv::Scalar(0));
  cv::circle(mask, cv::Point(kW / 2, kH / 2), 18, cv::Scalar(255), cv::FILLED);
  const Placement truth{101.3, 77.4, 25.0, 1.0};
  // Only the disc reaches the scene; around it lies a background the template never saw.
  cv::Mat scene = background(200, 160, 13);
  // The predicate rounds each template coordinate to a mask pixel, so only pixels under the disc
  // are drawn over the background.
  placeWith(scene, pattern(), kW, kH, truth.pose(kW, kH), [&](double x, double y) {
    return mask.at<unsigned char>(std::lround(y), std::lround(x)) >= 128;
  });
  const Trained withMask = train(templ, &mask, 45, 0);
  const Trained without = train(templ, nullptr, 45, 0);
  const vx_PatCorResultSet a = run(withMask, scene, runParams(-45, 45));
  ASSERT_EQ(a.numFound(), 1);
  EXPECT_NEAR(found(a.result(0)).x, truth.x, 0.05);
  EXPECT_NEAR(found(a.result(0)).y, truth.y, 0.05);
  EXPECT_NEAR(a.result(0).score, naiveScore(templ, &mask, scene, a.result(0).pose), 1e-5);
  EXPECT_GT(a.result(0).score, 0.95);
  const vx_PatCorResultSet b = run(without, scene, runParams(-45, 45));
  // The unmasked model may find nothing; if it does find a match, it must score at least 0.1 below
  // the masked one.
  if (b.numFound() > 0) {
    EXPECT_LT(b.result(0).score, a.result(0).score - 0.1);
  }
}

// A zero run-time mask pixel removes that scene pixel from the correlation.
TEST(PatCor, RunTimeMaskLeavesInvalidPixelsOut) {
  const Trained t = train(renderTemplate(pattern(), kW, kH), nullptr, 45, 0);
  const Placement truth{96.6, 84.2, -17.0, 1.0};
  cv::Mat scene = sceneWith(pattern(), {truth});
  cv::Mat mask(scene.size(), CV_8U, cv::Scalar(255));
  // Sets the 20×22 block to near-white in the scene and to 0 in the mask.
  const cv::Rect glare(80, 60, 20, 22);  // a third of the part, washed out
  scene(glare).setTo(250);
  mask(glare).setTo(0);
  const vxPelBuffer<unsigned char> img = buffer(scene);
  vx_PatCorResultSet masked, plain;
  t.model.run(img, buffer(mask), runParams(-45, 45), masked, nullptr, 0);
  t.model.run(img, runParams(-45, 45), plain, nullptr, 0);
  ASSERT_EQ(masked.numFound(), 1);
  EXPECT_NEAR(found(masked.result(0)).x, truth.x, 0.05);
  EXPECT_NEAR(found(masked.result(0)).y, truth.y, 0.05);
  // The reference score skips the same pixels the mask removes, so the engine's score is checked
  // against that rule.
  const double want = naiveScore(t.templ, nullptr, scene, masked.result(0).pose,
                                 [&](int x, int y) { return mask.at<unsigned char>(y, x) != 0; });
  EXPECT_NEAR(masked.result(0).score, want, 1e-5);
  EXPECT_GT(masked.result(0).score, 0.95);
  // Without the mask, the washed-out pixels must either lose the match or cost it more than 0.1.
  EXPECT_TRUE(plain.numFound() == 0 || plain.result(0).score < masked.result(0).score - 0.1);
}

TEST(PatCorRun, XyRelWindowExcludesMatchesOutsideIt) {
  const Placement truth{104.4, 78.3, 5.0, 1.0};
  const cv::Mat scene = sceneWith(pattern(), {truth});
  // With the usual pyramid, and with none (the coarse search at full resolution).
  for (double sample : {4.0, 1.0}) {
    Trained t;
    t.templ = renderTemplate(pattern(), kW, kH);
    t.model.sample(sample, sample);
    vx_PatCorTrainParams tp;
    // Angle zone only, with no maximum range set here.
    tp.zoneAllowed(1);
    t.model.train(buffer(t.templ), vxPelBuffer<unsigned char>(), tp, nullptr, 0);
    // The start pose puts the template 12 pixels left of the match.
    vx_PatCorRunParams rp = runParams(-20, 20);
    rp.startPose(Placement{truth.x - 12, truth.y, 0.0, 1.0}.pose(kW, kH),
                 vx_PatCorDefs::eStartPose);
    // The ±8 window does not reach the part 12 pixels away; the ±15 window does.
    rp.xyRel(vxVector<2>(-8, -8), vxVector<2>(8, 8));
    EXPECT_EQ(run(t, scene, rp).numFound(), 0) << sample;
    rp.xyRel(vxVector<2>(-15, -8), vxVector<2>(15, 8));
    const vx_PatCorResultSet rs = run(t, scene, rp);
    ASSERT_EQ(rs.numFound(), 1) << sample;
    EXPECT_NEAR(found(rs.result(0)).x, truth.x, 0.05);
    EXPECT_NEAR(found(rs.result(0)).y, truth.y, 0.05);
    EXPECT_NEAR(rs.result(0).angle, 5.0, 0.05);
  }
}

// Gaussian noise lowers the score into (0.5, 0.85), so each threshold can then be shown to drop or
// keep that one match.
TEST(PatCorRun, AcceptAndNeighbourThresholdsDropWeakMatches) {
  const Trained t = train(renderTemplate(pattern(), kW, kH), nullptr, 45, 0);
  cv::Mat scene = sceneWith(pattern(), {{100.5, 80.5, 10.0, 1.0}});
  cv::Mat noise(scene.size(), CV_32F), noisy;
  cv::randn(noise, 0.0, 45.0);
  cv::Mat f;
  // Added in float so negative noise is kept until convertTo saturates the sum back into 0..255.
  scene.convertTo(f, CV_32F);
  cv::Mat(f + noise).convertTo(noisy, CV_8U);
  vx_PatCorRunParams rp = runParams(-45, 45);
  const vx_PatCorResultSet weak = run(t, noisy, rp);
  ASSERT_EQ(weak.numFound(), 1);
  const double s = weak.result(0).score;
  EXPECT_GT(s, 0.5);
  EXPECT_LT(s, 0.85);
  // A threshold 0.05 above the match's own score has to reject it.
  rp.acceptThreshold(2, s + 0.05);
  EXPECT_EQ(run(t, noisy, rp).numFound(), 0);
  // Restores the default of 0.5 so only the neighbour threshold is tested next.
  rp.acceptThreshold(2, 0.5);
  rp.neighborAcceptThreshold(2, 0.999);  // nothing passes the sub-sampled levels
  EXPECT_EQ(run(t, noisy, rp).numFound(), 0);
  rp.neighborAcceptThreshold(1, 0.999);  // algorithm 1's threshold does not apply to this model
  // The model was trained with algorithms = 2, so only the algorithm 2 threshold matters; 0.2 lets
  // the match through again.
  rp.neighborAcceptThreshold(2, 0.2);
  EXPECT_EQ(run(t, noisy, rp).numFound(), 1);
}

TEST(PatCorRun, NumToFindCapsTheResultsBestFirst) {
  const Trained t = train(renderTemplate(pattern(), kW, kH), nullptr, 45, 0);
  // Two parts first; a third is added to the clone, and the sum below adds noise up to 39 with
  // saturating 8-bit addition.
  cv::Mat scene = sceneWith(pattern(), {{40.2, 40.7, 0.0, 1.0}, {150.6, 45.1, 20.0, 1.0}});
  cv::Mat faint = scene.clone();
  place(faint, pattern(), kW, kH, {95.3, 115.8, -30.0, 1.0});
  cv::Mat noise(scene.size(), CV_8U);
  cv::randu(noise, 0, 40);
  scene = faint + noise;
  vx_PatCorRunParams rp = runParams(-45, 45);
  rp.numToFind(5);
  const vx_PatCorResultSet all = run(t, scene, rp);
  ASSERT_EQ(all.numFound(), 3);
  // Results must come back in non-increasing score order.
  for (long k = 1; k < all.numFound(); ++k) EXPECT_GE(all.result(k - 1).score, all.result(k).score);
  rp.numToFind(2);
  const vx_PatCorResultSet two = run(t, scene, rp);
  ASSERT_EQ(two.numFound(), 2);
  // Capping at 2 must return exactly the two best of the full run, bit for bit.
  EXPECT_EQ(two.result(0).score, all.result(0).score);
  EXPECT_EQ(two.result(1).score, all.result(1).score);
}

// A periodic scene matches the template at every period: xyOverlap decides which of those
// overlapping matches are duplicates.
TEST(PatCorRun, XyOverlapCollapsesOverlappingDuplicates) {
  // A 16-pixel tile repeated 10 rows by 13 columns, so the scene is periodic with period 16 in x
  // and y.
  cv::Mat tile = background(16, 16, 3, 1.0);
  cv::Mat scene;
  cv::repeat(tile, 10, 13, scene);  // 208 × 160
  // (32, 48) lies on the tile grid, so the template matches at every offset that is a multiple of
  // 16 and still fits.
  const cv::Mat templ = scene(cv::Rect(32, 48, kW, kH)).clone();
  const Trained t = train(templ, nullptr, 0, 0);
  vx_PatCorRunParams rp = runParams(0, 0);
  rp.numToFind(60);
  rp.xyOverlap(1.0);  // fx·fy never exceeds 1: nothing is a duplicate
  // 11 x positions (0 to 160) times 8 y positions (0 to 112) give 88 offsets that fit, more than
  // the cap of 60; more than 30 must be reported.
  const long every = run(t, scene, rp).numFound();
  rp.xyOverlap(0.0);  // any overlap makes a duplicate
  const vx_PatCorResultSet apart = run(t, scene, rp);
  EXPECT_GT(every, 30);
  EXPECT_GE(apart.numFound(), 4);
  EXPECT_LT(apart.numFound(), every);
  // With xyOverlap 0, any two survivors must have disjoint template boxes, at least kW apart in x
  // or kH apart in y.
  for (long i = 0; i < apart.numFound(); ++i) {
    for (long j = 0; j < i; ++j) {
      const vxVector<2> a = apart.result(i).pose.trans(), b = apart.result(j).pose.trans();
      EXPECT_TRUE(std::abs(a.x() - b.x()) >= kW - 1e-6 || std::abs(a.y() - b.y()) >= kH - 1e-6);
    }
  }
}

// A template that looks the same turned by 180 degrees matches at both angles.
TEST(PatCorRun, ZoneOverlapTellsApartMatchesThatDifferInAngle) {
  cv::Mat templ = renderTemplate(pattern(), kW, kH), turned;
  // A flip about both axes is a 180-degree turn; averaging it with the template makes the template
  // look the same under that turn.
  cv::flip(templ, turned, -1);
  cv::addWeighted(templ, 0.5, turned, 0.5, 0.0, templ);
  const Trained t = train(templ, nullptr, 180, 0);
  cv::Mat scene = background(200, 160, 5);
  const vxXform<2> pose = Placement{98.0, 80.0, 20.0, 1.0}.pose(kW, kH), inv = pose.inverse();
  // The part is drawn by mapping each scene pixel back through the inverse pose and taking the
  // nearest template pixel.
  for (int y = 0; y < scene.rows; ++y) {
    for (int x = 0; x < scene.cols; ++x) {
      const vxVector<2> q = inv.mapPoint(vxVector<2>(x, y));
      const int ix = static_cast<int>(std::lround(q.x())),
                iy = static_cast<int>(std::lround(q.y()));
      if (ix >= 0 && iy >= 0 && ix < kW && iy < kH)
        scene.at<unsigned char>(y, x) = templ.at<unsigned char>(iy, ix);
    }
  }
  vx_PatCorRunParams rp = runParams(-180, 180);
  rp.numToFind(4);
  // A 360-degree overlap treats the two turned matches as one; at 10 degrees they are kept apart
  // and must lie 180 degrees from each other.
  rp.zoneOverlap(1, 360.0);
  EXPECT_EQ(run(t, scene, rp).numFound(), 1);
  rp.zoneOverlap(1, 10.0);
  const vx_PatCorResultSet both = run(t, scene, rp);
  ASSERT_EQ(both.numFound(), 2);
  EXPECT_NEAR(angleGap(both.result(0).angle, both.result(1).angle), 180.0, 0.5);
}

TEST(PatCorRun, ZoneRelAndZoneEnableBoundTheAngleAndScale) {
  const Trained t = train(renderTemplate(pattern(), kW, kH), nullptr, 45, 0.2);
  const Trained circle = train(renderTemplate(pattern(), kW, kH), nullptr, 180, 0.2);
  const cv::Mat scene = sceneWith(pattern(), {{99.1, 79.4, 30.0, 1.12}});
  // The part sits at 30 degrees and scale 1.12, that is +0.12 relative; each case checks whether
  // its zones cover both values.
  struct Case {
    const Trained* model;
    unsigned long enable;
    double aLo, aHi, sLo, sHi;
    bool found;
  };
  // An angle zone with low > high wraps round: (100, 40) runs from 100 to 400 degrees.
  for (const Case& c :
       {Case{&t, 3, -20, 20, -0.2, 0.2, false}, Case{&t, 3, 20, 40, -0.2, 0.2, true},
        Case{&t, 3, 20, 40, -0.05, 0.05, false}, Case{&t, 2, -45, 45, -0.2, 0.2, false},
        Case{&t, 3, 25, 35, 0.1, 0.15, true}, Case{&circle, 3, 100, 40, -0.2, 0.2, true},
        Case{&circle, 3, 100, 20, -0.2, 0.2, false}}) {
    // Both zones are set in every case and only the enable mask chooses which are searched; with
    // enable 2 the angle is not searched and the 30-degree part is missed.
    vx_PatCorRunParams rp;
    rp.zoneEnable(c.enable);
    rp.zoneRel(1, c.aLo, c.aHi);
    rp.zoneRel(2, c.sLo, c.sHi);
    rp.acceptThreshold(2, 0.8);  // above what the smooth pattern scores at wrong poses
    const vx_PatCorResultSet rs = run(*c.model, scene, rp);
    EXPECT_EQ(rs.numFound(), c.found ? 1 : 0) << c.aLo << " " << c.aHi << " " << c.sLo;
    if (c.found && rs.numFound() == 1) {
      // fmod is needed because the wrapped zone reports the part as 390 degrees: (100, 40) covers
      // 100 to 400 and so 390, while (100, 20) ends at 380 and misses it.
      EXPECT_NEAR(std::fmod(rs.result(0).angle, 360.0), 30.0, 0.05);
      EXPECT_NEAR(rs.result(0).scale, 1.12, 0.001);
    }
  }
}

// Two parts 14 coarse pixels apart: a wide peak neighbourhood keeps only the stronger one.
TEST(PatCorRun, UncertaintyMergesNearbyCoarsePeaks) {
  // The parts are 56 pixels apart, 14 pixels on the 4× coarse grid.
  const Trained t = train(renderTemplate(pattern(), kW, kH), nullptr, 0, 0);
  cv::Mat scene = sceneWith(pattern(), {{60.0, 80.0, 0.0, 1.0}});
  cv::Mat other = scene.clone();
  place(other, pattern(), kW, kH, {116.0, 80.0, 0.0, 1.0});
  cv::Mat noise(scene.size(), CV_8U);
  cv::randu(noise, 0, 30);
  // Noise only over the second part, with saturating addition, so the part at 60 scores higher.
  other(cv::Rect(90, 55, 55, 50)) += noise(cv::Rect(90, 55, 55, 50));
  vx_PatCorRunParams rp = runParams(0, 0);
  rp.numToFind(3);
  EXPECT_EQ(run(t, other, rp).numFound(), 2);
  // With the default peak neighbourhood both are found; at 20×20 the weaker peak merges into the
  // stronger, and the result left is at x = 60.
  rp.uncertainty(20, 20);
  const vx_PatCorResultSet one = run(t, other, rp);
  ASSERT_EQ(one.numFound(), 1);
  EXPECT_NEAR(found(one.result(0)).x, 60.0, 0.05);
}

TEST(PatCorRun, PartialMatchFindsTemplatesHangingOverTheEdge) {
  const Trained t = train(renderTemplate(pattern(), kW, kH), nullptr, 20, 0);
  const Placement truth{8.3, 70.6, 6.0, 1.0};  // 40 % of the part lies left of the image
  const cv::Mat scene = sceneWith(pattern(), {truth});
  vx_PatCorRunParams rp = runParams(-20, 20);
  // Without partial match the part that hangs over the left edge is not found at all.
  EXPECT_EQ(run(t, scene, rp).numFound(), 0);
  // Lets the template hang up to 30 pixels past the left edge; this rectangle is the accepted "30
  // pixels on the left" case of the partial-match table.
  rp.partialMatch(vxPelRect(-30, 0, 31, 1));
  const vx_PatCorResultSet rs = run(t, scene, rp);
  ASSERT_EQ(rs.numFound(), 1);
  EXPECT_NEAR(found(rs.result(0)).x, truth.x, 0.05);
  EXPECT_NEAR(found(rs.result(0)).y, truth.y, 0.05);
  bool inside = true;
  // The reference score counts every pixel and reports through inside whether the template stayed
  // within the image; false confirms the match really hangs over the edge.
  EXPECT_NEAR(
      rs.result(0).score,
      naiveScore(
          t.templ, nullptr, scene, rs.result(0).pose, [](int, int) { return true; }, &inside),
      1e-5);
  EXPECT_FALSE(inside);
}

TEST(PatCorRun, StartPoseModesSetTheReferenceOfTheSearch) {
  const Trained t = train(renderTemplate(pattern(), kW, kH), nullptr, 45, 0);
  const Placement truth{102.2, 77.9, 35.0, 1.0};
  const cv::Mat scene = sceneWith(pattern(), {truth});
  // near is 3 px right and 2 px up of the truth at 30 degrees; far is about 62 px off at the same
  // angle.
  const vxXform<2> near = Placement{truth.x + 3, truth.y - 2, 30.0, 1.0}.pose(kW, kH);
  const vxXform<2> far = Placement{40.0, 40.0, 30.0, 1.0}.pose(kW, kH);
  struct Case {
    vxXform<2> start;
    long mode;
    bool found;
  };
  // With no start pose the ±10-degree zone around 0 cannot reach 35 degrees; eStartLinear takes
  // only the start's rotation, so far still works; eStartPose also uses its translation, so only
  // near falls inside the ±6 window.
  for (const Case& c :
       {Case{near, vx_PatCorDefs::eNoStartPose, false},
        Case{far, vx_PatCorDefs::eStartLinear, true}, Case{near, vx_PatCorDefs::eStartPose, true},
        Case{far, vx_PatCorDefs::eStartPose, false}}) {
    vx_PatCorRunParams rp = runParams(-10, 10);
    rp.startPose(c.start, c.mode);
    rp.xyRel(vxVector<2>(-6, -6), vxVector<2>(6, 6));
    const vx_PatCorResultSet rs = run(t, scene, rp);
    ASSERT_EQ(rs.numFound(), c.found ? 1 : 0) << c.mode;
    if (c.found) {
      // Angles are reported relative to the start pose: 35 − 30 = 5.
      EXPECT_NEAR(rs.result(0).angle, 5.0, 0.05);
      EXPECT_NEAR(found(rs.result(0)).x, truth.x, 0.05);
    }
  }
}

TEST(PatCor, RefusesZonesBeyondTheTrainedOnes) {
  const Trained t = train(renderTemplate(pattern(), kW, kH), nullptr, 30, 0);
  const cv::Mat scene = sceneWith(pattern(), {});
  // Each zone goes past the training: -31 and 30.5 exceed ±30, and the third asks for a scale zone
  // the model never allowed.
  for (const vx_PatCorRunParams& rp :
       {runParams(-31, 10), runParams(0, 30.5), runParams(-10, 10, -0.1, 0.1)}) {
    vx_PatCorResultSet rs;
    // After the BadRange throw the result set must report itself not valid.
    rs.reset(true);
    EXPECT_THROW(t.model.run(buffer(scene), rp, rs, nullptr, 0), vx_PatCorDefs::BadRange);
    EXPECT_FALSE(rs.isValid());
  }
  // The trained range itself, ±30, is accepted.
  EXPECT_NO_THROW(run(t, scene, runParams(-30, 30)));
  vx_PatCorModel<unsigned char> untrained;
  vx_PatCorResultSet rs;
  EXPECT_THROW(untrained.run(buffer(scene), runParams(0, 0), rs, nullptr, 0),
               vx_PatCorDefs::NotTrained);
}

TEST(PatCor, TimeLimitEndsTheRun) {
  const Trained t = train(renderTemplate(pattern(), kW, kH), nullptr, 180, 0.2);
  const cv::Mat scene = sceneWith(pattern(), {{100, 80, 0, 1}});
  vx_PatCorResultSet rs;
  {
    // A zero-second limit set in this block expires the run and ends with the block before the
    // checks on the result set.
    const vxTimeout::Limit limit(0.0);
    EXPECT_THROW(t.model.run(buffer(scene), runParams(-180, 180, -0.2, 0.2), rs, nullptr, 0),
                 vxTimeout::Expired);
  }
  // A run stopped by the limit leaves no valid results and none found.
  EXPECT_FALSE(rs.isValid());
  EXPECT_EQ(rs.numFound(), 0);
  vx_PatCorModel<unsigned char> m;
  // This limit lasts to the end of the test and stops training as well.
  const vxTimeout::Limit limit(0.0);
  vx_PatCorTrainParams tp;
  tp.zoneAllowed(1);
  EXPECT_THROW(m.train(buffer(t.templ), vxPelBuffer<unsigned char>(), tp, nullptr, 0),
               vxTimeout::Expired);
  // A training that expired must leave the model untrained.
  EXPECT_FALSE(m.isTrained());
}

TEST(PatCor, FlatTemplatesAndFlatImagesGiveNoMatch) {
  const cv::Mat flat(kH, kW, CV_8U, cv::Scalar(120));
  // A flat template still trains; the checks below show it never produces a match.
  const Trained flatModel = train(flat, nullptr, 45, 0);
  ASSERT_TRUE(flatModel.model.isTrained());
  vx_PatCorRunParams rp = runParams(-45, 45);
  // With threshold 0, any match found would be reported, so the zero counts show no candidate was
  // formed at all.
  rp.acceptThreshold(2, 0.0);
  EXPECT_EQ(run(flatModel, sceneWith(pattern(), {{100, 80, 0, 1}}), rp).numFound(), 0);
  EXPECT_EQ(run(flatModel, cv::Mat(160, 200, CV_8U, cv::Scalar(120)), rp).numFound(), 0);
  const Trained t = train(renderTemplate(pattern(), kW, kH), nullptr, 45, 0);
  EXPECT_EQ(run(t, cv::Mat(160, 200, CV_8U, cv::Scalar(77)), rp).numFound(), 0);
  // A part next to a flat region: the flat region yields no candidate, the part scores finitely.
  cv::Mat half = sceneWith(pattern(), {{150, 80, 0, 1}});
  half(cv::Rect(0, 0, 100, 160)).setTo(200);
  const vx_PatCorResultSet rs = run(t, half, runParams(-45, 45));
  ASSERT_EQ(rs.numFound(), 1);
  EXPECT_TRUE(std::isfinite(rs.result(0).score));
  EXPECT_NEAR(found(rs.result(0)).x, 150.0, 0.05);
}

TEST(PatCor, ImagesSmallerThanTheTemplateFindNothing) {
  const Trained t = train(renderTemplate(pattern(), kW, kH), nullptr, 45, 0);
  // A 30×25 crop, smaller than the 48×40 template in both directions.
  const cv::Mat small = renderTemplate(pattern(), kW, kH)(cv::Rect(5, 5, 30, 25)).clone();
  EXPECT_EQ(run(t, small, runParams(-45, 45)).numFound(), 0);
  const cv::Mat tiny(1, 1, CV_8U, cv::Scalar(10));
  EXPECT_EQ(run(t, tiny, runParams(-45, 45)).numFound(), 0);
}

// Poses map the model frame to the run-time client frame through both images' client
// transforms and the origin.
TEST(PatCor, PosesFollowClientFramesAndTheOrigin) {
  const Placement truth{93.7, 82.4, 17.0, 1.0};
  const cv::Mat scene = sceneWith(pattern(), {truth});
  // Builds a rotation by deg degrees, uniformly scaled, followed by the translation (tx, ty).
  const auto similarity = [](double scale, double deg, double tx, double ty) {
    const double a = deg * kPi / 180.0;
    return vxXform<2>(vxMatrix<2>(scale * std::cos(a), -scale * std::sin(a), scale * std::sin(a),
                                  scale * std::cos(a)),
                      vxVector<2>(tx, ty));
  };
  const vxXform<2> runClient = similarity(0.5, 30.0, 3.0, -7.0);
  const vxXform<2> trainClient = similarity(0.5, 0.0, 10.0, 20.0);
  const vxXform<2> origin = similarity(1.0, 10.0, 5.0, 5.0);
  // Both images are windows of larger buffers; image coordinates keep the buffers' frames.
  cv::Mat bigTempl(kH + 30, kW + 40, CV_8U, cv::Scalar(0)),
      bigScene(scene.rows + 20, scene.cols + 50, CV_8U, cv::Scalar(0));
  renderTemplate(pattern(), kW, kH).copyTo(bigTempl(cv::Rect(25, 10, kW, kH)));
  scene.copyTo(bigScene(cv::Rect(30, 12, scene.cols, scene.rows)));
  vxPelBuffer<unsigned char> templ = buffer(bigTempl);
  ASSERT_TRUE(templ.window(vxPelRect(25, 10, kW, kH), false));
  templ.clientFromImageXform(vxPtrHandle_const<vx2XformBase>(new vx2XformLinear(trainClient)));
  vxPelBuffer<unsigned char> img = buffer(bigScene);
  ASSERT_TRUE(img.window(vxPelRect(30, 12, scene.cols, scene.rows), false));
  img.clientFromImageXform(vxPtrHandle_const<vx2XformBase>(new vx2XformLinear(runClient)));
  vx_PatCorModel<unsigned char> m;
  m.sample(4, 4);
  vx_PatCorTrainParams tp;
  tp.zoneAllowed(3);
  tp.zoneMaxRange(1, 180);
  tp.zoneMaxRange(2, 0.5);
  m.train(templ, vxPelBuffer<unsigned char>(), tp, nullptr, 0);
  // Assigning the origin through its reference does not refresh its inverse, so
  // computeOriginInverse_() is called and then checked.
  m.origin() = origin;
  m.computeOriginInverse_();
  EXPECT_EQ(m.originInverse(), origin.inverse());
  vx_PatCorResultSet rs;
  m.run(img, runParams(-180, 180, -0.5, 0.5), rs, nullptr, 0);
  ASSERT_EQ(rs.numFound(), 1);
  const vxXform<2> shiftTempl(vxMatrix<2>(), vxVector<2>(-25, -10));
  const vxXform<2> shiftScene(vxMatrix<2>(), vxVector<2>(30, 12));
  // Read right to left: model frame through the origin, train-client inverse to template buffer
  // coordinates, shift to the window, place in the scene, shift to the scene buffer, then into the
  // run client frame.
  const vxXform<2> want =
      runClient * shiftScene * truth.pose(kW, kH) * shiftTempl * trainClient.inverse() * origin;
  // Poses are compared by mapping three points, within 0.03.
  for (const vxVector<2>& p : {vxVector<2>(0, 0), vxVector<2>(10, -4), vxVector<2>(-7, 12)}) {
    const vxVector<2> a = rs.result(0).pose.mapPoint(p), b = want.mapPoint(p);
    EXPECT_NEAR(a.x(), b.x(), 0.03) << p;
    EXPECT_NEAR(a.y(), b.y(), 0.03) << p;
  }
  // Both client frames scale by 0.5: the relative scale stays 1.
  EXPECT_NEAR(rs.result(0).scale, 1.0, 0.001);
}

// A start pose with aspect and skew: the searched template is the distorted one.
TEST(PatCor, StartPosesThatAreNotSimilaritiesSearchTheDistortedTemplate) {
  // A non-similarity: x stretched by 1.15 with a 0.1 shear term, y by 0.95.
  const vxMatrix<2> shape(1.15, 0.1, 0.0, 0.95);
  const double a = 12.0 * kPi / 180.0;
  const vxMatrix<2> rot(std::cos(a), -std::sin(a), std::sin(a), std::cos(a));
  const vxVector<2> c(0.5 * (kW - 1), 0.5 * (kH - 1)), at(101.6, 78.2);
  // The translation is chosen so the template centre c lands on at: at − R·S·c + R·S·c = at.
  const vxXform<2> pose(rot * shape, at - rot * shape * c);
  cv::Mat scene = background(200, 160, 17);
  placeWith(scene, pattern(), kW, kH, pose, [](double, double) { return true; });
  const Trained t = train(renderTemplate(pattern(), kW, kH), nullptr, 45, 0);
  vx_PatCorRunParams rp = runParams(-20, 20);
  // Only the shape is given as a linear start pose; the engine must then find the 12-degree turn
  // and the position.
  rp.startPose(vxXform<2>(shape, vxVector<2>()), vx_PatCorDefs::eStartLinear);
  const vx_PatCorResultSet rs = run(t, scene, rp);
  ASSERT_EQ(rs.numFound(), 1);
  EXPECT_NEAR(rs.result(0).angle, 12.0, 0.05);
  // The pose maps the template centre, not the origin corner, onto the truth.
  const vxVector<2> got = rs.result(0).pose.mapPoint(c);
  EXPECT_NEAR(got.x(), at.x(), 0.05);
  EXPECT_NEAR(got.y(), at.y(), 0.05);
  EXPECT_GT(rs.result(0).score, 0.95);
}

// run() is const and keeps no state: concurrent runs of one model give the serial results.
TEST(PatCorModel, ConcurrentRunsOfOneModelGiveTheSerialResults) {
  const Trained t = train(renderTemplate(pattern(), kW, kH), nullptr, 45, 0.2);
  const cv::Mat scene =
      sceneWith(pattern(), {{70.3, 60.2, 10.0, 1.05}, {140.7, 100.9, -25.0, 0.9}});
  vx_PatCorRunParams rp = runParams(-45, 45, -0.2, 0.2);
  rp.numToFind(2);
  // A serial run gives the reference that every concurrent run must equal exactly.
  const vx_PatCorResultSet serial = run(t, scene, rp);
  ASSERT_EQ(serial.numFound(), 2);
  const vxPelBuffer<unsigned char> img = buffer(scene);
  // Pre-sized to 4 so each thread writes into its own fixed element and the elements never move
  // while threads run.
  std::vector<vx_PatCorResultSet> got(4);
  std::vector<std::thread> threads;
  for (vx_PatCorResultSet& rs : got)
    threads.emplace_back([&] {
      // Each thread runs the same model, image and parameters three times into its own result set.
      for (int k = 0; k < 3; ++k) t.model.run(img, rp, rs, nullptr, 0);
    });
  for (std::thread& th : threads) th.join();
  for (const vx_PatCorResultSet& rs : got) {
    ASSERT_EQ(rs.numFound(), 2);
    for (long k = 0; k < 2; ++k) {
      EXPECT_EQ(rs.result(k).pose, serial.result(k).pose);
      EXPECT_EQ(rs.result(k).score, serial.result(k).score);
    }
  }
}

TEST(PatCorModel, CopiesShareTheTrainingAndCompareEqual) {
  const Trained t = train(renderTemplate(pattern(), kW, kH), nullptr, 45, 0);
  // A copy must equal its source, and changing its origin or sampling must then set it apart.
  vx_PatCorModel<unsigned char> copy = t.model;
  EXPECT_TRUE(copy == t.model);
  EXPECT_EQ(copy.coarseGrain(), 4);
  const Trained other = train(renderTemplate(pattern(), kW, kH), nullptr, 30, 0);
  EXPECT_FALSE(other.model == t.model);
  copy.origin() = vxXform<2>(vxMatrix<2>(), vxVector<2>(1, 0));
  EXPECT_FALSE(copy == t.model);
  // Resampling drops the training.
  copy.sample(2, 2);
  EXPECT_FALSE(copy.isTrained());
  EXPECT_TRUE(vx_PatCorModel<unsigned char>() == vx_PatCorModel<unsigned char>());
  EXPECT_THROW(copy.sample(0.5, 2), vx_PatCorDefs::BadParams);
  vx_PatCorModel<unsigned char> m;
  const cv::Mat templ = renderTemplate(pattern(), kW, kH);
  // Training must refuse an empty template, a mask whose size is not the template's, and a mask
  // with no set pixel.
  EXPECT_THROW(m.train(vxPelBuffer<unsigned char>(), vxPelBuffer<unsigned char>(),
                       vx_PatCorTrainParams(), nullptr, 0),
               vx_PatCorDefs::BadParams);
  EXPECT_THROW(m.train(buffer(templ), buffer(cv::Mat(10, 10, CV_8U, cv::Scalar(255))),
                       vx_PatCorTrainParams(), nullptr, 0),
               vx_PatCorDefs::BadParams);
  EXPECT_THROW(m.train(buffer(templ), buffer(cv::Mat(kH, kW, CV_8U, cv::Scalar(0))),
                       vx_PatCorTrainParams(), nullptr, 0),
               vx_PatCorDefs::BadParams);
}

TEST(PatCor, DiagnosticsRecordTheSearchWithoutChangingIt) {
  const Trained t = train(renderTemplate(pattern(), kW, kH), nullptr, 45, 0);
  const cv::Mat scene = sceneWith(pattern(), {{100.4, 81.1, -12.0, 1.0}});
  vx_PatCorResultSet plain, recorded;
  vxDiagObject diag;
  t.model.run(buffer(scene), runParams(-45, 45), plain, nullptr, 0);
  // Recording intermediate data and outputs must not change the pose or score of a plain run.
  t.model.run(buffer(scene), runParams(-45, 45), recorded, &diag,
              vxDiagObject::eIntermediate | vxDiagObject::eOutputs);
  ASSERT_EQ(plain.numFound(), 1);
  ASSERT_EQ(recorded.numFound(), 1);
  EXPECT_EQ(plain.result(0).pose, recorded.result(0).pose);
  EXPECT_EQ(plain.result(0).score, recorded.result(0).score);
  // Exactly two records: the first describes the coarse grid and the second the scores.
  ASSERT_EQ(diag.numRecords(), 2);
  EXPECT_NE(diag.diagRecord(0).entries().front().content.find("coarse grid"), std::string::npos);
  EXPECT_NE(diag.diagRecord(1).entries().front().content.find("score"), std::string::npos);
}
