// Both engines search the same poses for the same sub-model and parameters: the angle zone turns
// the sub-model about its origin, and the uncertainty bounds how far the origin moves from where
// the start pose puts it, whatever the origin, the client frames and the angle in the zone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "submodeltool/submodtl_helpers.h"

namespace {

using namespace submodtl_test;
using D = vxPliaSubModelParamsDefs;

// The region cut from a larger photograph: the 40 × 40 pixels at (80, 60) of a 130 × 110 image
// holding the pattern there. Its client frame is the photograph's pixels, so with the identity
// origin the origin lies about 128 pixels from the region's centre (100, 80).
const vxPliaSubModel& cutRegion() {
  static const vxPliaSubModel s = [] {
    vxPelBuffer<unsigned char> photo =
        makeImage(130, 110, [](double x, double y) { return pattern(x - 80.0, y - 60.0); });
    photo.window(vxPelRect(80, 60, 40, 40), false);
    return vxPliaSubModel(photo, "cut");
  }();
  return s;
}

const vxVector<2> kRegionCentre(100.0, 80.0);

vxXform<2> turnAboutCentre(double degrees) {
  const double a = degrees * kVxRadPerDeg;
  const vxMatrix<2> r(std::cos(a), -std::sin(a), std::sin(a), std::cos(a));
  return vxXform<2>(r, kRegionCentre - r * kRegionCentre);
}

// A 160 × 120 run image whose client frame is clientFromImage, showing the region under `pose`
// (photograph to run client coordinates).
vxPelBuffer<unsigned char> sceneUnder(const vxXform<2>& pose, const vxXform<2>& clientFromImage) {
  const vxXform<2> photoFromPixel = pose.inverse() * clientFromImage;
  vxPelBuffer<unsigned char> image = makeImage(160, 120, [&](double x, double y) {
    const vxVector<2> p = photoFromPixel.mapPoint(vxVector<2>(x, y));
    return pattern(p.x() - 80.0, p.y() - 60.0);
  });
  image.clientFromImageXform(vxPtrHandle_const<vx2XformBase>(new vx2XformLinear(clientFromImage)));
  return image;
}

struct Tools {
  vx_SubModelTool cor, rdgl;
  vxXform<2> origin;  // the sub-model's origin frame in photograph coordinates
};

Tools trained(const vxPliaSubModel& model) {
  vxPliaSubModelCorTrainParams ct = corTrain();
  ct.accuracies(vxPliaSubModelCorDefs::eFineAlign);
  ct.zoneAllowed(D::eAngle);
  ct.zoneMaxRangeStandard(D::eAngle, 40);
  Tools t;
  t.cor.train(model, ct, nullptr, 0);
  t.rdgl.train(model, rdglTrain(), nullptr, 0);
  t.origin = model.origin()->linearXform(vxVector<2>());
  return t;
}

template <class Params>
Params angleZone(Params p, double uncertainty) {
  p.xyUncertainty(uncertainty, uncertainty);
  p.zoneEnable(D::eAngle);
  p.zoneRelStandard(D::eAngle, -40, 40);
  return p;
}

TEST(SubModelToolPoses, BothEnginesSearchTheSamePoses) {
  vxPliaSubModel centred = cutRegion();
  centred.origin(vx2XformLinear(vxMatrix<2>(), kRegionCentre));
  const Tools far = trained(cutRegion()), mid = trained(centred);
  const vxXform<2> none, moved(vxMatrix<2>(), {1000.0, -500.0}),
      doubled(vxMatrix<2>(2, 0, 0, 2), {0.0, 0.0});
  struct Case {
    const char* what;
    const Tools* tools;
    const vxXform<2>* clientFromImage;
    double degrees;      // the part's turn about the region's centre
    double uncertainty;  // run client units
    bool found;
  } cases[] = {
      // Origin at the region's centre: it stays put at every angle of the zone, ends included.
      {"centred", &mid, &none, -40, 25, true},
      {"centred", &mid, &none, -17, 25, true},
      {"centred", &mid, &none, 0, 25, true},
      {"centred", &mid, &none, 35, 25, true},
      {"centred", &mid, &none, 40, 25, true},
      {"centred, beyond the zone", &mid, &none, 52, 25, false},
      // Identity origin: a turn about the centre moves it by 2 · 128 · sin(angle / 2), 77 pixels
      // at 35 degrees and 88 at 40.
      {"far", &far, &none, 0, 25, true},
      {"far", &far, &none, 35, 25, false},
      {"far", &far, &none, -40, 25, false},
      {"far", &far, &none, 35, 100, true},
      {"far", &far, &none, 40, 100, true},
      {"far", &far, &none, -40, 100, true},
      // Client frames: the uncertainty is in run client units, twice the pixels when doubled.
      {"centred, moved", &mid, &moved, 35, 25, true},
      {"far, moved", &far, &moved, 35, 25, false},
      {"far, moved", &far, &moved, -40, 100, true},
      {"centred, doubled", &mid, &doubled, -40, 25, true},
      {"far, doubled", &far, &doubled, 35, 100, false},
      {"far, doubled", &far, &doubled, 35, 200, true},
  };
  for (const Case& c : cases) {
    // The start pose puts the unturned region's centre at pixel (80, 60).
    const double k = c.clientFromImage->matrix().element(0, 0);
    const vxXform<2> start =
        *c.clientFromImage * vxXform<2>(vxMatrix<2>(), vxVector<2>(80, 60) - kRegionCentre);
    const vxXform<2> truth = start * turnAboutCentre(c.degrees);
    const vxPelBuffer<unsigned char> image = sceneUnder(truth, *c.clientFromImage);
    const vx2XformLinear startPose(start * c.tools->origin);
    for (const vx_SubModelTool* tool : {&c.tools->cor, &c.tools->rdgl}) {
      const bool cor = tool == &c.tools->cor;
      SCOPED_TRACE(std::string(cor ? "correlation, " : "geometric, ") + c.what + ", " +
                   std::to_string(c.degrees) + " deg, uncertainty " +
                   std::to_string(c.uncertainty));
      vx_SubModelResultSet result;
      if (cor) {
        tool->run(image, startPose, angleZone(corRun(0), c.uncertainty), {}, result, nullptr, 0);
      } else {
        tool->run(image, startPose, angleZone(rdglRun(0), c.uncertainty), {}, result, nullptr, 0);
      }
      ASSERT_EQ(result.numFound() > 0, c.found);
      if (!c.found) continue;
      // The region's corners where the best candidate puts them, in run image pixels.
      const vxXform<2> photoToClient =
          result.results()[0]->pose().linearXform(vxVector<2>()) * c.tools->origin.inverse();
      for (const vxVector<2> corner : {vxVector<2>(80, 60), vxVector<2>(120, 100)})
        EXPECT_LT(photoToClient.mapPoint(corner).distance(truth.mapPoint(corner)) / k, 0.05);
    }
  }
}

}  // namespace
