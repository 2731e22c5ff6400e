// Colours and graphic lists: what models, results and diagnostics draw, to be rendered over an
// image (vxrender.h) or written as vector graphics (the diagnostics report).
//
// A graphic list holds immutable graphic items in one coordinate frame (image pixels or client
// coordinates of the image they are drawn over). Every item reduces to primitives, polylines and
// text anchors, through flatten(); renderers consume only primitives, so a new graphic kind
// needs no renderer change.
#ifndef PLIA_DISPLAY_VXGRAPHICS_H
#define PLIA_DISPLAY_VXGRAPHICS_H

#include <memory>
#include <string>
#include <vector>

#include "foundation/vxexport.h"
#include "foundation/vxgeom.h"
#include "foundation/vxvector.h"
#include "foundation/vxxform.h"

// An opaque 8-bit RGB colour.
class PLIA_EXPORT vxColor {
 public:
  constexpr vxColor() = default;
  constexpr vxColor(unsigned char r, unsigned char g, unsigned char b) : r_(r), g_(g), b_(b) {}
  constexpr unsigned char r() const { return r_; }
  constexpr unsigned char g() const { return g_; }
  constexpr unsigned char b() const { return b_; }
  constexpr bool operator==(const vxColor& o) const {
    return r_ == o.r_ && g_ == o.g_ && b_ == o.b_;
  }
  constexpr bool operator!=(const vxColor& o) const { return !(*this == o); }
  // "#rrggbb".
  std::string hex() const;

 private:
  unsigned char r_ = 0, g_ = 0, b_ = 0;
};

inline constexpr vxColor blueColor(0, 90, 255);
inline constexpr vxColor yellowColor(255, 230, 0);
inline constexpr vxColor cyanColor(0, 230, 255);
inline constexpr vxColor orangeColor(255, 140, 0);
inline constexpr vxColor greenColor(0, 220, 0);
inline constexpr vxColor redColor(255, 30, 30);
inline constexpr vxColor magentaColor(255, 0, 255);
inline constexpr vxColor whiteColor(255, 255, 255);
inline constexpr vxColor blackColor(0, 0, 0);
// Text that reports something that went well (labels of models and results).
inline constexpr vxColor passColor(120, 255, 120);

// What every graphic reduces to. A polyline is drawn as connected segments through its points
// (closed: back to the first); a text is drawn with its baseline starting at `anchor`, `height`
// units tall in the list's frame. Primitives are in the list's frame.
struct PLIA_EXPORT vxGraphicPrimitive {
  enum Kind { ePolyline, eText };
  Kind kind = ePolyline;
  vxColor color;
  std::vector<vxVector<2>> points;  // ePolyline
  bool closed = false;              // ePolyline
  vxVector<2> anchor;               // eText
  std::string text;                 // eText
  double height = 0.0;              // eText
};

// Base of the graphic items. Items are immutable and shared between copies of a list.
class PLIA_EXPORT vxGraphic {
 public:
  explicit vxGraphic(const vxColor& c) : color_(c) {}
  virtual ~vxGraphic() = default;
  const vxColor& color() const { return color_; }
  // Appends the primitives that draw this item. Curves are flattened so that no chord strays
  // more than `tolerance` (in the list's units) from the curve.
  virtual void flatten(std::vector<vxGraphicPrimitive>& out, double tolerance) const = 0;

 protected:
  // Appends a polyline / text primitive in this item's colour.
  void addPolyline_(std::vector<vxGraphicPrimitive>& out, std::vector<vxVector<2>> points,
                    bool closed) const;
  void addText_(std::vector<vxGraphicPrimitive>& out, const vxVector<2>& anchor,
                const std::string& text, double height) const;

 private:
  vxColor color_;
};

// A "+" of half-size `size` at `center`, optionally turned by `angle`.
class PLIA_EXPORT vxGraphicCross : public vxGraphic {
 public:
  vxGraphicCross(const vxVector<2>& center, double size, const vxColor& c,
                 vxRadian angle = vxRadian(0.0));
  void flatten(std::vector<vxGraphicPrimitive>& out, double tolerance) const override;
  const vxVector<2>& center() const { return center_; }

 private:
  vxVector<2> center_;
  double size_;
  vxRadian angle_;
};

