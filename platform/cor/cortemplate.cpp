#include "cor/cortemplate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "foundation/vxexcept.h"
#include "foundation/vxvector.h"

namespace {

constexpr float kCoarseCoverage = 0.75f;  // least support fraction of a coarse template pixel

// Support spans of the pixels where keep(x, y) holds.
template <class Keep>
std::vector<vx_CorSpan> spansOf(int w, int h, Keep keep, long& count) {
  std::vector<vx_CorSpan> spans;
  count = 0;
  for (int y = 0; y < h; ++y) {
    int x = 0;
    while (x < w) {
      while (x < w && !keep(x, y)) ++x;
      if (x == w) break;
      vx_CorSpan s;
      s.row = y;
      s.x0 = x;
      while (x < w && keep(x, y)) ++x;
      s.x1 = x;
      s.offset = static_cast<int>(count);
      count += s.x1 - s.x0;
      spans.push_back(s);
    }
    vxTimeout::check();
  }
  return spans;
}

// Central difference along a row or column where both neighbours carry grey levels (weight
// > 0), one-sided where only one does, 0 otherwise.
float derivative(float vm, bool okm, float v, float vp, bool okp) {
  if (okm && okp) return 0.5f * (vp - vm);
  if (okp) return vp - v;
  if (okm) return v - vm;
  return 0.0f;
}

// The least weight of a support pixel: 1, or 0.5 when the pixels of weight 1 are fewer than
// half of those of weight >= 0.5 (thin supports at coarse levels).
float supportWeight(const vx_CorFloatImage& weight) {
  long full = 0, half = 0;
  for (int y = 0; y < weight.height; ++y) {
    for (int x = 0; x < weight.width; ++x) {
      full += weight.at(x, y) >= 1.0f;
      half += weight.at(x, y) >= 0.5f;
    }
    vxTimeout::check();
  }
  return 2 * full >= half ? 1.0f : 0.5f;
}

// Appends the levels after the last one built (the support box and centre set) up to `top`,
// halving from full resolution.
void appendLevels(vx_CorTemplateModel& m, int top) {
  vx_CorFloatImage cur = m.image, curW = m.support;
  for (int k = 0; k <= top; ++k) {
    if (k > 0) {
      vx_CorFloatImage next, nextW;
      vfCorHalve(cur, curW, next, nextW);
      cur = std::move(next);
      curW = std::move(nextW);
    }
    if (k < static_cast<int>(m.levels.size())) continue;
    const double g = std::ldexp(1.0, k);
    const double cx = (m.cx - 0.5 * (g - 1.0)) / g, cy = (m.cy - 0.5 * (g - 1.0)) / g;
    m.levels.push_back(vfCorMakeLevel(cur, curW, k, cx, cy, false));
    m.inner.push_back(vfCorMakeLevel(cur, curW, k, cx, cy, true));
  }
}

// The template posed by `inv` (full-resolution box pixel (a, b) to template point inv·(a, b, 1))
// over a box of w × h pixels at grain g: per box pixel the area means of the masked grey levels
// (sm) and of the support (ss). A large warp is made in bands of whole box rows, with a deadline
// check between them; the area reduction by the whole factor g averages blocks, so bands give
// the same result.
void poseReduced(const vx_CorTemplateModel& m, const cv::Mat& inv, int g, int w, int h, cv::Mat& sm,
                 cv::Mat& ss) {
  const cv::Size full(w * g, h * g);
  const cv::Mat masked(m.masked.height, m.masked.width, CV_32F,
                       const_cast<float*>(m.masked.px.data()),
                       static_cast<std::size_t>(m.masked.stride) * sizeof(float));
  const cv::Mat support(m.support.height, m.support.width, CV_32F,
                        const_cast<float*>(m.support.px.data()),
                        static_cast<std::size_t>(m.support.stride) * sizeof(float));
  sm.create(h, w, CV_32F);
  ss.create(h, w, CV_32F);
  const int bandRows =
      static_cast<double>(full.width) * full.height > kCorWarpBandPixels
          ? g * std::max(
                    1, static_cast<int>(kCorWarpBandPixels / (static_cast<double>(g) * full.width)))
          : full.height;
  for (int r0 = 0; r0 < full.height; r0 += bandRows) {
    const int rows = std::min(bandRows, full.height - r0);
    cv::Mat band = inv.clone();
    band.at<double>(0, 2) += inv.at<double>(0, 1) * r0;
    band.at<double>(1, 2) += inv.at<double>(1, 1) * r0;
    cv::Mat wm, ws;
    cv::warpAffine(masked, wm, band, cv::Size(full.width, rows),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
    cv::warpAffine(support, ws, band, cv::Size(full.width, rows),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
    const cv::Rect out(0, r0 / g, w, rows / g);
    cv::Mat smBand = sm(out), ssBand = ss(out);
    cv::resize(wm, smBand, out.size(), 0, 0, cv::INTER_AREA);
    cv::resize(ws, ssBand, out.size(), 0, 0, cv::INTER_AREA);
    vxTimeout::check();
  }
}

// The box of a template posed with scale·Rot(angle) at grain g, as vfCorMakeCoarseTemplate lays
// it out: its size, where the centre falls (ox, oy), and the full-resolution offset (u0, v0) of
// its first pixel from the centre.
struct PosedLayout {
  int width = 0, height = 0;
  double ox = 0.0, oy = 0.0, u0 = 0.0, v0 = 0.0;
};
PosedLayout posedLayout(const vx_CorTemplateModel& m, double angle, double scale, int g) {
  const vxRect box = vfCorPosedBox(m, vfCorRotScale(angle, scale), true);
  PosedLayout l;
  l.u0 = std::floor(box.ul().x());
  l.v0 = std::floor(box.ul().y());
  l.width = static_cast<int>(std::ceil((box.lr().x() - l.u0 + 1.0) / g));
  l.height = static_cast<int>(std::ceil((box.lr().y() - l.v0 + 1.0) / g));
  l.ox = (-l.u0 - 0.5 * (g - 1)) / g;
  l.oy = (-l.v0 - 0.5 * (g - 1)) / g;
  return l;
}

// The inverse map of vfCorMakeCoarseTemplate's warp: box pixel (a, b), at (u0 + a, v0 + b) from
// where the centre lands, shown by the template posed with scale·Rot(angle) and its centre moved
// by (dx, dy).
cv::Mat boxToTemplate(const vx_CorTemplateModel& m, double angle, double scale, double u0,
                      double v0, double dx, double dy) {
  const double ca = std::cos(angle) * scale, sa = std::sin(angle) * scale;
  const double det = ca * ca + sa * sa;
  const double i00 = ca / det, i01 = sa / det, i10 = -sa / det, i11 = ca / det;
  const double u = u0 - dx, v = v0 - dy;
  return (cv::Mat_<double>(2, 3) << i00, i01, m.cx + i00 * u + i01 * v, i10, i11,
          m.cy + i10 * u + i11 * v);
}

}  // namespace

vx_CorLevel vfCorMakeLevel(const vx_CorFloatImage& img, const vx_CorFloatImage& weight, int level,
                           double cx, double cy, bool inner) {
  vx_CorLevel l;
  l.level = level;
  l.width = img.width;
  l.height = img.height;
  l.cx = cx;
  l.cy = cy;
  const float minWeight = supportWeight(weight);
  auto in = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < img.width && y < img.height && weight.at(x, y) >= minWeight;
  };
  auto keep = [&](int x, int y) {
    if (!in(x, y)) return false;
    if (!inner) return true;
    for (int b = -1; b <= 1; ++b)
      for (int a = -1; a <= 1; ++a)
        if (!in(x + a, y + b)) return false;
    return true;
  };
  if (inner) {
    long all = 0, kept = 0;
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        all += in(x, y);
        kept += keep(x, y);
      }
      vxTimeout::check();
    }
    inner = 2 * kept >= all && kept >= 16;  // too thin to lose its rim: keep it whole
  }
  l.spans = spansOf(img.width, img.height, keep, l.count);
  const std::size_t n = static_cast<std::size_t>(l.count);
  l.t.resize(n);
  l.gx.resize(n);
  l.gy.resize(n);
  double sum = 0.0;
  for (const vx_CorSpan& s : l.spans) {
    const int y = s.row;
    for (int x = s.x0; x < s.x1; ++x) {
      const std::size_t k = static_cast<std::size_t>(s.offset + x - s.x0);
      const float v = img.at(x, y);
      l.t[k] = v;
      sum += v;
      const bool okl = x > 0 && weight.at(x - 1, y) > 0.0f;
      const bool okr = x + 1 < img.width && weight.at(x + 1, y) > 0.0f;
      const bool oku = y > 0 && weight.at(x, y - 1) > 0.0f;
      const bool okd = y + 1 < img.height && weight.at(x, y + 1) > 0.0f;
      l.gx[k] =
          derivative(okl ? img.at(x - 1, y) : 0.0f, okl, v, okr ? img.at(x + 1, y) : 0.0f, okr);
      l.gy[k] =
          derivative(oku ? img.at(x, y - 1) : 0.0f, oku, v, okd ? img.at(x, y + 1) : 0.0f, okd);
      l.radius = std::max(l.radius, std::hypot(x - cx, y - cy));
    }
    vxTimeout::check();
  }
  if (n == 0) return l;
  l.mean = sum / static_cast<double>(n);
  double ss = 0.0;
  for (float v : l.t) ss += (v - l.mean) * (v - l.mean);
  l.norm = std::sqrt(ss);
  l.flat = ss < kCorFlatVariance * static_cast<double>(n);
  if (l.flat) return l;

  // Raw steepest-descent images, then the constant and the centred template projected out.
  std::vector<double> raw(4 * n);
  double mean[4] = {0, 0, 0, 0}, dotT[4] = {0, 0, 0, 0};
  for (const vx_CorSpan& s : l.spans) {
    const double dy = s.row - cy;
    for (int x = s.x0; x < s.x1; ++x) {
      const std::size_t k = static_cast<std::size_t>(s.offset + x - s.x0);
      const double dx = x - cx, gx = l.gx[k], gy = l.gy[k];
      const double v[4] = {gx, gy, -gx * dy + gy * dx, gx * dx + gy * dy};
      const double tc = l.t[k] - l.mean;
      for (int p = 0; p < 4; ++p) {
        raw[4 * k + p] = v[p];
        mean[p] += v[p];
        dotT[p] += v[p] * tc;
      }
    }
    vxTimeout::check();
  }
  for (int p = 0; p < 4; ++p) {
    mean[p] /= static_cast<double>(n);
    dotT[p] /= ss;
  }
  l.sd.resize(4 * n);
  for (std::size_t k = 0; k < n; ++k) {
    const double tc = l.t[k] - l.mean;
    double v[4];
    for (int p = 0; p < 4; ++p) {
      v[p] = raw[4 * k + p] - mean[p] - dotT[p] * tc;
      l.sd[p * n + k] = static_cast<float>(v[p]);
    }
    for (int p = 0; p < 4; ++p)
      for (int q = 0; q < 4; ++q) l.hessian[p][q] += v[p] * v[q];
    if (k % 4096 == 4095) vxTimeout::check();
  }
  return l;
}

