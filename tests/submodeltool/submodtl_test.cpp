// The sub-model tool: training, finding a sub-model with each engine, errors, copies, archives.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "../../submodeltool/submodtl_internal.h"
#include "diag/vxdiag.h"
#include "platform/rdgl_helpers.h"
#include "rdgl/vxbrisel.h"
#include "rdgl/vxrdgldefs.h"
#include "submodeltool/submodtl_helpers.h"

namespace {

using namespace submodtl_test;
using D = vxPliaSubModelParamsDefs;

// A train-params type of neither engine kind. Its clone returns a fresh instance and equal holds
// for any other OtherTrainParams. TrainErrors passes it to train and expects InternalError, not a
// training failure.
struct OtherTrainParams : vxPliaSubModelTrainParams {
  vxPtrHandle<vxPliaSubModelTrainParams> clone() const override {
    return vxPtrHandle<vxPliaSubModelTrainParams>(new OtherTrainParams());
  }
  // The type has no fields, so equality goes only by dynamic type: every OtherTrainParams equals
  // every other, and no other params type equals it.
  bool equal(const vxPliaSubModelTrainParams& o) const override {
    return dynamic_cast<const OtherTrainParams*>(&o) != nullptr;
  }
};

// The best candidate of a run at the start pose (tx + 2, ty - 1.5) lies at (tx, ty).
void expectFoundAt(const vx_SubModelTool& tool, const vxPliaSubModelRunParams& params, double tx,
                   double ty, double tol) {
  vx_SubModelResultSet result;
  // The start pose is off the true position by (+2, -1.5), so a candidate at (tx, ty) shows the
  // engine moved it back rather than echoing the start pose.
  tool.run(scene(tx, ty), shift(tx + 2.0, ty - 1.5), params, {}, result, nullptr, 0);
  // ASSERT rather than EXPECT, because results()[0] is read next and an empty set would leave
  // nothing to read.
  ASSERT_GE(result.numFound(), 1);
  const auto best = result.results()[0];
  // The expected pose is unturned and unscaled: the angle must be within 0.5 degrees of 0 and the
  // x scale within 2 percent of 1, besides a score above 0.8 and acceptance.
  EXPECT_GT(best->score(), 0.8);
  EXPECT_TRUE(best->accepted());
  EXPECT_NEAR(best->location().x(), tx, tol);
  EXPECT_NEAR(best->location().y(), ty, tol);
  EXPECT_NEAR(best->angle().toDouble(), 0.0, 0.5);
  EXPECT_NEAR(best->xScale(), 1.0, 0.02);
  // The result set must keep the start pose it was given, not the found pose: its (0, 0) still
  // maps to (tx + 2, ty - 1.5).
  EXPECT_EQ(result.startPose().mapPoint({0, 0}), vxVector<2>(tx + 2.0, ty - 1.5));
}

// Three tools cover each engine and model kind: correlation on the image model, and the geometric
// engine on both the image and the wireframe model. Correlation must land within 0.25 pixel, the
// geometric ones within 0.5.
TEST(SubModelTool, FindsImageModelWithEachEngineAtKnownPose) {
  vx_SubModelTool cor, rdgl, wire;
  cor.train(imageModel(), corTrain(), nullptr, 0);
  rdgl.train(imageModel(), rdglTrain(), nullptr, 0);
  wire.train(wireModel(), rdglTrain(), nullptr, 0);
  EXPECT_TRUE(cor.isTrained() && rdgl.isTrained() && wire.isTrained());
  // Only a non-negative train time is required, since a short train may measure as zero.
  EXPECT_GE(cor.trainTime(), 0.0);
  for (const auto& [tx, ty] : {std::pair{50.0, 40.0}, std::pair{83.0, 61.0}}) {
    SCOPED_TRACE(tx);
    expectFoundAt(cor, corRun(8), tx, ty, 0.25);
    expectFoundAt(rdgl, rdglRun(8), tx, ty, 0.5);
    expectFoundAt(wire, rdglRun(8), tx, ty, 0.5);
  }
}

// The pattern turned by `degrees` about its model origin and moved to (tx, ty).
vxPelBuffer<unsigned char> turnedScene(double degrees, double tx, double ty) {
  // Degrees to radians: 57.29577951308232 is degrees per radian, so 7 degrees gives about 0.1222
  // radians.
  const double a = degrees / 57.29577951308232;
  return makeImage(160, 120, [=](double x, double y) {
    // Each image pixel is moved into the pattern's frame: first by subtracting (tx, ty), then by
    // the inverse rotation. The drawn pattern therefore appears turned by +degrees about (tx, ty).
    const double u = x - tx, v = y - ty;
    return pattern(std::cos(a) * u + std::sin(a) * v, -std::sin(a) * u + std::cos(a) * v);
  });
}

TEST(SubModelTool, FindsTurnedModelWithEachEngine) {
  // Correlation has to be trained with the angle allowed and a maximum range of 20. The run zone
  // of ±15 lies inside it; RunErrors shows that an angle zone on a tool not trained for angle is
  // refused. The geometric tool is trained with the plain rdglTrain().
  vxPliaSubModelCorTrainParams ct = corTrain();
  ct.accuracies(vxPliaSubModelCorDefs::eFineAlign);
  ct.zoneAllowed(D::eAngle);
  ct.zoneMaxRangeStandard(D::eAngle, 20);
  vxPliaSubModelCorRunParams cr = corRun(6);
  cr.zoneEnable(D::eAngle);
  cr.zoneRelStandard(D::eAngle, -15, 15);
  vxPliaSubModelRdglRunParams rr = rdglRun(6);
  rr.zoneEnable(D::eAngle);
  rr.zoneRelStandard(D::eAngle, -15, 15);
  vx_SubModelTool cor, rdgl;
  cor.train(imageModel(), ct, nullptr, 0);
  rdgl.train(imageModel(), rdglTrain(), nullptr, 0);
  // Both angles lie inside the ±15 degree zone. The part sits at (70, 45) and the start pose (72,
  // 44) is off by (2, -1).
  for (const double degrees : {-9.0, 7.0}) {
    SCOPED_TRACE(degrees);
    const vxPelBuffer<unsigned char> image = turnedScene(degrees, 70, 45);
    for (const auto& [tool, params] :
         {std::pair<const vx_SubModelTool*, const vxPliaSubModelRunParams*>{&cor, &cr},
          {&rdgl, &rr}}) {
      vx_SubModelResultSet result;
      // Each engine runs on the same image with its own params, reached through the base-class
      // reference.
      tool->run(image, shift(72, 44), *params, {}, result, nullptr, 0);
      ASSERT_GE(result.numFound(), 1);
      const auto best = result.results()[0];
      EXPECT_NEAR(best->angle().toDouble(), degrees, 0.5);
      EXPECT_NEAR(best->location().x(), 70, 0.5);
      EXPECT_NEAR(best->location().y(), 45, 0.5);
    }
  }
}

// No uncertainty at all: translation uncertainty 0 and every enabled DOF zone of zero width at
// its nominal value. Each engine finds the part lying exactly at the start pose: the geometric
// engine holds a zero-width zone exactly, correlation within its end tolerance
// (kVxPatCorEndTolerance pixel of travel at the template's rim, over 20 pixels here).
TEST(SubModelTool, ZeroUncertaintyFindsThePartAtTheStartPoseWithEachEngine) {
  vxPliaSubModelCorTrainParams ct = corTrain();
  ct.accuracies(vxPliaSubModelCorDefs::eFineAlign);
  // Angle and uniform scale are allowed at training so that the zero-width correlation zones below
  // are accepted. No maximum range is set, so each zone sits at the trained nominal.
  ct.zoneAllowed(D::eAngle | D::eUniformScale);
  vx_SubModelTool cor, rdgl, wire;
  cor.train(imageModel(), ct, nullptr, 0);
  rdgl.train(imageModel(), rdglTrain(), nullptr, 0);
  wire.train(wireModel(), rdglTrain(), nullptr, 0);
  // Bit masks of enabled zones: none, angle, and angle with uniform scale. The geometric list adds
  // x and y scale.
  const unsigned long corZones[] = {0, D::eAngle, D::eAngle | D::eUniformScale};
  const unsigned long rdglZones[] = {0, D::eAngle, D::eAngle | D::eUniformScale,
                                     D::eAngle | D::eUniformScale | D::eXScale | D::eYScale};
  struct Case {
    std::string what;
    const vx_SubModelTool* tool;
    vxPtrHandle<vxPliaSubModelRunParams> params;
    // The same number bounds the scale error and the angle error in radians; the angle check
    // converts it to degrees with kVxDegPerRad.
    double scaleTolerance;  // also radians of angle
  };
  // Dividing a rim travel in pixels by the 20-pixel distance to the rim gives a relative scale
  // error and a small angle in radians. The geometric engine is held to 1e-9.
  const double corTolerance = kVxPatCorEndTolerance / 20.0, rdglTolerance = 1e-9;
  std::vector<Case> cases;
  for (unsigned long zones : corZones) {
    vxPliaSubModelCorRunParams p = corRun(0);
    p.zoneEnable(zones);
    // The zeros are set on every DOF, enabled or not, so the cases differ only in their enable
    // mask.
    for (D::StandardDOF d : {D::eAngle, D::eUniformScale}) p.zoneRelStandard(d, 0.0, 0.0);
    // A clone is stored because p goes out of scope at the end of the iteration while the case is
    // used later.
    cases.push_back({"correlation, zones " + std::to_string(zones), &cor, p.clone(), corTolerance});
  }
  for (unsigned long zones : rdglZones) {
    vxPliaSubModelRdglRunParams p = rdglRun(0);
    p.zoneEnable(zones);
    for (D::StandardDOF d : {D::eAngle, D::eUniformScale, D::eXScale, D::eYScale})
      p.zoneRelStandard(d, 0.0, 0.0);
    cases.push_back({"geometric, zones " + std::to_string(zones), &rdgl, p.clone(), rdglTolerance});
    // The wireframe tool gets its own clone of the same params, so both geometric tools see
    // identical zones.
    cases.push_back(
        {"geometric wireframe, zones " + std::to_string(zones), &wire, p.clone(), rdglTolerance});
  }
  // Advanced mode uses the advanced DOF set. Every one of its four zones is enabled at zero width,
  // to check that they too leave the part at the start pose.
  vxPliaSubModelRdglRunParams advanced = rdglRun(0);
  advanced.dofMode(vxPliaSubModelRdglDefs::eAdvanced);
  advanced.zoneEnable(D::eRotation | D::eScale | D::eSkew | D::eAspect);
  for (D::AdvancedDOF d : {D::eRotation, D::eScale, D::eSkew, D::eAspect})
    advanced.zoneRelAdvanced(d, 0.0, 0.0);
  cases.push_back({"geometric, every advanced zone", &rdgl, advanced.clone(), rdglTolerance});

  // The start pose equals the true pose, so any move, turn or scale in a result is pure error.
  const vxPelBuffer<unsigned char> image = scene(70, 45);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vx_SubModelResultSet result;
    c.tool->run(image, shift(70, 45), *c.params, {}, result, nullptr, 0);
    ASSERT_GE(result.numFound(), 1);
    const auto best = result.results()[0];
    EXPECT_GT(best->score(), 0.8);
    EXPECT_NEAR(best->location().x(), 70, 0.1);
    EXPECT_NEAR(best->location().y(), 45, 0.1);
    EXPECT_NEAR(best->angle().toDouble(), 0.0, c.scaleTolerance * kVxDegPerRad);
    EXPECT_NEAR(best->xScale(), 1.0, c.scaleTolerance);
    EXPECT_NEAR(best->yScale(), 1.0, c.scaleTolerance);
  }
}

