/*
 * Finds a trained edge model in an image: a pose space over the searched DOFs, a run level per
 * grain (resized image, gradients, weak or uncared pixels zeroed), a coarse search, then tracking,
 * refinement and measurement of each candidate. vf_RdglCoarseSearch fixes the order of the coarse
 * steps. It builds the grid of poses and the response maps once. For each pose it then quantises,
 * merges and accumulates the model points into a map of sums, and vf_RdglKeepPeaks folds the local
 * maxima into a vx_RdglPeakMap shared by all poses, one best sum and pose per pixel and sector.
 * vf_RdglSelectCandidates reads that map once every pose is done. vf_RdglRefine and vf_RdglMeasure
 * work on a vx_RdglEdgeIndex of sub-pixel edges, whose buckets make each nearest-edge query local.
 */
#include "rdgl/rdglsearch.h"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <tuple>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "foundation/vxbestfirst.h"
#include "foundation/vxcpu.h"
#include "foundation/vxexcept.h"
#include "foundation/vximage.h"
#include "foundation/vxtext.h"
#include "rdgl/vxrdgldefs.h"

namespace {

// The unit vector along v (zero for a zero v): v.unit() without the overflow-safe hypot, which
// costs more than the rest of a posed point; model directions and their maps are far from
// overflowing.
vxVector<2> normalise(const vxVector<2>& v) {
  const double l = std::sqrt(v.x() * v.x() + v.y() * v.y());
  return l > 0 ? v / l : vxVector<2>();
}

// Directions are edge normals: a linear map takes them by its inverse transpose.
vxMatrix<2> normalMap(const vxMatrix<2>& a) {
  // For a pure rotation the result equals a itself, and for a uniform scale a = 2·I (det 4) it is
  // 0.5·I, so a normal keeps its angle to the mapped edge.
  const double det = a.determinant();
  // A singular or non-finite map gives the zero matrix, so every direction posed through it
  // becomes the zero vector (normalise keeps it zero) and scores nothing.
  if (det == 0.0 || !std::isfinite(det)) return vxMatrix<2>(0, 0, 0, 0);
  return vxMatrix<2>(a.element(1, 1) / det, -a.element(1, 0) / det, -a.element(0, 1) / det,
                     a.element(0, 0) / det);
}

// Angle and skew DOFs step by the angle that moves the farthest point by one pixel; every other
// DOF steps by 1/radius (see step).
bool isAngular(const vqBriselDOF& d) {
  return dynamic_cast<const vxBriselAngle*>(&d) || dynamic_cast<const vxBriselSkew*>(&d);
}

// Similarity (0..kRdglMaxSimilarity) of two direction bins: the clipped cosine of their angle,
// or its absolute value when polarity is ignored.
int binSimilarity(int a, int b, bool ignorePolarity) {
  // Example: bins one apart (22.5°) give cos ≈ 0.924, so round(0.924 × kRdglMaxSimilarity); bins
  // four apart (90°) give 0; bins eight apart (180°) give 0 with polarity and the full
  // kRdglMaxSimilarity when it is ignored.
  const double c = std::cos((a - b) * kVxTwoPi / kRdglDirectionBins);
  return static_cast<int>(
      std::lround(kRdglMaxSimilarity * (ignorePolarity ? std::abs(c) : std::max(0.0, c))));
}

// The level's reach, at least one pattern pixel (a radius that step sizes can divide by).
double modelRadius(const vx_RdglLevel& m) { return std::max(m.reach, 1.0); }

}  // namespace

// ---- pose space ----

vx_RdglPoseSpace::vx_RdglPoseSpace(const vxBriselDOFList& list, const vxMatrix<2>& imageFromClient,
                                   const vxMatrix<2>& clientFromPattern)
    : list_(list), outer_(imageFromClient), inner_(clientFromPattern) {
  // searchedIndex_ gets one entry per list entry: the DOF's index in searched_, or −1 when the DOF
  // is not searched or its range is too narrow to search.
  for (std::size_t j = 0; j < list.size(); ++j) {
    const vqBriselDOF& d = *list[j];
    searchedIndex_.push_back(-1);
    if (!d.searched()) {
      outer_ = outer_ * d.matrix(0.0);  // the start pose applies outside every searched DOF
      continue;
    }
    const auto [lo, hi] = d.range();
    // A searched DOF whose range is no wider than kRdglMinSearchedWidth stays out of searched_:
    // matrix() holds it at the low end of its range and listValues reports that value.
    if (hi - lo > kRdglMinSearchedWidth) {
      searchedIndex_.back() = static_cast<int>(searched_.size());
      searched_.push_back({&d, lo, hi, isAngular(d), d.isMultiplicative()});
    }
  }
}

// The matrix of a pose, where v holds one value per entry of searched_.
vxMatrix<2> vx_RdglPoseSpace::matrix(const std::vector<double>& v) const {
  vxMatrix<2> d;
  for (std::size_t j = 0; j < list_.size(); ++j) {
    const vqBriselDOF& dof = *list_[j];
    if (!dof.searched()) continue;
    const int k = searchedIndex_[j];
    // Each later DOF multiplies from the left, so on a pattern point the first list entry acts
    // first; inner_ takes pattern to client coordinates before any DOF acts.
    d = dof.matrix(k >= 0 ? v[k] : dof.range().first) * d;
  }
  return outer_ * d * inner_;
}

// One value per entry of the DOF list, in list order: 0 for DOFs not searched, the low end for
// DOFs held fixed, the wrapped angle for whole turns, else the searched value.
std::vector<double> vx_RdglPoseSpace::listValues(const std::vector<double>& v) const {
  std::vector<double> out;
  for (std::size_t j = 0; j < list_.size(); ++j) {
    const vqBriselDOF& dof = *list_[j];
    const int k = searchedIndex_[j];
    if (!dof.searched()) {
      out.push_back(0.0);
    } else if (k < 0) {
      out.push_back(dof.range().first);
    } else if (wholeTurn(k)) {
      out.push_back(vfWrapAngle(v[k], searched_[k].low, dof.circular()));
    } else {
      out.push_back(v[k]);
    }
  }
  return out;
}

// Example: a circular DOF of period 360 searched over −180..180 is a whole turn; over 0..350 it is
// one only if 10 is within kRdglWholeTurnTolerance.
bool vx_RdglPoseSpace::wholeTurn(std::size_t k) const {
  const Dof& d = searched_[k];
  const double period = d.dof->circular();
  return period > 0.0 && d.high - d.low >= period - kRdglWholeTurnTolerance;
}

// How many runs of grid values a DOF's range splits into for per-sector peaks: 1 for a DOF that is
// not circular, kRdglTurnSectors for a whole turn, and a share in proportion to the range
// otherwise. Example: a range of half the period gives ceil(kRdglTurnSectors / 2), less the
// tolerance.
std::size_t vx_RdglPoseSpace::sectors(std::size_t k) const {
  const Dof& d = searched_[k];
  const double period = d.dof->circular();
  if (period <= 0.0) return 1;
  const double width = wholeTurn(k) ? period : d.high - d.low;
  const double n = std::ceil(width * kRdglTurnSectors / period - kRdglWholeTurnTolerance);
  return static_cast<std::size_t>(std::clamp(n, 1.0, double(kRdglTurnSectors)));
}

// The product over searched DOFs, which is the count of separate peak maps that vf_RdglKeepPeaks
// fills.
std::size_t vx_RdglPoseSpace::sectorCount() const {
  std::size_t n = 1;
  for (std::size_t k = 0; k < searched_.size(); ++k) n *= sectors(k);
  return n;
}

// The step moves a point at distance radius by about one pixel. Example: radius 10 gives atan(0.1)
// ≈ 5.71° for an angle, or 0.1 for a linear DOF. Radii below 1 count as 1, which caps the angle
// step at 45°.
double vx_RdglPoseSpace::step(std::size_t k, double radius) const {
  const double r = std::max(radius, 1.0);
  return searched_[k].angular ? std::atan(1.0 / r) * kVxDegPerRad : 1.0 / r;
}

