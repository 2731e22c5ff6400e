/*
 * Tests vxPliaSubModel, which holds one of three kinds of content: nothing (a blank), an image
 * with an optional mask, or weighted wireframe shapes. Each kind comes with client and image frame
 * transforms, a settable origin, and values computed when it is built: enclosing rectangles,
 * feature area and symmetry. Table-driven cases check the exact error number and message of each
 * refused constructor argument and which accessors each kind answers. They also cover the derived
 * geometry, origins that are refused without changing state, and copy and equality rules. Archive
 * tests check round trips, records written byte by byte, and refusal of spoilt, truncated or
 * corrupted records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model_helpers.h"
#include "platform/archive_helpers.h"
#include "vxpliasubmodel.h"

namespace {

using namespace model_test;

// Error numbers the library puts on its exceptions, compared against errorNumber(). A non-linear
// origin raises kNotImplemented rather than kBadParams.
constexpr long kBadParams = 268459265;
constexpr long kWrongModelType = 268459266;
constexpr long kNotImplemented = 268459268;

// Axis-aligned bounding box of a point set, taken from the polygon through the points. It predicts
// encloseRect from image corners mapped into the client frame.
vxRect boxOf(const std::vector<vxVector<2>>& pts) { return vxPolygon(pts).boundingBox(); }

// Each case builds one sub-model inside a lambda. A null message means construction must succeed;
// otherwise it must throw BadParams with exactly that message. Paired cases fix the order of the
// checks: an unbound image is reported before an unbound mask, and missing shapes before
// mismatched weights.
TEST(SubModel, ConstructorsRefuseBadArgumentsWithTheirMessages) {
  const vxPelBuffer<unsigned char> image(40, 30);
  const vxPelBuffer<unsigned char> unbound;
  const vxPelBuffer<unsigned char> nullWindow(0, 30);
  // Same size as the image but starting at x = 1, so only the window origin differs from the
  // image's.
  vxPelBuffer<unsigned char> shifted(vxPelRect(1, 0, 40, 30));
  const vxPelBuffer<unsigned char> smaller(39, 30);
  const std::vector<vx2Wireframe> two = {sampleShapes()[0], sampleShapes()[1]};
  const vx2XformLinear id;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void()> build;
    const char* message;  // null: accepted
  } cases[] = {
      {"image", [&] { vxPliaSubModel(image, "a"); }, nullptr},
      {"unbound image", [&] { vxPliaSubModel(unbound, "a"); }, "The image is unbound"},
      {"null window", [&] { vxPliaSubModel(nullWindow, "a"); }, "The image has a Null Window"},
      {"image and mask", [&] { vxPliaSubModel(image, image, "a"); }, nullptr},
      {"unbound image before the mask", [&] { vxPliaSubModel(unbound, unbound, "a"); },
       "The image is unbound"},
      {"null window before the mask", [&] { vxPliaSubModel(nullWindow, unbound, "a"); },
       "The image has a Null Window"},
      {"unbound mask", [&] { vxPliaSubModel(image, unbound, "a"); }, "Mask image has to be bound"},
      {"mask shifted by a pixel", [&] { vxPliaSubModel(image, shifted, "a"); },
       "Mask image size does not match image size"},
      {"smaller mask", [&] { vxPliaSubModel(image, smaller, "a"); },
       "Mask image size does not match image size"},
      {"weights at the limits",
       [&] {
         // Weights of exactly 1 and -1 are accepted, so both limits are inclusive.
         vxPliaSubModel(two, {1.0, -1.0}, id, "a");
       },
       nullptr},
      {"no shapes, before the weights", [&] { vxPliaSubModel({}, {1.0}, id, "a"); },
       "No shapes are provided"},
      {"one weight for two shapes", [&] { vxPliaSubModel(two, {1.0}, id, "a"); },
       "Weights do not match the shapes"},
      {"weight above 1",
       [&] {
         // The smallest step past a limit tried here is still refused with the range message.
         vxPliaSubModel(two, {1.0000001, 0.0}, id, "a");
       },
       "One or more weights are outside the valid range (-1, 1)"},
      {"weight below -1",
       [&] {
         vxPliaSubModel(two, {0.0, -1.0000001}, id, "a");
       },
       "One or more weights are outside the valid range (-1, 1)"},
      {"NaN weight",
       [&] {
         // A NaN weight gets the same range message as an out-of-range one.
         vxPliaSubModel(two, {nan, 0.0}, id, "a");
       },
       "One or more weights are outside the valid range (-1, 1)"},
      {"shapes without weights", [&] { vxPliaSubModel(two, id, "a"); }, nullptr},
      {"no shapes without weights", [&] { vxPliaSubModel({}, id, "a"); }, "No shapes are provided"},
      {"image frame with a NaN",
       [&] {
         vxPelBuffer<unsigned char> framed(40, 30);
         // An otherwise valid image whose client frame has a NaN translation. The message names
         // the image argument, not clientFromImage.
         framed.clientFromImageXform(XformHandle(new vx2XformLinear(vxMatrix<2>(), {nan, 0.0})));
         vxPliaSubModel(framed, "a");
       },
       "image: the client-from-image transform is not finite"},
      {"infinite clientFromImage",
       [&] { vxPliaSubModel(two, vx2XformLinear(vxMatrix<2>(INFINITY, 0, 0, 1), {}), "a"); },
       "clientFromImage: the transform is not finite"},
      {"NaN clientFromImage without weights",
       [&] {
         // The constructor that takes shapes without weights checks its transform the same way the
         // weighted one does.
         vxPliaSubModel(two, vx2XformLinear(vxMatrix<2>(), {0.0, nan}), "a");
       },
       "clientFromImage: the transform is not finite"},
      {"shape reaching beyond finite coordinates",
       [&] {
         // Each endpoint is a finite double, but together they span 2e308, which is beyond the
         // double range. The constructor refuses this even though no single coordinate is
         // infinite.
         vxPliaSubModel({vx2Wireframe::polygon({{-1e308, 0}, {1e308, 1}}, false)}, id, "a");
       },
       "shapes: the shapes do not lie at finite coordinates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.message) {
      EXPECT_NO_THROW(c.build());
      continue;
    }
    // expectError checks the exception type, the error number and the message together.
    expectError<vxPliaModelDefs::BadParams>(c.build, kBadParams, c.message);
  }
}

// Image and mask accessors throw WrongModelType unless the sub-model was built from an image.
// Shapes and weights throw unless it is synthetic. A blank answers none of the four.
TEST(SubModel, ContentAccessorsAnswerOnlyForTheirKind) {
  const vxPelBuffer<unsigned char> image = rectangleImage();
  const vxPliaSubModel blank("A");
  const vxPliaSubModel fromImage(image, "B");
  const vxPliaSubModel synthetic = syntheticSubModel();
  struct Case {
    const vxPliaSubModel* s;
    bool image, shapes;
  } cases[] = {{&blank, false, false}, {&fromImage, true, false}, {&synthetic, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s->name());
    // Each accessor is wrapped so it is called on its own. An image sub-model without a mask still
    // answers mask() without throwing.
    const std::function<void()> imageAccessors[] = {[&] { c.s->image(); }, [&] { c.s->mask(); }};
    const std::function<void()> shapeAccessors[] = {[&] { c.s->shapes(); },
                                                    [&] { c.s->weights(); }};
    for (const auto& f : imageAccessors) {
      if (c.image)
        EXPECT_NO_THROW(f());
      else
        expectError<vxPliaModelDefs::WrongModelType>(f, kWrongModelType, "");
    }
    for (const auto& f : shapeAccessors) {
      if (c.shapes)
        EXPECT_NO_THROW(f());
      else
        expectError<vxPliaModelDefs::WrongModelType>(f, kWrongModelType, "");
    }
  }
}

// A blank has model type 1, zero area, no symmetry and a zero centre. Both rectangles are the
// zero-size rectangle at the origin, which isEmpty() does not count as empty. All four transform
// handles exist and are identities.
TEST(SubModel, BlankIsAPlaceholderAtTheOrigin) {
  const vxPliaSubModel s("A");
  EXPECT_EQ(s.modelType(), 1);
  EXPECT_EQ(s.name(), "A");
  EXPECT_EQ(vxPliaSubModelHelper::featureArea(s), 0.0);
  EXPECT_EQ(s.symmetry(), 0ul);
  EXPECT_EQ(s.symmetryCenter(), vxVector<2>());
  for (const vxRect& r : {s.encloseRect(), s.encloseImageRect()}) {
    EXPECT_FALSE(r.isEmpty());
    EXPECT_EQ(r, vxRect(0, 0, 0, 0));
  }
  for (const XformHandle& x :
       {s.clientFromImage(), s.imageFromClient(), s.origin(), s.originInverse()}) {
    ASSERT_TRUE(x);
    EXPECT_EQ(x->linearXform({}), vx2XformLinear());
  }
}

// The window offset (5, 7) appears in encloseImageRect unchanged, while encloseRect is the box
// around the window's corners after mapping them into the client frame.
TEST(SubModel, ImageRectanglesAreTheWindowAndItsClientImage) {
  // A 40 × 30 window at (5, 7) of a larger buffer, with a rotated and scaled client frame.
  vxPelBuffer<unsigned char> buffer(60, 50);
  ASSERT_TRUE(buffer.window(vxPelRect(5, 7, 40, 30), false));
  const XformHandle clientFromImage = linear(1.5, 30.0, -4.0, 9.0);
  buffer.clientFromImageXform(clientFromImage);
  const vxPliaSubModel s(buffer, "img");

  EXPECT_EQ(s.modelType(), vxPliaModelDefs::eImage);
  // Without a mask, feature area is the window's pixel count, 40 × 30 = 1200.
  EXPECT_EQ(vxPliaSubModelHelper::featureArea(s), 1200.0);
  EXPECT_EQ(s.encloseImageRect(), vxRect(5, 7, 40, 30));
  std::vector<vxVector<2>> corners;
  for (const vxVector<2>& c :
       {vxVector<2>(5, 7), vxVector<2>(45, 7), vxVector<2>(45, 37), vxVector<2>(5, 37)})
    corners.push_back(clientFromImage->mapPoint(c));
  // The corners run from the window origin (5, 7) to origin plus size (45, 37), mapped through the
  // client frame.
  const vxRect expected = boxOf(corners);
  EXPECT_NEAR(s.encloseRect().ul().distance(expected.ul()), 0.0, 1e-9);
  EXPECT_NEAR(s.encloseRect().lr().distance(expected.lr()), 0.0, 1e-9);
  // Client and image frames are the image's, as clones.
  EXPECT_NE(s.clientFromImage().ptr(), clientFromImage.ptr());
  // The stored frame is a separate clone, yet it has the same linear form as the caller's.
  EXPECT_EQ(s.clientFromImage()->linearXform({}), clientFromImage->linearXform({}));
  const vxVector<2> p(3.0, -8.0);
  // Mapping client to image and back recovers p, so imageFromClient inverts the image's frame.
  EXPECT_NEAR(s.imageFromClient()->mapPoint(clientFromImage->mapPoint(p)).distance(p), 0.0, 1e-9);
  // The sub-model shares the caller's pixels.
  EXPECT_EQ(s.image().rowPointer(7), buffer.rowPointer(7));
}

// Only window pixels of 128 or more count. 100 shuffled cells get values in 128..255 and the other
// 1100 get 0..127, so the expected area is exactly 100. The 255s around the window in the wider
// buffer would raise the count if the mask were stepped with the image's row length or read
// outside its window.
TEST(SubModel, MaskAreaCountsPixelsOfAtLeast128InTheMasksOwnRows) {
  const vxPelBuffer<unsigned char> image(40, 30);
  // The mask is a window of a wider buffer, so its rows are further apart than the image's.
  vxPelBuffer<unsigned char> mask(vxPelRect(-10, 0, 70, 30));
  std::mt19937 rng(5);
  std::vector<long> cells(40 * 30);
  for (long i = 0; i < 40 * 30; ++i) cells[i] = i;
  std::shuffle(cells.begin(), cells.end(), rng);
  for (long y = 0; y < 30; ++y)
    for (long x = -10; x < 60; ++x) mask.pixel(x, y) = 255;  // outside the window: not counted
  for (long i = 0; i < 40 * 30; ++i) {
    // 128 + rng() % 128 lies in 128..255, and rng() % 128 lies in 0..127, on either side of the
    // threshold.
    const unsigned char on = static_cast<unsigned char>(128 + rng() % 128);
    const unsigned char off = static_cast<unsigned char>(rng() % 128);
    // cells[i] % 40 and cells[i] / 40 turn each shuffled index into a distinct (x, y) in the 40 ×
    // 30 window, so exactly the first 100 cells are on.
    mask.pixel(cells[i] % 40, cells[i] / 40) = i < 100 ? on : off;
  }
  // Narrowing to 40 × 30 after filling leaves the 255 borders in memory but outside the mask
  // window.
  ASSERT_TRUE(mask.window(vxPelRect(0, 0, 40, 30), false));
  const vxPliaSubModel s(image, mask, "masked");
  EXPECT_EQ(vxPliaSubModelHelper::featureArea(s), 100.0);
  EXPECT_TRUE(s.mask().isBound());
}

TEST(SubModel, SyntheticRectanglesBoundTheShapesInBothFrames) {
  const vxPliaSubModel s = syntheticSubModel();
  EXPECT_EQ(s.modelType(), vxPliaModelDefs::eSynthetic);
  // The shapes span x from 0 (polyline) to 68 (circle) and y from 0 to 60 (rectangle).
  EXPECT_NEAR(s.encloseRect().ul().distance({0.0, 0.0}), 0.0, 1e-9);
  EXPECT_NEAR(s.encloseRect().lr().distance({68.0, 60.0}), 0.0, 1e-9);
  // Image frame: client = 0.5 · image + (3, −2), so image = 2 · (client − (3, −2)).
  EXPECT_NEAR(s.encloseImageRect().ul().distance({-6.0, 4.0}), 0.0, 1e-9);
  // Tracing the image-frame formula: the upper left corner is 2·(0−3) = −6 and 2·(0+2) = 4; the
  // lower right is 2·(68−3) = 130 and 2·(60+2) = 124.
  EXPECT_NEAR(s.encloseImageRect().lr().distance({130.0, 124.0}), 0.0, 1e-9);
  // Feature area is the image-frame rectangle's area, (130 − (−6)) × (124 − 4) = 136 × 120.
  EXPECT_NEAR(vxPliaSubModelHelper::featureArea(s), 136.0 * 120.0, 1e-6);
  EXPECT_EQ(s.weights(), (std::vector<double>{1.0, -0.5, 0.25}));
  EXPECT_EQ(s.shapes(), sampleShapes());

  // Leaving out the weights gives every shape weight 1.
  const vxPliaSubModel unweighted(sampleShapes(), *linear(0.5, 0.0, 3.0, -2.0), "u");
  EXPECT_EQ(unweighted.weights(), std::vector<double>(3, 1.0));
}

// Symmetry is computed while the sub-model is built, and its centre is reported in client
// coordinates.
TEST(SubModel, SymmetryComesFromTheGeometricEngine) {
  // A ring in a client frame scaled by 2 and moved: rotation symmetry about the ring's centre,
  // reported in client coordinates.
  const vxVector<2> centre(60.3, 57.8);
  vxPelBuffer<unsigned char> ring = ringImage(centre);
  const XformHandle clientFromImage = linear(2.0, 0.0, 10.0, -5.0);
  ring.clientFromImageXform(clientFromImage);
  const vxPliaSubModel ringModel(ring, "ring");
  EXPECT_EQ(ringModel.symmetry(), 1ul);
  // The ring's centre, mapped into the client frame, must be found to within 0.4.
  EXPECT_NEAR(ringModel.symmetryCenter().distance(clientFromImage->mapPoint(centre)), 0.0, 0.4);

  const vxPliaSubModel rectangle(rectangleImage(), "rectangle");
  // rectangleImage yields no symmetry bits and leaves the centre at zero.
  EXPECT_EQ(rectangle.symmetry(), 0ul);
  EXPECT_EQ(rectangle.symmetryCenter(), vxVector<2>());

  // Parallel lines: the same under aspect change and shear.
  std::vector<vx2Wireframe> lines;
  for (double y : {0.0, 10.0, 25.0})
    lines.push_back(vx2Wireframe::polygon({{0.0, y}, {200.0, y}}, false));
  // Three parallel horizontal lines report exactly bits 4 and 8, and no bit 1.
  EXPECT_EQ(vxPliaSubModel(lines, vx2XformLinear(), "lines").symmetry(), 4ul | 8ul);

  const vxPliaSubModel circle({vx2Wireframe::circle(vxCircle({5.0, -3.0}, 12.0))},
                              *linear(0.25, 0.0, 2.0, 2.0), "circle");
  // Only bit 1 is checked for the circle. Its centre comes back in the shapes' client coordinates,
  // (5, −3), although the image frame scales and moves.
  EXPECT_EQ(circle.symmetry() & 1ul, 1ul);
  EXPECT_NEAR(circle.symmetryCenter().distance({5.0, -3.0}), 0.0, 0.05);
}

// symmetryFromFlags folds the engine's flag word into four bits. 0x01 gives 1; 0x02 and 0x20 give
// 2; 0x04, 0x08, 0x10 and 0x40 give 4; 0x80 gives 8; 0x100 is ignored. When 0x01 is combined with
// another flag, 8 is set as well. For example, 0x01 | 0x10 gives 1 | 4 | 8 = 13, while 0x02 | 0x04
// gives only 6.
TEST(SubModel, SymmetryBitsFollowTheEngineFlags) {
  struct Case {
    unsigned long flags, bits;
  } cases[] = {
      {0x00, 0},         {0x01, 1},        {0x02, 2},        {0x20, 2},  {0x04, 4},
      {0x08, 4},         {0x10, 4},        {0x40, 4},        {0x80, 8},  {0x01 | 0x02, 11},
      {0x01 | 0x10, 13}, {0x02 | 0x04, 6}, {0x01 | 0x80, 9}, {0x100, 0}, {0xFF, 15},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vxPliaSubModelHelper::symmetryFromFlags(c.flags), c.bits) << std::hex << c.flags;
}

// When the engine cannot train, construction still succeeds with symmetry 0 and a zero centre, and
// the area is still the 50 × 40 = 2000 pixels. An expired time limit is different: it propagates
// as Expired from image and synthetic construction. A blank does no training, so the limit does
// not affect it.
TEST(SubModel, EngineFailureLeavesNoSymmetryButATimeoutPassesThrough) {
  const vxPelBuffer<unsigned char> flat = makeImage(50, 40, [](double, double) { return 90.0; });
  const vxPliaSubModel s(flat, "flat");  // no edges: the engine refuses to train
  EXPECT_EQ(s.symmetry(), 0ul);
  EXPECT_EQ(s.symmetryCenter(), vxVector<2>());
  EXPECT_EQ(vxPliaSubModelHelper::featureArea(s), 2000.0);

  const vxPelBuffer<unsigned char> ring = ringImage({60.0, 60.0});
  // A zero limit has already expired before any training starts.
  vxTimeout::Limit expired(0.0);
  EXPECT_THROW(vxPliaSubModel(ring, "ring"), vxTimeout::Expired);
  EXPECT_THROW(syntheticSubModel(), vxTimeout::Expired);
  EXPECT_NO_THROW(vxPliaSubModel("blank"));  // no training
}

// Setting an origin stores a clone and leaves both enclosing rectangles as they were. centerPt is
// expressed in the origin's frame, so mapping it through the origin gives the centre of
// encloseRect.
TEST(SubModel, OriginMustBeLinearAndKeepsDerivedValuesConsistent) {
  vxPliaSubModel s = syntheticSubModel();
  const vxRect rect = s.encloseRect(), imageRect = s.encloseImageRect();

  const XformHandle origin = linear(2.0, 90.0, 10.0, 20.0);
  s.origin(*origin);
  EXPECT_NE(s.origin().ptr(), origin.ptr());  // a clone
  EXPECT_EQ(s.origin()->linearXform({}), origin->linearXform({}));
  const vxVector<2> centre = (rect.ul() + rect.lr()) * 0.5;
  EXPECT_NEAR(origin->mapPoint(vxPliaSubModelHelper::centerPt(s)).distance(centre), 0.0, 1e-9);
  EXPECT_EQ(s.encloseRect(), rect);
  EXPECT_EQ(s.encloseImageRect(), imageRect);
}

// A refused origin leaves the origin, its inverse and the rectangles as they were. Non-finite and
// singular origins are refused where they enter: a run could only fail on them later, with an
// unrelated message, or report poses in another frame.
TEST(SubModel, OriginsThatCannotPlaceTheSubModelAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const auto matrix = [](double a, double b, double c, double d, double tx, double ty) {
    return XformHandle(new vx2XformLinear(vxMatrix<2>(a, b, c, d), {tx, ty}));
  };
  // The last two cases have non-zero matrices whose determinant is unusable. (1e-300)² underflows
  // to 0. (1e-160)² = 1e-320 is a subnormal whose reciprocal, 1e320, overflows. Both count as
  // singular.
  const struct {
    const char* what;
    XformHandle x;
    long number;
    const char* message;
  } cases[] = {
      {"non-linear", bent(), kNotImplemented, ""},
      {"NaN matrix entry", matrix(1, nan, 0, 1, 0, 0), kBadParams,
       "origin: the transform is not finite"},
      {"NaN translation", matrix(1, 0, 0, 1, nan, 0), kBadParams,
       "origin: the transform is not finite"},
      {"infinite scale", matrix(inf, 0, 0, inf, 0, 0), kBadParams,
       "origin: the transform is not finite"},
      {"infinite translation", matrix(1, 0, 0, 1, 0, -inf), kBadParams,
       "origin: the transform is not finite"},
      {"rank one", matrix(1, 2, 2, 4, 1, 1), kBadParams, "origin: the transform is singular"},
      {"zero", matrix(0, 0, 0, 0, 1, 1), kBadParams, "origin: the transform is singular"},
      {"determinant underflows", matrix(1e-300, 0, 0, 1e-300, 0, 0), kBadParams,
       "origin: the transform is singular"},
      {"inverse overflows", matrix(1e-160, 0, 0, 1e-160, 0, 0), kBadParams,
       "origin: the transform is singular"},
  };
  // Each case starts from a known translation origin, so "unchanged" can be checked through the
  // identity of the stored handles.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vxPliaSubModel s = syntheticSubModel();
    s.origin(*translation(3.0, 4.0));
    const XformHandle before = s.origin(), beforeInverse = s.originInverse();
    const vxRect rect = s.encloseRect(), imageRect = s.encloseImageRect();
    try {
      s.origin(*c.x);
      // Reaching this line means the bad origin was taken.
      ADD_FAILURE() << "accepted";
    } catch (const vxException& e) {
      EXPECT_EQ(e.errorNumber(), c.number);
      EXPECT_EQ(e.message(), c.message);
    }
    // Pointer equality shows the previous handles were kept, not replaced by equal copies.
    EXPECT_EQ(s.origin().ptr(), before.ptr());
    EXPECT_EQ(s.originInverse().ptr(), beforeInverse.ptr());
    EXPECT_EQ(s.encloseRect(), rect);
    EXPECT_EQ(s.encloseImageRect(), imageRect);
  }
}

// A copy or an assignment gets its own pixels and its own clone of the client frame, but shares
// the origin handle. After the caller writes into the buffers the source still views, the copies
// keep the old pixels and stop comparing equal to the source.
TEST(SubModel, CopiesOwnTheirPixels) {
  vxPelBuffer<unsigned char> image = rectangleImage();
  vxPelBuffer<unsigned char> mask =
      makeImage(120, 100, [](double x, double) { return x < 60 ? 255.0 : 0.0; });
  const vxPliaSubModel source(image, mask, "copied");
  const vxPliaSubModel copy(source);
  vxPliaSubModel assigned("other");
  assigned = source;
  for (const vxPliaSubModel* c : {&copy, static_cast<const vxPliaSubModel*>(&assigned)}) {
    EXPECT_TRUE(*c == source);
    EXPECT_NE(c->image().rowPointer(0), source.image().rowPointer(0));
    EXPECT_NE(c->mask().rowPointer(0), source.mask().rowPointer(0));
    EXPECT_NE(c->clientFromImage().ptr(), source.clientFromImage().ptr());
    EXPECT_EQ(c->origin().ptr(), source.origin().ptr());
  }
  // The caller writes the buffers the source shares: the copies keep their pixels.
  image.pixel(3, 4) = 7;
  mask.pixel(100, 50) = 200;
  for (const vxPliaSubModel* c : {&copy, static_cast<const vxPliaSubModel*>(&assigned)}) {
    // The copies still hold the values the buffers had before the caller's writes; the mask was 0
    // wherever x ≥ 60.
    EXPECT_EQ(c->image().pixel(3, 4), 40);
    EXPECT_EQ(c->mask().pixel(100, 50), 0);
    EXPECT_FALSE(*c == source);
  }
  // The source sees the write because it views the caller's pixels.
  EXPECT_EQ(source.image().pixel(3, 4), 7);
}

// Each case is checked with == in both directions and with !=. A different name, weight, shape,
// image frame, origin, kind, pixel, client frame, or having a mask or not, each makes two
// sub-models unequal. Separate but identical constructions are equal.
TEST(SubModel, EqualityComparesEveryDefiningField) {
  const vxPliaSubModel base = syntheticSubModel();
  const vxPelBuffer<unsigned char> image = rectangleImage();
  std::vector<vx2Wireframe> moved = sampleShapes();
  // Only the third shape differs from the samples.
  moved[2] = vx2Wireframe::polygon({{0.0, 0.0}, {25.0, 5.0}, {5.0, 16.0}}, false);
  vxPliaSubModel otherOrigin = base;
  otherOrigin.origin(*translation(1.0, 0.0));
  vxPelBuffer<unsigned char> otherPixels = rectangleImage();
  otherPixels.pixel(0, 0) = 0;
  vxPelBuffer<unsigned char> otherFrame = rectangleImage();
  // A half-pixel shift of the client frame alone is enough to make the sub-models unequal.
  otherFrame.clientFromImageXform(translation(0.5, 0.0));
  struct Case {
    const char* what;
    vxPliaSubModel a, b;
    bool equal;
  } cases[] = {
      {"copies", base, vxPliaSubModel(base), true},
      {"same construction", base, syntheticSubModel(), true},
      {"another name", base,
       vxPliaSubModel(sampleShapes(), {1.0, -0.5, 0.25}, *linear(0.5, 0.0, 3.0, -2.0), "x"), false},
      {"another weight", base,
       vxPliaSubModel(sampleShapes(), {1.0, -0.5, 0.5}, *linear(0.5, 0.0, 3.0, -2.0), "shapes"),
       false},
      {"another shape", base,
       vxPliaSubModel(moved, {1.0, -0.5, 0.25}, *linear(0.5, 0.0, 3.0, -2.0), "shapes"), false},
      {"another image frame", base,
       vxPliaSubModel(sampleShapes(), {1.0, -0.5, 0.25}, *linear(0.5, 0.0, 3.0, -1.0), "shapes"),
       false},
      {"another origin", base, otherOrigin, false},
      {"another kind", vxPliaSubModel("shapes"), vxPliaSubModel(image, "shapes"), false},
      {"images alike", vxPliaSubModel(image, "i"), vxPliaSubModel(rectangleImage(), "i"), true},
      {"other pixels", vxPliaSubModel(image, "i"), vxPliaSubModel(otherPixels, "i"), false},
      {"other client frame", vxPliaSubModel(image, "i"), vxPliaSubModel(otherFrame, "i"), false},
      {"mask or none", vxPliaSubModel(image, "i"), vxPliaSubModel(image, image, "i"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

// ---- archives ----

TEST(SubModelArchive, RoundTripsGiveEqualSubModelsWithRecomputedGeometry) {
  // The samples cover all three kinds, plus a masked image and a synthetic sub-model with a
  // non-identity origin.
  vxPelBuffer<unsigned char> image = ringImage({50.0, 52.0});
  image.clientFromImageXform(linear(1.0, 20.0, 3.0, 4.0));
  const vxPelBuffer<unsigned char> mask =
      makeImage(120, 120, [](double x, double y) { return x + y < 150 ? 200.0 : 10.0; });
  vxPliaSubModel moved = syntheticSubModel();
  moved.origin(*linear(1.0, 45.0, 5.0, 5.0));
  const vxPliaSubModel samples[] = {vxPliaSubModel("blank"), vxPliaSubModel(image, "ring"),
                                    vxPliaSubModel(image, mask, "masked"), syntheticSubModel(),
                                    moved};
  // s is taken by value, so each round trip works on its own copy.
  for (vxPliaSubModel s : samples) {
    SCOPED_TRACE(s.name());
    // Loading into a named placeholder shows that load replaces the name along with everything
    // else.
    vxPliaSubModel back("placeholder");
    load(store(s), back);
    EXPECT_TRUE(back == s);
    // Derived values must match as well as the fields that == compares.
    EXPECT_EQ(back.encloseRect(), s.encloseRect());
    EXPECT_EQ(back.encloseImageRect(), s.encloseImageRect());
    EXPECT_EQ(back.originInverse()->linearXform({}), s.originInverse()->linearXform({}));
    EXPECT_EQ(back.symmetryCenter(), s.symmetryCenter());
  }
}

// The whole records of a blank (blankSubModelBytes) and of a 2 × 1 image sub-model, written
// out by hand.
TEST(SubModelArchive, RecordsMatchTheirBytesWrittenByHand) {
  // blankSubModelBytes gives the expected record of a blank with the given name.
  vxPliaSubModel blank("B");
  EXPECT_EQ(store(blank), blankSubModelBytes("B"));

  vxPelBuffer<unsigned char> pixels(2, 1);
  pixels.pixel(0, 0) = 7;
  pixels.pixel(1, 0) = 9;
  vxPliaSubModel image(pixels, "I");  // no edges: symmetry 0
  // The fields follow the archive order: version and type, image window and frame, pixel rows,
  // symmetry and its centre, the empty mask, shape and weight markers, the name, both client
  // transforms, feature area and origin. The feature area is 2 × 1 = 2 pixels.
  const std::string imageRecord =
      hexBytes(
          "00 | 02"  // version, model type
          "| 00 | 01 | 00 00 00 00 | 00 00 00 00 | 02 00 00 00 | 01 00 00 00") +  // image window
      identityXformBytes() +  // the image's own client frame
      hexBytes(
          "07 09"                                                // the pixel row
          "| 00 00 00 00"                                        // symmetry
          "| 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00"  // symmetry centre
          "| 00 00 | 00 | 00 00 00 00 | 00 | 00 00 00 00"        // mask, shapes, weights
          "| 01 00 00 00") +
      "I" + identityXformBytes() +  // clientFromImage
      // imageFromClient, the inverse the image computes: its zeros are negative
      linearXformBytes(
          "00 00 00 00 00 00 f0 3f | 00 00 00 00 00 00 00 80 | 00 00 00 00 00 00 00 80 |"
          "00 00 00 00 00 00 f0 3f | 00 00 00 00 00 00 00 80 | 00 00 00 00 00 00 00 80") +
      hexBytes("00 00 00 00 00 00 00 40") +  // feature area 2
      identityXformBytes();
  EXPECT_EQ(store(image), imageRecord);

  // Both read back as the sub-models they came from.
  vxPliaSubModel read("placeholder");
  // The same target is reused, so the second load must overwrite everything the first one set.
  load(blankSubModelBytes("B"), read);
  EXPECT_TRUE(read == blank);
  load(imageRecord, read);
  EXPECT_TRUE(read == image);

  // A record written field by field in that order reads back as the sub-model it describes.
  SubModelRecord r;
  // The default SubModelRecord describes a synthetic sub-model named hand-made, with area 100 and
  // the synthetic sample's rectangle.
  vxPliaSubModel handMade("placeholder");
  load(r.bytes(), handMade);
  EXPECT_EQ(handMade.modelType(), vxPliaModelDefs::eSynthetic);
  EXPECT_EQ(handMade.weights(), r.weights);
  EXPECT_EQ(handMade.name(), "hand-made");
  EXPECT_EQ(vxPliaSubModelHelper::featureArea(handMade), 100.0);
  EXPECT_EQ(handMade.encloseRect(), syntheticSubModel().encloseRect());
}

// Each case spoils one field of a valid default record. Loading must then throw BadData and leave
// the target a blank named untouched, so a failed load changes nothing. The rules match the
// constructors' rules plus consistency between fields: content matching the kind, weights matching
// shapes, non-null finite linear transforms, known symmetry bits, finite non-negative area, and
// image frames that invert each other.
TEST(SubModelArchive, ContentNoConstructorCouldBuildIsRefused) {
  vxPelBuffer<unsigned char> image(20, 10);
  struct Case {
    const char* what;
    std::function<void(SubModelRecord&)> spoil;
  } cases[] = {
      {"model type 0", [](SubModelRecord& r) { r.type = 0; }},
      {"model type 4", [](SubModelRecord& r) { r.type = 4; }},
      {"fewer weights than shapes", [](SubModelRecord& r) { r.weights.pop_back(); }},
      {"more weights than shapes", [](SubModelRecord& r) { r.weights.push_back(0.0); }},
      {"weight above 1", [](SubModelRecord& r) { r.weights[0] = 1.5; }},
      {"NaN weight", [](SubModelRecord& r) { r.weights[1] = std::nan(""); }},
      {"synthetic without shapes",
       [](SubModelRecord& r) {
         r.shapes.clear();
         r.weights.clear();
       }},
      {"synthetic with an image", [&](SubModelRecord& r) { r.image = image; }},
      {"image sub-model with an unbound image",
       [](SubModelRecord& r) {
         r.type = 2;
         r.shapes.clear();
         r.weights.clear();
       }},
      {"image sub-model with a null window",
       [](SubModelRecord& r) {
         r.type = 2;
         r.shapes.clear();
         r.weights.clear();
         r.image = vxPelBuffer<unsigned char>(0, 10);
       }},
      {"mask of another window",
       [&](SubModelRecord& r) {
         r.type = 2;
         r.shapes.clear();
         r.weights.clear();
         r.image = image;
         r.mask = vxPelBuffer<unsigned char>(vxPelRect(0, 1, 20, 10));
       }},
      {"image sub-model with shapes",
       [&](SubModelRecord& r) {
         r.type = 2;
         r.image = image;
       }},
      {"blank with shapes", [](SubModelRecord& r) { r.type = 1; }},
      {"null client-from-image", [](SubModelRecord& r) { r.clientFromImage.reset(); }},
      {"null image-from-client", [](SubModelRecord& r) { r.imageFromClient.reset(); }},
      {"null origin", [](SubModelRecord& r) { r.origin.reset(); }},
      {"non-linear origin", [](SubModelRecord& r) { r.origin = bent(); }},
      {"unknown symmetry bits", [](SubModelRecord& r) { r.symmetry = 16; }},
      {"NaN symmetry centre",
       [](SubModelRecord& r) {
         r.centre = {std::nan(""), 0.0};
       }},
      {"negative feature area", [](SubModelRecord& r) { r.featureArea = -1.0; }},
      {"infinite feature area", [](SubModelRecord& r) { r.featureArea = INFINITY; }},
      {"non-finite image frame",
       [](SubModelRecord& r) { r.imageFromClient = linear(1.0, 0.0, std::nan(""), 0.0); }},
      // Both frames map the image origin to each other, but not a pixel further.
      {"image frames that agree only at the image origin",
       [](SubModelRecord& r) { r.imageFromClient = linear(3.0, 0.0, -3.0, -3.0); }},
      {"image frames whose determinant overflows",
       [](SubModelRecord& r) {
         r.clientFromImage = linear(1e200, 0.0, 0.0, 0.0);
         r.imageFromClient = linear(1e-200, 0.0, 0.0, 0.0);
       }},
      {"singular origin", [](SubModelRecord& r) { r.origin = linear(0.0, 0.0, 1.0, 1.0); }},
  };
  // The unspoilt record reads.
  SubModelRecord good;
  vxPliaSubModel target("untouched");
  ASSERT_NO_THROW(load(good.bytes(), target));
  // A new record and target per case keep one spoilt field from carrying over into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SubModelRecord r;
    c.spoil(r);
    vxPliaSubModel s("untouched");
    EXPECT_THROW(load(r.bytes(), s), vxArchive::BadData);
    EXPECT_EQ(s.name(), "untouched");
    EXPECT_EQ(s.modelType(), vxPliaModelDefs::eBlank);
  }
  // Version 1 is reported as UnknownVersion, kept apart from BadData.
  SubModelRecord newer;
  newer.version = 1;
  EXPECT_THROW(load(newer.bytes(), target), vxArchive::UnknownVersion);
}

// Reads a sub-model and uses it the way the module does.
void loadAndUse(const std::string& bytes) {
  // Any record that loads must also survive copying, comparison, centerPt and drawing without
  // failing outside a vxException.
  vxPliaSubModel s("placeholder");
  load(bytes, s);
  const vxPliaSubModel copy(s);
  (void)(copy == s);  // a NaN read into a transform makes a sub-model unequal to itself
  (void)vxPliaSubModelHelper::centerPt(s);
  vxGraphicList list;
  // Synthetic sub-models draw with eDrawAll; every other kind draws with the raw mode value 7.
  s.draw(list, vx2XformLinear(),
         s.modelType() == vxPliaModelDefs::eSynthetic ? vxPliaModelDefs::eDrawAll : 7ul, redColor);
  (void)list.flatten();
}

// A synthetic record and a masked-image record, whose mask is the image itself, both go through
// the truncation and corruption helper.
TEST(SubModelArchive, TruncatedAndCorruptedRecordsEndInAVxException) {
  vxPliaSubModel synthetic = syntheticSubModel();
  expectRobustLoading(store(synthetic), loadAndUse, 21, 3000);
  const vxPelBuffer<unsigned char> image =
      makeImage(12, 9, [](double x, double y) { return 20.0 * x + y; });
  vxPliaSubModel masked(image, image, "masked");
  expectRobustLoading(store(masked), loadAndUse, 22, 3000);
}

// Enumerations are stored as four bytes, low byte first: eSynthetic is 3. Model types 0 and 4 are
// refused; draw mode 5 is accepted and 16 refused.
TEST(ModelDefsArchive, EnumerationsAreUnsignedLongsAndUnknownValuesAreRefused) {
  vxPliaModelDefs::ModelType type = vxPliaModelDefs::eSynthetic;
  vxPliaModelDefs::DrawMode mode = vxPliaModelDefs::DrawMode(5);
  EXPECT_EQ(store(type), std::string("\x03\x00\x00\x00", 4));
  EXPECT_EQ(store(mode), std::string("\x05\x00\x00\x00", 4));
  vxPliaModelDefs::ModelType readType = vxPliaModelDefs::eBlank;
  vxPliaModelDefs::DrawMode readMode = vxPliaModelDefs::eDrawLabel;
  load(store(type), readType);
  load(store(mode), readMode);
  EXPECT_EQ(readType, type);
  EXPECT_EQ(readMode, mode);
  for (const char* bad : {"\x00\x00\x00\x00", "\x04\x00\x00\x00"})
    EXPECT_THROW(load(std::string(bad, 4), readType), vxArchive::BadData);
  EXPECT_THROW(load(std::string("\x10\x00\x00\x00", 4), readMode), vxArchive::BadData);
  // A refused load leaves the value read earlier in place.
  EXPECT_EQ(readType, type);
}

}  // namespace