// An angle zone of one whole turn finds the part at any angle, wherever the zone starts, with
// the sub-model's origin at its corner or at its centre. The plate looks nearly the same turned
// by half a turn at the geometric engine's coarsest level: the zone (-180, 180) once lost the
// plate at 0 degrees to its turned look-alike.
TEST(SubModelTool, WholeTurnAngleZoneFindsThePartWhereverTheZoneStarts) {
  // One plate model keeps its origin at the corner. Its copy moves the origin to (75, 75), so the
  // turn happens about a different point.
  vxPliaSubModel corner(rdgltest::partImage(), "plate");
  vxPliaSubModel centre = corner;
  centre.origin(shift(75, 75));
  // Each zone spans exactly 360 degrees from its start: -180 to 180, 0 to 360, -360 to 0, and -90
  // to 270.
  const double starts[] = {-180.0, 0.0, -360.0, -90.0};
  const double angles[] = {0.0, 180.0, -90.0, 37.0, -143.0};
  for (const vxPliaSubModel* model : {&corner, &centre}) {
    vx_SubModelTool tool;
    tool.train(*model, rdglTrain(), nullptr, 0);
    // The origin lies at (180, 180) in the scene, far enough from every border for the plate to
    // turn about it.
    const vxVector<2> origin = model->origin()->mapPoint(vxVector<2>());
    for (double angle : angles) {
      const vxXform<2> turn(vxMatrix<2>(1.0, 1.0, vxRadian(0.0), vxRadian(vxDegree(angle))),
                            vxVector<2>());
      // Read right to left: move the origin to (0, 0), turn by the angle, then move it to (180,
      // 180). The part thus turns about its own origin, which ends at (180, 180) whichever origin
      // the model has.
      const vxXform<2> truth = vxXform<2>(vxMatrix<2>(), vxVector<2>(180, 180)) * turn *
                               vxXform<2>(vxMatrix<2>(), -origin);
      const vxPelBuffer<unsigned char> image =
          rdgltest::render(360, 360, truth, [](long, long) { return 90.0; });
      for (double start : starts) {
        SCOPED_TRACE((model == &corner ? "corner" : "centre") + std::string(" origin, part at ") +
                     std::to_string(angle) + " deg, zone (" + std::to_string(start) + ", " +
                     std::to_string(start + 360.0) + ")");
        vxPliaSubModelRdglRunParams p = rdglRun(6);
        p.zoneEnable(D::eAngle);
        p.zoneRelStandard(D::eAngle, start, start + 360.0);
        vx_SubModelResultSet result;
        // The start pose (181, 179) is one pixel off on each axis.
        tool.run(image, shift(181, 179), p, {}, result, nullptr, 0);
        ASSERT_GE(result.numFound(), 1);
        const auto best = result.results()[0];
        // With period 360, a part at 180 degrees reported as -180 counts as distance 0. The check
        // compares angles modulo a whole turn, whichever zone start produced them.
        EXPECT_LT(vfAngleDistance(best->angle().toDouble(), angle, 360.0), 0.1);
        EXPECT_NEAR(best->location().x(), 180, 0.2);
        EXPECT_NEAR(best->location().y(), 180, 0.2);
      }
    }
  }
}