std::vector<double> vx_RdglPoseSpace::grid(std::size_t k, double radius) const {
  const Dof& d = searched_[k];
  const double st = step(k, radius);
  // A range far wider than its steps would take forever to search (or overflow the count).
  const double steps =
      d.multiplicative ? std::log(d.high / d.low) / std::log1p(st) : (d.high - d.low) / st;
  // Written as a negated test so that a NaN step count (say, the log of a negative ratio) fails
  // too.
  if (!(steps <= kVxRdglMaxGridSteps))
    throw vxRdglAlignDefs::BadRange(std::string("The search range of ") + d.dof->name() +
                                    " is too wide: it needs more than kVxRdglMaxGridSteps (" +
                                    std::to_string(kVxRdglMaxGridSteps) + ") steps");
  std::vector<double> g;
  if (d.multiplicative) {
    // Geometric spacing with a ratio of at most 1 + st between neighbours. Example: 0.5..2 with st
    // 0.1 gives span ln 4 ≈ 1.386 and n = ceil(1.386 / 0.0953) = 15, so 16 values with both ends
    // included.
    const double span = std::log(d.high / d.low);
    const int n = std::max(1, static_cast<int>(std::ceil(span / std::log1p(st))));
    for (int i = 0; i <= n; ++i) g.push_back(d.low * std::exp(span * i / n));
    return g;
  }
  const double width = d.high - d.low;
  const double period = d.dof->circular();
  if (wholeTurn(k)) {
    // A whole turn: no value twice.
    const int n = std::max(3, static_cast<int>(std::ceil(period / st)));
    // n values spaced period / n apart, the last one short of low + period, so the wrap never
    // repeats the first; at least 3 of them.
    for (int i = 0; i < n; ++i) g.push_back(d.low + period * i / n);
    return g;
  }
  const int n = std::max(1, static_cast<int>(std::ceil(width / st)));
  // n + 1 values with both ends included. Example: width 10 and step 3 give n = 4, so low, low +
  // 2.5, …, high.
  for (int i = 0; i <= n; ++i) g.push_back(d.low + width * i / n);
  return g;
}

void vx_RdglPoseSpace::clamp(std::vector<double>& v) const {
  for (std::size_t k = 0; k < searched_.size(); ++k) {
    const Dof& d = searched_[k];
    // Whole-turn values are left free to run past the range; listValues wraps them back.
    if (wholeTurn(k)) continue;
    v[k] = std::clamp(v[k], d.low, d.high);
  }
}

// ---- run levels ----

vx_RdglRunLevel vf_RdglRunLevel(const cv::Mat& image, const cv::Mat& care, double grain,
                                const vxVector<2>& origin, double contrast) {
  vx_RdglRunLevel level;
  level.grain = grain;
  level.origin = origin;
  // At grain 1 the level shares the caller's image and care mask; only the gradients are new.
  cv::Mat img = image, levelCare = care;
  if (grain != 1.0) {
    const cv::Size size(std::max(1, static_cast<int>(std::lround(image.cols / grain))),
                        std::max(1, static_cast<int>(std::lround(image.rows / grain))));
    // Area averaging for grey levels; nearest neighbour for the mask, so mask values are not
    // blended into new ones.
    cv::resize(image, img, size, 0, 0, cv::INTER_AREA);
    if (!care.empty()) cv::resize(care, levelCare, size, 0, 0, cv::INTER_NEAREST);
  }
  // Source pixels per level pixel on each axis; rounding makes it differ from grain. Example: 1001
  // columns at grain 2 give lround(500.5) = 501 columns and sx = 1001 / 501 ≈ 1.998.
  level.sx = static_cast<double>(image.cols) / img.cols;
  level.sy = static_cast<double>(image.rows) / img.rows;
  vf_RdglGradients(img, 1.0, level.gx, level.gy, level.mag);
  const int band = vf_RdglBandRows(img.cols, 1);
  for (int y0 = 0; y0 < img.rows; y0 += band) {
    vxTimeout::check();
    const cv::Range rows(y0, std::min(img.rows, y0 + band));
    cv::Mat mag = level.mag.rowRange(rows);
    cv::Mat weak = mag < contrast;
    if (!levelCare.empty()) weak |= levelCare.rowRange(rows) < kVxMaskCare;
    // A zero magnitude means no edge to every later step (response maps, posed score); gx and gy
    // keep their values.
    mag.setTo(0.0f, weak);
  }
  return level;
}

// ---- coarse search ----

std::size_t vx_RdglCoarseGrid::size() const {
  // The count of coarse poses, one per combination of grid values.
  std::size_t n = 1;
  for (const std::vector<double>& g : grids) n *= g.size();
  return n;
}

// Mixed-radix decoding with the last DOF fastest. Example: grids of sizes 3 and 4, index 7: 7 % 4
// = 3 picks grids[1][3], then 7 / 4 = 1 picks grids[0][1].
std::vector<double> vx_RdglCoarseGrid::pose(std::size_t index) const {
  std::vector<double> v(grids.size());
  for (std::size_t k = grids.size(); k-- > 0;) {
    v[k] = grids[k][index % grids[k].size()];
    index /= grids[k].size();
  }
  return v;
}

std::size_t vx_RdglCoarseGrid::sectorCount() const {
  std::size_t n = 1;
  for (std::size_t s : sectors) n *= s;
  return n;
}

// Each DOF's grid index i of n values falls in run i × runs / n, and the runs combine in the same
// mixed radix as pose(). Example: n = 10 and runs = 4 put i = 0..2 in run 0, 3..4 in 1, 5..7 in 2
// and 8..9 in 3. Without sectors every pose is in sector 0.
std::size_t vx_RdglCoarseGrid::sector(std::size_t index) const {
  std::size_t sector = 0, weight = 1;
  for (std::size_t k = grids.size(); k-- > 0;) {
    const std::size_t n = grids[k].size();
    const std::size_t runs = sectors.empty() ? 1 : sectors[k];
    sector += (index % n) * runs / n * weight;
    weight *= runs;
    index /= n;
  }
  return sector;
}

vx_RdglCoarseGrid vf_RdglCoarseGrid(const vx_RdglRunLevel& level, const vx_RdglLevel& model,
                                    const vx_RdglPoseSpace& space) {
  // The grid at this level's resolution, for the model's size at mid-range values.
  std::vector<double> mid;
  for (const vx_RdglPoseSpace::Dof& d : space.searched()) mid.push_back(0.5 * (d.low + d.high));
  // The model's linear size at mid-range values, as the square root of the area factor of the pose
  // matrix.
  const double sizeFactor = std::sqrt(std::abs(space.matrix(mid).determinant()));
  const double scale = std::sqrt(level.sx * level.sy);
  vx_RdglCoarseGrid grid;
  grid.radius = modelRadius(model) * sizeFactor;
  for (std::size_t k = 0; k < space.searched().size(); ++k) {
    // The radius is divided by the level's scale so that steps move the farthest point by one
    // level pixel, not one source pixel.
    grid.grids.push_back(space.grid(k, grid.radius / scale));
    grid.sectors.push_back(space.sectors(k));
  }
  // Counted in double so that a product of large grids cannot wrap before the check.
  double poseCount = 1.0;
  for (const auto& g : grid.grids) poseCount *= static_cast<double>(g.size());
  if (poseCount > kVxRdglMaxCoarsePoses)
    throw vxRdglAlignDefs::BadRange("The DOF ranges need " + vfDbl(poseCount, 0) +
                                    " coarse poses, more than kVxRdglMaxCoarsePoses (" +
                                    std::to_string(kVxRdglMaxCoarsePoses) + ")");
  return grid;
}

