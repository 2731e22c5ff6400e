// Scenes for the comparison of the flexible pattern with rigid templates (bench_pattern_vs):
// generated circuit boards of any number of parts, the smooth warps that carry a board into a
// scene (similarity, affine, quadratic, thin-plate spline), the scene's disturbances (one part
// occluded, clutter, a lighting ramp, noise), and a photograph warped the same way.
//
// Frames: board coordinates are the arrangement's client coordinates (the nominal board, one unit
// a pixel of its drawing, (0, 0) its upper-left corner). A Warp maps board coordinates to scene
// pixels; the start pose of a run is the nominal placement, a translation by kPlacement. Pixel
// (i, j) has its centre at (i, j).
//
// Everything is drawn from a seed: the same seed gives the same board, warp and scene.
#ifndef PLIA_BENCH_PATTERN_SCENES_H
#define PLIA_BENCH_PATTERN_SCENES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "foundation/vxcvmat.h"
#include "plia_board.h"
#include "plialign.h"

namespace pattern_scenes {

// The board and where the start pose puts it in a kSceneWidth × kSceneHeight scene.
constexpr double kBoardWidth = 480.0;
constexpr double kBoardHeight = 360.0;
constexpr int kSceneWidth = 640;
constexpr int kSceneHeight = 480;
inline vxVector<2> placement() { return {80.0, 60.0}; }
inline vxVector<2> boardCentre() { return {kBoardWidth / 2, kBoardHeight / 2}; }

// The drawing's grey levels, the synthetic parts (a fiducial: a copper disk in a ring cleared of
// solder mask; a mounting pad: a copper square with a hole) and the anti-aliased drawing
// primitives are the demo board's.
using plia_board::cover;
using plia_board::inDisk;
using plia_board::inRect;
using plia_board::kBody;
using plia_board::kClearanceRadius;
using plia_board::kCopper;
using plia_board::kFiducialRadius;
using plia_board::kPadHalf;
using plia_board::kPadHole;
using plia_board::kSubstrate;
using plia_board::kTrace;
using plia_board::paint;
constexpr double kLabel = 196.0;  // a printed label's paper

// ---- the board ----

enum class PartKind { kFiducial, kPad, kBlank, kChip, kLabel, kConnector, kResistors };

inline bool isSynthetic(PartKind k) { return k == PartKind::kFiducial || k == PartKind::kPad; }
inline bool isImage(PartKind k) { return !isSynthetic(k) && k != PartKind::kBlank; }

// A mark drawn on a chip's body or a label: a disk (h = 0) or an axis-aligned bar, centred at c.
struct Mark {
  vxVector<2> c;
  double w = 0.0, h = 0.0;
  double grey = 0.0;
};

// One part in board coordinates: its kind, centre and half extents (of its drawing, without the
// margin an image sub-model is cut with), and what distinguishes it from the others.
struct Part {
  PartKind kind = PartKind::kChip;
  vxVector<2> centre;
  double halfW = 0.0, halfH = 0.0;
  int count = 0;            // pins per side, connector pads
  std::vector<Mark> marks;  // chip markings, label print
  double shade = 0.0;       // body grey of the resistors, key side of the connector

