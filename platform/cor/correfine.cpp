/*
 * Refines a pose of a template level on an image by linearised least-squares steps on normalized
 * correlation. Each iteration samples the image under the template at the current pose. It uses
 * AVX2 gathers when the box is clear of the borders and the image has no mask, and vfCorSample
 * otherwise. It then solves for an update of x, y and, as chosen, angle and scale: fullStep reuses
 * the trained Gram matrix when every pixel was sampled, and partialStep fits gain, offset and
 * update together otherwise. vfCorRefine keeps steps that do not lower the score and halves the
 * step from the last good pose when one does.
 */
#include "cor/correfine.h"
#include "foundation/vxcpu.h"

#include <Eigen/Dense>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// One linearised step: the update of (x, y, angle, scale) in the template frame and the
// correlation of the sample it came from.
struct Step {
  bool ok = false;
  double d[4] = {0, 0, 0, 0};
  double score = 0.0;
};

// x and y are always solved for, angle and scale only when their flags are set; for example, scale
// without angle gives idx = {0, 1, 3} and n = 3.
int selectParams(unsigned dofs, int idx[4]) {
  int n = 0;
  idx[n++] = 0;
  idx[n++] = 1;
  if (dofs & kCorRefineAngle) idx[n++] = 2;
  if (dofs & kCorRefineScale) idx[n++] = 3;
  return n;
}

// varT and varI are n times variances, and each must reach kCorFlatVariance per pixel or the
// correlation is 0.
double correlation(double cov, double varT, double varI, double n) {
  if (varT < kCorFlatVariance * n || varI < kCorFlatVariance * n) return 0.0;
  return cov / std::sqrt(varT * varI);
}

// Sums of a sample over the whole support: the projected steepest-descent images against it,
// the centred template against it, and its first two moments.
struct Sums {
  double b[4] = {0, 0, 0, 0};
  double st = 0.0, s1 = 0.0, s2 = 0.0;
};

Sums sumsOf(const vx_CorLevel& t, const std::vector<float>& v) {
  Sums r;
  const std::size_t m = v.size();
  const float* sd = t.sd.data();
  for (std::size_t k = 0; k < m; ++k) {
    const double x = v[k];
    // sd holds the four steepest-descent images back to back, m floats each.
    for (int p = 0; p < 4; ++p) r.b[p] += sd[p * m + k] * x;
    r.st += (t.t[k] - t.mean) * x;
    r.s1 += x;
    r.s2 += x * x;
  }
  return r;
}

// When the whole template box maps at least that far inside an unmasked image, the sample can
// be taken without per-pixel tests (and 4-byte gathers stay inside each row).
bool clearOfBorders(const vx_CorLevel& t, const vx_CorView& img, const vx_CorPose& p) {
  // An image with a validity mask always takes the per-pixel path.
  return !img.valid && vfCorPosedWithin(t, p, 1.0, 1.0, img.width - 4.0, img.height - 2.0);
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) double hsum(__m256 x) {
  alignas(32) float f[8];
  _mm256_store_ps(f, x);
  // The lane values are added in double, pairwise.
  return (static_cast<double>(f[0]) + f[1]) + (static_cast<double>(f[2]) + f[3]) +
         ((static_cast<double>(f[4]) + f[5]) + (static_cast<double>(f[6]) + f[7]));
}