const vx_CorCoarseTemplate* vx_CorBank::find(long i, long j) const {
  if (i < grid.i0 || i > grid.i1 || j < grid.j0 || j > grid.j1 || templates.empty()) return nullptr;
  const long nj = grid.j1 - grid.j0 + 1;
  return &templates[static_cast<std::size_t>((i - grid.i0) * nj + (j - grid.j0))];
}

int vfCorCoarseLevel(int boxWidth, int boxHeight, double sampleLimit) {
  int k = 0;
  while (std::ldexp(1.0, k + 1) <= sampleLimit &&
         (std::min(boxWidth, boxHeight) >> (k + 1)) >= kCorCoarseMinPixels)
    ++k;
  return k;
}

vx_CorGrid vfCorMakeGrid(const vx_CorGridPlan& plan, double radius, int coarseLevel) {
  vx_CorGrid g;
  const double maxScale =
      plan.scaleAllowed ? plan.scaleNominal + plan.scaleRange : plan.scaleNominal;
  // One coarse pixel of travel at the rim.
  const double rim = std::max(1.0, radius * maxScale / std::ldexp(1.0, coarseLevel));
  g.angle0 = plan.angleNominal;
  g.angleStep = std::min(plan.angleStep, 1.0 / rim);
  if (plan.angleAllowed && plan.angleRange >= kVxPi) {
    g.circular = true;
    g.angleCount = static_cast<long>(std::ceil(kVxTwoPi / g.angleStep - 1e-9));
    g.angleStep = kVxTwoPi / static_cast<double>(g.angleCount);
    g.i0 = 0;
    g.i1 = g.angleCount - 1;
  } else if (plan.angleAllowed) {
    const long n = static_cast<long>(std::ceil(plan.angleRange / g.angleStep - 1e-9));
    g.i0 = -n;
    g.i1 = n;
  }
  g.scale0 = plan.scaleNominal;
  g.scaleStep = std::min(plan.scaleStep, 1.0 / rim);
  if (plan.scaleAllowed) {
    const long n = static_cast<long>(std::ceil(plan.scaleRange / g.scaleStep - 1e-9));
    g.j1 = n;
    g.j0 = -n;
    while (g.scale0 + static_cast<double>(g.j0) * g.scaleStep < kCorLowestScaleFraction * g.scale0)
      ++g.j0;
  }
  return g;
}

