/*
 * Checks how the alignment pattern is trained from anti-aliased drawings and from wireframe
 * shapes. Fine edge points should land within a tenth of a pixel of the true outline, with
 * gradients that follow the shape's polarity. The image model and the wireframe model of the same
 * disc should agree. Level grains should follow the fixed or automatic limits, and symmetry should
 * be reported in client coordinates. Bad input should throw and leave the pattern untrained.
 * `draw` makes the images and `finePoints` reads the trained points back in image coordinates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "diag/vxdiag.h"
#include "plialign.h"
#include "rdgl/rdglmodel.h"
#include "rdgl/vxrdglpattern.h"

namespace {

// An anti-aliased drawing: each pixel (covering [i − 0.5, i + 0.5] × [j − 0.5, j + 0.5]) gets
// the area fraction inside the shape, measured with 16 × 16 sub-samples.
vxPelBuffer<unsigned char> draw(long w, long h, const std::function<bool(double, double)>& inside,
                                double inValue = 200.0, double outValue = 40.0) {
  vxPelBuffer<unsigned char> img(w, h);
  // With 16 × 16 samples a pixel half inside the shape gives f = 0.5 and a value of 40 + 160 × 0.5
  // = 120 with the defaults.
  constexpr int s = 16;
  for (long j = 0; j < h; ++j) {
    for (long i = 0; i < w; ++i) {
      int in = 0;
      for (int a = 0; a < s; ++a)
        for (int b = 0; b < s; ++b) in += inside(i - 0.5 + (a + 0.5) / s, j - 0.5 + (b + 0.5) / s);
      const double f = double(in) / (s * s);
      // The value always lies between outValue and inValue, so it fits an unsigned char only while
      // both are in 0..255.
      img.pixel(i, j) =
          static_cast<unsigned char>(std::lround(outValue + (inValue - outValue) * f));
    }
  }
  return img;
}

std::vector<vx_RdglPoint> finePoints(const vxRdglAlignPattern& p) {
  // This is the first level, which the grain ladder test shows has the finest grain.
  const vx_RdglLevel& l = p.levels().front();
  std::vector<vx_RdglPoint> out;
  for (std::size_t i = 0; i < l.size(); ++i)
    out.push_back({p.origin() + vxVector<2>(l.x[i], l.y[i]), vxVector<2>(l.dx[i], l.dy[i]),
                   l.weight[i], l.contrast[i]});
  return out;
}

// The centre and radius are off the pixel grid, so edges fall at sub-pixel positions.
const vxVector<2> kDiscCentre(50.4, 48.7);
constexpr double kDiscRadius = 30.3;
bool inDisc(double x, double y) { return vxVector<2>(x, y).distance(kDiscCentre) < kDiscRadius; }

TEST(RdglTrain, ImageEdgesLieOnTheTrueEdge) {
  vxRdglAlignPattern p;
  p.train(draw(100, 100, inDisc), 2, nullptr, 0);
  ASSERT_TRUE(p.isTrained());
  const auto pts = finePoints(p);
  // The circumference is 2π × 30.3 ≈ 190 pixels, so more than 150 points means about one point per
  // pixel of edge.
  ASSERT_GT(pts.size(), 150u);
  for (const vx_RdglPoint& q : pts) {
    EXPECT_NEAR(q.pos.distance(kDiscCentre), kDiscRadius, 0.1) << q.pos;
    // A bright disc on a dark ground: gradients point inwards.
    EXPECT_GT(q.dir.dot((kDiscCentre - q.pos).unit()), 0.99);
  }

  // Straight edges at an angle: a rotated rectangle, away from its corners.
  const double a = 0.3, c = std::cos(a), s = std::sin(a);
  // This maps image coordinates into the rectangle's frame: subtract the centre (60.2, 55.7), then
  // rotate by −0.3 rad. The sides are then at |x| = 35 and |y| = 20.
  auto local = [&](double x, double y) {
    const double dx = x - 60.2, dy = y - 55.7;
    return vxVector<2>(c * dx + s * dy, -s * dx + c * dy);
  };
  vxRdglAlignPattern r;
  r.train(draw(120, 110,
               [&](double x, double y) {
                 const vxVector<2> q = local(x, y);
                 return std::abs(q.x()) < 35.0 && std::abs(q.y()) < 20.0;
               }),
          2, nullptr, 0);
  int checked = 0;
  for (const vx_RdglPoint& q : finePoints(r)) {
    const vxVector<2> l = local(q.pos.x(), q.pos.y());
    // These are the distances to the nearest vertical side and the nearest horizontal side in the
    // rectangle's frame.
    const double dx = std::abs(std::abs(l.x()) - 35.0), dy = std::abs(std::abs(l.y()) - 20.0);
    // Points within 3 pixels of both sides are skipped, because the edge rounds off at a corner.
    if (std::abs(l.x()) > 32.0 && std::abs(l.y()) > 17.0) continue;  // near a corner
    EXPECT_LT(std::min(dx, dy), 0.1) << q.pos;
    ++checked;
  }
  // The perimeter is 2 × (70 + 40) = 220 pixels, so about 70 pixels may go to corners and missed
  // points.
  EXPECT_GT(checked, 150);
}

// Regression: a weak edge next to a much stronger one used to fall below an automatic threshold
// chosen between the two.
TEST(RdglTrain, WeakEdgesBesideStrongOnesAreKept) {
  // A disc at 250 on a ground of 50 gives contrast 200.
  vxPelBuffer<unsigned char> img = draw(
      120, 80,
      [](double x, double y) {
        return vxVector<2>(x, y).distance({30, 40}) < 15;  // bright disc: contrast 200
      },
      250, 50);
  // The square is not anti-aliased, so its sides lie on pixel boundaries at x = 69.5 and 109.5.
  for (long y = 20; y < 60; ++y)
    for (long x = 70; x < 110; ++x) img.pixel(x, y) = 90;  // dim square: contrast 40
  vxRdglAlignPattern p;
  p.train(img, 1, nullptr, 0);
  int onDisc = 0, onSquare = 0;
  // x = 60 splits the two shapes, since the disc ends at x = 45.
  for (const vx_RdglPoint& q : finePoints(p)) (q.pos.x() < 60 ? onDisc : onSquare)++;
  EXPECT_GT(onDisc, 60);
  // The square's perimeter is 160 pixels; most of it must survive beside the stronger disc.
  EXPECT_GT(onSquare, 120);
}

TEST(RdglTrain, WireframeModelAgreesWithTheImageModel) {
  vxRdglAlignPattern fromImage, fromShapes;
  fromImage.train(draw(100, 100, inDisc), 2, nullptr, 0);
  // The circle builder runs clockwise on screen: normals inwards; weight +1 means bright inside.
  const std::vector<vx2Wireframe> shapes = {
      vx2Wireframe::circle(vxCircle(kDiscCentre, kDiscRadius))};
  fromShapes.train(shapes, vxXform<2>(), 2, nullptr, 0);
  const auto synth = finePoints(fromShapes);
  for (const vx_RdglPoint& q : synth)
    EXPECT_NEAR(q.pos.distance(kDiscCentre), kDiscRadius, 1e-4);  // stored as float
  for (const vx_RdglPoint& q : finePoints(fromImage)) {
    // A brute-force nearest neighbour search over the synthetic points.
    const vx_RdglPoint* nearest = &synth.front();
    for (const vx_RdglPoint& t : synth)
      if (t.pos.distance(q.pos) < nearest->pos.distance(q.pos)) nearest = &t;
    // Half-pixel spacing plus the image model's error stays under 0.6.
    EXPECT_LT(nearest->pos.distance(q.pos), 0.6);  // synthetic spacing is half a pixel
    EXPECT_GT(nearest->dir.dot(q.dir), 0.98);
  }
}

TEST(RdglTrain, WireframePolarityFollowsWeightAndMirroredFrames) {
  const std::vector<vx2Wireframe> shapes = {vx2Wireframe::rect(vxRect(10, 10, 40, 20))};
  struct Case {
    double weight;
    vxXform<2> clientFromImage;
    double inwardSign;  // +1: gradients point into the rectangle (bright inside)
  } cases[] = {
      {1.0, vxXform<2>(), 1.0},
      {-0.5, vxXform<2>(), -1.0},
      {1.0, vxXform<2>(vxMatrix<2>(-1, 0, 0, 1), {100, 0}), 1.0},   // mirrored frame
      {1.0, vxXform<2>(vxMatrix<2>(0.5, 0, 0, 0.5), {3, 4}), 1.0},  // 2 pattern px per unit
  };
  for (const Case& c : cases) {
    vxRdglAlignPattern p;
    p.train(shapes, {c.weight}, c.clientFromImage, 1, nullptr, 0);
    const vxXform<2> toClient = p.trainClientFromPattern();
    // The client rectangle's centre (30, 20) is mapped back into pattern coordinates, where the
    // points are.
    const vxVector<2> centreInPattern = toClient.invMapPoint(vxVector<2>(30, 20));
    for (const vx_RdglPoint& q : finePoints(p)) {
      // Points keep only the magnitude of the weight; its sign shows up in the direction of the
      // gradient instead.
      EXPECT_NEAR(q.weight, std::abs(c.weight), 1e-6);
      const vxVector<2> toCentre = centreInPattern - q.pos;
      EXPECT_GT(c.inwardSign * q.dir.dot(toCentre), 0.0) << q.pos;
    }
  }
}

TEST(RdglTrain, LevelsFollowTheGrainLadder) {
  const vxPelBuffer<unsigned char> img = draw(200, 200, [](double x, double y) {
    return std::abs(x - 100) < 60 && std::abs(y - 90) < 45 &&
           vxVector<2>(x, y).distance({100, 90}) > 20;
  });
  vxRdglAlignPattern fixed;
  // Automatic selection is turned off first, so the limits set next are used as given: coarse 6,
  // fine 1.
  fixed.autoSelectGrainLimits(false);
  fixed.grainLimits(6.0, 1.0);
  fixed.train(img, 2, nullptr, 0);
  std::vector<double> grains;
  for (const vx_RdglLevel& l : fixed.levels()) grains.push_back(l.grain);
  // Grains double from the fine limit, 1, 2, 4, and the coarse limit 6 ends the ladder in place of
  // 8.
  EXPECT_EQ(grains, (std::vector<double>{1.0, 2.0, 4.0, 6.0}));

  vxRdglAlignPattern autoGrain;
  autoGrain.train(img, 2, nullptr, 0);
  const vxRdglPatternInfo info = autoGrain.getInfo();
  // With automatic limits this image gets a coarse grain of at least 8.
  EXPECT_GE(info.coarseGrain, 8.0);
  EXPECT_EQ(info.fineGrain, 1.0);
  // Every level still sees the rectangle's outline where it is: points of coarse levels lie
  // within about a level pixel of an edge of the drawing.
  for (const vx_RdglLevel& l : autoGrain.levels()) {
    ASSERT_TRUE(vf_RdglLevelIsRecognisable(l)) << l.grain;
    for (std::size_t i = 0; i < l.size(); ++i) {
      const vxVector<2> q = autoGrain.origin() + vxVector<2>(l.x[i], l.y[i]);
      const double toRect =
          std::min(std::abs(std::abs(q.x() - 100) - 60), std::abs(std::abs(q.y() - 90) - 45));
      const double toHole = std::abs(q.distance({100, 90}) - 20);
      // A coarse point may drift about three quarters of a level pixel from the drawn edge; the
      // extra 0.2 allows for the fine error.
      EXPECT_LT(std::min(toRect, toHole), 0.75 * l.grain + 0.2) << "grain " << l.grain;
    }
  }
}

struct SymmetryCase {
  const char* name;
  std::function<bool(double, double)> inside;
  unsigned long flags;
};

TEST(RdglTrain, SymmetryOfDrawnShapes) {
  // The fixed seed makes the 40 blob centres, each in 10..109, the same on every run.
  std::mt19937 rng(3);
  std::vector<vxVector<2>> blobs;
  for (int i = 0; i < 40; ++i) blobs.emplace_back(10 + rng() % 100, 10 + rng() % 100);
  const vxVector<2> ringCentre(60.3, 57.8);
  const SymmetryCase cases[] = {
      {"ring",
       [&](double x, double y) {
         const double d = vxVector<2>(x, y).distance(ringCentre);
         return d > 20.0 && d < 35.0;
       },
       0x01},
      {"rectangle",
       [](double x, double y) { return std::abs(x - 60) < 40 && std::abs(y - 60) < 25; }, 0},
      {"cross of unequal arms",
       [](double x, double y) {
         return (std::abs(x - 60) < 45 && std::abs(y - 60) < 4) ||
                (std::abs(y - 60) < 30 && std::abs(x - 60) < 4);
       },
       0},
      {"textured patch",
       [&](double x, double y) {
         for (const vxVector<2>& b : blobs)
           if (vxVector<2>(x, y).distance(b) < 5.0) return true;
         return false;
       },
       0},
  };
  for (const SymmetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    vxRdglAlignPattern p;
    p.train(draw(120, 120, c.inside), 2, nullptr, 0);
    const vxRdglPatternInfo info = p.getInfo();
    // Only the ring expects flag bit 0x01, which comes with a centre of symmetry that is checked
    // next; the other shapes expect no flags.
    EXPECT_EQ(info.flags, c.flags);
    if (c.flags & 0x01) {
      EXPECT_NEAR(info.symmetryCenterX, ringCentre.x(), 0.2);
      EXPECT_NEAR(info.symmetryCenterY, ringCentre.y(), 0.2);
    }
  }
}

TEST(RdglTrain, SymmetryOfShapesIsReportedInClientCoordinates) {
  // Parallel lines along x: indistinguishable under x scale and shear along x.
  std::vector<vx2Wireframe> lines;
  // These are three open horizontal segments of length 200 at y = 0, 10 and 25.
  for (double y : {0.0, 10.0, 25.0})
    lines.push_back(vx2Wireframe::polygon({{0.0, y}, {200.0, y}}, false));
  vxRdglAlignPattern p;
  p.train(lines, vxXform<2>(), 1, nullptr, 0);
  EXPECT_EQ(p.getInfo().flags, 0x04ul | 0x80ul);

  const vxCircle circle({5.0, -3.0}, 12.0);
  vxRdglAlignPattern c;
  // The frame scales by 0.25 and shifts by (2, 2), yet the centre must come back as the circle's
  // own client centre (5, −3).
  c.train({vx2Wireframe::circle(circle)}, vxXform<2>(vxMatrix<2>(0.25, 0, 0, 0.25), {2, 2}), 1,
          nullptr, 0);
  const vxRdglPatternInfo info = c.getInfo();
  EXPECT_EQ(info.flags & 0x01, 0x01ul);
  EXPECT_NEAR(info.symmetryCenterX, 5.0, 0.05);
  EXPECT_NEAR(info.symmetryCenterY, -3.0, 0.05);
}

TEST(RdglTrain, BadInputIsRefusedAndLeavesThePatternUntrained) {
  const vxPelBuffer<unsigned char> disc = draw(60, 60, [](double x, double y) {
    return vxVector<2>(x, y).distance({30, 30}) < 15;
  });
  vxPelBuffer<unsigned char> emptyMask(60, 60);
  vxPelBuffer<unsigned char> flat(60, 60);
  vfPelSet_U8(flat, 128);
  // The mask's window starts at x = 1, not at the image's window.
  vxPelBuffer<unsigned char> shiftedMask(vxPelRect(1, 0, 60, 60));
  vfPelSet_U8(shiftedMask, 255);
  struct Case {
    const char* what;
    std::function<void(vxRdglAlignPattern&)> train;
  } cases[] = {
      {"unbound image",
       [](vxRdglAlignPattern& p) { p.train(vxPelBuffer<unsigned char>(), 1, nullptr, 0); }},
      {"empty mask", [&](vxRdglAlignPattern& p) { p.train(disc, emptyMask, 1, nullptr, 0); }},
      {"mask of another window",
       [&](vxRdglAlignPattern& p) { p.train(disc, shiftedMask, 1, nullptr, 0); }},
      {"image with no edges", [&](vxRdglAlignPattern& p) { p.train(flat, 1, nullptr, 0); }},
      {"bad mode", [&](vxRdglAlignPattern& p) { p.train(disc, 3, nullptr, 0); }},
      {"no shapes",
       [](vxRdglAlignPattern& p) {
         p.train(std::vector<vx2Wireframe>(), vxXform<2>(), 1, nullptr, 0);
       }},
      {"weights mismatch",
       [](vxRdglAlignPattern& p) {
         p.train({vx2Wireframe::rect(vxRect(0, 0, 5, 5))}, {1.0, 1.0}, vxXform<2>(), 1, nullptr, 0);
       }},
      {"weight out of range",
       [](vxRdglAlignPattern& p) {
         p.train({vx2Wireframe::rect(vxRect(0, 0, 5, 5))}, {1.5}, vxXform<2>(), 1, nullptr, 0);
       }},
      {"singular frame",
       [](vxRdglAlignPattern& p) {
         p.train({vx2Wireframe::rect(vxRect(0, 0, 5, 5))}, vxXform<2>(vxMatrix<2>(1, 1, 1, 1), {}),
                 1, nullptr, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxRdglAlignPattern p;
    // A good pattern is trained first, so each case also checks that a refused train discards the
    // earlier training.
    p.train(disc, 1, nullptr, 0);
    EXPECT_THROW(c.train(p), vxException);
    EXPECT_FALSE(p.isTrained());
    EXPECT_THROW(p.getInfo(), vxException);
  }
  vxRdglAlignPattern p;
  // The first argument is the coarse limit, as in the call fixed.grainLimits(6.0, 1.0). A coarse
  // limit below the fine one is refused, and so is a coarse limit of 65.
  EXPECT_THROW(p.grainLimits(2.0, 3.0), vxException);
  EXPECT_THROW(p.grainLimits(65.0, 1.0), vxException);
  EXPECT_THROW(p.elasticity(-1.0), vxException);
}

TEST(RdglTrain, MaskKeepsOnlyEdgesInsideIt) {
  const vxPelBuffer<unsigned char> img = draw(
      80, 60,
      [](double x, double y) {
        return std::abs(x - 20) < 10 && std::abs(y - 30) < 10;  // left square
      },
      200, 40);
  // A second square on the right, hidden by the mask.
  vxPelBuffer<unsigned char> both;
  // The right square is painted at 200 onto a copy, with hard edges.
  vfPelCopy(img, both);
  for (long y = 20; y < 40; ++y)
    for (long x = 50; x < 70; ++x) both.pixel(x, y) = 200;
  vxPelBuffer<unsigned char> mask(80, 60);
  for (long y = 0; y < 60; ++y)
    for (long x = 0; x < 40; ++x) mask.pixel(x, y) = 128;
  vxRdglAlignPattern p;
  vxDiagObject diag;
  // Asking for outputs alone yields exactly one diagnostic record.
  p.train(both, mask, 1, &diag, vxDiagObject::eOutputs);
  for (const vx_RdglPoint& q : finePoints(p)) EXPECT_LT(q.pos.x(), 40.0);
  ASSERT_EQ(diag.numRecords(), 1);
  EXPECT_EQ(diag.diagRecord(0).annotation(), "Geometric Pattern Train Outputs");
}

}  // namespace
