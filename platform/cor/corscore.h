// The correlation score of a template level at a pose, by the engine's definition: the image is
// sampled bilinearly at the mapped centres of the template's support pixels, and the pixels
// that take part (mapped into the image's pixel area, every pixel read with non-zero weight
// valid) give Pearson's coefficient; see vxpatcor.h.
#ifndef PLIA_COR_CORSCORE_H
#define PLIA_COR_CORSCORE_H

#include <algorithm>
#include <cmath>

#include "cor/corimage.h"
#include "cor/cortemplate.h"

// A pose at one level: template point p maps to (x, y) + scale·Rot(angle)·(p − centre), in the
// level's pixels (angle in radians, turning +x towards +y).
struct vx_CorPose {
  double x = 0.0;
  double y = 0.0;
  double angle = 0.0;
  double scale = 1.0;
};

struct vx_CorScore {
  double score = 0.0;  // max(r, 0); 0 when flat or when fewer than half of the pixels take part
  long used = 0;       // pixels that took part
  bool inside = true;  // every mapped centre fell in the image's pixel area
};

vx_CorScore vfCorScore(const vx_CorLevel& t, const vx_CorView& img, const vx_CorPose& pose);

// Whether the level's whole template box, posed, lies in [x0, x1) × [y0, y1) (level pixels).
inline bool vfCorPosedWithin(const vx_CorLevel& t, const vx_CorPose& pose, double x0, double y0,
                             double x1, double y1) {
  const double c = std::cos(pose.angle) * pose.scale, s = std::sin(pose.angle) * pose.scale;
  for (double px : {0.0, t.width - 1.0}) {
    for (double py : {0.0, t.height - 1.0}) {
      const double u = pose.x + c * (px - t.cx) - s * (py - t.cy);
      const double v = pose.y + s * (px - t.cx) + c * (py - t.cy);
      if (!(u >= x0 && v >= y0 && u < x1 && v < y1)) return false;
    }
  }
  return true;
}

// Calls fn(k, value) for every support pixel k of `t` that takes part at `pose`, with its
// bilinear sample; returns how many did. `inside` tells whether every mapped centre fell in the
// pixel area [−0.5, w − 0.5) × [−0.5, h − 0.5) (samples there read the edge pixels).
template <class Fn>
long vfCorSample(const vx_CorLevel& t, const vx_CorView& img, const vx_CorPose& pose, bool& inside,
                 Fn&& fn) {
  const double c = std::cos(pose.angle) * pose.scale, s = std::sin(pose.angle) * pose.scale;
  const int w = img.width, h = img.height;
  inside = true;
  if (w < 1 || h < 1) {
    inside = t.count == 0;
    return 0;
  }
  // Without a mask, and with the whole template box mapped well inside, no pixel needs a test.
  const bool easy = img.valid == nullptr && w >= 2 && h >= 2 &&
                    vfCorPosedWithin(t, pose, 0.0, 0.0, w - 1.001, h - 1.001);
  long used = 0;
  for (const vx_CorSpan& sp : t.spans) {
    const double dy = sp.row - t.cy;
    double u = pose.x + c * (sp.x0 - t.cx) - s * dy;
    double v = pose.y + s * (sp.x0 - t.cx) + c * dy;
    std::size_t k = static_cast<std::size_t>(sp.offset);
    if (easy) {
      for (int x = sp.x0; x < sp.x1; ++x, ++k, u += c, v += s) {
        const int ix = static_cast<int>(u), iy = static_cast<int>(v);
        const float fx = static_cast<float>(u - ix), fy = static_cast<float>(v - iy);
        const unsigned char* r0 = img.px + iy * img.stride + ix;
        const unsigned char* r1 = r0 + img.stride;
        const float top = r0[0] + fx * (r0[1] - r0[0]);
        const float bot = r1[0] + fx * (r1[1] - r1[0]);
        fn(k, top + fy * (bot - top));
      }
      used += sp.x1 - sp.x0;
      continue;
    }
    for (int x = sp.x0; x < sp.x1; ++x, ++k, u += c, v += s) {
      if (!(u >= -0.5 && v >= -0.5 && u < w - 0.5 && v < h - 0.5)) {
        inside = false;
        continue;
      }
      const double cu = std::clamp(u, 0.0, w - 1.0), cv = std::clamp(v, 0.0, h - 1.0);
      int ix = static_cast<int>(cu), iy = static_cast<int>(cv);
      if (ix > w - 2) ix = std::max(w - 2, 0);
      if (iy > h - 2) iy = std::max(h - 2, 0);
      const float fx = w >= 2 ? static_cast<float>(cu - ix) : 0.0f;
      const float fy = h >= 2 ? static_cast<float>(cv - iy) : 0.0f;
      const int ix1 = w >= 2 ? ix + 1 : ix, iy1 = h >= 2 ? iy + 1 : iy;
      if (img.valid) {
        const unsigned char* m0 = img.validRow(iy);
        const unsigned char* m1 = img.validRow(iy1);
        const bool ok = (fx == 1.0f || fy == 1.0f || m0[ix] != 0) &&
                        (fx == 0.0f || fy == 1.0f || m0[ix1] != 0) &&
                        (fx == 1.0f || fy == 0.0f || m1[ix] != 0) &&
                        (fx == 0.0f || fy == 0.0f || m1[ix1] != 0);
        if (!ok) continue;
      }
      const unsigned char* r0 = img.row(iy);
      const unsigned char* r1 = img.row(iy1);
      const float top = r0[ix] + fx * (r0[ix1] - r0[ix]);
      const float bot = r1[ix] + fx * (r1[ix1] - r1[ix]);
      fn(k, top + fy * (bot - top));
      ++used;
    }
  }
  return used;
}

#endif  // PLIA_COR_CORSCORE_H