int vf_RdglQuantisePose(const vx_RdglRunLevel& level, const vx_RdglLevel& model,
                        const vx_RdglPoseSpace& space, const std::vector<double>& values,
                        std::vector<vx_RdglQuantPoint>& out) {
  // Only a prefix of the model's points is used; the model stores them in a pseudo-random order,
  // so the prefix is a spread sample.
  const std::size_t n = std::min(model.size(), kRdglMaxCoarsePoints);
  const vxMatrix<2> a = space.matrix(values);
  const vxMatrix<2> an = normalMap(a);
  out.clear();
  int totalWeight = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const vxVector<2> r = a * vxVector<2>(model.x[i], model.y[i]);
    const vxVector<2> d = an * vxVector<2>(model.dx[i], model.dy[i]);
    // Offsets beyond any image are clamped (and then contribute nothing).
    const int dx = static_cast<int>(std::lround(std::clamp(r.x() / level.sx, -1e6, 1e6)));
    const int dy = static_cast<int>(std::lround(std::clamp(r.y() / level.sy, -1e6, 1e6)));
    // Each point's weight is quantised to whole steps, at least 1, so that even a very light point
    // still counts in the 16-bit sums.
    const int wq =
        std::max(1, static_cast<int>(std::lround(model.weight[i] * kRdglCoarseWeightSteps)));
    out.push_back(
        {dx, dy, vf_RdglDirectionBin(vxVector<2>(d.x() / level.sx, d.y() / level.sy)), wq});
    // The sum of the quantised weights, which is the largest sum a pose can reach, per unit of
    // similarity.
    totalWeight += wq;
  }
  return totalWeight;
}

void vf_RdglMergeQuantPoints(std::vector<vx_RdglQuantPoint>& points) {
  // Points with the same offset and bin read the same map pixels, so their weights can add into
  // one point. Example: two points at (3, −1) in bin 5 with weights 2 and 3 become one of weight
  // 5.
  auto key = [](const vx_RdglQuantPoint& q) { return std::make_tuple(q.dy, q.dx, q.bin); };
  // The sort also orders offsets row by row, so accumulation walks the maps in memory order.
  std::sort(
      points.begin(), points.end(),
      [&](const vx_RdglQuantPoint& a, const vx_RdglQuantPoint& b) { return key(a) < key(b); });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (kept > 0 && key(points[kept - 1]) == key(points[i]))
      points[kept - 1].weight += points[i].weight;
    else
      points[kept++] = points[i];
  }
  points.resize(kept);
}

vx_RdglResponseMaps vf_RdglResponseMaps(const vx_RdglRunLevel& level, bool ignorePolarity) {
  const int w = level.mag.cols, h = level.mag.rows;
  // vf_RdglBandRows is used here only to space out the time checks, over rows of the padded width.
  const int band = vf_RdglBandRows(w + 2, 1);
  // One ring of zero pixels around the level: level pixel (x, y) sits at (x + 1, y + 1), so the
  // 3×3 spread and the accumulation read the border without tests. Each edge pixel sets the one
  // bit of its direction bin; 16 bins fit in 16 bits.
  cv::Mat bits(h + 2, w + 2, CV_16U, cv::Scalar(0));
  for (int y = 0; y < h; ++y) {
    if (y % band == 0) vxTimeout::check();
    const float* m = level.mag.ptr<float>(y);
    const float* gx = level.gx.ptr<float>(y);
    const float* gy = level.gy.ptr<float>(y);
    auto* out = bits.ptr<std::uint16_t>(y + 1) + 1;
    for (int x = 0; x < w; ++x)
      if (m[x] > 0.0f)
        out[x] = static_cast<std::uint16_t>(1u << vf_RdglDirectionBin(vxVector<2>(gx[x], gy[x])));
  }
  // Spread each direction over 3×3: the OR of the row's three neighbours, then of the column's.
  cv::Mat across(h + 2, w + 2, CV_16U), spread(h + 2, w + 2, CV_16U);
  for (int y = 0; y < h + 2; ++y) {
    if (y % band == 0) vxTimeout::check();
    const auto* b = bits.ptr<std::uint16_t>(y);
    auto* a = across.ptr<std::uint16_t>(y);
    for (int x = 0; x < w + 2; ++x)
      a[x] = static_cast<std::uint16_t>((x > 0 ? b[x - 1] : 0) | b[x] |
                                        (x + 1 < w + 2 ? b[x + 1] : 0));
  }
  for (int y = 0; y < h + 2; ++y) {
    if (y % band == 0) vxTimeout::check();
    const auto* up = y > 0 ? across.ptr<std::uint16_t>(y - 1) : nullptr;
    const auto* mid = across.ptr<std::uint16_t>(y);
    const auto* down = y + 1 < h + 2 ? across.ptr<std::uint16_t>(y + 1) : nullptr;
    auto* s = spread.ptr<std::uint16_t>(y);
    for (int x = 0; x < w + 2; ++x)
      s[x] = static_cast<std::uint16_t>((up ? up[x] : 0) | mid[x] | (down ? down[x] : 0));
  }
  // Similarity of model bin b to the best direction present in each half of the bit set.
  int sim[kRdglDirectionBins][kRdglDirectionBins];
  for (int b = 0; b < kRdglDirectionBins; ++b)
    for (int o = 0; o < kRdglDirectionBins; ++o) sim[b][o] = binSimilarity(b, o, ignorePolarity);
  // A 16-bit set is looked up as two bytes, low bits for bins 0..7 and high bits for bins 8..15,
  // so that each model bin needs two 256-entry tables instead of one of 65536. Entry 0 stays 0: an
  // empty set gives no response.
  std::array<std::array<std::uint8_t, 256>, kRdglDirectionBins> lo{}, hi{};
  for (int b = 0; b < kRdglDirectionBins; ++b)
    for (int m = 1; m < 256; ++m) {
      // Built from the set without its lowest bit: one step per entry.
      const int o = __builtin_ctz(static_cast<unsigned>(m));
      // Example: m = 0b0110 gives o = 1 and rest = 0b0100, so lo[b][6] = max(lo[b][4], sim[b][1]);
      // rest is always smaller than m and so already filled.
      const int rest = m & (m - 1);
      lo[b][m] = static_cast<std::uint8_t>(std::max<int>(lo[b][rest], sim[b][o]));
      hi[b][m] = static_cast<std::uint8_t>(std::max<int>(hi[b][rest], sim[b][o + 8]));
    }
  vx_RdglResponseMaps r;
  r.width = w;
  r.height = h;
  for (int b = 0; b < kRdglDirectionBins; ++b) {
    r.maps[b].create(spread.rows, spread.cols, CV_8U);
    for (int y = 0; y < spread.rows; ++y) {
      if (y % band == 0) vxTimeout::check();
      const auto* s = spread.ptr<std::uint16_t>(y);
      auto* o = r.maps[b].ptr<std::uint8_t>(y);
      // Map b at padded (x + 1, y + 1) is the best similarity of bin b to any edge direction
      // within the 3×3 neighbourhood of level pixel (x, y).
      for (int x = 0; x < spread.cols; ++x) o[x] = std::max(lo[b][s[x] & 0xFF], hi[b][s[x] >> 8]);
    }
  }
  return r;
}