// A line segment from a to b.
class PLIA_EXPORT vxGraphicLine : public vxGraphic {
 public:
  vxGraphicLine(const vxVector<2>& a, const vxVector<2>& b, const vxColor& c);
  void flatten(std::vector<vxGraphicPrimitive>& out, double tolerance) const override;

 private:
  vxVector<2> a_, b_;
};

// Connected segments through points; closed draws a polygon outline.
class PLIA_EXPORT vxGraphicPolyline : public vxGraphic {
 public:
  vxGraphicPolyline(std::vector<vxVector<2>> points, bool closed, const vxColor& c);
  explicit vxGraphicPolyline(const vxPolygon& p, const vxColor& c);
  void flatten(std::vector<vxGraphicPrimitive>& out, double tolerance) const override;

 private:
  std::vector<vxVector<2>> points_;
  bool closed_;
};

// The outline of a rectangle, general rectangle or affine rectangle.
class PLIA_EXPORT vxGraphicRect : public vxGraphic {
 public:
  vxGraphicRect(const vxRect& r, const vxColor& c);
  vxGraphicRect(const vxGenRect& r, const vxColor& c);
  vxGraphicRect(const vxAffineRectangle& r, const vxColor& c);
  void flatten(std::vector<vxGraphicPrimitive>& out, double tolerance) const override;

 private:
  std::vector<vxVector<2>> corners_;
};

// The outline of a circle, an ellipse, or an elliptical arc (open).
class PLIA_EXPORT vxGraphicEllipse : public vxGraphic {
 public:
  vxGraphicEllipse(const vxCircle& c, const vxColor& color);
  vxGraphicEllipse(const vxEllipse& e, const vxColor& color);
  vxGraphicEllipse(const vxEllipseArc& a, const vxColor& color);
  void flatten(std::vector<vxGraphicPrimitive>& out, double tolerance) const override;

 private:
  vxEllipseArc arc_;
};

// Coordinate axes of a frame: the images under `frame` of the segments from (0, 0) to
// (length, 0) and to (0, length), with arrow heads, and `label` next to the origin. Shows where
// a frame lies, how it is turned, scaled and whether it is mirrored.
class PLIA_EXPORT vxGraphicAxes : public vxGraphic {
 public:
  vxGraphicAxes(const vxXform<2>& frame, double length, const std::string& label, const vxColor& c,
                double textHeight = 8.0);
  void flatten(std::vector<vxGraphicPrimitive>& out, double tolerance) const override;

 private:
  vxXform<2> frame_;
  double length_;
  std::string label_;
  double textHeight_;
};

// A text label whose baseline starts at `anchor`.
class PLIA_EXPORT vxGraphicText : public vxGraphic {
 public:
  vxGraphicText(const vxVector<2>& anchor, const std::string& text, const vxColor& c,
                double height = 8.0);
  void flatten(std::vector<vxGraphicPrimitive>& out, double tolerance) const override;

 private:
  vxVector<2> anchor_;
  std::string text_;
  double height_;
};

// An ordered list of graphic items in one frame. Copies share the (immutable) items.
class PLIA_EXPORT vxGraphicList {
 public:
  enum Frame { eImageFrame, eClientFrame };

  vxGraphicList() = default;
  explicit vxGraphicList(Frame f) : frame_(f) {}

  Frame frame() const { return frame_; }
  void frame(Frame f) { frame_ = f; }

  // Appends a copy of the item.
  template <class G>
  void add(const G& g) {
    items_.push_back(std::make_shared<const G>(g));
  }
  // Appends every item of another list (frames are the caller's concern).
  void append(const vxGraphicList& other);

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const vxGraphic& item(std::size_t i) const { return *items_.at(i); }
  void clear() { items_.clear(); }

  // The primitives of every item, in order (see vxGraphic::flatten).
  std::vector<vxGraphicPrimitive> flatten(double tolerance = 0.25) const;
  // The smallest rectangle holding every primitive's points and text anchors; an empty vxRect
  // when there are none.
  vxRect boundingBox() const;

 private:
  Frame frame_ = eImageFrame;
  std::vector<std::shared_ptr<const vxGraphic>> items_;
};

#endif  // PLIA_DISPLAY_VXGRAPHICS_H