  double value(vxVector<2> p, double under) const {
    const vxVector<2> d = p - centre;
    double v = under;
    switch (kind) {
      case PartKind::kFiducial:
        v = paint(v, 10.0, cover(inDisk(d, {0.0, 0.0}, kClearanceRadius)));
        return paint(v, kCopper, cover(inDisk(d, {0.0, 0.0}, kFiducialRadius)));
      case PartKind::kPad:
        v = paint(v, kCopper, cover(inRect(d, -kPadHalf, -kPadHalf, kPadHalf, kPadHalf)));
        return paint(v, 5.0, cover(inDisk(d, {0.0, 0.0}, kPadHole)));
      case PartKind::kBlank:  // the land pads of a part not fitted
        v = paint(v, kCopper, cover(inRect(d, -halfW, -halfH, -halfW + 8.0, halfH)));
        return paint(v, kCopper, cover(inRect(d, halfW - 8.0, -halfH, halfW, halfH)));
      case PartKind::kChip: {
        const double bh = halfH - 10.0;  // body half height; pins stand out 10 px
        const double pitch = 2.0 * (halfW - 6.0) / count;
        for (int k = 0; k < count; ++k) {
          const double x = -halfW + 6.0 + pitch * (k + 0.25);
          v = paint(v, kCopper, cover(inRect(d, x, -halfH, x + 0.5 * pitch, -bh + 2.0)));
          v = paint(v, kCopper, cover(inRect(d, x, bh - 2.0, x + 0.5 * pitch, halfH)));
        }
        v = paint(v, kBody, cover(inRect(d, -halfW, -bh, halfW, bh)));
        break;
      }
      case PartKind::kLabel:
        v = paint(v, kLabel, cover(inRect(d, -halfW, -halfH, halfW, halfH)));
        break;
      case PartKind::kConnector: {
        v = paint(v, 8.0, cover(inRect(d, -halfW, -halfH, halfW, halfH)));
        const double pitch = 2.0 * halfW / count;
        for (int k = 0; k < count; ++k)
          v = paint(v, kCopper, cover(inDisk(d, {-halfW + pitch * (k + 0.5), 0.0}, 0.3 * pitch)));
        const double side = shade > 0.5 ? 1.0 : -1.0;  // the key tab, left or right
        v = paint(
            v, 180.0,
            cover(inRect(d, side * halfW - 5.0, -halfH * 0.3, side * halfW + 5.0, halfH * 0.3)));
        return v;
      }
      case PartKind::kResistors: {
        const double rowH = 2.0 * halfH / count;
        for (int k = 0; k < count; ++k) {
          const double y0 = -halfH + rowH * k + 3.0, y1 = -halfH + rowH * (k + 1) - 3.0;
          v = paint(v, kCopper, cover(inRect(d, -halfW, y0, -halfW + 12.0, y1)));
          v = paint(v, kCopper, cover(inRect(d, halfW - 12.0, y0, halfW, y1)));
          v = paint(v, shade + 25.0 * k,
                    cover(inRect(d, -halfW + 9.0, y0 + 2.0, halfW - 9.0, y1 - 2.0)));
        }
        return v;
      }
    }
    for (const Mark& m : marks) {
      const double in = m.h <= 0.0
                            ? inDisk(d, m.c, m.w)
                            : inRect(d, m.c.x() - m.w, m.c.y() - m.h, m.c.x() + m.w, m.c.y() + m.h);
      v = paint(v, m.grey, cover(in));
    }
    return v;
  }
};

struct Board {
  std::vector<Part> parts;
  std::vector<std::array<double, 4>> traces;  // x0, y0, x1, y1 rectangles under the parts