TEST(SubModelTool, MaskedRunFindsTheSameCandidate) {
  vx_SubModelTool cor;
  cor.train(imageModel(), corTrain(), nullptr, 0);
  const vxPelBuffer<unsigned char> image = scene(60, 50);
  // The mask covers the same window as the image; RunErrors shows that a mask of another size is
  // refused.
  vxPelBuffer<unsigned char> mask(image.window());
  // A mask of 255 everywhere marks every pixel valid, so the masked run must match the plain one
  // in count and score to 1e-6.
  vfPelSet_U8(mask, 255);
  vx_SubModelResultSet plain, masked;
  cor.run(image, shift(61, 50), corRun(6), {}, plain, nullptr, 0);
  cor.run(image, mask, shift(61, 50), corRun(6), {}, masked, nullptr, 0);
  ASSERT_EQ(plain.numFound(), masked.numFound());
  ASSERT_GE(plain.numFound(), 1);
  EXPECT_NEAR(plain.results()[0]->score(), masked.results()[0]->score(), 1e-6);
}

// With the origin frame moved into the sub-model and its image window away from (0, 0), both
// engines report the pose of the origin frame.
TEST(SubModelTool, CandidatePosesMapTheOriginFrame) {
  // A 40 × 40 buffer whose window starts at (100, 60), filled by copying the pattern image offset
  // by (100, 60). The model's pixels therefore do not begin at image (0, 0).
  vxPelBuffer<unsigned char> shifted(vxPelRect(100, 60, 40, 40));
  for (long y = 60; y < 100; ++y) {
    for (long x = 100; x < 140; ++x) shifted.pixel(x, y) = patternImage().pixel(x - 100, y - 60);
  }
  // The transform shift(-100, -60) maps image pixel (100, 60) to client (0, 0), so the model's
  // client coordinates still start at its first pixel.
  shifted.clientFromImageXform(
      vxPtrHandle_const<vx2XformBase>(new vx2XformLinear(shift(-100, -60))));
  vxPliaSubModel s(shifted, "shifted");
  // The origin frame's (0, 0) becomes model point (20, 12).
  s.origin(shift(20, 12));
  vx_SubModelTool cor, rdgl;
  cor.train(s, corTrain(), nullptr, 0);
  rdgl.train(s, rdglTrain(), nullptr, 0);
  // The frame's (0, 0) is model pixel (20, 12): at (70, 52) with the pattern at (50, 40).
  const vxPliaSubModelCorRunParams cp = corRun(6);
  const vxPliaSubModelRdglRunParams rp = rdglRun(6);
  for (const auto& [tool, params] :
       {std::pair<const vx_SubModelTool*, const vxPliaSubModelRunParams*>{&cor, &cp},
        {&rdgl, &rp}}) {
    vx_SubModelResultSet result;
    // scene(50, 40) puts the pattern at (50, 40), so the origin frame lies at (50 + 20, 40 + 12) =
    // (70, 52). The start pose (71, 51) is one pixel off on each axis.
    tool->run(scene(50, 40), shift(71, 51), *params, {}, result, nullptr, 0);
    ASSERT_GE(result.numFound(), 1);
    EXPECT_NEAR(result.results()[0]->location().x(), 70, 0.5);
    EXPECT_NEAR(result.results()[0]->location().y(), 52, 0.5);
  }
}

