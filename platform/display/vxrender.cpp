/*
 * Turns a grey image window and a graphic list into an RGB picture drawn with OpenCV, and encodes
 * pictures or grey windows as PNG bytes or files. renderGraphics first fills the picture with the
 * magnified grey pixels. It then maps every primitive through toPicture, measures the texts with
 * Hershey metrics and hands their boxes to vfPlaceLabels. Finally it draws lines, polylines and
 * placed texts in list order. All drawing goes through a cv::Mat header over the picture's own rgb
 * bytes, so the buffer is sized before the view is made and does not grow while the view is in
 * use.
 */
#include "display/vxrender.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "display/vxlabels.h"
#include "foundation/vxcvmat.h"
#include "foundation/vxexcept.h"

namespace {

// Sub-pixel bits of OpenCV's fixed-point drawing coordinates.
constexpr int kShift = 4;
// Sixteen units per pixel: fixedPoint multiplies by this and drawing calls given kShift divide
// back, so 2.5 becomes 40; kFar·16 is 1.6e6, well inside int range.
constexpr double kOne = 1 << kShift;
// Coordinates far outside the picture are clamped so that fixed-point values cannot overflow.
constexpr double kFar = 1.0e5;

// Wraps the picture's bytes without copying, and the const_cast lets drawing write through the
// view, so rgb must already hold width·height·3 bytes.
cv::Mat viewOf(const vxRgbImage& picture) {
  return cv::Mat(static_cast<int>(picture.height), static_cast<int>(picture.width), CV_8UC3,
                 const_cast<unsigned char*>(picture.rgb.data()));
}

// The picture stores RGB, so the scalar is in r, g, b order; the swap to the BGR order that
// OpenCV's encoders take happens only when encoding.
cv::Scalar rgb(const vxColor& c) { return cv::Scalar(c.r(), c.g(), c.b()); }

// Encodes whatever channel order m holds; a false return from imencode becomes an exception.
std::vector<unsigned char> encode(const cv::Mat& m) {
  std::vector<unsigned char> bytes;
  if (!cv::imencode(".png", m, bytes)) throw vxExceptionWithString("PNG encoding failed");
  return bytes;
}

}  // namespace

vxColor vxRgbImage::at(long x, long y) const {
  // Any coordinate outside the picture is sent to rgb.size(), so the single size test below
  // rejects it as well as a pixel beyond a too-short rgb; e.g. (2, 1) in a 4-wide picture reads
  // bytes 18 to 20.
  const std::size_t at = x >= 0 && y >= 0 && x < width && y < height
                             ? (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)) *
                                   3
                             : rgb.size();
  if (at + 3 > rgb.size())
    throw vxExceptionWithString("vxRgbImage::at: (" + std::to_string(x) + ", " + std::to_string(y) +
                                ") is outside the " + std::to_string(width) + " × " +
                                std::to_string(height) + " picture");
  return vxColor(rgb[at], rgb[at + 1], rgb[at + 2]);
}