// The full-support sums with the bilinear sample taken eight pixels at a time.
__attribute__((target("avx2,fma"))) Sums sumsAvx2(const vx_CorLevel& t, const vx_CorView& img,
                                                  const vx_CorPose& p) {
  // Scale is folded into the rotation: template offset (dx, dy) maps to image offset (c·dx − s·dy,
  // s·dx + c·dy).
  const double c = std::cos(p.angle) * p.scale, s = std::sin(p.angle) * p.scale;
  // Positions relative to a pixel near the centre keep float precision.
  const int ox = static_cast<int>(std::floor(p.x)), oy = static_cast<int>(std::floor(p.y));
  const unsigned char* base = img.px + static_cast<long>(oy) * img.stride + ox;
  const double rx = p.x - ox, ry = p.y - oy;
  const std::size_t n = static_cast<std::size_t>(t.count);
  const float* sd0 = t.sd.data();
  const float *sd1 = sd0 + n, *sd2 = sd1 + n, *sd3 = sd2 + n;
  const float* tv = t.t.data();
  const __m256 lane = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i laneI = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 cv = _mm256_set1_ps(static_cast<float>(c)),
               sv = _mm256_set1_ps(static_cast<float>(s));
  const __m256 mean = _mm256_set1_ps(static_cast<float>(t.mean));
  const __m256i stride = _mm256_set1_epi32(static_cast<int>(img.stride));
  const __m256i byte = _mm256_set1_epi32(0xff);
  Sums r;
  for (const vx_CorSpan& sp : t.spans) {
    const double dy = sp.row - t.cy, dx = sp.x0 - t.cx;
    const __m256 u0 = _mm256_set1_ps(static_cast<float>(rx + c * dx - s * dy));
    const __m256 v0 = _mm256_set1_ps(static_cast<float>(ry + s * dx + c * dy));
    __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps(), b2 = _mm256_setzero_ps();
    __m256 b3 = _mm256_setzero_ps(), st = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    __m256 s2 = _mm256_setzero_ps();
    const int len = sp.x1 - sp.x0;
    for (int i = 0; i < len; i += 8) {
      const std::size_t k = static_cast<std::size_t>(sp.offset + i);
      // m masks lanes past the span's end; for example, len = 13 at i = 8 enables lanes 0 to 4.
      const __m256i m = _mm256_cmpgt_epi32(_mm256_set1_epi32(len - i), laneI);
      const __m256 fi = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(i)), lane);
      const __m256 u = _mm256_fmadd_ps(fi, cv, u0), v = _mm256_fmadd_ps(fi, sv, v0);
      const __m256 fu = _mm256_floor_ps(u), fv = _mm256_floor_ps(v);
      const __m256 fx = _mm256_sub_ps(u, fu), fy = _mm256_sub_ps(v, fv);
      // Offset in bytes from base to each lane's top-left neighbour, since the gather scale is 1.
      const __m256i idx = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvttps_epi32(fv), stride),
                                           _mm256_cvttps_epi32(fu));
      // Each 32-bit gather reads four bytes starting at the top-left pixel, and the low two are
      // its left and right neighbours; g1 does the same one row lower.
      const __m256i g0 = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(),
                                                     reinterpret_cast<const int*>(base), idx, m, 1);
      const __m256i g1 = _mm256_mask_i32gather_epi32(
          _mm256_setzero_si256(), reinterpret_cast<const int*>(base + img.stride), idx, m, 1);
      const __m256 p00 = _mm256_cvtepi32_ps(_mm256_and_si256(g0, byte));
      const __m256 p01 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(g0, 8), byte));
      const __m256 p10 = _mm256_cvtepi32_ps(_mm256_and_si256(g1, byte));
      const __m256 p11 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(g1, 8), byte));
      const __m256 top = _mm256_fmadd_ps(fx, _mm256_sub_ps(p01, p00), p00);
      const __m256 bot = _mm256_fmadd_ps(fx, _mm256_sub_ps(p11, p10), p10);
      // Masked-off lanes are zeroed, so they add nothing to the sums below.
      const __m256 val =
          _mm256_and_ps(_mm256_fmadd_ps(fy, _mm256_sub_ps(bot, top), top), _mm256_castsi256_ps(m));
      b0 = _mm256_fmadd_ps(_mm256_maskload_ps(sd0 + k, m), val, b0);
      b1 = _mm256_fmadd_ps(_mm256_maskload_ps(sd1 + k, m), val, b1);
      b2 = _mm256_fmadd_ps(_mm256_maskload_ps(sd2 + k, m), val, b2);
      b3 = _mm256_fmadd_ps(_mm256_maskload_ps(sd3 + k, m), val, b3);
      const __m256 tc =
          _mm256_and_ps(_mm256_sub_ps(_mm256_maskload_ps(tv + k, m), mean), _mm256_castsi256_ps(m));
      st = _mm256_fmadd_ps(tc, val, st);
      s1 = _mm256_add_ps(s1, val);
      s2 = _mm256_fmadd_ps(val, val, s2);
    }
    r.b[0] += hsum(b0);
    r.b[1] += hsum(b1);
    r.b[2] += hsum(b2);
    r.b[3] += hsum(b3);
    r.st += hsum(st);
    r.s1 += hsum(s1);
    r.s2 += hsum(s2);
  }
  return r;
}

#endif