// A runtime mask of 0 counts as valid everywhere for correlation, any value but 0 and 255 as
// invalid.
TEST(SubModelTool, CorrelationMaskValuesAreRemapped) {
  vx_SubModelTool cor;
  cor.train(imageModel(), corTrain(), nullptr, 0);
  const vxPelBuffer<unsigned char> image = scene(60, 50);
  vx_SubModelResultSet plain;
  // A plain run must first find the part, so a masked run with no candidate can only be caused by
  // the mask value.
  cor.run(image, shift(61, 50), corRun(6), {}, plain, nullptr, 0);
  ASSERT_GE(plain.numFound(), 1);
  for (const auto& [value, found] : {std::pair{0, true}, {255, true}, {128, false}, {1, false}}) {
    vxPelBuffer<unsigned char> mask(image.window());
    vfPelSet_U8(mask, static_cast<unsigned char>(value));
    vx_SubModelResultSet masked;
    cor.run(image, mask, shift(61, 50), corRun(6), {}, masked, nullptr, 0);
    EXPECT_EQ(masked.numFound() > 0, found) << value;
  }
}

// Uncertainties of the image's size: correlation still narrows to a region, Ridgel searches the
// whole image; both find the sub-model.
TEST(SubModelTool, UncertaintyOfImageSizeSearchesWholeImageWithRidgelOnly) {
  const vxPelBuffer<unsigned char> image = scene(60, 50);
  const unsigned long flags = vxDiagObject::eIntermediate;
  // Counts the diagnostic records annotated as the ROI record. A count of one means the tool
  // narrowed the search to a region; zero means no region step was recorded.
  const auto roiRecords = [](const vxDiagObject& d) {
    long n = 0;
    for (long i = 0; i < d.numRecords(); ++i) {
      n += d.diagRecord(i).annotation() == "Sub-Model Tool Internal Diagnostics (ROI)";
    }
    return n;
  };
  vx_SubModelTool cor, rdgl;
  cor.train(imageModel(), corTrain(), nullptr, 0);
  rdgl.train(imageModel(), rdglTrain(), nullptr, 0);
  vxPliaSubModelCorRunParams cp = corRun(0);
  // Uncertainties of 160 by 120, with corRun(0) and rdglRun(0) as the base params.
  cp.xyUncertainty(160, 120);
  vxPliaSubModelRdglRunParams rp = rdglRun(0);
  rp.xyUncertainty(160, 120);
  vxDiagObject corDiag, rdglDiag;
  vx_SubModelResultSet a, b;
  cor.run(image, shift(61, 50), cp, {}, a, &corDiag, flags);
  rdgl.run(image, shift(61, 50), rp, {}, b, &rdglDiag, flags);
  // Correlation still records one region, while the geometric engine records none, yet both find
  // the part.
  EXPECT_EQ(roiRecords(corDiag), 1);
  EXPECT_EQ(roiRecords(rdglDiag), 0);
  EXPECT_GE(a.numFound(), 1);
  EXPECT_GE(b.numFound(), 1);
}