namespace {

// dst[x] += weight × src[x] for x < n on `rows` rows (strides in elements), in 16-bit arithmetic
// (wrapping as the sums never do).
using RowsAdd = void (*)(const std::uint8_t* src, std::size_t srcStride, std::uint16_t* dst,
                         std::size_t dstStride, int rows, int n, std::uint16_t weight);

// The weight-1 path avoids the multiply; both wrap in 16 bits alike.
void rowAddPortable(const std::uint8_t* src, std::uint16_t* dst, int n, std::uint16_t weight) {
  if (weight == 1) {
    for (int x = 0; x < n; ++x) dst[x] = static_cast<std::uint16_t>(dst[x] + src[x]);
  } else {
    for (int x = 0; x < n; ++x) dst[x] = static_cast<std::uint16_t>(dst[x] + weight * src[x]);
  }
}

void rowsAddPortable(const std::uint8_t* src, std::size_t srcStride, std::uint16_t* dst,
                     std::size_t dstStride, int rows, int n, std::uint16_t weight) {
  for (int y = 0; y < rows; ++y)
    rowAddPortable(src + y * srcStride, dst + y * dstStride, n, weight);
}

// Whether sum (x, y) of a w × h map is a local maximum over its 3×3 neighbours, ties going to the
// first in raster order: it must beat the neighbours before it and equal or beat those after.
bool isLocalMax(const std::uint16_t* acc, int w, int h, int x, int y) {
  // The interior test compares the eight neighbours directly; the loop below handles border
  // pixels, whose missing neighbours are skipped. Example: two equal sums side by side: the left
  // one passes (v >= its right neighbour) and the right one fails (v > its left neighbour).
  const std::uint16_t* row = acc + static_cast<std::size_t>(y) * w;
  const std::uint32_t v = row[x];
  if (x > 0 && y > 0 && x + 1 < w && y + 1 < h) {
    const std::uint16_t* up = row - w;
    const std::uint16_t* down = row + w;
    return v > up[x - 1] && v > up[x] && v > up[x + 1] && v > row[x - 1] && v >= row[x + 1] &&
           v >= down[x - 1] && v >= down[x] && v >= down[x + 1];
  }
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int xx = x + dx, yy = y + dy;
      if ((dx == 0 && dy == 0) || xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
      // row already points at row y, so dy × w moves to the neighbour's row.
      const std::uint32_t u = row[static_cast<std::ptrdiff_t>(dy) * w + xx];
      if ((dy < 0 || (dy == 0 && dx < 0)) ? v <= u : v < u) return false;
    }
  return true;
}

// The new peaks of row y of a w × h map of sums: the x whose sum reaches `threshold` (at least
// 1), beats best[x] and is a local maximum (isLocalMax), written to out in increasing order;
// returns their number.
using RowPeaks = int (*)(const std::uint16_t* acc, int w, int h, int y, const std::uint16_t* best,
                         std::uint16_t threshold, int* out);

// The same test over x in [x0, x1) only, so that the AVX2 version can hand it the pixels it does
// not cover.
int rowPeaksPortable(const std::uint16_t* acc, int w, int h, int y, const std::uint16_t* best,
                     std::uint16_t threshold, int* out, int x0, int x1) {
  const std::uint16_t* v = acc + static_cast<std::size_t>(y) * w;
  int k = 0;
  for (int x = x0; x < x1; ++x)
    if (v[x] >= threshold && v[x] > best[x] && isLocalMax(acc, w, h, x, y)) out[k++] = x;
  return k;
}

int rowPeaksPortable(const std::uint16_t* acc, int w, int h, int y, const std::uint16_t* best,
                     std::uint16_t threshold, int* out) {
  return rowPeaksPortable(acc, w, h, y, best, threshold, out, 0, w);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void rowsAddAvx2(const std::uint8_t* src, std::size_t srcStride,
                                                 std::uint16_t* dst, std::size_t dstStride,
                                                 int rows, int n, std::uint16_t weight) {
  const __m256i w = _mm256_set1_epi16(static_cast<short>(weight));
  // n rounded down to a multiple of 16; the remaining pixels take the scalar loop below.
  const int full = n & ~15;
  for (int y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    if (weight == 1) {
      for (int x = 0; x < full; x += 16) {
        // Sixteen bytes widened to sixteen 16-bit lanes; the 16-bit low product of mullo matches
        // the portable code's wrapping.
        const __m256i s =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
        auto* d = reinterpret_cast<__m256i*>(dst + x);
        _mm256_storeu_si256(d, _mm256_add_epi16(_mm256_loadu_si256(d), s));
      }
    } else {
      for (int x = 0; x < full; x += 16) {
        const __m256i s =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
        auto* d = reinterpret_cast<__m256i*>(dst + x);
        _mm256_storeu_si256(d, _mm256_add_epi16(_mm256_loadu_si256(d), _mm256_mullo_epi16(s, w)));
      }
    }
    for (int x = full; x < n; ++x) dst[x] = static_cast<std::uint16_t>(dst[x] + weight * src[x]);
  }
}

// Sixteen sums from p; unsigned comparisons through the maximum: a >= b is max(a, b) == a, and
// a < b all ones where a >= b is not.
__attribute__((target("avx2"), always_inline)) inline __m256i load16(const std::uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"), always_inline)) inline __m256i atLeast(__m256i a, __m256i b) {
  return _mm256_cmpeq_epi16(_mm256_max_epu16(a, b), a);
}
__attribute__((target("avx2"), always_inline)) inline __m256i below(__m256i a, __m256i b) {
  // andnot with all ones is a bitwise NOT: a < b exactly where a >= b fails.
  return _mm256_andnot_si256(atLeast(a, b), _mm256_set1_epi16(-1));
}

__attribute__((target("avx2"))) int rowPeaksAvx2(const std::uint16_t* acc, int w, int h, int y,
                                                 const std::uint16_t* best, std::uint16_t threshold,
                                                 int* out) {
  // Rows on the map's border, and the first and last pixel of a row, take the portable test.
  if (y == 0 || y + 1 >= h || w < 18) return rowPeaksPortable(acc, w, h, y, best, threshold, out);
  const std::uint16_t* v = acc + static_cast<std::size_t>(y) * w;
  const std::uint16_t* up = v - w;
  const std::uint16_t* down = v + w;
  const __m256i t = _mm256_set1_epi16(static_cast<short>(threshold));
  // Pixel 0 lacks a left neighbour, so the portable test takes it.
  int k = rowPeaksPortable(acc, w, h, y, best, threshold, out, 0, 1);
  int x = 1;
  for (; x + 16 <= w - 1; x += 16) {
    const __m256i a = load16(v + x);
    // Lanes to drop: below the threshold, not above the best, not above a neighbour before it or
    // below one after it.
    __m256i drop = _mm256_or_si256(below(a, t), atLeast(load16(best + x), a));
    drop = _mm256_or_si256(drop, atLeast(load16(up + x - 1), a));
    drop = _mm256_or_si256(drop, atLeast(load16(up + x), a));
    drop = _mm256_or_si256(drop, atLeast(load16(up + x + 1), a));
    drop = _mm256_or_si256(drop, atLeast(load16(v + x - 1), a));
    drop = _mm256_or_si256(drop, below(a, load16(v + x + 1)));
    drop = _mm256_or_si256(drop, below(a, load16(down + x - 1)));
    drop = _mm256_or_si256(drop, below(a, load16(down + x)));
    drop = _mm256_or_si256(drop, below(a, load16(down + x + 1)));
    // movemask gives two bits per 16-bit lane; inverted, set pairs mark kept lanes, and ctz / 2 is
    // the lane. Clearing both bits of the pair moves to the next one, so peaks come out in
    // increasing x.
    auto bits = ~static_cast<unsigned>(_mm256_movemask_epi8(drop));
    while (bits != 0) {
      const int lane = __builtin_ctz(bits) / 2;
      out[k++] = x + lane;
      bits &= ~(3u << (2 * lane));
    }
  }
  // The tail from the last block to the row's end, which includes the last pixel.
  return k + rowPeaksPortable(acc, w, h, y, best, threshold, out + k, x, w);
}
#endif

// Only eAuto on a CPU with AVX2 and FMA picks the vector kernels; every other kernel value picks
// the portable ones, whose results are the same.
bool useAvx2(vx_RdglKernel kernel) { return kernel == vx_RdglKernel::eAuto && vfCpuHasAvx2Fma(); }

RowsAdd rowsAdd(vx_RdglKernel kernel) {
#if defined(__x86_64__)
  if (useAvx2(kernel)) return rowsAddAvx2;
#endif
  return rowsAddPortable;
}

RowPeaks rowPeaks(vx_RdglKernel kernel) {
#if defined(__x86_64__)
  if (useAvx2(kernel)) return rowPeaksAvx2;
#endif
  return rowPeaksPortable;
}

}  // namespace

void vf_RdglAccumulate(const vx_RdglResponseMaps& maps,
                       const std::vector<vx_RdglQuantPoint>& points,
                       std::vector<std::uint16_t>& acc, vx_RdglKernel kernel) {
  const int w = maps.width, h = maps.height;
  // acc(x, y) becomes the summed similarity with the model's origin placed at level pixel (x, y).
  acc.assign(static_cast<std::size_t>(w) * h, std::uint16_t{0});
  // A zero width returns early, before the band size divides by it.
  if (w == 0) return;
  const RowsAdd add = rowsAdd(kernel);
  // Every point adds to the same band of sums before the next band: the band stays in the
  // first-level cache while the points' map rows stream through.
  const int bandRows =
      std::max(1, static_cast<int>(kRdglAccumulateBandBytes / (sizeof(std::uint16_t) * w)));
  for (int b0 = 0; b0 < h; b0 += bandRows) {
    const int b1 = std::min(h, b0 + bandRows);
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (i % kRdglPointsPerTimeCheck == 0) vxTimeout::check();
      const vx_RdglQuantPoint& q = points[i];
      // Only pixels whose offset lands on the maps (the level and its ring) get a response; the
      // rest would add zeros.
      const int x0 = std::max(0, -1 - q.dx), x1 = std::min(w, w + 1 - q.dx);
      const int y0 = std::max(b0, -1 - q.dy), y1 = std::min(b1, h + 1 - q.dy);
      if (x0 >= x1 || y0 >= y1) continue;
      const cv::Mat& map = maps.maps[q.bin];
      const auto wq = static_cast<std::uint16_t>(q.weight);
      add(map.ptr<std::uint8_t>(y0 + q.dy + 1) + q.dx + 1 + x0, map.step[0],
          acc.data() + static_cast<std::size_t>(y0) * w + x0, static_cast<std::size_t>(w), y1 - y0,
          x1 - x0, wq);
    }
  }
}