// Every pixel took part: the projected steepest-descent images and their Gram matrix are the
// trained ones.
Step fullStep(const vx_CorLevel& t, const Sums& sums, const int* idx, int n) {
  Step s;
  const double cnt = static_cast<double>(t.count);
  // t.norm² serves as the template term, and s2 − s1²/cnt is the image's centred sum of squares.
  s.score = correlation(sums.st, t.norm * t.norm, sums.s2 - sums.s1 * sums.s1 / cnt, cnt);
  // The least-squares gain of the centred template onto the sample; dividing the projections by it
  // rescales them to the template's contrast.
  const double gain = sums.st / (t.norm * t.norm);
  // A non-positive gain or score gives no step, and ok stays false.
  if (!(gain > 0.0) || s.score <= 0.0) return s;
  Eigen::Matrix4d h;
  Eigen::Vector4d r;
  for (int p = 0; p < n; ++p) {
    r(p) = sums.b[idx[p]] / gain;
    for (int q = 0; q < n; ++q) h(p, q) = t.hessian[idx[p]][idx[q]];
  }
  // Only the n×n block for the chosen parameters is factored; a matrix that is not positive gives
  // no step.
  const Eigen::LDLT<Eigen::MatrixXd> ldlt(h.topLeftCorner(n, n));
  if (ldlt.info() != Eigen::Success || !ldlt.isPositive()) return s;
  const Eigen::VectorXd d = ldlt.solve(r.head(n));
  for (int p = 0; p < n; ++p) s.d[idx[p]] = d(p);
  s.ok = d.allFinite();
  return s;
}

// Some pixels did not take part: a joint least-squares fit of gain, offset and the update over
// those that did.
Step partialStep(const vx_CorLevel& t, const std::vector<float>& v,
                 const std::vector<unsigned char>& used, const int* idx, int n) {
  Step s;
  // Unknowns are the n update parameters, then gain in slot n and offset in slot n + 1, so m is at
  // most 6.
  const int m = n + 2;
  Eigen::Matrix<double, 6, 6> a = Eigen::Matrix<double, 6, 6>::Zero();
  Eigen::Matrix<double, 6, 1> rhs = Eigen::Matrix<double, 6, 1>::Zero();
  double st = 0.0, s1 = 0.0, s2 = 0.0, tsum = 0.0, tt = 0.0, cnt = 0.0;
  double z[6];
  for (const vx_CorSpan& sp : t.spans) {
    const double dy = sp.row - t.cy;
    for (int x = sp.x0; x < sp.x1; ++x) {
      const std::size_t k = static_cast<std::size_t>(sp.offset + x - sp.x0);
      if (!used[k]) continue;
      const double dx = x - t.cx, gx = t.gx[k], gy = t.gy[k];
      // Steepest-descent values at this pixel: the gradient for x and y, its tangential part about
      // (cx, cy) for angle and its radial part for scale.
      const double raw[4] = {gx, gy, -gx * dy + gy * dx, gx * dx + gy * dy};
      const double tc = t.t[k] - t.mean, val = v[k];
      for (int p = 0; p < n; ++p) z[p] = raw[idx[p]];
      z[n] = tc;
      z[n + 1] = 1.0;
      for (int p = 0; p < m; ++p) {
        rhs(p) += z[p] * val;
        // Only the upper triangle is summed here; it is mirrored below before factoring.
        for (int q = p; q < m; ++q) a(p, q) += z[p] * z[q];
      }
      st += tc * val;
      s1 += val;
      s2 += val * val;
      tsum += tc;
      tt += tc * tc;
      cnt += 1.0;
    }
  }
  if (cnt <= 0.0) return s;
  // Centred on the used pixels; for example, tc values 1 and −1 with samples 10 and 20 give st =
  // −10, a negative score and no step.
  s.score = correlation(st - tsum * s1 / cnt, tt - tsum * tsum / cnt, s2 - s1 * s1 / cnt, cnt);
  if (s.score <= 0.0) return s;
  for (int p = 0; p < m; ++p)
    for (int q = 0; q < p; ++q) a(p, q) = a(q, p);
  const Eigen::LDLT<Eigen::MatrixXd> ldlt(a.topLeftCorner(m, m));
  if (ldlt.info() != Eigen::Success || !ldlt.isPositive()) return s;
  const Eigen::VectorXd g = ldlt.solve(rhs.head(m));
  const double gain = g(n);
  if (!(gain > 0.0)) return s;
  // Dividing by the gain turns the fitted coefficients into an update in template units, as in
  // fullStep.
  for (int p = 0; p < n; ++p) s.d[idx[p]] = g(p) / gain;
  s.ok = g.allFinite();
  return s;
}