TEST(SubModelTool, BlankModelGivesOneCandidateAtStartPose) {
  // A sub-model built from a name only, with no image.
  const vxPliaSubModel blank("blank");
  const vxPelBuffer<unsigned char> image = scene(50, 40);
  const struct {
    const vxPliaSubModelTrainParams& train;
    const vxPliaSubModelRunParams& run;
  } cases[] = {{corTrain(), corRun(0)}, {rdglTrain(), rdglRun(0)}};
  for (const auto& c : cases) {
    vx_SubModelTool tool;
    tool.train(blank, c.train, nullptr, 0);
    EXPECT_TRUE(tool.isTrained());
    vx_SubModelResultSet result;
    tool.run(image, shift(12, 34), c.run, {}, result, nullptr, 0);
    // Training a blank model succeeds for both engines. A run returns exactly one accepted
    // candidate with score 1 at the start pose (12, 34), whatever the image shows.
    ASSERT_EQ(result.numFound(), 1);
    EXPECT_TRUE(result.results()[0]->accepted());
    EXPECT_EQ(result.results()[0]->score(), 1.0);
    EXPECT_EQ(result.results()[0]->location(), vxVector<2>(12, 34));
    // Even for a blank model, an unbound runtime image is refused with BadImage.
    EXPECT_THROW(tool.run(vxPelBuffer<unsigned char>(), shift(0, 0), c.run, {}, result, nullptr, 0),
                 vxPliaAlignDefs::BadImage);
  }
}

TEST(SubModelTool, TrainErrors) {
  vx_SubModelTool tool;
  // Params of an unknown kind give InternalError rather than CanNotTrain.
  EXPECT_THROW(tool.train(imageModel(), OtherTrainParams(), nullptr, 0),
               vxPliaAlignDefs::InternalError);
  // A wireframe model cannot train the correlation engine.
  expectError<vxPliaAlignDefs::CanNotTrain>(
      [&] { tool.train(wireModel(), corTrain(), nullptr, 0); },
      "Must use image models in correlation mode");
  // A 3 × 3 ramp for correlation and a flat 30 × 30 image for the geometric engine. Each must
  // throw CanNotTrain with some message, and any successful train is a failure.
  const vxPliaSubModel tiny(makeImage(3, 3, [](double x, double) { return 20 * x; }), "tiny");
  const vxPliaSubModel flat(makeImage(30, 30, [](double, double) { return 90; }), "flat");
  const vxPliaSubModelCorTrainParams cp = corTrain();
  const vxPliaSubModelRdglTrainParams rp = rdglTrain();
  for (const auto& [model, params] :
       {std::pair<const vxPliaSubModel*, const vxPliaSubModelTrainParams*>{&tiny, &cp},
        {&flat, &rp}}) {
    try {
      tool.train(*model, *params, nullptr, 0);
      ADD_FAILURE() << "trained " << model->name();
    } catch (const vxPliaAlignDefs::CanNotTrain& e) {
      EXPECT_FALSE(e.message().empty());
    }
  }
  // After only failed trains, the tool must still report that it is untrained.
  EXPECT_FALSE(tool.isTrained());
}

TEST(SubModelTool, RunErrors) {
  const vxPelBuffer<unsigned char> image = scene(50, 40);
  vx_SubModelTool untrained;
  vx_SubModelResultSet r;
  // Running before train throws NotTrained.
  EXPECT_THROW(untrained.run(image, shift(50, 40), corRun(4), {}, r, nullptr, 0),
               vxPliaAlignDefs::NotTrained);
  // On an untrained tool, convertParams refuses correlation run params with CanNotRun and the
  // quoted message.
  expectError<vxPliaAlignDefs::CanNotRun>([&] { untrained.convertParams(corRun(4), shift(0, 0)); },
                                          "Runtime params are not the same type as runtime params");

  vx_SubModelTool cor, rdgl, blank;
  cor.train(imageModel(), corTrain(), nullptr, 0);
  rdgl.train(imageModel(), rdglTrain(), nullptr, 0);
  // A blank model trained with correlation params, used below to show that a mismatch on a blank
  // model surfaces as InternalError, not CanNotRun.
  blank.train(vxPliaSubModel("blank"), corTrain(), nullptr, 0);
  // Three image checks follow: an unbound runtime image, an unbound mask, and a mask whose size
  // differs from the image. Each is a BadImage with its own message.
  expectError<vxPliaAlignDefs::BadImage>(
      [&] { cor.run(vxPelBuffer<unsigned char>(), shift(0, 0), corRun(4), {}, r, nullptr, 0); },
      "The runtime image is unbound");
  expectError<vxPliaAlignDefs::BadImage>(
      [&] {
        cor.run(image, vxPelBuffer<unsigned char>(), shift(0, 0), corRun(4), {}, r, nullptr, 0);
      },
      "Mask image has to be bound");
  expectError<vxPliaAlignDefs::BadImage>(
      [&] {
        cor.run(image, vxPelBuffer<unsigned char>(10, 10), shift(0, 0), corRun(4), {}, r, nullptr,
                0);
      },
      "Mask image size does not match runtime image");
  // Run params of the other engine's kind throw CanNotRun with the same message in both
  // directions.
  expectError<vxPliaAlignDefs::CanNotRun>(
      [&] { cor.run(image, shift(50, 40), rdglRun(4), {}, r, nullptr, 0); },
      "Training/Runtime parameter mismatch.");
  expectError<vxPliaAlignDefs::CanNotRun>(
      [&] { rdgl.run(image, shift(50, 40), corRun(4), {}, r, nullptr, 0); },
      "Training/Runtime parameter mismatch.");
  EXPECT_THROW(blank.run(image, shift(50, 40), rdglRun(4), {}, r, nullptr, 0),
               vxPliaAlignDefs::InternalError);
  // An angle zone the untrained-for-angle model cannot search.
  vxPliaSubModelCorRunParams rotating = corRun(4);
  // The correlation tool was trained without the angle allowed, so enabling an angle zone at run
  // time is refused.
  rotating.zoneEnable(D::eAngle);
  expectError<vxPliaAlignDefs::CanNotRun>(
      [&] { cor.run(image, shift(50, 40), rotating, {}, r, nullptr, 0); },
      "Correlation runtime range outside of the trained range.");
}