  double value(vxVector<2> p) const {
    double v = kSubstrate + 6.0 * std::sin(p.x() * 0.21) * std::sin(p.y() * 0.17);
    for (const auto& t : traces) v = paint(v, kTrace, cover(inRect(p, t[0], t[1], t[2], t[3])));
    for (const Part& part : parts) {
      const vxVector<2> d = p - part.centre;
      if (std::abs(d.x()) <= part.halfW + 2.0 && std::abs(d.y()) <= part.halfH + 2.0)
        v = part.value(p, v);
    }
    return v;
  }
};

// Image sub-models are cut with this margin of substrate around the part.
constexpr double kCutMargin = 6.0;

// A board of `count` parts (4 to 12) drawn from `seed`: two fiducials in far corners, a mounting
// pad, a blank placeholder from eight parts on, the rest image parts (chips, labels, connectors,
// resistor arrays in turn), each distinct from the others. Parts sit in the cells of a grid over
// the board, spread out, each jittered inside its cell.
inline Board makeBoard(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Board b;
  const int cols = static_cast<int>(std::ceil(std::sqrt(count * kBoardWidth / kBoardHeight)));
  const int rows = (count + cols - 1) / cols;
  const double cw = kBoardWidth / cols, ch = kBoardHeight / rows;
  // Cells in farthest-first order from the upper-left corner: the first two are far corners.
  std::vector<vxVector<2>> cells, order;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) cells.emplace_back((c + 0.5) * cw, (r + 0.5) * ch);
  order.push_back(cells.front());
  cells.erase(cells.begin());
  while (static_cast<int>(order.size()) < count) {
    auto far = std::max_element(cells.begin(), cells.end(), [&](vxVector<2> a, vxVector<2> c) {
      double da = 1e300, dc = 1e300;
      for (const vxVector<2>& o : order) {
        da = std::min(da, a.distance(o));
        dc = std::min(dc, c.distance(o));
      }
      return da < dc;
    });
    order.push_back(*far);
    cells.erase(far);
  }
  const PartKind imageKinds[] = {PartKind::kChip, PartKind::kLabel, PartKind::kConnector,
                                 PartKind::kResistors};
  int image = 0;
  for (int i = 0; i < count; ++i) {
    Part p;
    p.kind = i < 2                  ? PartKind::kFiducial
             : i == 2               ? PartKind::kPad
             : i == 3 && count >= 8 ? PartKind::kBlank
                                    : imageKinds[image++ % 4];
    // Room in the cell: the part and its cut margin stay inside.
    const double roomW = 0.5 * cw - kCutMargin - 6.0, roomH = 0.5 * ch - kCutMargin - 6.0;
    switch (p.kind) {
      case PartKind::kFiducial:
        p.halfW = p.halfH = kClearanceRadius;
        break;
      case PartKind::kPad:
        p.halfW = p.halfH = kPadHalf;
        break;
      case PartKind::kBlank:
        p.halfW = 16.0;
        p.halfH = 8.0;
        break;
      case PartKind::kChip:
        p.halfW = std::min(roomW, 28.0 + 14.0 * u(rng));
        p.halfH = std::min(roomH, 28.0 + 8.0 * u(rng));
        p.count = 4 + static_cast<int>(5 * u(rng));
        p.marks.push_back({{-p.halfW + 9.0, -p.halfH + 19.0}, 3.5, 0.0, 150.0});  // pin 1
        for (int k = 0; k < 3; ++k)
          p.marks.push_back({{(u(rng) - 0.5) * p.halfW, (k - 1) * 0.3 * p.halfH},
                             (0.2 + 0.4 * u(rng)) * p.halfW,
                             2.5,
                             100.0 + 60.0 * u(rng)});
        break;
      case PartKind::kLabel:
        p.halfW = std::min(roomW, 26.0 + 14.0 * u(rng));
        p.halfH = std::min(roomH, 18.0 + 10.0 * u(rng));
        for (int k = 0; k < 12; ++k) {
          const vxVector<2> c((2 * u(rng) - 1) * (p.halfW - 6), (2 * u(rng) - 1) * (p.halfH - 6));
          if (k % 3 == 0)
            p.marks.push_back({c, 2.5 + 4.0 * u(rng), 0.0, 20.0 + 80.0 * u(rng)});
          else
            p.marks.push_back({c, 2.0 + 8.0 * u(rng), 1.5 + 2.0 * u(rng), 20.0 + 80.0 * u(rng)});
        }
        break;
      case PartKind::kConnector:
        p.count = 3 + static_cast<int>(4 * u(rng));
        p.halfW = std::min(roomW, 11.0 * p.count);
        p.halfH = 14.0;
        p.shade = u(rng);
        break;
      case PartKind::kResistors:
        p.count = 2 + static_cast<int>(2 * u(rng));
        p.halfW = std::min(roomW, 26.0 + 6.0 * u(rng));
        p.halfH = 11.0 * p.count;
        p.shade = 40.0 + 40.0 * u(rng);
        break;
    }
    const vxVector<2> cell = order[static_cast<std::size_t>(i)];
    const double jx = std::max(0.0, 0.5 * cw - p.halfW - kCutMargin - 4.0);
    const double jy = std::max(0.0, 0.5 * ch - p.halfH - kCutMargin - 4.0);
    p.centre = cell + vxVector<2>((2 * u(rng) - 1) * jx, (2 * u(rng) - 1) * jy);
    b.parts.push_back(p);
  }
  for (int k = 0; k < 6; ++k) {
    const double at = 20.0 + u(rng) * ((k % 2 ? kBoardWidth : kBoardHeight) - 40.0);
    if (k % 2)
      b.traces.push_back({at, 0.0, at + 3.0, kBoardHeight});
    else
      b.traces.push_back({0.0, at, kBoardWidth, at + 3.0});
  }
  return b;
}