// The pose composed with the inverse of `length` times the update, which acts in the template
// frame.
vx_CorPose applyStep(const vx_CorPose& p, const Step& s, double length) {
  vx_CorPose q = p;
  // A positive scale update shrinks the pose's scale; for example, d[3] = 0.1 at scale 2 gives 2 /
  // 1.1 ≈ 1.818.
  q.scale = p.scale / (1.0 + length * s.d[3]);
  q.angle = p.angle - length * s.d[2];
  const double c = std::cos(q.angle) * q.scale, sn = std::sin(q.angle) * q.scale;
  // The translation update is rotated and scaled by the new angle and scale, then subtracted.
  q.x -= length * (c * s.d[0] - sn * s.d[1]);
  q.y -= length * (sn * s.d[0] + c * s.d[1]);
  return q;
}

}  // namespace

vx_CorRefined vfCorRefine(const vx_CorLevel& t, const vx_CorView& img, const vx_CorPose& start,
                          const vx_CorRefineOptions& o) {
  vx_CorRefined out;
  out.pose = start;
  // A flat or empty template returns the start pose unrefined.
  if (t.flat || t.count == 0) return out;
  int idx[4];
  const int n = selectParams(o.dofs, idx);
  const std::size_t m = static_cast<std::size_t>(t.count);
  std::vector<float> v(m);
  std::vector<unsigned char> used(m);
  // The linearisation may overshoot far from the optimum: a step that lowers the correlation
  // is retried at half its length from the pose it started at.
  vx_CorPose p = start, best = start;
  Step bestStep;
  bool haveBest = false;
  double length = 1.0;
  for (int it = 0; it < o.maxIterations; ++it) {
    Step s;
    bool lost = false;
#if defined(__x86_64__)
    if (vfCpuHasAvx2Fma() && clearOfBorders(t, img, p)) {
      s = fullStep(t, sumsAvx2(t, img, p), idx, n);
    } else
#endif
    {
      std::fill(used.begin(), used.end(), 0);
      bool inside = true;
      const long cnt = vfCorSample(t, img, p, inside, [&](std::size_t k, float val) {
        v[k] = val;
        used[k] = 1;
      });
      // Fewer than half the support sampled counts as lost; for example, count 100 with 49
      // samples.
      lost = 2 * cnt < t.count;
      if (!lost)
        s = static_cast<std::size_t>(cnt) == m ? fullStep(t, sumsOf(t, v), idx, n)
                                               : partialStep(t, v, used, idx, n);
    }
    out.iterations = it + 1;
    // A failed step, or one scoring below the best so far, is rejected; before any accepted step,
    // a rejection ends the refinement.
    if (lost || !s.ok || (haveBest && s.score < out.score)) {
      if (!haveBest) return out;
      length *= 0.5;
      // Halving from 1.0 goes 0.5, 0.25, 0.125, 0.0625, so at most three retries follow each
      // accepted step before the best pose is returned as converged.
      if (length < 0.1) {
        p = best;
        out.converged = true;
        break;
      }
      // Reapplies the stored step at the shorter length from the pose it was computed at.
      p = applyStep(best, bestStep, length);
      continue;
    }
    best = p;
    bestStep = s;
    haveBest = true;
    out.score = s.score;
    // An accepted step resets the length and moves by the full update.
    length = 1.0;
    p = applyStep(p, s, 1.0);
    // A non-positive scale, or travel beyond maxTravel from start, returns that pose at once
    // without setting ok.
    if (!(p.scale > 0.0) || std::hypot(p.x - start.x, p.y - start.y) > o.maxTravel) {
      out.pose = p;
      return out;
    }
    const double move =
        p.scale * (std::hypot(s.d[0], s.d[1]) + t.radius * (std::abs(s.d[2]) + std::abs(s.d[3])));
    if (move < o.tolerance && std::abs(s.d[2]) < o.angleTolerance &&
        std::abs(s.d[3]) < o.scaleTolerance) {
      out.converged = true;
      break;
    }
  }
  // Reached on convergence or at the iteration limit, and both set ok.
  out.pose = p;
  out.ok = true;
  return out;
}