// One w × h plane per sector; a pose of −1 marks a pixel with no peak yet and sum 0 for it.
vx_RdglPeakMap::vx_RdglPeakMap(int w, int h, std::size_t n, double scoreNorm)
    : width(w),
      height(h),
      sectors(n),
      norm(scoreNorm),
      sum(static_cast<std::size_t>(w) * h * n, 0),
      pose(static_cast<std::size_t>(w) * h * n, -1) {}

void vf_RdglKeepPeaks(const std::vector<std::uint16_t>& acc, double minScore, std::int32_t pose,
                      std::size_t sector, vx_RdglPeakMap& peaks, vx_RdglKernel kernel) {
  const int w = peaks.width, h = peaks.height;
  const std::size_t first = sector * static_cast<std::size_t>(w) * h;
  std::uint16_t* bestSum = peaks.sum.data() + first;
  std::int32_t* bestPose = peaks.pose.data() + first;
  // Held within the range of the sums, so that any minScore converts safely.
  const double t = std::ceil(minScore * peaks.norm);
  const std::uint32_t threshold =
      t > 0.0 ? static_cast<std::uint32_t>(std::min(t, 65536.0)) : std::uint32_t{0};
  // A threshold above every sum keeps nothing.
  if (threshold > 65535) return;
  const int band = vf_RdglBandRows(w, 1);
  if (threshold == 0) {
    // A zero threshold also tests the zero sums of pixels without a peak yet.
    for (int y = 0; y < h; ++y) {
      if (y % band == 0) vxTimeout::check();
      for (int x = 0; x < w; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * w + x;
        // A sum that cannot beat the pixel's best peak needs no neighbourhood test.
        if (bestPose[at] >= 0 && acc[at] <= bestSum[at]) continue;
        // In this path a pixel with no peak yet accepts any local maximum, even a zero sum.
        if (isLocalMax(acc.data(), w, h, x, y)) {
          bestSum[at] = acc[at];
          bestPose[at] = pose;
        }
      }
    }
    return;
  }
  // With a threshold of at least 1, a pixel without a peak (sum 0) is beaten by any sum that
  // reaches the threshold: a new peak reaches the threshold and beats the best sum.
  const RowPeaks found = rowPeaks(kernel);
  // Room for the largest number of peaks one row can hold, one per pixel.
  std::vector<int> xs(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    if (y % band == 0) vxTimeout::check();
    const std::size_t row = static_cast<std::size_t>(y) * w;
    const int n =
        found(acc.data(), w, h, y, bestSum + row, static_cast<std::uint16_t>(threshold), xs.data());
    for (int i = 0; i < n; ++i) {
      // Each sector keeps, per pixel, the sum and pose of the best peak of any pose in that sector
      // so far; a later pose replaces it only with a strictly larger sum.
      bestSum[row + xs[i]] = acc[row + xs[i]];
      bestPose[row + xs[i]] = pose;
    }
  }
}

std::vector<vx_RdglCandidate> vf_RdglSelectCandidates(const vx_RdglPeakMap& peaks,
                                                      const vx_RdglRunLevel& level,
                                                      const vx_RdglCoarseGrid& grid,
                                                      std::size_t maxCandidates,
                                                      const vf_RdglCandidateFilter& keep) {
  struct Peak {
    double score;
    std::int32_t pose;
    std::int32_t pixel;
    std::size_t sector;
  };
  const std::size_t pixels = static_cast<std::size_t>(peaks.width) * peaks.height;
  std::vector<Peak> found;
  for (std::size_t at = 0; at < peaks.pose.size(); ++at) {
    if (at % kRdglChunkPixels == 0) vxTimeout::check();
    // Score is the sum over the norm, so 1 means every point found a perfect response. pixel is
    // the position within its sector plane.
    if (peaks.pose[at] >= 0)
      found.push_back({peaks.sum[at] / peaks.norm, peaks.pose[at],
                       static_cast<std::int32_t>(at % pixels), at / pixels});
  }
  // Pose-major order, as the scan met them: equal scores then keep that order. A counting sort
  // by pose (stable: raster order within a pose), linear in the peaks of every sector.
  std::vector<std::size_t> next(grid.size() + 1, 0);
  // Counts shifted by one, so that after the prefix sum next[pose] is where that pose's run
  // begins. Example: poses 2, 0, 2 over 3 poses give counts [0, 1, 0, 2], starts [0, 1, 1, 3], and
  // the order pose 0, pose 2, pose 2.
  for (const Peak& p : found) ++next[static_cast<std::size_t>(p.pose) + 1];
  std::partial_sum(next.begin(), next.end(), next.begin());
  std::vector<Peak> byPose(found.size());
  for (const Peak& p : found) byPose[next[static_cast<std::size_t>(p.pose)]++] = p;
  found.swap(byPose);
  vxTimeout::check();
  auto centre = [&](const Peak& p) {
    return level.toImage(vxVector<2>(p.pixel % peaks.width, p.pixel / peaks.width));
  };
  vfSortBestFirst(found, [](const Peak& p) { return p.score; });
  vxTimeout::check();
  // Kept peaks by cells of a grid over the level at least `separation` wide: a kept peak closer
  // than `separation` to a peak lies in the 3×3 cells around the peak's cell.
  const double separation = kRdglCoarseSeparation * grid.radius;
  // The level's extent in source pixels along its longer side.
  const double span = std::max(peaks.width * level.sx, peaks.height * level.sy);
  // A separation that is not finite (a degenerate pose space) or spans the level: one cell.
  const double cell = std::isfinite(separation) && separation < span
                          ? std::max({separation, level.sx, level.sy})
                          : span + 1.0;
  const vxVector<2> corner = level.toImage(vxVector<2>(0.0, 0.0));
  const int gw = static_cast<int>((peaks.width * level.sx) / cell) + 1;
  const int gh = static_cast<int>((peaks.height * level.sy) / cell) + 1;
  auto cellOf = [&](const vxVector<2>& c, int& cx, int& cy) {
    cx = std::clamp(static_cast<int>((c.x() - corner.x()) / cell), 0, gw - 1);
    cy = std::clamp(static_cast<int>((c.y() - corner.y()) / cell), 0, gh - 1);
  };
  std::vector<std::vector<std::size_t>> keptIn(static_cast<std::size_t>(gw) * gh);
  std::vector<Peak> kept;
  std::vector<vxVector<2>> keptCentres;
  std::size_t tests = 0;
  // Greedy: peaks are taken best first, and a peak is dropped if a kept peak of the same sector
  // lies closer than separation. Peaks in different sectors never suppress each other, so poses
  // far apart in angle can share a centre.
  for (const Peak& p : found) {
    // The loop ends as soon as maxCandidates peaks are kept; weaker peaks are never tested.
    if (kept.size() >= maxCandidates) break;
    if (++tests % kRdglChunkPixels == 0) vxTimeout::check();
    const vxVector<2> c = centre(p);
    int cx, cy;
    cellOf(c, cx, cy);
    bool same = false;
    for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, gh - 1) && !same; ++y)
      for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, gw - 1) && !same; ++x)
        for (std::size_t k : keptIn[static_cast<std::size_t>(y) * gw + x])
          if (kept[k].sector == p.sector && keptCentres[k].distance(c) < separation) {
            same = true;
            break;
          }
    if (same) continue;
    // The filter is asked only about peaks that would be kept: those it refuses never hide
    // another, so asking late gives the same answer as filtering first.
    if (keep && !keep({c, grid.pose(p.pose), p.score})) continue;
    keptIn[static_cast<std::size_t>(cy) * gw + cx].push_back(kept.size());
    kept.push_back(p);
    keptCentres.push_back(c);
  }
  std::vector<vx_RdglCandidate> cands;
  for (std::size_t k = 0; k < kept.size(); ++k)
    cands.push_back({keptCentres[k], grid.pose(kept[k].pose), kept[k].score});
  return cands;
}

