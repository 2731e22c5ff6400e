#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "plialign.h"

namespace {

// A part: a bright plate with two dark holes and a dark slot, in its own coordinates (a 150×150
// image frame, centre (75, 75)).
bool inPart(double x, double y) {
  if (std::abs(x - 75) > 55 || std::abs(y - 75) > 40) return false;
  if (vxVector<2>(x, y).distance({45, 62}) < 12 || vxVector<2>(x, y).distance({105, 62}) < 12)
    return false;
  return !(std::abs(x - 75) < 25 && std::abs(y - 97) < 5);
}

// Anti-aliased rendering of the part mapped by t (part → image), 8×8 sub-samples per pixel,
// over a background given per pixel.
vxPelBuffer<unsigned char> render(long w, long h, const vxXform<2>& t,
                                  const std::function<double(long, long)>& background) {
  const vxXform<2> inv = t.inverse();
  vxPelBuffer<unsigned char> img(w, h);
  constexpr int s = 8;
  for (long j = 0; j < h; ++j)
    for (long i = 0; i < w; ++i) {
      int in = 0;
      for (int a = 0; a < s; ++a)
        for (int b = 0; b < s; ++b) {
          const vxVector<2> p = inv.mapPoint({i - 0.5 + (a + 0.5) / s, j - 0.5 + (b + 0.5) / s});
          in += inPart(p.x(), p.y());
        }
      const double f = double(in) / (s * s);
      img.pixel(i, j) = static_cast<unsigned char>(
          std::clamp(std::lround(background(i, j) * (1 - f) + 200.0 * f), 0L, 255L));
    }
  return img;
}

vxPelBuffer<unsigned char> partImage() {
  return render(150, 150, vxXform<2>(), [](long, long) { return 40.0; });
}

vxBriselDOFList dofs(double angleLo, double angleHi, double scaleLo, double scaleHi) {
  vxBriselDOFList list = vfStandardBriselList();
  list[2]->range(scaleLo, scaleHi);  // uniform scale
  list[3]->range(angleLo, angleHi);  // angle
  return list;
}

vxXform<2> truePose(double angleDeg, double scale, vxVector<2> centre) {
  const vxMatrix<2> m(scale, 1.0, vxRadian(0.0), vxRadian(vxDegree(angleDeg)));
  // The part's centre (75, 75) lands at `centre`.
  return vxXform<2>(m, centre - m * vxVector<2>(75, 75));
}

TEST(RdglRun, FindsARotatedScaledPartToSubPixel) {
  vxRdglAlignPattern p;
  p.train(partImage(), 2, nullptr, 0);
  std::mt19937 rng(9);
  std::normal_distribution<double> noise(0.0, 4.0);
  struct Case {
    double angle, scale;
    vxVector<2> centre;
  } cases[] = {{23.7, 1.07, {201.3, 148.6}}, {-41.2, 0.86, {150.45, 170.2}}, {3.3, 1.0, {260.8, 120.1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    const vxXform<2> truth = truePose(c.angle, c.scale, c.centre);
    const vxPelBuffer<unsigned char> scene =
        render(400, 300, truth, [&](long, long) { return 90.0 + noise(rng); });
    vxRdglAlignRunParams rp;
    rp.algorithm(2);
    rp.customizeDOFs(dofs(-45, 45, 0.8, 1.25));
    vxRdglAlignResultSet rs;
    p.run(scene, rp, rs, nullptr, 0);
    ASSERT_EQ(rs.numFound(), 1);
    const vxRdglAlignResult& r = rs[0];
    for (const vxVector<2>& q : {vxVector<2>(20, 35), vxVector<2>(130, 35), vxVector<2>(75, 115)})
      EXPECT_LT(r.pose().mapPoint(q).distance(truth.mapPoint(q)), 0.05) << q;
    EXPECT_NEAR(r.dofValues()[4], c.angle, 0.03);
    EXPECT_NEAR(r.dofValues()[3], c.scale, 0.0005);
    EXPECT_GT(r.coverage(), 0.9);
    EXPECT_LT(r.fitError(), 0.2);
    EXPECT_GT(r.score(), 0.8);
  }
}

}  // namespace
