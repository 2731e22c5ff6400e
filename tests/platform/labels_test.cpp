#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "display/vxlabels.h"

namespace {

// True when the two boxes share an area (touching edges do not count).
bool overlap(const vxRect& a, const vxRect& b) {
  const vxRect both = a & b;
  return !both.isEmpty() && both.width() > 0.0 && both.height() > 0.0;
}

vxLabel label(double x, double y, const std::string& text, double height = 8.0) {
  return vfEstimateLabel(vxVector<2>(x, y), text, height);
}

// Every pair of placed boxes is apart; the placements listed in `unmoved` kept their anchors,
// and a moved label's leader end lies on its box, nearest to its anchor.
void expectApart(const std::vector<vxLabel>& labels, const std::vector<vxLabelPlacement>& placed,
                 const std::vector<std::size_t>& unmoved) {
  ASSERT_EQ(placed.size(), labels.size());
  std::vector<vxRect> boxes;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(placed[i].moved, placed[i].anchor != labels[i].anchor) << i;
    boxes.push_back(vfLabelBox(labels[i], placed[i].anchor));
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_FALSE(overlap(boxes[i], boxes[j])) << "labels " << j << " and " << i;
    if (placed[i].moved) {
      const vxRect& b = boxes[i];
      const vxVector<2> end = placed[i].leaderEnd;
      EXPECT_TRUE(b.contains(end)) << i;
      // No point of the box is nearer the anchor than the leader end.
      for (const vxVector<2>& corner : {b.ul(), b.ur(), b.ll(), b.lr(), b.center()})
        EXPECT_LE(end.distance(labels[i].anchor), corner.distance(labels[i].anchor) + 1e-9) << i;
    }
  }
  for (std::size_t i : unmoved) {
    EXPECT_FALSE(placed[i].moved) << i;
    EXPECT_EQ(placed[i].anchor, labels[i].anchor) << i;
  }
}

