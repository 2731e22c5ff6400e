// Hostile inputs through the engines' public entry points: each ends in a vxException or a
// sound, documented result, never a crash or a hang.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>

#include "cor/vxpatcor.h"
#include "plialign.h"

namespace {

// Pixels closer than min(w, h) / 3 to the centre (w / 2, h / 2) are 200 and the rest are 40. For
// example, 60 × 60 gives a bright disc of radius 20 centred on (30, 30).
vxPelBuffer<unsigned char> disc(long w, long h) {
  vxPelBuffer<unsigned char> img(w, h);
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x)
      img.pixel(x, y) =
          vxVector<2>(x, y).distance({w / 2.0, h / 2.0}) < std::min(w, h) / 3.0 ? 200 : 40;
  return img;
}

// An image whose window is `r` inside a 40 × 40 buffer (r may be empty).
vxPelBuffer<unsigned char> windowOf(const vxPelRect& r) {
  // The window is set in absolute coordinates, and every rectangle in degenerateImages ends at or
  // before 40, so the call is expected to succeed. The case (37, 37, 3, 3) ends exactly at the
  // buffer edge.
  vxPelBuffer<unsigned char> img = disc(40, 40);
  EXPECT_TRUE(img.window(r, false));
  return img;
}

struct ImageCase {
  const char* name;
  vxPelBuffer<unsigned char> image;
};

// Each case is a window too small or too thin for a normal pattern: empty, one or two pixels, a
// one-pixel strip, and a 3 × 3 corner.
std::vector<ImageCase> degenerateImages() {
  return {{"0x0 window", windowOf(vxPelRect(10, 10, 0, 0))},
          {"1x1 window", windowOf(vxPelRect(10, 10, 1, 1))},
          {"2x2 window", windowOf(vxPelRect(10, 10, 2, 2))},
          {"1x40 strip", windowOf(vxPelRect(20, 0, 1, 40))},
          {"window at the far corner", windowOf(vxPelRect(37, 37, 3, 3))}};
}

TEST(HostileEngines, GeometricEngineOnDegenerateImages) {
  vxRdglAlignPattern p;
  p.train(disc(60, 60), 2, nullptr, 0);
  vxRdglAlignRunParams rp;
  rp.algorithm(2);
  vxBriselDOFList dofs = vfStandardBriselList();
  // DOF entries 3 and 2 of the standard list are widened to ±180 and 0.5–2, so the run searches a
  // wide space even on these tiny images.
  dofs[3]->range(-180.0, 180.0);
  dofs[2]->range(0.5, 2.0);
  rp.customizeDOFs(dofs);
  for (const ImageCase& c : degenerateImages()) {
    SCOPED_TRACE(c.name);
    vxRdglAlignResultSet rs;
    // Running a good pattern over a degenerate image must return normally and report no matches.
    EXPECT_NO_THROW(p.run(c.image, rp, rs, nullptr, 0));
    EXPECT_EQ(rs.numFound(), 0);
    vxRdglAlignPattern q;
    // Two outcomes are accepted here: training succeeds and the pattern reports itself trained, or
    // it throws BadParams and stays untrained.
    try {
      q.train(c.image, 1, nullptr, 0);  // too small or without edges: refused, never a crash
      EXPECT_TRUE(q.isTrained());
    } catch (const vxRdglAlignDefs::BadParams&) {
      EXPECT_FALSE(q.isTrained());
    }
  }
}

TEST(HostileEngines, CorrelationEngineOnDegenerateImages) {
  vx_PatCorModel<unsigned char> m;
  vx_PatCorTrainParams tp;
  // The model is trained on a 30 × 30 disc, with a default-constructed buffer passed as the second
  // image argument.
  m.train(disc(30, 30), vxPelBuffer<unsigned char>(), tp, nullptr, 0);
  ASSERT_TRUE(m.isTrained());
  for (const ImageCase& c : degenerateImages()) {
    SCOPED_TRACE(c.name);
    vx_PatCorRunParams rp;
    vx_PatCorResultSet rs;
    EXPECT_NO_THROW(m.run(c.image, rp, rs, nullptr, 0));
    vx_PatCorModel<unsigned char> q;
    // Training may succeed without comment; only when it throws must the model be left untrained.
    try {
      q.train(c.image, vxPelBuffer<unsigned char>(), tp, nullptr, 0);
    } catch (const vxException&) {
      EXPECT_FALSE(q.isTrained());
    }
  }
  // The first argument of sample must be refused for NaN, infinity, zero, a negative value and
  // DBL_MAX.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 0.0, -5.0, DBL_MAX})
    EXPECT_THROW(m.sample(bad, 1.0), vxException) << bad;
}

}  // namespace