vx_CorTemplateModel vfCorMakeLevels(const vx_CorFloatImage& img, const vx_CorFloatImage& support,
                                    int coarseLevel) {
  vx_CorTemplateModel m;
  m.image = img;
  m.support = support;
  m.masked = vx_CorFloatImage(img.width, img.height);
  m.bx0 = img.width;
  m.by0 = img.height;
  m.bx1 = -1;
  m.by1 = -1;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      m.masked.row(y)[x] = img.at(x, y) * support.at(x, y);
      if (support.at(x, y) > 0.0f) {
        m.bx0 = std::min(m.bx0, x);
        m.by0 = std::min(m.by0, y);
        m.bx1 = std::max(m.bx1, x);
        m.by1 = std::max(m.by1, y);
      }
    }
    vxTimeout::check();
  }
  m.cx = 0.5 * (m.bx0 + m.bx1);
  m.cy = 0.5 * (m.by0 + m.by1);
  m.coarse.level = coarseLevel;
  appendLevels(m, coarseLevel);
  m.radius = m.levels.front().radius + 0.5;
  return m;
}

void vfCorMakeBank(const vx_CorTemplateModel& m, vx_CorBank& bank) {
  const vx_CorGrid& g = bank.grid;
  bank.templates.clear();
  for (long i = g.i0; i <= g.i1; ++i) {
    for (long j = g.j0; j <= g.j1; ++j) {
      bank.templates.push_back(
          vfCorMakeCoarseTemplate(m, g.angle0 + static_cast<double>(i) * g.angleStep,
                                  g.scale0 + static_cast<double>(j) * g.scaleStep, bank.level));
      vxTimeout::check();
    }
  }
}

