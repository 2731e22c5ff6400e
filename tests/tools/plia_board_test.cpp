// The generated circuit board of the demo and the pattern benchmark: the distortion and its
// inverse, where the drawing puts the parts, and the arrangement built on it.
#include <gtest/gtest.h>

#include "../../tools/plia_board.h"

namespace {

using namespace plia_board;

Distortion make(DistortionKind kind, double scale, double degrees, double dx, double dy, double bx,
                double by) {
  Distortion d;
  d.kind = kind;
  d.scale = scale;
  d.degrees = degrees;
  d.shift = vxVector<2>(dx, dy);
  d.bendX = bx;
  d.bendY = by;
  return d;
}

const Distortion kDistortions[] = {
    make(DistortionKind::kSimilarity, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0),
    make(DistortionKind::kSimilarity, 1.03, 2.5, 7.2, -5.1, 0.0, 0.0),
    make(DistortionKind::kQuadratic, 0.98, 3.0, 8.5, 7.7, 5.0, 5.0),
    make(DistortionKind::kQuadratic, 1.02, -2.0, -6.3, 4.4, -4.0, 3.0)};

TEST(PliaBoard, UnmapInvertsMapOverTheBoard) {
  for (const Distortion& d : kDistortions) {
    for (double x : {0.0, 133.0, 280.0, 560.0}) {
      for (double y : {0.0, 91.0, 400.0}) {
        const vxVector<2> p(x, y);
        EXPECT_LT(d.unmap(d.map(p)).distance(p), 1e-6) << x << ", " << y;
      }
    }
  }
}

TEST(PliaBoard, BendReachesItsSizeAtTheEdgesAndNothingAtTheOrigin) {
  const Distortion d = make(DistortionKind::kQuadratic, 1.0, 0.0, 0.0, 0.0, 4.0, -3.0);
  const vxVector<2> offset(kPlacement, kPlacement);
  const vxVector<2> c = boardCentre();
  // Neither offset nor slope at the centre: a step away from it moves by the step alone.
  EXPECT_LT((d.map(c) - offset - c).len(), 1e-12);
  const vxVector<2> h(1e-3, 1e-3);
  EXPECT_LT((d.map(c + h) - offset - c - h).len(), 1e-9);
  // At the bottom edge x bends by bendX; at the right edge y by bendY.
  EXPECT_NEAR((d.map({c.x(), kBoardHeight}) - offset).x(), c.x() + 4.0, 1e-9);
  EXPECT_NEAR((d.map({kBoardWidth, c.y()}) - offset).y(), c.y() - 3.0, 1e-9);
}

TEST(PliaBoard, SceneShowsTheFiducialsWhereTheDistortionPutsThem) {
  for (const Distortion& d : kDistortions) {
    const vxPelBuffer<unsigned char> scene = renderScene(640, 480, d);
    for (const vxVector<2>& f : kFiducials) {
      const vxVector<2> c = d.map(f);
      const vxVector<2> ring =
          d.map(f + vxVector<2>(0.5 * (kFiducialRadius + kClearanceRadius), 0));
      EXPECT_GT(scene.pixel(std::lround(c.x()), std::lround(c.y())), 200);
      EXPECT_LT(scene.pixel(std::lround(ring.x()), std::lround(ring.y())), 20);
    }
  }
  // Without the pattern no fiducial is drawn.
  const vxPelBuffer<unsigned char> empty = renderScene(640, 480, kDistortions[0], false);
  const vxVector<2> c = kDistortions[0].map(kFiducials[0]);
  EXPECT_LT(empty.pixel(std::lround(c.x()), std::lround(c.y())), 150);
}

TEST(PliaBoard, ArrangementHoldsEveryKindWithCentresOnTheirParts) {
  const vxPelBuffer<unsigned char> nominal = renderNominal();
  ASSERT_EQ(nominal.width(), static_cast<long>(kBoardWidth));
  const vxPliaArrangement a = arrangement(nominal);
  ASSERT_EQ(a.subModels().size(), 6u);
  ASSERT_EQ(a.subModelIndices().size(), 7u);
  const vxPliaModelDefs::ModelType kinds[] = {
      vxPliaModelDefs::eImage,     vxPliaModelDefs::eImage,     vxPliaModelDefs::eImage,
      vxPliaModelDefs::eSynthetic, vxPliaModelDefs::eSynthetic, vxPliaModelDefs::eBlank};
  for (std::size_t s = 0; s < 6; ++s) EXPECT_EQ(a.subModels()[s].modelType(), kinds[s]) << s;
  for (long i = 0; i < 7; ++i)
    EXPECT_EQ(isSynthetic(i),
              a.subModels()[a.subModelIndices()[i]].modelType() == vxPliaModelDefs::eSynthetic)
        << i;
  const vxVector<2> centres[] = {kChip.center(), kConnector.center(), kResistors.center(),
                                 kFiducials[0],  kFiducials[1],       kPad,
                                 kUnfitted};
  for (std::size_t k = 0; k < 7; ++k)
    EXPECT_LT(instanceCentre(a, k).distance(centres[k]), 1.0) << k;
  // The origin frame sits at the board centre, where the start pose places it.
  EXPECT_LT(a.origin()->mapPoint({0.0, 0.0}).distance(boardCentre()), 1e-12);
  EXPECT_LT(startPose()
                .mapPoint(toOriginFrame(kFiducials[0]))
                .distance(nominalPlacement().mapPoint(kFiducials[0])),
            1e-12);
}

}  // namespace