// The nominal board: its pixels are board coordinates.
inline vxPelBuffer<unsigned char> renderNominal(const Board& b) {
  cv::Mat m(static_cast<int>(kBoardHeight), static_cast<int>(kBoardWidth), CV_8U);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x)
      m.at<unsigned char>(y, x) = cv::saturate_cast<unsigned char>(b.value({double(x), double(y)}));
  return vfFromCvMat(m);
}

// The arrangement: one image sub-model per image part (cut from `nominal` with kCutMargin), one
// shared fiducial sub-model for the fiducials, a pad sub-model, a blank one. Instance k is part k.
// Its origin is the board centre.
inline vxPliaArrangement arrangement(const Board& b, const vxPelBuffer<unsigned char>& nominal) {
  std::vector<vxPliaSubModel> models;
  std::vector<long> indices;
  std::vector<vxPtrHandle_const<vx2XformBase>> positions;
  long fiducialModel = -1;
  for (std::size_t k = 0; k < b.parts.size(); ++k) {
    const Part& p = b.parts[k];
    const std::string name = "part " + std::to_string(k);
    vxPtrHandle_const<vx2XformBase> at(new vx2XformLinear(vxMatrix<2>(), p.centre));
    if (isImage(p.kind)) {
      vxPelBuffer<unsigned char> region = nominal;
      region.window(vxPelRect(std::lround(p.centre.x() - p.halfW - kCutMargin),
                              std::lround(p.centre.y() - p.halfH - kCutMargin),
                              std::lround(2 * (p.halfW + kCutMargin)),
                              std::lround(2 * (p.halfH + kCutMargin))),
                    false);
      models.emplace_back(region, name);
      at = vxPtrHandle_const<vx2XformBase>(new vx2XformLinear());
    } else if (p.kind == PartKind::kFiducial) {
      if (fiducialModel < 0) {
        fiducialModel = static_cast<long>(models.size());
        models.emplace_back(
            std::vector<vx2Wireframe>{vx2Wireframe::circle(vxCircle({0.0, 0.0}, kFiducialRadius)),
                                      vx2Wireframe::circle(vxCircle({0.0, 0.0}, kClearanceRadius))},
            std::vector<double>{1.0, -0.5}, vx2XformLinear(), "fiducial");
      }
      indices.push_back(fiducialModel);
      positions.push_back(at);
      continue;
    } else if (p.kind == PartKind::kPad) {
      models.emplace_back(
          std::vector<vx2Wireframe>{
              vx2Wireframe::rect(vxRect(-kPadHalf, -kPadHalf, 2 * kPadHalf, 2 * kPadHalf)),
              vx2Wireframe::circle(vxCircle({0.0, 0.0}, kPadHole))},
          std::vector<double>{1.0, -1.0}, vx2XformLinear(), name);
    } else {
      models.emplace_back(name + " (not fitted)");
    }
    indices.push_back(static_cast<long>(models.size()) - 1);
    positions.push_back(at);
  }
  vxPliaArrangement a(models, indices, positions);
  a.origin(vx2XformLinear(vxMatrix<2>(), boardCentre()));
  return a;
}