double vfCorGridSelfScore(const vx_CorTemplateModel& m, int level, const vx_CorGrid& grid) {
  const int g = 1 << level;
  const vx_CorCoarseTemplate t = vfCorMakeCoarseTemplate(m, grid.angle0, grid.scale0, level);
  if (t.flat) return 0.0;
  const PosedLayout l = posedLayout(m, grid.angle0, grid.scale0, g);
  const double mean = m.levels.front().mean;
  const bool angles = grid.circular || grid.i1 > grid.i0, scales = grid.j1 > grid.j0;
  double worst = 1.0;
  for (int k = 0; k < 4; ++k) {
    const double sx = (k & 1) ? -1.0 : 1.0, sy = (k & 2) ? -1.0 : 1.0;
    const double angle = grid.angle0 + (angles ? 0.5 * sx * sy * grid.angleStep : 0.0);
    const double scale = grid.scale0 + (scales ? 0.5 * sy * grid.scaleStep : 0.0);
    cv::Mat sm, ss;
    poseReduced(m, boxToTemplate(m, angle, scale, l.u0, l.v0, 0.5 * sx * g, 0.5 * sy * g), g,
                t.width, t.height, sm, ss);
    // Pearson's coefficient of the node's template and what the offset match shows there.
    double s1 = 0.0, s2 = 0.0, st = 0.0;
    for (const vx_CorSpan& sp : t.spans) {
      for (int x = sp.x0; x < sp.x1; ++x) {
        const double v = sm.at<float>(sp.row, x) + (1.0 - ss.at<float>(sp.row, x)) * mean;
        s1 += v;
        s2 += v * v;
        st += t.t[static_cast<std::size_t>(sp.offset + x - sp.x0)] * v;
      }
    }
    // The node's template is centred and of unit norm.
    const double var = s2 - s1 * s1 / static_cast<double>(t.count);
    worst = std::min(worst, var > 0.0 ? st / std::sqrt(var) : 0.0);
  }
  return worst;
}