// The tool's error for each engine error, by the step that met it, keyed by the engine error's
// number: what the tool throws (its number and message) is written out per case.
TEST(SubModelTool, EngineErrorsBecomeTheToolsErrorsByStep) {
  using submodtl::EngineStep;
  const std::string cannotRunCor = "Correlation runtime range outside of the trained range.";
  // One row per step and engine error. raise throws the engine error, and toolError with message
  // is what the caller must receive.
  struct Case {
    EngineStep step;
    long engineError;
    std::function<void()> raise;
    long toolError;
    std::string message;
  };
  const auto rdglBadParams = [] { throw vxRdglAlignDefs::BadParams("bad parameter"); };
  const auto rdglNotTrained = [] { throw vxRdglAlignDefs::NotTrained("not trained for that"); };
  const auto rdglBadRange = [] { throw vxRdglAlignDefs::BadRange("too wide"); };
  const auto corBadRange = [] { throw vx_PatCorDefs::BadRange("beyond the trained zone"); };
  const auto corBadParams = [] { throw vx_PatCorDefs::BadParams("bad correlation parameter"); };
  const auto singular = [] { throw vxMathError::Singular("singular"); };
  const auto expired = [] { throw vxTimeout::Expired("Time limit expired"); };
  // Error numbers are read from default-built exceptions, so the table names no raw numbers.
  const long canNotTrain = vxPliaAlignDefs::CanNotTrain().errorNumber();
  const long canNotRun = vxPliaAlignDefs::CanNotRun().errorNumber();
  const long internal = vxPliaAlignDefs::InternalError().errorNumber();
  const long expiredNumber = vxTimeout::Expired().errorNumber();
  // In this table only the correlation range error at the correlation run step gets a new message;
  // every other row keeps the engine's message. A timeout keeps its own number at every step.
  const Case cases[] = {
      {EngineStep::kTrain, kVxErrRdglBadParams, rdglBadParams, canNotTrain, "bad parameter"},
      {EngineStep::kTrain, kVxErrRdglNotTrained, rdglNotTrained, canNotTrain,
       "not trained for that"},
      {EngineStep::kTrain, kVxErrRdglBadRange, rdglBadRange, canNotTrain, "too wide"},
      {EngineStep::kTrain, kVxErrPatCorBadParams, corBadParams, canNotTrain,
       "bad correlation parameter"},
      {EngineStep::kTrain, vxMathError::Singular().errorNumber(), singular, canNotTrain,
       "singular"},
      {EngineStep::kTrain, expiredNumber, expired, expiredNumber, "Time limit expired"},
      {EngineStep::kCorrelationRun, kVxErrPatCorBadRange, corBadRange, canNotRun, cannotRunCor},
      {EngineStep::kCorrelationRun, kVxErrPatCorBadParams, corBadParams, internal,
       "bad correlation parameter"},
      {EngineStep::kCorrelationRun, kVxErrRdglBadRange, rdglBadRange, internal, "too wide"},
      {EngineStep::kCorrelationRun, expiredNumber, expired, expiredNumber, "Time limit expired"},
      {EngineStep::kRdglRun, kVxErrRdglBadRange, rdglBadRange, canNotRun, "too wide"},
      {EngineStep::kRdglRun, kVxErrRdglNotTrained, rdglNotTrained,
       vxPliaAlignDefs::NotTrained().errorNumber(), "not trained for that"},
      {EngineStep::kRdglRun, kVxErrRdglBadParams, rdglBadParams,
       vxPliaAlignDefs::BadParams().errorNumber(), "bad parameter"},
      {EngineStep::kRdglRun, kVxErrPatCorBadRange, corBadRange, internal,
       "beyond the trained zone"},
      {EngineStep::kRdglRun, vxMathError::Singular().errorNumber(), singular, internal, "singular"},
      {EngineStep::kRdglRun, expiredNumber, expired, expiredNumber, "Time limit expired"},
  };
  for (const Case& c : cases) {
    // The trace names the step number and the engine error in hex, so a failing row can be told
    // apart.
    SCOPED_TRACE("step " + std::to_string(static_cast<int>(c.step)) + ", engine error 0x" + [&] {
      std::ostringstream os;
      os << std::hex << c.engineError;
      return os.str();
    }());
    try {
      // callEngine runs raise as the given step would. Any vxException that comes out is checked,
      // and reaching the next line means nothing was thrown.
      submodtl::callEngine(c.step, c.raise);
      ADD_FAILURE() << "nothing thrown";
    } catch (const vxException& e) {
      EXPECT_EQ(e.errorNumber(), c.toolError);
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// Errors of the geometric engine reach the tool's caller translated, with the engine's message.
TEST(SubModelTool, GeometricEngineErrorsReachTheCallerTranslated) {
  const vxPliaSubModel flat(makeImage(30, 30, [](double, double) { return 90; }), "flat");
  // A flat image has no edges, and the engine's message reaches the caller unchanged under
  // CanNotTrain.
  expectError<vxPliaAlignDefs::CanNotTrain>(
      [&] {
        vx_SubModelTool tool;
        tool.train(flat, rdglTrain(), nullptr, 0);
      },
      "No edges found to train on");

  vx_SubModelTool coarseOnly, fine;
  vxPliaSubModelRdglTrainParams coarseTrain = rdglTrain();
  // Training with only the eBrisel algorithm leaves the tool unable to do the fine refinement a
  // default run asks for. The run then fails with NotTrained and the engine's text.
  coarseTrain.algorithms(vxPliaSubModelRdglDefs::eBrisel);
  coarseOnly.train(imageModel(), coarseTrain, nullptr, 0);
  fine.train(imageModel(), rdglTrain(), nullptr, 0);
  const vxPelBuffer<unsigned char> image = scene(50, 40);
  vx_SubModelResultSet r;
  expectError<vxPliaAlignDefs::NotTrained>(
      [&] { coarseOnly.run(image, shift(50, 40), rdglRun(4), {}, r, nullptr, 0); },
      "Fine refinement (algorithm 2) needs a pattern trained in mode 2");

  // Every standard DOF over a wide range: more coarse poses than a search may visit.
  vxPliaSubModelRdglRunParams wide = rdglRun(4);
  wide.zoneEnable(D::eAngle | D::eUniformScale | D::eXScale | D::eYScale);
  wide.zoneRelStandard(D::eAngle, -180, 180);
  // The scale zones -0.9 to 9 span factors 0.1 to 10, and together with a whole turn of angle they
  // are wider than the engine searches. The test only needs the message to mention kVxRdglMax.
  for (auto dof : {D::eUniformScale, D::eXScale, D::eYScale}) wide.zoneRelStandard(dof, -0.9, 9);
  try {
    fine.run(image, shift(50, 40), wide, {}, r, nullptr, 0);
    ADD_FAILURE() << "a range too wide to search was searched";
  } catch (const vxPliaAlignDefs::CanNotRun& e) {
    EXPECT_NE(e.message().find("kVxRdglMax"), std::string::npos) << e.message();
  }

  // A custom list that ends in a start pose: the tool's own start pose cannot follow it.
  vx_SubModelRdglRunParams custom(rdglRun(4));
  custom.dofMode(vxPliaSubModelRdglDefs::eCustom);
  vxBriselDOFList list;
  list.push_back(vxPtrHandle<vqBriselDOF>(new vxBriselAngle()));
  list.push_back(vxPtrHandle<vqBriselDOF>(new vxBriselStartPose()));
  // A custom DOF list whose last entry is a start pose, which the engine refuses with BadParams.
  custom.customDofList(list);
  expectError<vxPliaAlignDefs::BadParams>(
      [&] { fine.run(image, shift(50, 40), custom, {}, r, nullptr, 0); },
      "vxBriselDOFList: nothing may follow a start pose");
}

TEST(SubModelTool, RoiOutsideImageGivesNoCandidates) {
  vx_SubModelTool cor, rdgl;
  cor.train(imageModel(), corTrain(), nullptr, 0);
  rdgl.train(imageModel(), rdglTrain(), nullptr, 0);
  const vxPelBuffer<unsigned char> image = scene(50, 40);
  vx_SubModelResultSet r;
  // Start poses far outside the image give an empty result set rather than an exception, for both
  // engines.
  cor.run(image, shift(500, 400), corRun(2), {}, r, nullptr, 0);
  EXPECT_EQ(r.numFound(), 0);
  rdgl.run(image, shift(-300, 40), rdglRun(2), {}, r, nullptr, 0);
  EXPECT_EQ(r.numFound(), 0);
}

// Several threads running one trained tool give the serial candidates.
// One trained tool per engine, run from 8 threads at once on different images: every run gives
// exactly what it gives alone. The thread-sanitizer build runs this test (make test-thread).
TEST(SubModelTool, ConcurrentRunsMatchSerialRuns) {
  vx_SubModelTool cor, rdgl;
  cor.train(imageModel(), corTrain(), nullptr, 0);
  rdgl.train(imageModel(), rdglTrain(), nullptr, 0);
  const vxPliaSubModelCorRunParams cp = corRun(6);
  const vxPliaSubModelRdglRunParams rp = rdglRun(6);
  // With 16 runs over 8 threads, thread t takes runs t and t + 8. Each parallel[i] is thus written
  // by one thread only.
  constexpr int kThreads = 8, kRuns = 16;
  std::vector<vxPelBuffer<unsigned char>> images;
  // Part positions vary with i % 7 and i % 5, so the runs differ. The start pose below is offset
  // by (+1, -1) from each part.
  for (int i = 0; i < kRuns; ++i) images.push_back(scene(60 + i % 7, 40 + i % 5));
  const auto runOnce = [&](int i, vx_SubModelResultSet& r) {
    const vx2XformLinear start = shift(61 + i % 7, 39 + i % 5);
    // Even runs use correlation and odd runs use the geometric engine, so both trained tools are
    // shared across threads at once.
    if (i % 2 == 0) {
      cor.run(images[i], start, cp, {}, r, nullptr, 0);
    } else {
      rdgl.run(images[i], start, rp, {}, r, nullptr, 0);
    }
  };
  std::vector<vx_SubModelResultSet> serial(kRuns), parallel(kRuns);
  // The serial results are taken first, on the same images and poses, as the reference.
  for (int i = 0; i < kRuns; ++i) runOnce(i, serial[i]);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < kRuns; i += kThreads) runOnce(i, parallel[i]);
    });
  }
  for (auto& th : threads) th.join();
  for (int i = 0; i < kRuns; ++i) {
    ASSERT_GE(serial[i].numFound(), 1) << i;
    ASSERT_EQ(serial[i].numFound(), parallel[i].numFound()) << i;
    for (long k = 0; k < serial[i].numFound(); ++k) {
      const auto a = serial[i].results()[k], b = parallel[i].results()[k];
      // Results must match exactly, not within a tolerance: running in parallel may not change any
      // candidate's numbers.
      EXPECT_EQ(a->score(), b->score()) << i;
      EXPECT_EQ(a->location(), b->location()) << i;
      EXPECT_EQ(a->angle().toDouble(), b->angle().toDouble()) << i;
      EXPECT_EQ(a->xScale(), b->xScale()) << i;
      EXPECT_EQ(a->yScale(), b->yScale()) << i;
      EXPECT_EQ(a->accepted(), b->accepted()) << i;
    }
  }
}