std::vector<vx_RdglCandidate> vf_RdglCoarseSearch(const vx_RdglRunLevel& level,
                                                  const vx_RdglLevel& model,
                                                  const vx_RdglPoseSpace& space,
                                                  bool ignorePolarity, double minScore,
                                                  std::size_t maxCandidates,
                                                  const vf_RdglCandidateFilter& keep) {
  const int w = level.mag.cols, h = level.mag.rows;
  // An empty model or level returns no candidates before the grid is built, so no range check can
  // throw.
  if (model.size() == 0 || w == 0 || h == 0) return {};
  const vx_RdglCoarseGrid grid = vf_RdglCoarseGrid(level, model, space);
  // A level without a single edge can match nothing: no pose needs scanning.
  if (cv::countNonZero(level.mag) == 0) return {};
  const vx_RdglResponseMaps maps = vf_RdglResponseMaps(level, ignorePolarity);
  std::vector<vx_RdglQuantPoint> points;
  // The points' weights do not depend on the pose: one norm serves every pose.
  const int totalWeight = vf_RdglQuantisePose(level, model, space, grid.pose(0), points);
  vx_RdglPeakMap peaks(w, h, grid.sectorCount(), double(kRdglMaxSimilarity) * totalWeight);
  std::vector<std::uint16_t> acc;
  const std::size_t poses = grid.size();
  for (std::size_t p = 0; p < poses; ++p) {
    vxTimeout::check();
    if (p > 0) vf_RdglQuantisePose(level, model, space, grid.pose(p), points);
    // Merging keeps the total weight, so the norm set from pose 0 still holds.
    vf_RdglMergeQuantPoints(points);
    vf_RdglAccumulate(maps, points, acc);
    // Sums of pose p go only into the plane of its sector.
    vf_RdglKeepPeaks(acc, minScore, static_cast<std::int32_t>(p), grid.sector(p), peaks);
  }
  return vf_RdglSelectCandidates(peaks, level, grid, maxCandidates, keep);
}

double vf_RdglCoarseBoundSlack(const vx_RdglLevel& level, const vx_RdglPoseSpace& space,
                               const std::vector<double>& values, const vxVector<2>& arm) {
  const vxMatrix<2> a = space.matrix(values);
  double rim = 0.0;
  // rim is the farthest posed corner of the level's bounds from the origin; an empty level leaves
  // it 0, and the grain then stands in for it below.
  if (!level.bounds.isEmpty())
    for (const vxVector<2>& corner :
         {level.bounds.ul(), level.bounds.ur(), level.bounds.lr(), level.bounds.ll()})
      rim = std::max(rim, (a * corner).len());
  // The arm's posed length in units of the model's posed size. Example: an arm as long as the rim
  // gives reach 1 and a slack of 2 × kRdglCoarseBoundSlackSteps × grain.
  const double reach = (a * arm).len() / std::max(rim, level.grain);
  return kRdglCoarseBoundSlackSteps * level.grain * (1.0 + reach);
}

// ---- tracking ----

void vf_RdglPosePoints(const vx_RdglRunLevel& level, const vx_RdglLevel& model,
                       const vx_RdglPoseSpace& space, const std::vector<double>& values,
                       std::size_t maxPoints, vx_RdglPosedPoints& out) {
  const std::size_t n = std::min(model.size(), maxPoints);
  const vxMatrix<2> a = space.matrix(values);
  const vxMatrix<2> an = normalMap(a);
  // Sized to the posed count, so the same buffers can be reused across poses without freeing.
  for (auto* v : {&out.ox, &out.oy, &out.ux, &out.uy, &out.weight}) v->resize(n);
  out.totalWeight = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const vxVector<2> r = a * vxVector<2>(model.x[i], model.y[i]);
    // Offsets in level pixels from the centre, so a score needs only to add the level position of
    // the centre.
    out.ox[i] = r.x() / level.sx;
    out.oy[i] = r.y() / level.sy;
    const vxVector<2> d = normalise(an * vxVector<2>(model.dx[i], model.dy[i]));
    // The level squeezes x and y by its own scales: compare in level pixels.
    const vxVector<2> dl = normalise(vxVector<2>(d.x() * level.sx, d.y() * level.sy));
    out.ux[i] = dl.x();
    out.uy[i] = dl.y();
    out.weight[i] = model.weight[i];
    out.totalWeight += model.weight[i];
  }
}

double vf_RdglPosedScore(const vx_RdglRunLevel& level, const vx_RdglPosedPoints& posed,
                         const vxVector<2>& centre, bool ignorePolarity) {
  // Written so that a NaN total weight also returns 0.
  if (!(posed.totalWeight > 0.0)) return 0.0;
  const vxVector<2> c = level.toLevel(centre);
  const int w = level.mag.cols, h = level.mag.rows;
  const std::size_t n = posed.ox.size();
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double qx = c.x() + posed.ox[i], qy = c.y() + posed.oy[i];
    // The nearest pixel, rounding halves away from zero; outside the level (or NaN) counts 0.
    if (!(qx > -0.5 && qy > -0.5 && qx < w - 0.5 && qy < h - 0.5)) continue;
    // qx > −0.5 makes qx + 0.5 positive, so truncation equals floor and rounds halves up. Example:
    // 2.5 goes to pixel 3 and −0.4 to pixel 0.
    const int x = static_cast<int>(qx + 0.5), y = static_cast<int>(qy + 0.5);
    const float m = level.mag.ptr<float>(y)[x];
    if (m <= 0.0f) continue;
    // The cosine of the image gradient and the posed normal, whose length is 1, so each point adds
    // at most its weight and the score is at most 1 for non-negative weights.
    const double cs =
        (level.gx.ptr<float>(y)[x] * posed.ux[i] + level.gy.ptr<float>(y)[x] * posed.uy[i]) / m;
    sum += posed.weight[i] * (ignorePolarity ? std::abs(cs) : std::max(0.0, cs));
  }
  return sum / posed.totalWeight;
}

// Poses fresh buffers on every call; vf_RdglTrack keeps its own buffers instead.
double vf_RdglDirectionScore(const vx_RdglRunLevel& level, const vx_RdglLevel& model,
                             const vx_RdglPoseSpace& space, const vxVector<2>& centre,
                             const std::vector<double>& values, bool ignorePolarity,
                             std::size_t maxPoints) {
  vx_RdglPosedPoints posed;
  vf_RdglPosePoints(level, model, space, values, maxPoints, posed);
  return vf_RdglPosedScore(level, posed, centre, ignorePolarity);
}