vx_CorGrid vfCorPrescreenGrid(const vx_CorGridPlan& plan, double radius, int level) {
  vx_CorGridPlan own = plan;
  own.angleStep = std::numeric_limits<double>::infinity();
  own.scaleStep = std::numeric_limits<double>::infinity();
  return vfCorMakeGrid(own, radius, level);
}

int vfCorPrescreenLevel(const vx_CorTemplateModel& m, const vx_CorGridPlan& plan,
                        double* selfScore) {
  const int top = vfCorCoarseLevel(m.bx1 - m.bx0 + 1, m.by1 - m.by0 + 1,
                                   std::numeric_limits<double>::infinity());
  for (int level = top; level > m.coarse.level; --level) {
    const double s = vfCorGridSelfScore(m, level, vfCorPrescreenGrid(plan, m.radius, level));
    if (s >= kCorPrescreenSelfScore) {
      if (selfScore) *selfScore = s;
      return level;
    }
  }
  return 0;
}

void vfCorMakePrescreen(vx_CorTemplateModel& m, const vx_CorGridPlan& plan) {
  m.prescreen = vx_CorBank();
  m.prescreenSelfScore = 0.0;
  if (m.levels.front().flat) return;
  const int level = vfCorPrescreenLevel(m, plan, &m.prescreenSelfScore);
  if (level <= m.coarse.level) return;
  m.prescreen.level = level;
  m.prescreen.grid = vfCorPrescreenGrid(plan, m.radius, level);
  appendLevels(m, level);
}

vx_CorTemplateModel vfCorMakeTemplateModel(const vx_CorFloatImage& img,
                                           const vx_CorFloatImage& support, int coarseLevel,
                                           const vx_CorGridPlan& plan, bool withBank) {
  vx_CorTemplateModel m = vfCorMakeLevels(img, support, coarseLevel);
  m.coarse.grid = vfCorMakeGrid(plan, m.radius, coarseLevel);
  vfCorMakePrescreen(m, plan);
  if (withBank) {
    vfCorMakeBank(m, m.coarse);
    if (m.hasPrescreen()) vfCorMakeBank(m, m.prescreen);
  }
  return m;
}

