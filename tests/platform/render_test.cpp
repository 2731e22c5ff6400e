#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "display/vxgraphics.h"
#include "display/vxrender.h"
#include "plialign.h"

namespace {

bool isRedDominant(const vxColor& c) { return c.r() > 100 && c.g() < 60 && c.b() < 60; }

TEST(Graphics, ColourHexAndNamedColoursDiffer) {
  EXPECT_EQ(vxColor(255, 16, 1).hex(), "#ff1001");
  const vxColor named[] = {blueColor,  yellowColor, cyanColor, orangeColor,
                           greenColor, redColor,    passColor};
  for (std::size_t i = 0; i < std::size(named); ++i)
    for (std::size_t j = i + 1; j < std::size(named); ++j) EXPECT_NE(named[i], named[j]);
}

TEST(Graphics, EllipseFlattensWithinTolerance) {
  const vxEllipse e(vxVector<2>(3, -2), 40.0, 15.0, vxRadian(0.4));
  struct Case {
    vxGraphicEllipse g;
    bool closed;
  } cases[] = {{vxGraphicEllipse(e, redColor), true},
               {vxGraphicEllipse(vxEllipseArc(e, vxRadian(1.0), vxRadian(-2.5)), redColor), false}};
  for (const Case& c : cases) {
    std::vector<vxGraphicPrimitive> prims;
    c.g.flatten(prims, 0.1);
    ASSERT_EQ(prims.size(), 1u);
    EXPECT_EQ(prims[0].closed, c.closed);
    const auto& pts = prims[0].points;
    ASSERT_GE(pts.size(), 8u);
    // Every vertex lies on the ellipse; every chord midpoint is within the tolerance of it.
    auto onEllipse = [&](const vxVector<2>& p) {
      const vxVector<2> d = p - e.center();
      const double c0 = std::cos(e.rotation().toDouble()), s0 = std::sin(e.rotation().toDouble());
      const double u = (c0 * d.x() + s0 * d.y()) / e.r1(), v = (-s0 * d.x() + c0 * d.y()) / e.r2();
      return std::hypot(u, v);
    };
    for (std::size_t k = 0; k < pts.size(); ++k) {
      EXPECT_NEAR(onEllipse(pts[k]), 1.0, 1e-9);
      if (k + 1 < pts.size()) {
        // Radial distance of the chord midpoint, scaled by the larger radius.
        EXPECT_LT((1.0 - onEllipse((pts[k] + pts[k + 1]) * 0.5)) * e.r1(), 0.1);
      }
    }
    if (!c.closed) {
      const vxEllipseArc arc(e, vxRadian(1.0), vxRadian(-2.5));
      EXPECT_LT(pts.front().distance(arc.startPoint()), 1e-9);
      EXPECT_LT(pts.back().distance(arc.endPoint()), 1e-9);
    }
  }
}

TEST(Graphics, AxesFollowAMirroredFrame) {
  // A frame mirrored in y: its y axis points up the screen.
  const vxXform<2> frame(vxMatrix<2>(1, 0, 0, -1), vxVector<2>(50, 50));
  vxGraphicList list;
  list.add(vxGraphicAxes(frame, 10.0, "Origin", greenColor));
  const auto prims = list.flatten();
  ASSERT_EQ(prims.size(), 5u);
  EXPECT_EQ(prims[2].points[1], vxVector<2>(50, 40));  // y-axis tip
  EXPECT_EQ(prims[4].kind, vxGraphicPrimitive::eText);
  EXPECT_EQ(prims[4].text, "Origin");
  const vxRect box = list.boundingBox();
  EXPECT_DOUBLE_EQ(box.ul().y(), 40.0);
  EXPECT_DOUBLE_EQ(box.lr().x(), 60.0);
}

TEST(Graphics, CopiesShareItemsButNotLaterAppends) {
  vxGraphicList a;
  a.add(vxGraphicCross({1, 1}, 2, blueColor));
  vxGraphicList b = a;
  b.add(vxGraphicLine({0, 0}, {1, 1}, redColor));
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(b.size(), 2u);
  EXPECT_EQ(&a.item(0), &b.item(0));
  EXPECT_TRUE(vxGraphicList().boundingBox().isEmpty());
}

vxPelBuffer<unsigned char> blackImage(long w, long h) { return vxPelBuffer<unsigned char>(w, h); }

TEST(Render, HorizontalLineLandsOnItsRow) {
  vxGraphicList list;
  list.add(vxGraphicLine({2, 5}, {17, 5}, redColor));
  const vxRgbImage pic = vfRenderGraphics(blackImage(20, 10), list);
  ASSERT_EQ(pic.width, 20);
  ASSERT_EQ(pic.height, 10);
  for (long x = 3; x <= 16; ++x) EXPECT_TRUE(isRedDominant(pic.at(x, 5))) << x;
  for (long x = 0; x < 20; ++x) {
    EXPECT_EQ(pic.at(x, 2), blackColor) << x;
    EXPECT_EQ(pic.at(x, 8), blackColor) << x;
  }
  EXPECT_EQ(pic.at(19, 5), blackColor);
}

TEST(Render, ZoomReplicatesPixelsAndPlacesGraphicsAtPixelCentres) {
  vxPelBuffer<unsigned char> img = blackImage(8, 6);
  img.pixel(3, 2) = 255;
  vxGraphicList list;
  // Image row y = 4 lands at picture row (4 + 0.5) * 4 - 0.5 = 17.5: rows 17 and 18.
  list.add(vxGraphicLine({0, 4}, {7, 4}, redColor));
  const vxRgbImage pic = vfRenderGraphics(img, list, 4);
  ASSERT_EQ(pic.width, 32);
  for (long y = 8; y < 12; ++y)
    for (long x = 12; x < 16; ++x) EXPECT_EQ(pic.at(x, y), whiteColor);
  EXPECT_EQ(pic.at(11, 8), blackColor);
  EXPECT_TRUE(isRedDominant(pic.at(10, 17)));
  EXPECT_TRUE(isRedDominant(pic.at(10, 18)));
  EXPECT_EQ(pic.at(10, 15), blackColor);
  EXPECT_EQ(pic.at(10, 20), blackColor);
}

TEST(Render, ClientFrameGraphicsAreMappedIntoTheImage) {
  vxPelBuffer<unsigned char> img = blackImage(20, 20);
  img.clientFromImageXform(
      vxPtrHandle_const<vx2XformBase>(new vx2XformLinear(vxMatrix<2>(), vxVector<2>(100.0, 0.0))));
  img.window(vxPelRect(5, 5, 10, 10), false);
  vxGraphicList list(vxGraphicList::eClientFrame);
  list.add(vxGraphicLine({105, 8}, {114, 8}, redColor));  // image row 8 → picture row 3
  const vxRgbImage pic = vfRenderGraphics(img, list);
  ASSERT_EQ(pic.width, 10);
  for (long x = 1; x < 9; ++x) EXPECT_TRUE(isRedDominant(pic.at(x, 3))) << x;
  EXPECT_EQ(pic.at(4, 6), blackColor);
}

TEST(Render, RefusesBadArguments) {
  vxGraphicList list;
  EXPECT_THROW(vfRenderGraphics(vxPelBuffer<unsigned char>(), list), vxBadPointer);
  EXPECT_THROW(vfRenderGraphics(blackImage(4, 4), list, 0), vxExceptionWithString);
  EXPECT_THROW(vfRenderGraphics(blackImage(4, 4), list, 17), vxExceptionWithString);
  EXPECT_THROW(vfEncodePng(vxRgbImage()), vxExceptionWithString);
  // A picture beyond the image limits is refused before its memory is allocated.
  try {
    vfRenderGraphics(blackImage(4096, 2), list, 16);
    ADD_FAILURE() << "accepted a 65536-pixel-wide picture";
  } catch (const vxExceptionWithString& e) {
    EXPECT_NE(e.text().find("65536 × 32"), std::string::npos) << e.text();
  }
  // Pictures whose bytes do not match their size, and pixels outside, are typed errors too.
  vxRgbImage shortPicture;
  shortPicture.width = 4;
  shortPicture.height = 4;
  shortPicture.rgb.assign(10, 0);
  EXPECT_THROW(vfEncodePng(shortPicture), vxExceptionWithString);
  EXPECT_THROW(shortPicture.at(3, 3), vxExceptionWithString);
  const vxRgbImage pic = vfRenderGraphics(blackImage(3, 2), list);
  const std::pair<long, long> outside[] = {{3, 0}, {0, 2}, {-1, 0}, {0, -1}};
  for (const auto& [x, y] : outside)
    EXPECT_THROW(pic.at(x, y), vxExceptionWithString) << x << "," << y;
  EXPECT_EQ(pic.at(2, 1), blackColor);
}

// The pixel box of a text drawn in a colour: the rows holding at least 4 pixels of the colour (a
// one-pixel leader line holds at most 2 per row), and the columns of those pixels in them.
struct PixelBox {
  long x0 = 1L << 30, y0 = 1L << 30, x1 = -1, y1 = -1;
  bool empty() const { return x1 < x0; }
  bool overlaps(const PixelBox& o) const {
    return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1;
  }
};

template <class IsColour>
PixelBox textBox(const vxRgbImage& pic, IsColour isColour) {
  PixelBox box;
  for (long y = 0; y < pic.height; ++y) {
    long count = 0, first = pic.width, last = -1;
    for (long x = 0; x < pic.width; ++x) {
      if (!isColour(pic.at(x, y))) continue;
      ++count;
      first = std::min(first, x);
      last = x;
    }
    if (count < 4) continue;
    box.x0 = std::min(box.x0, first);
    box.x1 = std::max(box.x1, last);
    box.y0 = std::min(box.y0, y);
    box.y1 = y;
  }
  return box;
}

TEST(Render, LabelsOfCoincidentFramesOccupyDisjointPixelBoxes) {
  // Two frames at one place label themselves at one anchor; the texts are drawn in two colours
  // to tell them apart.
  const vxXform<2> frame(vxMatrix<2>(), vxVector<2>(20, 30));
  struct Label {
    const char* text;
    vxColor colour;
  };
  const Label labels[] = {{"Origin frame", redColor}, {"Client frame", cyanColor}};
  vxGraphicList list;
  vxVector<2> anchor;
  for (const Label& l : labels) {
    std::vector<vxGraphicPrimitive> prims;
    vxGraphicAxes(frame, 10.0, l.text, l.colour).flatten(prims, 0.25);
    ASSERT_EQ(prims.back().kind, vxGraphicPrimitive::eText);
    anchor = prims.back().anchor;
    list.add(vxGraphicText(anchor, l.text, l.colour, prims.back().height));
  }
  const int zoom = 2;
  const vxRgbImage pic = vfRenderGraphics(blackImage(120, 80), list, zoom);
  const PixelBox red = textBox(pic, isRedDominant);
  const PixelBox cyan = textBox(
      pic, [](const vxColor& c) { return c.b() > 80 && 2 * c.r() < c.b() && 2 * c.g() > c.b(); });
  ASSERT_FALSE(red.empty());
  ASSERT_FALSE(cyan.empty());
  EXPECT_FALSE(red.overlaps(cyan))
      << "red " << red.x0 << "," << red.y0 << " - " << red.x1 << "," << red.y1 << "; cyan "
      << cyan.x0 << "," << cyan.y0 << " - " << cyan.x1 << "," << cyan.y1;
  // Both are whole texts (12 characters of 16-pixel capitals), and the first stays at the anchor:
  // it starts there and its capitals stand on the baseline through it.
  EXPECT_GT(red.x1 - red.x0, 100);
  EXPECT_GT(cyan.x1 - cyan.x0, 100);
  const vxVector<2> at = (anchor + vxVector<2>(0.5, 0.5)) * zoom - vxVector<2>(0.5, 0.5);
  EXPECT_NEAR(red.x0, at.x(), 3.0);
  EXPECT_LT(red.y0, at.y() - 10);
  EXPECT_GT(red.y1, at.y() - 2);
  // The moved one's leader, in its colour, reaches back to the anchor.
  bool leader = false;
  for (long dy = -1; dy <= 1; ++dy)
    for (long dx = -1; dx <= 1; ++dx) {
      const vxColor c = pic.at(std::lround(at.x()) + dx, std::lround(at.y()) + dy);
      leader = leader || (c.b() > 80 && 2 * c.r() < c.b());
    }
  EXPECT_TRUE(leader);
}

TEST(Render, PngRoundTripKeepsThePicture) {
  vxGraphicList list;
  list.add(vxGraphicRect(vxRect(2, 2, 10, 6), yellowColor));
  list.add(vxGraphicText({3, 15}, "A", greenColor, 8.0));
  const vxRgbImage pic = vfRenderGraphics(blackImage(24, 20), list, 2);
  const std::vector<unsigned char> png = vfEncodePng(pic);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::string(png.begin(), png.begin() + 4), "\x89PNG");
  const std::string path =
      (std::filesystem::temp_directory_path() / "plia_render_test.png").string();
  vfWriteImage(path, pic);
  // Read back as grey: the yellow top edge (image row 2, picture row 4.5) is bright, the inside
  // dark.
  const vxPelBuffer<unsigned char> grey = vfReadImage(path);
  EXPECT_EQ(grey.width(), 48);
  EXPECT_GT(std::max(grey.pixel(14, 4), grey.pixel(14, 5)), 100);
  EXPECT_EQ(grey.pixel(14, 10), 0);
  std::filesystem::remove(path);
}

}  // namespace