void vf_RdglTrack(const vx_RdglRunLevel& level, const vx_RdglLevel& model,
                  const vx_RdglPoseSpace& space, bool ignorePolarity, int halvings,
                  vx_RdglCandidate& cand) {
  const std::size_t dofs = space.searched().size();
  const double radius = modelRadius(model) *
                        std::sqrt(std::abs(space.matrix(cand.values).determinant())) /
                        std::sqrt(level.sx * level.sy);
  // The centre moves in source pixels, one level pixel per step at first; DOF steps use the radius
  // in level pixels as in the coarse grid.
  std::vector<double> steps = {level.sx, level.sy};
  for (std::size_t k = 0; k < dofs; ++k) steps.push_back(space.step(k, radius));
  // The candidate's points stay posed while only its centre moves.
  vx_RdglPosedPoints posed, trial;
  std::vector<double> values;
  vf_RdglPosePoints(level, model, space, cand.values, kRdglTrackPoints, posed);
  cand.score = vf_RdglPosedScore(level, posed, cand.centre, ignorePolarity);
  // halvings + 1 rounds of up to kRdglTrackPasses passes each, with steps halved after each round.
  for (int h = 0; h <= halvings; ++h) {
    for (int pass = 0; pass < kRdglTrackPasses; ++pass) {
      vxTimeout::check();
      bool improved = false;
      for (std::size_t d = 0; d < steps.size(); ++d) {
        // The first sign that gains more than kRdglTrackMinGain is taken and the other is skipped;
        // the pass goes on to the next direction from the new pose.
        for (double sign : {1.0, -1.0}) {
          if (d < 2) {
            const vxVector<2> centre = cand.centre + (d == 0 ? vxVector<2>(sign * steps[0], 0.0)
                                                             : vxVector<2>(0.0, sign * steps[1]));
            const double s = vf_RdglPosedScore(level, posed, centre, ignorePolarity);
            if (s > cand.score + kRdglTrackMinGain) {
              cand.centre = centre;
              cand.score = s;
              improved = true;
              break;
            }
            continue;
          }
          values = cand.values;
          values[d - 2] += sign * steps[d];
          space.clamp(values);
          // A DOF move changes the matrix, so the points are posed again into trial; only a gain
          // swaps trial in.
          vf_RdglPosePoints(level, model, space, values, kRdglTrackPoints, trial);
          const double s = vf_RdglPosedScore(level, trial, cand.centre, ignorePolarity);
          if (s > cand.score + kRdglTrackMinGain) {
            cand.values.swap(values);
            cand.score = s;
            std::swap(posed, trial);
            improved = true;
            break;
          }
        }
      }
      // A pass with no gain at this step size ends the round early.
      if (!improved) break;
    }
    for (double& s : steps) s *= 0.5;
  }
}

// ---- edges of the run image ----

vx_RdglEdgeIndex::vx_RdglEdgeIndex(const cv::Mat& image, const cv::Mat& care, const cv::Rect& roi,
                                   const vxVector<2>& origin, double contrast) {
  // The ROI clipped to the image; a ROI outside the image leaves an empty rectangle and no points.
  const cv::Rect r = roi & cv::Rect(0, 0, image.cols, image.rows);
  const int ox = static_cast<int>(std::lround(origin.x())),
            oy = static_cast<int>(std::lround(origin.y()));
  // Cells are one output pixel each, in coordinates shifted by the rounded origin; a size of at
  // least 1 keeps the grid valid with no points.
  cells_ = cv::Rect(r.x + ox, r.y + oy, std::max(r.width, 1), std::max(r.height, 1));
  if (r.width >= 3 && r.height >= 3) {
    vx_RdglEdgeParams p;
    p.minContrast = contrast;
    // With lowRatio 1 both hysteresis thresholds equal contrast, so every edge candidate at or
    // above contrast is kept, linked or not.
    p.highThreshold = contrast;
    p.lowRatio = 1.0;
    const cv::Mat careRoi = care.empty() ? cv::Mat() : care(r);
    points_ = vf_RdglExtractEdges(image(r), careRoi, p).points;
    // Edge positions in image(r) are shifted by the ROI corner and the rounded origin into the
    // cells' coordinates.
    for (vx_RdglEdgePoint& e : points_) e.pos += vxVector<2>(cells_.x, cells_.y);
  }
  std::vector<int> count(static_cast<std::size_t>(cells_.width) * cells_.height + 1, 0);
  std::vector<int> cell(points_.size());
  for (std::size_t i = 0; i < points_.size(); ++i) {
    if (i % kRdglChunkPixels == 0) vxTimeout::check();
    const int x = std::clamp(static_cast<int>(std::floor(points_[i].pos.x())) - cells_.x, 0,
                             cells_.width - 1);
    const int y = std::clamp(static_cast<int>(std::floor(points_[i].pos.y())) - cells_.y, 0,
                             cells_.height - 1);
    // Points outside the cell rectangle are clamped into its border cells, so every point has a
    // bucket.
    cell[i] = y * cells_.width + x;
    ++count[cell[i] + 1];
  }
  for (std::size_t k = 1; k < count.size(); ++k) count[k] += count[k - 1];
  // A counting sort: cellStart_[c] .. cellStart_[c + 1] is the range of cell c's points in order_;
  // count then serves as the moving write position.
  cellStart_ = count;
  order_.resize(points_.size());
  for (std::size_t i = 0; i < points_.size(); ++i) order_[count[cell[i]]++] = static_cast<int>(i);
}

int vx_RdglEdgeIndex::nearest(const vxVector<2>& p, const vxVector<2>& dir, double radius,
                              double minCos, bool anyPolarity) const {
  int best = -1;
  double bestD2 = radius * radius;
  forEachNear(p, radius, [&](int i) {
    const vx_RdglEdgePoint& e = points_[i];
    const double c = e.dir.dot(dir);
    // With anyPolarity an edge pointing the opposite way counts too.
    if (!(c >= minCos || (anyPolarity && -c >= minCos))) return;
    const double d2 = (e.pos - p).len2();
    // Ties with the best so far go to the later point; an edge exactly at the radius is accepted.
    if (d2 <= bestD2) {
      bestD2 = d2;
      best = i;
    }
  });
  return best;
}

namespace {

// The care mask is sampled at the nearest pixel to p, in coordinates relative to careOrigin.
bool careAt(const cv::Mat& care, const vxVector<2>& careOrigin, const vxVector<2>& p) {
  const int x = static_cast<int>(std::lround(p.x() - careOrigin.x()));
  const int y = static_cast<int>(std::lround(p.y() - careOrigin.y()));
  // No mask cares for everywhere; with a mask, points outside it count as not cared for.
  if (care.empty()) return true;
  if (x < 0 || y < 0 || x >= care.cols || y >= care.rows) return false;
  return vfMaskCares(care.at<std::uint8_t>(y, x));
}

}  // namespace

// ---- refinement ----