// The centre of instance k in board coordinates (its sub-model's centre at its position).
inline vxVector<2> instanceCentre(const vxPliaArrangement& a, std::size_t k) {
  const vxPliaSubModel& s = a.subModels()[static_cast<std::size_t>(a.subModelIndices()[k])];
  return a.positions()[k]->mapPoint(vxPliaSubModelHelper::centerPt(s));
}

// ---- warps ----

// A smooth map from board coordinates to scene pixels: with d = p − centre,
//   map(p) = place + centre + shift + linear·d + bend(d),
// centre the board's centre and place where the start pose puts the board's (0, 0) (for a
// photograph: its centre and (0, 0)), halfSize the board's half extents,
// bend a displacement in scene pixels that is small against the linear part (a few pixels over
// the board), so that unmap converges by fixed-point iteration. Kinds:
// - similarity, affine: no bend;
// - quadratic: bend(d) = Q(d − e) − Q(−e), Q a second-order form in (d − e) / halfSize
//   with all six coefficients drawn, e a point of the board: a bow whose centre is anywhere,
//   so it also turns and shears the board a little at its centre;
// - thin-plate spline: bend interpolates random displacements at jittered grid points
//   (Bookstein 1989, U(r) = r² log r), its own affine part included.
struct Warp {
  enum Kind { kSimilarity, kAffine, kQuadratic, kThinPlate } kind = kSimilarity;
  vxVector<2> centre = boardCentre();
  vxVector<2> place = placement();
  vxVector<2> halfSize = boardCentre();
  vxMatrix<2> linear;
  vxVector<2> shift;
  // Quadratic: the coefficients of u², uv, v² in x and in y, and the bow's centre e.
  double qx[3] = {0, 0, 0}, qy[3] = {0, 0, 0};
  vxVector<2> bowCentre;
  // Thin-plate spline: control points (in d), their weights, the affine part a0 + A·d.
  std::vector<vxVector<2>> knots, weights;
  vxVector<2> a0;
  vxMatrix<2> a1 = vxMatrix<2>(0.0, 0.0, 0.0, 0.0);

  static double tpsKernel(double r) { return r <= 0.0 ? 0.0 : r * r * std::log(r); }

  vxVector<2> quadratic(vxVector<2> d) const {
    const double u = (d.x() - bowCentre.x()) / halfSize.x();
    const double v = (d.y() - bowCentre.y()) / halfSize.y();
    return {qx[0] * u * u + qx[1] * u * v + qx[2] * v * v,
            qy[0] * u * u + qy[1] * u * v + qy[2] * v * v};
  }
  vxVector<2> bend(vxVector<2> d) const {
    switch (kind) {
      case kQuadratic:
        return quadratic(d) - quadratic({0.0, 0.0});
      case kThinPlate: {
        vxVector<2> s = a0 + a1 * d;
        for (std::size_t i = 0; i < knots.size(); ++i)
          s = s + weights[i] * tpsKernel(d.distance(knots[i]));
        return s;
      }
      default:
        return {0.0, 0.0};
    }
  }
  vxVector<2> map(vxVector<2> p) const {
    const vxVector<2> d = p - centre;
    return place + centre + shift + linear * d + bend(d);
  }
  vxVector<2> unmap(vxVector<2> q) const {
    const vxMatrix<2> inv = linear.inverse();
    const vxVector<2> base = q - place - centre - shift;
    vxVector<2> d = inv * base;
    for (int k = 0; k < 12 && kind >= kQuadratic; ++k) d = inv * (base - bend(d));
    return centre + d;
  }
};