TEST(SubModelTool, CopiesAndArchivesRetrainEqualTools) {
  vx_SubModelTool cor, rdgl;
  cor.train(imageModel(), corTrain(), nullptr, 0);
  rdgl.train(wireModel(), rdglTrain(), nullptr, 0);
  // Tools trained on different models with different engines must compare unequal.
  EXPECT_NE(cor, rdgl);
  for (const vx_SubModelTool* original : {&cor, &rdgl}) {
    const vx_SubModelTool copy(*original);
    EXPECT_EQ(copy, *original);
    EXPECT_EQ(copy.trainTime(), original->trainTime());
    vx_SubModelTool read;
    vx_SubModelTool& source = const_cast<vx_SubModelTool&>(*original);
    // Storing the tool and loading it into a fresh one must give an equal, trained tool.
    // model_test::store takes a non-const reference, hence the cast above.
    model_test::load(model_test::store(source), read);
    EXPECT_TRUE(read.isTrained());
    EXPECT_EQ(read, *original);
  }
  vx_SubModelTool assigned;
  assigned = cor;
  vx_SubModelResultSet a, b;
  // The assigned copy must give the same candidate location on the same run as the tool it was
  // assigned from.
  cor.run(scene(50, 40), shift(51, 40), corRun(4), {}, a, nullptr, 0);
  assigned.run(scene(50, 40), shift(51, 40), corRun(4), {}, b, nullptr, 0);
  ASSERT_EQ(a.numFound(), b.numFound());
  EXPECT_EQ(a.results()[0]->location(), b.results()[0]->location());
  // A changed sub-model makes the tools differ.
  vx_SubModelTool other;
  // The same pattern under another name must still make the tools differ.
  other.train(vxPliaSubModel(patternImage(), "renamed"), corTrain(), nullptr, 0);
  EXPECT_NE(other, cor);
}

