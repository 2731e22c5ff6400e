/*
 * Tests how sub-models and arrangements draw themselves into a vxGraphicList for each draw-mode
 * bit, how the text labels of a drawing can be placed apart, and what record their diagnostic
 * display leaves. Each test draws through a lambda into a fresh list, flattens it to primitives
 * and inspects them with the small helpers at the top: text strings, polyline counts by colour and
 * a search for a mapped rectangle's outline. Expected results are mostly rebuilt from the same
 * sub-models and transforms, so the tests check consistency between parts rather than fixed
 * coordinates.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "diag/vxdiag.h"
#include "display/vxlabels.h"
#include "model_helpers.h"
#include "vxpliaarrangement.h"

namespace {

using namespace model_test;
using Prims = std::vector<vxGraphicPrimitive>;

// Flattening lets the tests compare plain vectors of primitives, in drawn order.
Prims drawn(const std::function<void(vxGraphicList&)>& draw) {
  vxGraphicList list;
  draw(list);
  return list.flatten();
}

// Collects text strings in drawn order; every text must be in passColor whatever line colour was
// passed to draw, so a text drawn in the line colour fails here.
std::vector<std::string> texts(const Prims& prims) {
  std::vector<std::string> out;
  for (const vxGraphicPrimitive& p : prims) {
    if (p.kind == vxGraphicPrimitive::eText) {
      EXPECT_EQ(p.color, passColor) << p.text;
      out.push_back(p.text);
    }
  }
  return out;
}

// Counts only polylines whose colour matches exactly; each match adds the bool's 1, and texts
// never count.
std::size_t countColor(const Prims& prims, const vxColor& c) {
  std::size_t n = 0;
  for (const vxGraphicPrimitive& p : prims)
    n += p.kind == vxGraphicPrimitive::ePolyline && p.color == c;
  return n;
}

// The closed four-corner outline of r mapped by x.
bool hasOutline(const Prims& prims, const vxRect& r, const vx2XformBase& x) {
  // Corners go ul, ur, lr, ll and the comparison is exact, so an outline that starts at another
  // corner or runs the other way does not match.
  const std::vector<vxVector<2>> corners = {x.mapPoint(r.ul()), x.mapPoint(r.ur()),
                                            x.mapPoint(r.lr()), x.mapPoint(r.ll())};
  for (const vxGraphicPrimitive& p : prims) {
    if (p.kind == vxGraphicPrimitive::ePolyline && p.closed && p.points == corners) return true;
  }
  return false;
}

TEST(ModelDraw, EachSubModelModeBitDrawsItsPart) {
  // Drawing with mode 0 must produce nothing, so each later mode shows exactly the part its bit
  // adds.
  const vxPliaSubModel s = syntheticSubModel();  // weights 1, −0.5, 0.25
  const XformHandle x = linear(2.0, 0.0, 5.0, 7.0);
  auto draw = [&](unsigned long mode) {
    return drawn([&](vxGraphicList& l) { s.draw(l, *x, mode, redColor); });
  };
  EXPECT_TRUE(draw(0).empty());

  const Prims frames = draw(vxPliaModelDefs::eDrawOrigin);
  EXPECT_EQ(texts(frames), (std::vector<std::string>{"Sub-Model Origin", "Sub-Model Client"}));
  EXPECT_GT(countColor(frames, redColor), 0u);
  // Two texts plus all-red polylines: every non-text primitive of the frames is a polyline in the
  // line colour.
  EXPECT_EQ(countColor(frames, redColor), frames.size() - 2);

  const Prims label = draw(vxPliaModelDefs::eDrawLabel);
  ASSERT_EQ(label.size(), 1u);
  EXPECT_EQ(texts(label), std::vector<std::string>{"shapes"});
  // One line above the box's upper-left corner, clear of a frame label at that corner.
  EXPECT_EQ(label[0].anchor, x->mapPoint(s.encloseRect().ul()) - vxVector<2>(0.0, 12.0));

  const Prims box = draw(vxPliaModelDefs::eDrawBoundingBox);
  ASSERT_EQ(box.size(), 1u);
  EXPECT_TRUE(hasOutline(box, s.encloseRect(), *x));
  EXPECT_EQ(box[0].color, redColor);

  // Shapes in the line colour, within the mapped rectangle; arrows blue for the positive
  // weights and green for the negative one.
  const Prims shapes = draw(vxPliaModelDefs::eDrawWireframes);
  vxRect outline;
  for (const vxGraphicPrimitive& p : shapes) {
    // The outline accumulates the bounding boxes of all red polylines, so it spans every wireframe
    // drawn in the line colour.
    if (p.color == redColor) outline = outline.enclose(vxPolygon(p.points).boundingBox());
  }
  // The expected box is the enclosing rectangle mapped by x's linear part at the origin and boxed
  // again; the 0.3 tolerance allows small differences between the traced shapes and that box.
  const vxRect expected = s.encloseRect().map(x->linearXform({})).encloseRect();
  EXPECT_NEAR(outline.ul().distance(expected.ul()), 0.0, 0.3);
  EXPECT_NEAR(outline.lr().distance(expected.lr()), 0.0, 0.3);
  EXPECT_GT(countColor(shapes, blueColor), 0u);
  EXPECT_GT(countColor(shapes, greenColor), 0u);

  const Prims all = draw(vxPliaModelDefs::eDrawAll);
  // eDrawAll must add up exactly to the four parts drawn alone, so no primitive is drawn twice or
  // only when bits are combined.
  EXPECT_EQ(all.size(), frames.size() + label.size() + box.size() + shapes.size());
}

TEST(ModelDraw, WireframesOfASubModelWithoutShapesAreTheWrongModelType) {
  const vxPliaSubModel image(rectangleImage(), "image");
  const vxPliaSubModel blank("blank");
  for (const vxPliaSubModel* s : {&image, &blank}) {
    SCOPED_TRACE(s->name());
    vxGraphicList list;
    // Requesting everything from a sub-model without shapes must throw before anything is drawn,
    // which the empty list then confirms.
    expectError<vxPliaModelDefs::WrongModelType>(
        [&] { s->draw(list, vx2XformLinear(), vxPliaModelDefs::eDrawAll, redColor); }, 268459266,
        "");
    EXPECT_TRUE(list.empty());
    // Mode 7 must draw without throwing, and its output must contain the bounding-box outline
    // under the identity transform.
    s->draw(list, vx2XformLinear(), 7, redColor);
    EXPECT_TRUE(hasOutline(list.flatten(), s->encloseRect(), vx2XformLinear()));
  }
}

TEST(ModelDraw, ArrangementDrawsFramesBoxAndPlacedInstances) {
  vxPliaSubModel shapes = syntheticSubModel();
  // A non-identity origin makes the origin inverse in the placement transform below matter for
  // this sub-model.
  shapes.origin(*translation(10, 10));
  const vxPliaArrangement a(
      {vxPliaSubModel(rectangleImage(), "image"), shapes, vxPliaSubModel("blank")},
      {translation(0, 0), linear(1.0, 30.0, 200.0, 0.0), translation(-50, 80)});
  const XformHandle x = linear(0.5, 0.0, 3.0, 3.0);
  auto draw = [&](unsigned long mode) {
    return drawn([&](vxGraphicList& l) { a.draw(l, *x, mode, redColor); });
  };
  EXPECT_EQ(texts(draw(vxPliaModelDefs::eDrawOrigin)),
            (std::vector<std::string>{"Arrangement Origin", "Arrangement Client"}));
  const Prims box = draw(vxPliaModelDefs::eDrawBoundingBox);
  ASSERT_EQ(box.size(), 1u);
  EXPECT_TRUE(hasOutline(box, a.encloseRect(), *x));

  // Instances are the sub-models drawn through x ∘ position ∘ origin inverse; the wireframe bit
  // reaches only the synthetic one.
  const Prims instances = draw(vxPliaModelDefs::eDrawWireframes | vxPliaModelDefs::eDrawLabel);
  Prims expected;
  for (std::size_t k = 0; k < 3; ++k) {
    const vxPliaSubModel& s = a.subModels()[k];
    const vxPtrHandle<vx2XformBase> placed =
        x->composeBase(*a.positions()[k]->composeBase(*s.originInverse()));
    // Only k == 1, the sub-model with shapes, gets the mode that includes wireframes.
    const unsigned long mode = k == 1 ? 10ul : 2ul;
    const Prims part = drawn([&](vxGraphicList& l) { s.draw(l, *placed, mode, redColor); });
    expected.insert(expected.end(), part.begin(), part.end());
  }
  ASSERT_EQ(instances.size(), expected.size());
  // Points and text are compared pairwise, so the instances must appear in sub-model order with
  // each one's primitives in its own drawn order.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(instances[i].points, expected[i].points);
    EXPECT_EQ(instances[i].text, expected[i].text);
  }
  EXPECT_EQ(texts(instances), (std::vector<std::string>{"image", "shapes", "blank"}));
}

// True when the two boxes share an area (touching edges do not count).
bool overlap(const vxRect& a, const vxRect& b) {
  // The intersection must have positive width and height, so boxes meeting along an edge or at a
  // corner do not count as overlapping.
  const vxRect both = a & b;
  return !both.isEmpty() && both.width() > 0.0 && both.height() > 0.0;
}

TEST(ModelDraw, LabelsOfADrawingArePlacedApart) {
  const vxPliaSubModel blank("blank");  // identity origin: its two frames coincide
  const vxPliaSubModel image(rectangleImage(), "image");
  const unsigned long frameAndName = vxPliaModelDefs::eDrawOrigin | vxPliaModelDefs::eDrawLabel;
  // The index list {0, 1, 0, 1} places image and blank twice each, all at the origin, so four
  // instances and their labels start at one point.
  const vxPliaArrangement stack(
      {image, blank}, {0, 1, 0, 1},
      {translation(0, 0), translation(0, 0), translation(0, 0), translation(0, 0)});
  struct Case {
    const char* what;
    std::function<void(vxGraphicList&)> draw;
  };
  const Case cases[] = {
      {"coincident frames",
       [&](vxGraphicList& l) { blank.draw(l, vx2XformLinear(), frameAndName, redColor); }},
      {"tiny scale",
       [&](vxGraphicList& l) {
         image.draw(l, *linear(0.02, 0.0, 60, 60), frameAndName, redColor);
       }},
      {"rotated",
       [&](vxGraphicList& l) {
         image.draw(l, *linear(1.0, 135.0, 60, 60), frameAndName, redColor);
       }},
      {"many at one point",
       [&](vxGraphicList& l) {
         stack.draw(l, vx2XformLinear(), frameAndName | vxPliaModelDefs::eDrawWireframes, redColor);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxGraphicList list;
    c.draw(list);
    // A far-off text added last acts as a control: nothing crowds it, so placement must leave it
    // where it is.
    list.add(vxGraphicText({900, 900}, "far away", passColor));
    std::vector<vxLabel> labels;
    for (const vxGraphicPrimitive& p : list.flatten())
      if (p.kind == vxGraphicPrimitive::eText)
        labels.push_back(vfEstimateLabel(p.anchor, p.text, p.height));
    // Each case must yield at least three texts of its own besides the far one, so the pairwise
    // check has crowding to resolve.
    ASSERT_GE(labels.size(), 4u);
    const std::vector<vxLabelPlacement> placed = vfPlaceLabels(labels);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        // placed[i] belongs to labels[i]; every pair is checked once, with j below i.
        EXPECT_FALSE(overlap(vfLabelBox(labels[i], placed[i].anchor),
                             vfLabelBox(labels[j], placed[j].anchor)))
            << labels[j].anchor << " and " << labels[i].anchor;
      }
    }
    // The first label and the far one are free where they are drawn.
    EXPECT_FALSE(placed.front().moved);
    EXPECT_FALSE(placed.back().moved);
  }

  // Where a frame's origin is the box's corner, the name clears the frame labels without help.
  const Prims own =
      drawn([&](vxGraphicList& l) { blank.draw(l, vx2XformLinear(), frameAndName, redColor); });
  // Here no placement is run: the blank sub-model's two frame labels and its name must already be
  // apart at their drawn anchors.
  std::vector<vxRect> boxes;
  for (const vxGraphicPrimitive& p : own) {
    if (p.kind != vxGraphicPrimitive::eText) continue;
    const vxLabel l = vfEstimateLabel(p.anchor, p.text, p.height);
    boxes.push_back(vfLabelBox(l, l.anchor));
  }
  ASSERT_EQ(boxes.size(), 3u);
  for (std::size_t i = 0; i < boxes.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(overlap(boxes[i], boxes[j])) << j << ", " << i;
}

TEST(ModelDraw, DiagDisplayRecordsTheNamedParts) {
  const vxPelBuffer<unsigned char> image = rectangleImage();
  // The same buffer serves as image and mask, so both image entries below must equal `image`.
  const vxPliaSubModel masked(image, image, "masked");
  const vxPliaSubModel synthetic = syntheticSubModel();
  const vxPliaSubModel blank("blank");
  const vxPliaArrangement arrangement({masked, synthetic, blank});
  const vx2XformLinear x;
  struct Case {
    const char* what;
    std::function<void(vxDiagObject*, unsigned long)> display;
    const char* annotation;
    std::vector<std::string> titles;  // "" for an image entry
  } cases[] = {
      {"image with mask",
       [&](vxDiagObject* d, unsigned long f) {
         vxPliaSubModelHelper::diagDisplay(masked, d, f, x);
       },
       "Sub-Model",
       {"Origin", "Label", "Bounding Box", "Image", "", "Mask", ""}},
      {"synthetic",
       [&](vxDiagObject* d, unsigned long f) {
         vxPliaSubModelHelper::diagDisplay(synthetic, d, f, x);
       },
       "Sub-Model",
       {"Origin", "Label", "Bounding Box", "Wireframes"}},
      {"blank",
       [&](vxDiagObject* d, unsigned long f) { vxPliaSubModelHelper::diagDisplay(blank, d, f, x); },
       "Sub-Model",
       {"Origin", "Label", "Bounding Box"}},
      {"arrangement",
       [&](vxDiagObject* d, unsigned long f) {
         vxPliaArrangementHelper::diagDisplay(arrangement, d, f, x);
       },
       "Arrangement",
       {"Origin", "Bounding Box", "Wireframes"}},
  };
  // Each case displays three times: with no diag object, with flags 0, and with eOutputs; only the
  // last may add a record.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxDiagObject diag;
    // A null diag object must be accepted without error.
    c.display(nullptr, vxDiagObject::eInputs);
    c.display(&diag, 0);
    // Flags 0 must leave the diag object without records.
    EXPECT_EQ(diag.numRecords(), 0);
    c.display(&diag, vxDiagObject::eOutputs);
    ASSERT_EQ(diag.numRecords(), 1);
    const vxDiagRecord& rec = diag.diagRecord(0);
    EXPECT_EQ(rec.annotation(), c.annotation);
    std::vector<std::string> titles;
    for (const vxDiagEntry& e : rec.entries()) {
      titles.push_back(e.title);
      if (e.kind == vxDiagEntry::eGraphics) {
        EXPECT_FALSE(e.graphics.empty()) << e.title;
      }
      if (e.kind == vxDiagEntry::eImage) {
        // Every image entry, mask included, must match the source image pixel for pixel.
        EXPECT_TRUE(vfPelEqual(e.image, image));
      }
    }
    // Titles must match in number and order; image entries carry an empty title after their named
    // one.
    EXPECT_EQ(titles, c.titles);
  }
}

}  // namespace