inline const char* name(Warp::Kind k) {
  switch (k) {
    case Warp::kSimilarity:
      return "similarity";
    case Warp::kAffine:
      return "affine";
    case Warp::kQuadratic:
      return "quadratic";
    default:
      return "thin-plate";
  }
}

// How far each kind warps (drawn uniformly): turn ±kMaxDegrees, scale 1 ± kMaxScale, shift
// ±kMaxShift px beyond the placement; affine adds aspect 1 ± kMaxAspect and shear ±kMaxShear
// degrees; the quadratic bow moves the board's points by up to kBowPixels (largest over the
// board, drawn in [kBowPixels / 2, kBowPixels]); the spline's displacements at its 4 × 3 knots
// are normal with kSplineSigma pixels. A few pixels over a 480-pixel board: a warped board, a
// cheap lens, a flexible substrate.
constexpr double kMaxDegrees = 4.0;
constexpr double kMaxScale = 0.03;
constexpr double kMaxShift = 10.0;
constexpr double kMaxAspect = 0.03;
constexpr double kMaxShear = 2.0;
constexpr double kBowPixels = 7.0;
constexpr double kSplineSigma = 2.5;

// Solves the n × n system m·x = r in place (Gaussian elimination with partial pivoting).
inline std::vector<double> solve(std::vector<std::vector<double>> m, std::vector<double> r) {
  const std::size_t n = r.size();
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t piv = c;
    for (std::size_t i = c + 1; i < n; ++i)
      if (std::abs(m[i][c]) > std::abs(m[piv][c])) piv = i;
    std::swap(m[c], m[piv]);
    std::swap(r[c], r[piv]);
    for (std::size_t i = c + 1; i < n; ++i) {
      const double f = m[i][c] / m[c][c];
      for (std::size_t j = c; j < n; ++j) m[i][j] -= f * m[c][j];
      r[i] -= f * r[c];
    }
  }
  std::vector<double> x(n);
  for (std::size_t i = n; i-- > 0;) {
    double s = r[i];
    for (std::size_t j = i + 1; j < n; ++j) s -= m[i][j] * x[j];
    x[i] = s / m[i][i];
  }
  return x;
}

// The thin-plate spline through displacements `disp` at `knots` (both in d coordinates).
inline void fitSpline(Warp& w, const std::vector<vxVector<2>>& knots,
                      const std::vector<vxVector<2>>& disp) {
  const std::size_t n = knots.size();
  std::vector<std::vector<double>> m(n + 3, std::vector<double>(n + 3, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) m[i][j] = Warp::tpsKernel(knots[i].distance(knots[j]));
    const double row[3] = {1.0, knots[i].x(), knots[i].y()};
    for (std::size_t j = 0; j < 3; ++j) m[i][n + j] = m[n + j][i] = row[j];
  }
  std::vector<double> rx(n + 3, 0.0), ry(n + 3, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    rx[i] = disp[i].x();
    ry[i] = disp[i].y();
  }
  const std::vector<double> sx = solve(m, rx), sy = solve(m, ry);
  w.knots = knots;
  w.weights.clear();
  for (std::size_t i = 0; i < n; ++i) w.weights.emplace_back(sx[i], sy[i]);
  w.a0 = vxVector<2>(sx[n], sy[n]);
  w.a1 = vxMatrix<2>(sx[n + 1], sx[n + 2], sy[n + 1], sy[n + 2]);
}