namespace {

// Scales by 16 and rounds, for drawing calls that pass kShift; toPicture's clamp keeps the product
// within int.
cv::Point fixedPoint(const vxVector<2>& p) {
  return cv::Point(static_cast<int>(std::lround(p.x() * kOne)),
                   static_cast<int>(std::lround(p.y() * kOne)));
}

// A text primitive in the picture: its label box (Hershey metrics at its scale) and whether it
// can be drawn at all.
struct TextLayout {
  vxLabel label;
  double scale = 0.0;
  // False when the anchor or scale is not finite; such a text keeps zero sizes but still gets an
  // entry, so entries stay aligned with the placements.
  bool drawable = false;
};

// The layout of every text primitive of `prims`, in order. toImage maps client-frame lists into
// the image (null for image-frame lists).
template <class ToPicture>
std::vector<TextLayout> layoutTexts(const std::vector<vxGraphicPrimitive>& prims,
                                    const ToPicture& toPicture, const vx2XformBase* toImage,
                                    int zoom) {
  std::vector<TextLayout> out;
  for (const vxGraphicPrimitive& prim : prims) {
    if (prim.kind != vxGraphicPrimitive::eText) continue;
    TextLayout t;
    t.label.anchor = toPicture(prim.anchor);
    // Text height is in the list's units: a client frame scales it like everything else.
    double height = prim.height * zoom;
    // The square root of the Jacobian determinant at the anchor turns the client frame's area
    // scale into a length scale: a map doubling both axes has determinant 4 and doubles the
    // height.
    if (toImage)
      height *= std::sqrt(std::abs(toImage->linearXform(prim.anchor).matrix().determinant()));
    // The Hershey simplex font is about 22 pixels tall at scale 1.
    t.scale = std::max(height / 22.0, 0.2);
    t.drawable = std::isfinite(t.label.anchor.x()) && std::isfinite(t.label.anchor.y()) &&
                 std::isfinite(t.scale);
    if (t.drawable) {
      int baseline = 0;
      // getTextSize returns the height above the baseline and, separately, the depth below it,
      // which become ascent and descent.
      const cv::Size size =
          cv::getTextSize(prim.text, cv::FONT_HERSHEY_SIMPLEX, t.scale, 1, &baseline);
      t.label.width = size.width;
      t.label.ascent = size.height;
      t.label.descent = baseline;
    }
    out.push_back(t);
  }
  return out;
}

vxRgbImage renderGraphics(const vxPelBuffer_const<unsigned char>& image,
                          const vxGraphicList& graphics, int zoom) {
  if (!image.isBound()) throw vxBadPointer("vfRenderGraphics: the image is unbound");
  if (zoom < 1 || zoom > 16)
    throw vxExceptionWithString("vfRenderGraphics: zoom must be 1 to 16, not " +
                                std::to_string(zoom));
  vxRgbImage picture;
  picture.width = image.width() * zoom;
  picture.height = image.height() * zoom;
  // The size is checked before width·height·3 is formed and allocated.
  vxImageLimits::check(picture.width, picture.height, "vfRenderGraphics");
  picture.rgb.assign(static_cast<std::size_t>(picture.width * picture.height * 3), 0);
  // A zero-size window returns an empty picture without running resize and cvtColor on an empty
  // target.
  if (picture.width == 0 || picture.height == 0) return picture;

  cv::Mat out = viewOf(picture);
  cv::Mat grey;
  // Nearest-neighbour resizing replicates each image pixel into a zoom × zoom block.
  cv::resize(vfCvView(image), grey, out.size(), 0, 0, cv::INTER_NEAREST);
  // out already has the picture's size and three channels, so cvtColor writes the grey values into
  // picture.rgb in place.
  cv::cvtColor(grey, out, cv::COLOR_GRAY2RGB);

  vxPtrHandle_const<vx2XformBase> toImage;
  // Only client-frame lists carry a transform; image-frame lists leave toImage null and are mapped
  // by translation and zoom alone.
  if (graphics.frame() == vxGraphicList::eClientFrame) toImage = image.imageFromClientXform();
  const vxVector<2> origin(image.window().x(), image.window().y());
  auto toPicture = [&](vxVector<2> p) {
    if (toImage) p = toImage->mapPoint(p);
    // Example: at zoom 4 the centre of window pixel 0 lands at (0 + 0.5)·4 − 0.5 = 1.5, the middle
    // of picture pixels 0 to 3.
    const vxVector<2> q = (p - origin + vxVector<2>(0.5, 0.5)) * zoom - vxVector<2>(0.5, 0.5);
    return vxVector<2>(std::clamp(q.x(), -kFar, kFar), std::clamp(q.y(), -kFar, kFar));
  };
  // Flatten finely enough for the magnified picture.
  const std::vector<vxGraphicPrimitive> prims = graphics.flatten(0.25 / zoom);
  const std::vector<TextLayout> texts = layoutTexts(prims, toPicture, toImage.get(), zoom);
  std::vector<vxLabel> labels;
  labels.reserve(texts.size());
  for (const TextLayout& t : texts) labels.push_back(t.label);
  // The bounds start half a pixel outside the first pixel centres, at the picture's edges, so a
  // label is free only where its box lies on the picture.
  const std::vector<vxLabelPlacement> placements = vfPlaceLabels(
      labels,
      vxRect(-0.5, -0.5, static_cast<double>(picture.width), static_cast<double>(picture.height)));
  // texts and placements hold one entry per text primitive in prims' order, so this counter walks
  // both in step and must advance even for texts that are not drawn.
  std::size_t nextText = 0;
  for (const vxGraphicPrimitive& prim : prims) {
    if (prim.kind == vxGraphicPrimitive::eText) {
      const TextLayout& t = texts[nextText];
      const vxLabelPlacement& at = placements[nextText++];
      if (!t.drawable) continue;
      if (at.moved) {
        // The leader runs from the placed box's nearest point to the wanted anchor, in sub-pixel
        // fixed point like the other lines.
        cv::line(out, fixedPoint(at.leaderEnd), fixedPoint(t.label.anchor), rgb(prim.color), 1,
                 cv::LINE_AA, kShift);
      }
      // putText takes the baseline start, so the placed anchor is used directly, rounded to whole
      // pixels because no shift is passed here.
      cv::putText(out, prim.text, cv::Point(std::lround(at.anchor.x()), std::lround(at.anchor.y())),
                  cv::FONT_HERSHEY_SIMPLEX, t.scale, rgb(prim.color), 1, cv::LINE_AA);
      continue;
    }
    std::vector<cv::Point> pts;
    pts.reserve(prim.points.size());
    for (const vxVector<2>& p : prim.points) {
      const vxVector<2> q = toPicture(p);
      // Non-finite points are dropped and the rest are still joined, so one bad vertex shortens
      // the line instead of stopping it.
      if (!std::isfinite(q.x()) || !std::isfinite(q.y())) continue;
      pts.push_back(fixedPoint(q));
    }
    if (pts.size() == 1) pts.push_back(pts.front());  // a point still shows as a dot
    if (!pts.empty()) cv::polylines(out, pts, prim.closed, rgb(prim.color), 1, cv::LINE_AA, kShift);
  }
  return picture;
}

// Throws unless `picture` is a whole picture of at least one pixel.
void requirePicture(const vxRgbImage& picture, const std::string& what) {
  // Non-positive sizes get the caller's message alone; allows is consulted before width·height·3
  // is formed.
  if (picture.width <= 0 || picture.height <= 0) throw vxExceptionWithString(what);
  if (!vxImageLimits::allows(picture.width, picture.height) ||
      picture.rgb.size() != static_cast<std::size_t>(picture.width * picture.height * 3))
    throw vxExceptionWithString(what + ": " + std::to_string(picture.rgb.size()) +
                                " bytes do not make a " + std::to_string(picture.width) + " × " +
                                std::to_string(picture.height) + " picture");
}

}  // namespace