vx_CorTrainingCost vfCorTrainingCost(const vx_CorGridPlan& plan, int imageW, int imageH, int boxW,
                                     int boxH, int coarseLevel) {
  const double g = std::ldexp(1.0, coarseLevel);
  // The model's radius is at most half the support box's diagonal, plus half a pixel.
  const double radius = 0.5 * std::hypot(boxW - 1.0, boxH - 1.0) + 0.5;
  const double maxScale =
      plan.scaleAllowed ? plan.scaleNominal + plan.scaleRange : plan.scaleNominal;
  // vfCorMakeGrid's node counts, in floating point so that no count can overflow.
  const double rim = std::max(1.0, radius * maxScale / g);
  double angles = 1.0, scales = 1.0;
  if (plan.angleAllowed) {
    const double step = std::min(plan.angleStep, 1.0 / rim);
    angles = plan.angleRange >= kVxPi ? std::ceil(kVxTwoPi / step)
                                      : 2.0 * std::ceil(plan.angleRange / step) + 1.0;
  }
  if (plan.scaleAllowed) {
    const double step = std::min(plan.scaleStep, 1.0 / rim);
    scales = 2.0 * std::ceil(plan.scaleRange / step) + 1.0;
  }
  vx_CorTrainingCost c;
  c.coarseTemplates = angles * scales;
  // A coarse template's box at the largest scale, turned, is at most this wide and high; each
  // of its pixels holds a float.
  const auto perTemplate = [&](double grain) {
    const double side = (boxW + boxH) * maxScale / grain + 2.0;
    return side * side * sizeof(float) + side * sizeof(vx_CorSpan) +
           static_cast<double>(sizeof(vx_CorCoarseTemplate));
  };
  // The pre-screen's grid is at least twice as coarse: no more nodes, each at most half as wide.
  const double prescreen = c.coarseTemplates * perTemplate(2.0 * g);
  // Making one warps the template at full resolution into four float images.
  const double warp = (boxW + boxH) * maxScale + 2.0 * g;
  c.bytes = c.coarseTemplates * perTemplate(g) + prescreen + 4.0 * warp * warp * sizeof(float) +
            kCorTrainingBytesPerPixel * static_cast<double>(imageW) * imageH;
  return c;
}

vxMatrix<2> vfCorRotScale(double angle, double scale) {
  const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  return vxMatrix<2>(c, -s, s, c);
}

vxRect vfCorPosedBox(const vx_CorTemplateModel& m, const vxMatrix<2>& a, bool areas) {
  const double h = areas ? 0.5 : 0.0;
  const vxRect r(m.bx0 - h - m.cx, m.by0 - h - m.cy, m.bx1 - m.bx0 + 2.0 * h,
                 m.by1 - m.by0 + 2.0 * h);
  return r.map(vxXform<2>(a, vxVector<2>())).encloseRect();
}

vx_CorCoarseTemplate vfCorMakeCoarseTemplate(const vx_CorTemplateModel& m, double angle,
                                             double scale, int level) {
  vx_CorCoarseTemplate c;
  c.angle = angle;
  c.scale = scale;
  const int g = 1 << level;
  const PosedLayout l = posedLayout(m, angle, scale, g);
  c.width = l.width;
  c.height = l.height;
  c.ox = l.ox;
  c.oy = l.oy;
  cv::Mat sm, ss;
  poseReduced(m, boxToTemplate(m, angle, scale, l.u0, l.v0, 0.0, 0.0), g, c.width, c.height, sm,
              ss);

  c.spans = spansOf(
      c.width, c.height, [&](int x, int y) { return ss.at<float>(y, x) >= kCoarseCoverage; },
      c.count);
  c.t.resize(static_cast<std::size_t>(c.count));
  double sum = 0.0;
  for (const vx_CorSpan& s : c.spans) {
    for (int x = s.x0; x < s.x1; ++x) {
      const float v = sm.at<float>(s.row, x) / ss.at<float>(s.row, x);
      c.t[static_cast<std::size_t>(s.offset + x - s.x0)] = v;
      sum += v;
    }
  }
  if (c.count == 0) return c;
  const double mean = sum / static_cast<double>(c.count);
  double sq = 0.0;
  for (float v : c.t) sq += (v - mean) * (v - mean);
  c.flat = sq < kCorFlatVariance * static_cast<double>(c.count);
  const double scaleBy = c.flat ? 0.0 : 1.0 / std::sqrt(sq);
  for (float& v : c.t) v = static_cast<float>((v - mean) * scaleBy);
  return c;
}