void vf_RdglRefine(const vx_RdglEdgeIndex& edges, const vx_RdglLevel& model,
                   const vx_RdglPoseSpace& space, bool ignorePolarity, double radius,
                   const cv::Mat& care, const vxVector<2>& careOrigin, vx_RdglCandidate& cand) {
  const std::size_t k = space.searched().size();
  // Parameters: the centre's x and y, then each searched DOF.
  const int np = static_cast<int>(2 + k);
  std::vector<double> jrow(np), jtjSum(static_cast<std::size_t>(np) * np), jtrSum(np);
  for (int iter = 0; iter < kRdglRefineIterations; ++iter) {
    vxTimeout::check();
    // The first kRdglRefineWideIterations use the full radius to catch edges; later ones narrow it
    // by a pixel, never below 1, to drop far associations.
    const double r = iter < kRdglRefineWideIterations ? radius : std::max(1.0, radius - 1.0);
    const vxMatrix<2> a = space.matrix(cand.values);
    const vxMatrix<2> an = normalMap(a);
    std::vector<vxMatrix<2>> da(k);
    for (std::size_t j = 0; j < k; ++j) {
      // A central difference of the pose matrix, with a step relative to the value's size, so
      // large values such as angles in degrees get a step above rounding error.
      const double h = kRdglRefineDerivativeStep * std::max(1.0, std::abs(cand.values[j]));
      std::vector<double> p = cand.values, m = cand.values;
      p[j] += h;
      m[j] -= h;
      const vxMatrix<2> ap = space.matrix(p), am = space.matrix(m);
      da[j] = vxMatrix<2>((ap.element(0, 0) - am.element(0, 0)) / (2 * h),
                          (ap.element(0, 1) - am.element(0, 1)) / (2 * h),
                          (ap.element(1, 0) - am.element(1, 0)) / (2 * h),
                          (ap.element(1, 1) - am.element(1, 1)) / (2 * h));
    }
    // The normal equations summed in plain arrays: Eigen's dynamic products would allocate for
    // every point.
    std::fill(jtjSum.begin(), jtjSum.end(), 0.0);
    std::fill(jtrSum.begin(), jtrSum.end(), 0.0);
    int used = 0;
    for (std::size_t i = 0; i < model.size(); ++i) {
      if (i % kRdglPointsPerTimeCheck == 0) vxTimeout::check();
      const vxVector<2> rel(model.x[i], model.y[i]);
      const vxVector<2> q = cand.centre + a * rel;
      if (!careAt(care, careOrigin, q)) continue;
      const vxVector<2> n = normalise(an * vxVector<2>(model.dx[i], model.dy[i]));
      const int e = edges.nearest(q, n, r, kVxRdglMatchMinCos, ignorePolarity);
      if (e < 0) continue;
      // Signed distance along the normal; Tukey's biweight tames wrong associations.
      const double res = n.dot(edges.points()[e].pos - q);
      // nearest only returns edges within r, and the distance along the normal is at most that, so
      // |u| <= 1 and the weight stays in [0, weight]. Example: res = r / 2 gives (1 − 0.25)² =
      // 0.5625 of the point's weight.
      const double u = res / r;
      const double wt = model.weight[i] * (1 - u * u) * (1 - u * u);
      // Moving the centre by δ changes the residual by −n·δ, and a DOF by −n·(da × rel); with J
      // defined by +n, the solve below gives the step that moves the posed points onto their
      // edges.
      jrow[0] = n.x();
      jrow[1] = n.y();
      for (std::size_t j = 0; j < k; ++j) jrow[2 + j] = n.dot(da[j] * rel);
      for (int r = 0; r < np; ++r) {
        const double wr = wt * jrow[r];
        // Only the upper triangle is summed; it is mirrored when copied into Eigen.
        for (int c = r; c < np; ++c) jtjSum[r * np + c] += wr * jrow[c];
        jtrSum[r] += wr * res;
      }
      ++used;
    }
    // Too few associations leave the candidate as it was, without a step.
    if (used < kRdglRefineMinPointsPerParameter * np) return;
    Eigen::MatrixXd jtj(np, np);
    Eigen::VectorXd jtr(np);
    for (int r = 0; r < np; ++r) {
      jtr(r) = jtrSum[r];
      for (int c = r; c < np; ++c) jtj(r, c) = jtj(c, r) = jtjSum[r * np + c];
    }
    // Levenberg–Marquardt style damping in proportion to each diagonal entry plus one, which keeps
    // the system solvable when a parameter has no support.
    jtj.diagonal().array() += kRdglRefineDamping * (1.0 + jtj.diagonal().array());
    const Eigen::VectorXd delta = jtj.ldlt().solve(jtr);
    if (!delta.allFinite()) return;
    cand.centre += vxVector<2>(delta(0), delta(1));
    double dofChange = 0.0;
    for (std::size_t j = 0; j < k; ++j) {
      cand.values[j] += delta(2 + j);
      dofChange = std::max(dofChange, std::abs(delta(2 + j)));
    }
    space.clamp(cand.values);
    // Convergence is tested only once the narrow radius is in use, so the wide iterations always
    // all run.
    if (iter >= kRdglRefineWideIterations && std::hypot(delta(0), delta(1)) < kRdglRefineMinShift &&
        dofChange < kRdglRefineMinDofChange)
      return;
  }
}

// ---- measurement ----

vx_RdglMeasure vf_RdglMeasure(const vx_RdglEdgeIndex& edges, const vx_RdglLevel& model,
                              const vx_RdglPoseSpace& space, bool ignorePolarity, double radius,
                              const cv::Mat& care, const vxVector<2>& careOrigin,
                              const vx_RdglCandidate& cand, bool keepPoints) {
  vx_RdglMeasure m;
  const vxMatrix<2> a = space.matrix(cand.values);
  const vxMatrix<2> an = normalMap(a);
  // Outline length per model point in image pixels: the model's spacing times the pose's linear
  // scale.
  const double pointLength = model.spacing * std::sqrt(std::abs(a.determinant()));
  std::vector<vxVector<2>> posed, dirs;
  double total = 0.0, matched = 0.0, res2 = 0.0, contrast = 0.0;
  int nMatched = 0;
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (i % kRdglPointsPerTimeCheck == 0) vxTimeout::check();
    const vxVector<2> q = cand.centre + a * vxVector<2>(model.x[i], model.y[i]);
    if (!careAt(care, careOrigin, q)) continue;
    const vxVector<2> n = normalise(an * vxVector<2>(model.dx[i], model.dy[i]));
    posed.push_back(q);
    dirs.push_back(n);
    total += model.weight[i];
    const int e = edges.nearest(q, n, radius, kVxRdglMatchMinCos, ignorePolarity);
    if (e >= 0) {
      matched += model.weight[i];
      const double r = n.dot(edges.points()[e].pos - q);
      res2 += r * r;
      contrast += edges.points()[e].magnitude;
      ++nMatched;
      if (keepPoints) m.matched.push_back(q);
    } else if (keepPoints) {
      m.missing.push_back(q);
    }
  }
  // A pose with no cared-for point, or no weight, returns zero coverage and no clutter.
  if (total <= 0.0) return m;
  m.coverage = matched / total;
  // An unweighted RMS distance along the normal, over matched points only.
  m.fitError = nMatched ? std::sqrt(res2 / nMatched) : 0.0;
  m.contrast = nMatched ? contrast / nMatched : 0.0;

  // Clutter: edges near the posed model that no model point explains.
  const double band = kVxRdglClutterBand * radius, explain = radius + 0.5 * pointLength;
  // Cells at least as wide as both distances, so any posed point within either of an edge lies in
  // the 3×3 cells around the edge's cell.
  const double cell = std::max(band, explain);
  // Compared squared: a square root per edge and point costs more than the rest of the test.
  const double band2 = band * band, explain2 = explain * explain;
  vxRect bounds;
  for (const vxVector<2>& q : posed) bounds = bounds.enclose(vxRect(q, {0.0, 0.0}));
  const cv::Rect2d box(bounds.ul().x(), bounds.ul().y(), bounds.width(), bounds.height());
  const int gw = static_cast<int>(box.width / cell) + 1;
  const int gh = static_cast<int>(box.height / cell) + 1;
  std::vector<std::vector<int>> grid(static_cast<std::size_t>(gw) * gh);
  // Every posed point lies inside box, so these indices stay within the grid.
  for (std::size_t i = 0; i < posed.size(); ++i)
    grid[static_cast<std::size_t>((posed[i].y() - box.y) / cell) * gw +
         static_cast<std::size_t>((posed[i].x() - box.x) / cell)]
        .push_back(static_cast<int>(i));
  int unexplained = 0;
  for (std::size_t k = 0; k < edges.points().size(); ++k) {
    if (k % kRdglPointsPerTimeCheck == 0) vxTimeout::check();
    const vx_RdglEdgePoint& e = edges.points()[k];
    const int cx = static_cast<int>(std::floor((e.pos.x() - box.x) / cell));
    const int cy = static_cast<int>(std::floor((e.pos.y() - box.y) / cell));
    // An edge more than one cell outside the grid cannot be within a cell of a posed point; edges
    // in the outer ring still check the border cells.
    if (cx < -1 || cy < -1 || cx > gw || cy > gh) continue;
    bool inBand = false, explained = false;
    for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, gh - 1) && !explained; ++y)
      for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, gw - 1) && !explained; ++x)
        for (int i : grid[static_cast<std::size_t>(y) * gw + x]) {
          const double d2 = (e.pos - posed[i]).len2();
          if (d2 > band2) continue;
          inBand = true;
          const double c = e.dir.dot(dirs[i]);
          // An edge is explained by a posed point that is close enough (radius plus half a point's
          // outline) and compatible in direction; an edge only within the band is clutter.
          if (d2 <= explain2 &&
              (c >= kVxRdglMatchMinCos || (ignorePolarity && -c >= kVxRdglMatchMinCos))) {
            explained = true;
            break;
          }
        }
    if (inBand && !explained) ++unexplained;
  }
  // Unexplained edges per pixel of posed outline, at most 1. Example: 400 posed points at 2 pixels
  // each make 800 pixels; 80 unexplained edges give 0.1.
  m.clutter = std::min(1.0, unexplained / std::max(1.0, posed.size() * pointLength));
  return m;
}