TEST(SubModelTool, ArchiveRefusesUnknownVersion) {
  vx_SubModelTool tool;
  tool.train(vxPliaSubModel("blank"), corTrain(), nullptr, 0);
  std::string bytes = model_test::store(tool);
  // Overwriting the first stored byte with 3 must make load throw UnknownVersion instead of
  // reading a tool.
  bytes[0] = 3;
  vx_SubModelTool read;
  EXPECT_THROW(model_test::load(bytes, read), vxArchive::UnknownVersion);
}

TEST(SubModelTool, DiagnosticsRecordWithoutChangingCandidates) {
  const unsigned long all =
      vxDiagObject::eInputs | vxDiagObject::eOutputs | vxDiagObject::eIntermediate;
  vx_SubModelTool cor;
  vxDiagObject diag;
  cor.train(imageModel(), corTrain(), &diag, all);
  vxPliaSubModelCorRunParams params = corRun(6);
  // A small distortion rate with one fixture, so the distortion-based DOF records appear in the
  // diagnostics.
  params.distortionRate(0.01);
  vx_SubModelResultSet with, without;
  const std::vector<vxVector<2>> fixtures = {{-200, 0}};
  // Runs with and without diagnostics must give the same number of candidates and the same best
  // location.
  cor.run(scene(60, 40), shift(61, 40), params, fixtures, with, &diag, all);
  cor.run(scene(60, 40), shift(61, 40), params, fixtures, without, nullptr, 0);
  ASSERT_EQ(with.numFound(), without.numFound());
  EXPECT_EQ(with.results()[0]->location(), without.results()[0]->location());
  std::vector<std::string> titles;
  for (long i = 0; i < diag.numRecords(); ++i) titles.push_back(diag.diagRecord(i).annotation());
  for (const char* t : {"Sub-Model Tool Train Inputs", "Sub-Model Tool Train Outputs",
                        "Sub-Model Tool Run", "Distortion Based DOFs", "Independent DOFs",
                        "Combined DOFs", "Sub-Model Tool Internal Diagnostics (ROI)",
                        "Debugging Information", "Sub-Model Tool Run Outputs"}) {
    EXPECT_NE(std::find(titles.begin(), titles.end(), t), titles.end()) << t;
  }
  // After training and running, the diagnostic object's level must be back at 0.
  EXPECT_EQ(diag.level(), 0);
  // A failing run leaves its exception in the last record.
  vx_SubModelResultSet r;
  // Correlation tool with geometric run params: the run throws. The last record then ends in an
  // "Exception Data" entry whose content names the method and the message.
  EXPECT_THROW(cor.run(scene(60, 40), shift(61, 40), rdglRun(4), {}, r, &diag, all),
               vxPliaAlignDefs::CanNotRun);
  const auto& entries = diag.diagRecord(diag.numRecords() - 1).entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().title, "Exception Data");
  EXPECT_EQ(entries.back().content,
            "vx_SubModelTool::run threw  Training/Runtime parameter mismatch.");
}

}  // namespace