TEST(Labels, EstimateCountsCharactersNotBytes) {
  struct Case {
    std::string text;
    double height;
    double width, ascent, descent;
  };
  const Case cases[] = {
      {"Origin", 10.0, 6 * kVxLabelCharWidth * 10.0, 10.0, kVxLabelDescent * 10.0},
      {"", 8.0, 0.0, 8.0, kVxLabelDescent * 8.0},
      {"5 \xc3\x97 3", 10.0, 5 * kVxLabelCharWidth * 10.0, 10.0, kVxLabelDescent * 10.0},  // ×
      {"negative", -4.0, 0.0, 0.0, 0.0},
      {"nan", std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const vxLabel l = vfEstimateLabel(vxVector<2>(3, 4), c.text, c.height);
    EXPECT_EQ(l.anchor, vxVector<2>(3, 4)) << c.text;
    EXPECT_DOUBLE_EQ(l.width, c.width) << c.text;
    EXPECT_DOUBLE_EQ(l.ascent, c.ascent) << c.text;
    EXPECT_DOUBLE_EQ(l.descent, c.descent) << c.text;
  }
  // The box lies right of the anchor, from the capitals' top to the descenders' bottom.
  const vxRect box = vfLabelBox(label(10, 20, "ab", 10.0), vxVector<2>(10, 20));
  EXPECT_EQ(box.ul(), vxVector<2>(10, 10));
  EXPECT_EQ(box.lr(), vxVector<2>(10 + 2 * kVxLabelCharWidth * 10.0, 20 + kVxLabelDescent * 10.0));
}

TEST(Labels, PlacedBoxesAreApartAndFreeLabelsStay) {
  // Anchors of frame labels as model drawings put them: past the axis tips of frames of length
  // 10 and 15, the name one line above the corner.
  const std::vector<vxLabel> frames = {
      label(17.25, 0, "Arrangement Origin"),
      label(0, 17.25, "Arrangement Client"),
      label(11.5, 0, "Sub-Model Origin"),
      label(0, 11.5, "Sub-Model Client"),
      label(0, -12, "Fiducial"),
  };
  std::vector<vxLabel> pile;  // many labels at one point
  for (int i = 0; i < 24; ++i) pile.push_back(label(50, 50, "Result " + std::to_string(i)));
  std::vector<vxLabel> tiny;  // a frame drawn so small that its labels all start together
  for (const char* text : {"Sub-Model Origin", "Sub-Model Client", "Part"})
    tiny.push_back(label(0.01, 0.02, text));
  std::vector<vxLabel> turned;  // labels past the axis tips of frames turned in steps of 30°
  for (int k = 0; k < 12; ++k) {
    const double a = k * kVxPi / 6;
    turned.push_back(label(11.5 * std::cos(a), 11.5 * std::sin(a), "Origin " + std::to_string(k)));
  }

  struct Case {
    const char* what;
    std::vector<vxLabel> labels;
    std::vector<std::size_t> unmoved;
  };
  std::vector<Case> cases = {
      {"apart already",
       {label(0, 0, "one"), label(0, 40, "two"), label(100, 0, "three")},
       {0, 1, 2}},
      {"coincident anchors", {label(5, 5, "first"), label(5, 5, "second")}, {0}},
      {"coincident frames", frames, {0}},
      {"many at one point", pile, {0}},
      {"tiny scale", tiny, {0}},
      {"turned frames", turned, {0}},
  };
  // A label far from the others stays wherever it comes in the drawing order.
  for (Case& c : cases) {
    const std::size_t middle = c.labels.size() / 2;
    c.labels.insert(c.labels.begin() + static_cast<long>(middle), label(1000, 1000, "far away"));
    for (std::size_t& i : c.unmoved) i += i >= middle ? 1 : 0;
    c.unmoved.push_back(middle);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectApart(c.labels, vfPlaceLabels(c.labels), c.unmoved);
  }
}

TEST(Labels, SecondOfTwoCoincidentLabelsMovesOneLineDown) {
  const std::vector<vxLabel> labels = {label(5, 50, "first"), label(5, 50, "second")};
  const std::vector<vxLabelPlacement> placed = vfPlaceLabels(labels);
  ASSERT_TRUE(placed[1].moved);
  // One padded line height below: ascent + descent and a padding on each side.
  const double line = (8.0 + kVxLabelDescent * 8.0) * (1.0 + 2.0 * kVxLabelPadding);
  EXPECT_DOUBLE_EQ(placed[1].anchor.x(), 5.0);
  EXPECT_DOUBLE_EQ(placed[1].anchor.y(), 50.0 + line);
  // The leader runs from the top edge of the moved box straight up to the anchor.
  EXPECT_DOUBLE_EQ(placed[1].leaderEnd.x(), 5.0);
  EXPECT_DOUBLE_EQ(placed[1].leaderEnd.y(), 50.0 + line - 8.0);
}

TEST(Labels, MovedLabelsStayInsideTheBounds) {
  // At the top edge the first free slot below is taken; a label whose anchor box leaves the
  // bounds moves in when it can, and a label that fits nowhere inside stays at its anchor.
  const vxRect bounds(0, 0, 200, 60);
  const std::vector<vxLabel> labels = {label(10, 10, "top"), label(10, 10, "also top"),
                                       label(150, 4, "cut"), label(0, 55, std::string(40, 'w'))};
  const std::vector<vxLabelPlacement> placed = vfPlaceLabels(labels, bounds);
  expectApart(labels, placed, {0, 3});
  for (std::size_t i : {1, 2}) {
    const vxRect box = vfLabelBox(labels[i], placed[i].anchor);
    EXPECT_TRUE(placed[i].moved) << i;
    EXPECT_GE(box.ul().y(), 0.0) << i;
    EXPECT_LE(box.lr().x(), 200.0) << i;
  }
  EXPECT_GT(placed[1].anchor.y(), 10.0);  // below, since above leaves the bounds
}

TEST(Labels, UnplaceableLabelsAndLabelsPastTheCapStayAndBlockNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<vxLabel> bad = {label(nan, 0, "x"), label(0, 0, "y"), label(0, 0, "z")};
  bad[1].width = inf;
  bad[2].ascent = -1.0;
  std::vector<vxLabel> labels = bad;
  labels.push_back(label(0, 0, "real"));  // free: nothing before it is an obstacle
  std::vector<vxLabelPlacement> placed = vfPlaceLabels(labels);
  for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_FALSE(placed[i].moved) << i;
  EXPECT_EQ(placed[1].anchor, vxVector<2>(0, 0));

  // Pairs of coincident labels, each pair far from the others: the second of a pair moves, up to
  // kVxLabelMaxPlaced labels; the rest stay where they were asked to be.
  std::vector<vxLabel> pairs;
  for (std::size_t i = 0; i < kVxLabelMaxPlaced + 6; ++i)
    pairs.push_back(label(static_cast<double>(i / 2) * 100.0, 0, "pair"));
  placed = vfPlaceLabels(pairs);
  for (std::size_t i = 0; i < pairs.size(); ++i)
    EXPECT_EQ(placed[i].moved, i % 2 == 1 && i < kVxLabelMaxPlaced) << i;
}

}  // namespace