// A warp of `kind` drawn from `seed` for a board of half extents `halfSize` about `centre`,
// placed at `place`.
inline Warp makeWarp(Warp::Kind kind, unsigned seed, vxVector<2> centre = boardCentre(),
                     vxVector<2> place = placement()) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Warp w;
  w.kind = kind;
  w.centre = w.halfSize = centre;
  w.place = place;
  const double hw = centre.x(), hh = centre.y();
  const double scale = 1.0 + kMaxScale * u(rng), degrees = kMaxDegrees * u(rng);
  double aspect = 1.0, shear = 0.0;
  if (kind == Warp::kAffine) {
    aspect = 1.0 + kMaxAspect * u(rng);
    shear = kMaxShear * u(rng);
  }
  w.linear = vxMatrix<2>(scale, aspect, vxRadian(vxDegree(shear)), vxRadian(vxDegree(degrees)));
  w.shift = vxVector<2>(kMaxShift * u(rng), kMaxShift * u(rng));
  if (kind == Warp::kQuadratic) {
    for (double& c : w.qx) c = u(rng);
    for (double& c : w.qy) c = u(rng);
    w.bowCentre = vxVector<2>(hw * u(rng), hh * u(rng));
    double largest = 0.0;
    for (double y = -hh; y <= hh; y += hh / 20)
      for (double x = -hw; x <= hw; x += hw / 20) largest = std::max(largest, w.bend({x, y}).len());
    const double f = kBowPixels * (0.75 + 0.25 * u(rng)) / largest;
    for (double& c : w.qx) c *= f;
    for (double& c : w.qy) c *= f;
  } else if (kind == Warp::kThinPlate) {
    std::normal_distribution<double> n(0.0, kSplineSigma);
    std::vector<vxVector<2>> knots, disp;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) {
        knots.emplace_back((c - 1.5) * hw / 2 + 0.06 * hw * u(rng),
                           (r - 1.0) * hh * 2 / 3 + 0.08 * hh * u(rng));
        disp.emplace_back(n(rng), n(rng));
      }
    fitSpline(w, knots, disp);
  }
  return w;
}

// ---- scenes ----

// Disturbances of a scene: the part occluded (its index), the occluded fraction of its
// rectangle, the count of clutter shapes, the lighting ramp's gain change across the scene
// (gain 1 ± kRampGain / 2 at the scene's sides along a drawn direction) and the noise.
constexpr double kOccludedFraction = 0.6;
constexpr int kClutterShapes = 18;
constexpr double kRampGain = 0.5;
constexpr double kNoiseSigma = 3.0;

// The scene's background off the board: a slow grey texture.
inline double background(double x, double y) {
  return 150.0 + 18.0 * std::sin(x * 0.037 + 1.0) * std::cos(y * 0.029) +
         8.0 * std::sin((x + y) * 0.11);
}

// Draws polygon `poly` (scene pixels) into f with grey `g`, anti-aliased.
inline void fillPolygon(cv::Mat& f, const std::vector<vxVector<2>>& poly, double g) {
  std::vector<cv::Point> pts;
  for (const vxVector<2>& p : poly)
    pts.emplace_back(static_cast<int>(std::lround(p.x() * 16)),
                     static_cast<int>(std::lround(p.y() * 16)));
  cv::fillConvexPoly(f, pts, cv::Scalar(g), cv::LINE_AA, 4);
}