vxRgbImage vfRenderGraphics(const vxPelBuffer_const<unsigned char>& image,
                            const vxGraphicList& graphics, int zoom) {
  return vfTranslateForeignErrors("vfRenderGraphics",
                                  [&] { return renderGraphics(image, graphics, zoom); });
}

std::vector<unsigned char> vfEncodePng(const vxRgbImage& picture) {
  // The picture is checked before viewOf reads width·height·3 of its bytes.
  requirePicture(picture, "vfEncodePng: the picture is empty");
  return vfTranslateForeignErrors("vfEncodePng", [&] {
    cv::Mat bgr;
    // OpenCV's encoders take BGR, so the RGB picture is swapped into a copy first.
    cv::cvtColor(viewOf(picture), bgr, cv::COLOR_RGB2BGR);
    return encode(bgr);
  });
}

std::vector<unsigned char> vfEncodePng(const vxPelBuffer_const<unsigned char>& image) {
  if (!image.isBound()) throw vxBadPointer("vfEncodePng: the image is unbound");
  if (image.width() <= 0 || image.height() <= 0)
    throw vxExceptionWithString("vfEncodePng: the image window is empty");
  // A grey window needs no channel swap and is encoded straight from its view.
  return vfTranslateForeignErrors("vfEncodePng", [&] { return encode(vfCvView(image)); });
}

void vfWriteImage(const std::string& path, const vxRgbImage& picture) {
  requirePicture(picture, "Cannot write an empty picture to " + path);
  const bool ok = vfTranslateForeignErrors(("vfWriteImage: '" + path + "'").c_str(), [&] {
    cv::Mat bgr;
    cv::cvtColor(viewOf(picture), bgr, cv::COLOR_RGB2BGR);
    // imwrite reports failure by returning false, which becomes the exception below naming the
    // path.
    return cv::imwrite(path, bgr);
  });
  if (!ok) throw vxExceptionWithString("Cannot write image " + path);
}