// The scene: the board under `w`, part `occluded` covered over kOccludedFraction of its
// rectangle from a drawn side (-1: none), kClutterShapes shapes off the parts, the lighting ramp,
// noise. Every drawing is seeded by `seed`.
inline vxPelBuffer<unsigned char> renderScene(const Board& b, const Warp& w, int occluded,
                                              unsigned seed) {
  cv::Mat f(kSceneHeight, kSceneWidth, CV_32F);
  for (int y = 0; y < f.rows; ++y)
    for (int x = 0; x < f.cols; ++x) {
      const vxVector<2> p = w.unmap({double(x), double(y)});
      const double outside = -inRect(p, 0.0, 0.0, kBoardWidth, kBoardHeight);
      const double on = outside > 1.0 ? 0.0 : b.value(p);
      f.at<float>(y, x) = static_cast<float>(paint(on, background(x, y), cover(outside)));
    }
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Clutter: disks, bars and blocks anywhere but on the parts (grown by a few pixels).
  auto onPart = [&](vxVector<2> q, double r) {
    const vxVector<2> p = w.unmap(q);
    for (const Part& part : b.parts) {
      const vxVector<2> d = p - part.centre;
      if (std::abs(d.x()) <= part.halfW + kCutMargin + r &&
          std::abs(d.y()) <= part.halfH + kCutMargin + r)
        return true;
    }
    return false;
  };
  for (int k = 0, tries = 0; k < kClutterShapes && tries < 2000; ++tries) {
    const vxVector<2> c(u(rng) * kSceneWidth, u(rng) * kSceneHeight);
    const double r = 4.0 + 12.0 * u(rng), g = 20.0 + 215.0 * u(rng);
    if (onPart(c, r * 1.5)) continue;
    ++k;
    if (k % 3 == 0) {
      cv::circle(f, cv::Point(int(c.x() * 16), int(c.y() * 16)), int(r * 16), cv::Scalar(g),
                 cv::FILLED, cv::LINE_AA, 4);
    } else {
      const double a = u(rng) * 3.14159, lw = k % 3 == 1 ? 2.0 : r * 0.7;
      const vxVector<2> e(std::cos(a), std::sin(a)), n(-e.y(), e.x());
      fillPolygon(
          f, {c - e * r - n * lw, c + e * r - n * lw, c + e * r + n * lw, c - e * r + n * lw}, g);
    }
  }
  if (occluded >= 0) {
    const Part& p = b.parts[static_cast<std::size_t>(occluded)];
    const double x0 = p.centre.x() - p.halfW - kCutMargin, x1 = p.centre.x() + p.halfW + kCutMargin;
    const double y0 = p.centre.y() - p.halfH - kCutMargin, y1 = p.centre.y() + p.halfH + kCutMargin;
    const int side = static_cast<int>(4 * u(rng));
    const double fx = kOccludedFraction * (x1 - x0), fy = kOccludedFraction * (y1 - y0);
    double r[4] = {x0, y0, x1, y1};
    if (side == 0) r[2] = x0 + fx;
    if (side == 1) r[0] = x1 - fx;
    if (side == 2) r[3] = y0 + fy;
    if (side == 3) r[1] = y1 - fy;
    fillPolygon(
        f, {w.map({r[0], r[1]}), w.map({r[2], r[1]}), w.map({r[2], r[3]}), w.map({r[0], r[3]})},
        40.0 + 170.0 * u(rng));
  }
  const double a = u(rng) * 2.0 * 3.14159;
  const double ca = std::cos(a), sa = std::sin(a);
  std::normal_distribution<double> noise(0.0, kNoiseSigma);
  cv::Mat out(f.size(), CV_8U);
  for (int y = 0; y < f.rows; ++y)
    for (int x = 0; x < f.cols; ++x) {
      const double t = ((x - kSceneWidth / 2.0) * ca + (y - kSceneHeight / 2.0) * sa) /
                       kSceneWidth;  // −½ .. ½ along the ramp, roughly
      const double g = 1.0 + kRampGain * t;
      out.at<unsigned char>(y, x) =
          cv::saturate_cast<unsigned char>(f.at<float>(y, x) * g + noise(rng));
    }
  return vfFromCvMat(out);
}

// A photograph `src` warped by `w` (board coordinates are the photograph's pixels here, and the
// scene has src's size): every scene pixel samples src bicubically at w.unmap of its centre.
inline cv::Mat warpPhoto(const cv::Mat& src, const Warp& w) {
  cv::Mat mx(src.size(), CV_32F), my(src.size(), CV_32F);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      const vxVector<2> p = w.unmap({double(x), double(y)});
      mx.at<float>(y, x) = static_cast<float>(p.x());
      my.at<float>(y, x) = static_cast<float>(p.y());
    }
  cv::Mat out;
  cv::remap(src, out, mx, my, cv::INTER_CUBIC, cv::BORDER_REFLECT);
  return out;
}

}  // namespace pattern_scenes

#endif  // PLIA_BENCH_PATTERN_SCENES_H
