/*
 * Computes coarse-level normalized-correlation score maps and picks their peaks. vfCorCoarseScores
 * splits the positions into an inner rectangle, whose boxes lie inside a fully valid level and are
 * scored by fastScores, and border bands scored by maskedScores over valid pixels only. Both get
 * template-times-image sums from vfCorCorrelate, which uses an AVX2/FMA kernel when the processor
 * has it and a scalar loop otherwise. They get image sums from per-row prefix sums that the
 * vx_CorCoarseImage constructor builds once. vfCorPeaksIn then keeps the local maxima at or above
 * a threshold.
 */
#include "cor/corcoarse.h"
#include "foundation/vxcpu.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// For each output row, each span and each template column in it, adds that template value times a
// run of w image pixels, so the inner loop runs over output columns as in the vector kernel.
void correlateGeneric(const float* img, long stride, const vx_CorSpan* spans, std::size_t ns,
                      const float* t, int w, int h, float* out) {
  for (int j = 0; j < h; ++j) {
    float* o = out + static_cast<std::size_t>(j) * w;
    std::fill(o, o + w, 0.0f);
    for (std::size_t s = 0; s < ns; ++s) {
      const vx_CorSpan& sp = spans[s];
      // Output column i of this row reads pixel r[c + i], the span's column c shifted by i.
      const float* r = img + (j + sp.row) * stride + sp.x0;
      const float* tv = t + sp.offset;
      for (int c = 0; c < sp.x1 - sp.x0; ++c) {
        const float b = tv[c];
        const float* rc = r + c;
        for (int i = 0; i < w; ++i) o[i] += b * rc[i];
      }
    }
  }
}

#if defined(__x86_64__)
// Rows of output in blocks of R, columns in blocks of 16 (the last block may be partial: its
// extra lanes read the image's padding and are not stored). R × 2 independent accumulators keep
// the FMA units busy.
template <int R>
__attribute__((target("avx2,fma"))) inline void correlateBlock(const float* img, long stride,
                                                               const vx_CorSpan* spans,
                                                               std::size_t ns, const float* t,
                                                               int i, int w, float* const* o) {
  // a[r][0] holds output columns i..i+7 and a[r][1] columns i+8..i+15 of block row r.
  __m256 a[R][2];
  for (int r = 0; r < R; ++r) a[r][0] = a[r][1] = _mm256_setzero_ps();
  for (std::size_t s = 0; s < ns; ++s) {
    const vx_CorSpan& sp = spans[s];
    // Measured from the block's first output row; block row r reads row + r·stride.
    const float* row = img + sp.row * stride + i + sp.x0;
    const float* tv = t + sp.offset;
    const int n = sp.x1 - sp.x0;
    for (int c = 0; c < n; ++c) {
      // One template value is broadcast and multiplied into all 16 columns of every block row.
      const __m256 b = _mm256_broadcast_ss(tv + c);
      for (int r = 0; r < R; ++r) {
        a[r][0] = _mm256_fmadd_ps(b, _mm256_loadu_ps(row + r * stride + c), a[r][0]);
        a[r][1] = _mm256_fmadd_ps(b, _mm256_loadu_ps(row + r * stride + c + 8), a[r][1]);
      }
    }
  }
  for (int r = 0; r < R; ++r) {
    // For example, w = 40 gives blocks at i = 0, 16 and 32, and the last one stores only 8 values
    // through tmp, so nothing is written past column w.
    if (i + 16 <= w) {
      _mm256_storeu_ps(o[r] + i, a[r][0]);
      _mm256_storeu_ps(o[r] + i + 8, a[r][1]);
    } else {
      alignas(32) float tmp[16];
      _mm256_store_ps(tmp, a[r][0]);
      _mm256_store_ps(tmp + 8, a[r][1]);
      std::copy(tmp, tmp + (w - i), o[r] + i);
    }
  }
}

__attribute__((target("avx2,fma"))) void correlateAvx2(const float* img, long stride,
                                                       const vx_CorSpan* spans, std::size_t ns,
                                                       const float* t, int w, int h, float* out) {
  int j = 0;
  // Four output rows at a time; the 0 to 3 rows left over use single-row blocks.
  for (; j + 4 <= h; j += 4) {
    float* o[4] = {out + static_cast<std::size_t>(j) * w, out + static_cast<std::size_t>(j + 1) * w,
                   out + static_cast<std::size_t>(j + 2) * w,
                   out + static_cast<std::size_t>(j + 3) * w};
    for (int i = 0; i < w; i += 16)
      correlateBlock<4>(img + j * stride, stride, spans, ns, t, i, w, o);
  }
  for (; j < h; ++j) {
    float* o[1] = {out + static_cast<std::size_t>(j) * w};
    for (int i = 0; i < w; i += 16)
      correlateBlock<1>(img + j * stride, stride, spans, ns, t, i, w, o);
  }
}

#endif

// Σ over the spans of prefix[y + row][x + x1] − prefix[y + row][x + x0] for w positions.
template <class Acc>
void spanSums(const vx_CorCoarseImage& img,
              const std::int32_t* (vx_CorCoarseImage::*prefix)(int) const,
              const std::vector<vx_CorSpan>& spans, int x0, int y, int w, Acc* acc) {
  // Zeroed here, so callers can reuse the same buffers row after row.
  std::fill(acc, acc + w, Acc(0));
  for (const vx_CorSpan& s : spans) {
    // Prefix rows hold width + 1 entries, so hi[i] − lo[i] is the sum over span columns x0..x1−1
    // shifted by i; for example, x0 = 2 and x1 = 5 sum pixels x0 + i + 2 through x0 + i + 4.
    const std::int32_t* p = (img.*prefix)(y + s.row) + x0;
    const std::int32_t* hi = p + s.x1;
    const std::int32_t* lo = p + s.x0;
    // Acc is int32 for validity and values and int64 for squared values.
    for (int i = 0; i < w; ++i) acc[i] += static_cast<Acc>(hi[i] - lo[i]);
  }
}

// Scores where the whole box lies on valid pixels.
void fastScores(const vx_CorCoarseImage& img, const vx_CorCoarseTemplate& t, int x0, int y0, int w,
                int h, float* out, int outStride) {
  std::vector<float> num(static_cast<std::size_t>(w) * h);
  vfCorCorrelate(img.values(), t.spans, t.t.data(), x0, y0, w, h, num.data());
  std::vector<std::int32_t> s1(static_cast<std::size_t>(w));
  std::vector<std::int64_t> s2(static_cast<std::size_t>(w));
  const double n = static_cast<double>(t.count);
  for (int j = 0; j < h; ++j) {
    spanSums(img, &vx_CorCoarseImage::prefix1, t.spans, x0, y0 + j, w, s1.data());
    spanSums(img, &vx_CorCoarseImage::prefix2, t.spans, x0, y0 + j, w, s2.data());
    float* o = out + static_cast<std::size_t>(j) * outStride;
    const float* nj = num.data() + static_cast<std::size_t>(j) * w;
    for (int i = 0; i < w; ++i) {
      const double a = s1[i];
      // Sum of squares minus (sum)²/n is n times the window variance; for example, values 1, 1, 3,
      // 3 give 20 − 64/4 = 4, which is variance 1 times n = 4.
      const double var = static_cast<double>(s2[i]) - a * a / n;
      // A flat window scores 0 instead of being divided by a near-zero norm.
      if (var < kCorFlatVariance * n) {
        o[i] = 0.0f;
        continue;
      }
      // No template mean or norm appears here, so the result is a correlation only when t.t is
      // zero-mean with unit sum of squares.
      o[i] = static_cast<float>(std::clamp(nj[i] / std::sqrt(var), -1.0, 1.0));
    }
  }
}

// Scores over the valid pixels of the box.
void maskedScores(const vx_CorCoarseImage& img, const vx_CorCoarseTemplate& t, int x0, int y0,
                  int w, int h, float* out, int outStride) {
  const std::size_t m = static_cast<std::size_t>(w) * h;
  // t2 holds squared template values, so correlating validity with t.t and with t2 gives the
  // template's sum and sum of squares over just the valid pixels under each box.
  std::vector<float> n1(m), nt(m), nt2(m), t2(t.t.size());
  for (std::size_t k = 0; k < t.t.size(); ++k) t2[k] = t.t[k] * t.t[k];
  vfCorCorrelate(img.values(), t.spans, t.t.data(), x0, y0, w, h, n1.data());
  vfCorCorrelate(img.validity(), t.spans, t.t.data(), x0, y0, w, h, nt.data());
  vfCorCorrelate(img.validity(), t.spans, t2.data(), x0, y0, w, h, nt2.data());
  std::vector<std::int32_t> sv(static_cast<std::size_t>(w)), s1(static_cast<std::size_t>(w));
  std::vector<std::int64_t> s2(static_cast<std::size_t>(w));
  for (int j = 0; j < h; ++j) {
    spanSums(img, &vx_CorCoarseImage::prefixValid, t.spans, x0, y0 + j, w, sv.data());
    spanSums(img, &vx_CorCoarseImage::prefix1, t.spans, x0, y0 + j, w, s1.data());
    spanSums(img, &vx_CorCoarseImage::prefix2, t.spans, x0, y0 + j, w, s2.data());
    float* o = out + static_cast<std::size_t>(j) * outStride;
    for (int i = 0; i < w; ++i) {
      const std::size_t k = static_cast<std::size_t>(j) * w + i;
      const double nv = sv[i];
      o[i] = 0.0f;
      // A box with fewer than half its pixels valid scores 0; for example, count 10 needs nv >= 5.
      if (2.0 * nv < static_cast<double>(t.count)) continue;
      const double a = s1[i];
      // Image variance, template variance and covariance are all centred on the valid pixels, with
      // nv as the count.
      const double varI = static_cast<double>(s2[i]) - a * a / nv;
      const double varT = nt2[k] - static_cast<double>(nt[k]) * nt[k] / nv;
      // A template that is flat over the valid pixels also scores 0.
      if (varI < kCorFlatVariance * nv || varT <= 1e-6) continue;
      const double cov = n1[k] - static_cast<double>(nt[k]) * a / nv;
      o[i] = static_cast<float>(std::clamp(cov / std::sqrt(varT * varI), -1.0, 1.0));
    }
  }
}

}  // namespace

vx_CorCoarseImage::vx_CorCoarseImage(const vx_CorView& level, int pad) : pad_(pad) {
  // Each side gains pad pixels, and the 40 extra floats per row of both float images cover the
  // vector kernels' reads past the last column.
  const int w = level.width + 2 * pad, h = level.height + 2 * pad;
  img_ = vx_CorFloatImage(w, h, 40);
  valid_ = vx_CorFloatImage(w, h, 40);
  for (int y = 0; y < level.height; ++y) {
    const unsigned char* src = level.row(y);
    const unsigned char* v = level.valid ? level.validRow(y) : nullptr;
    float* d = img_.row(y + pad) + pad;
    float* dv = valid_.row(y + pad) + pad;
    for (int x = 0; x < level.width; ++x) {
      const bool ok = !v || v[x] != 0;
      allValid_ = allValid_ && ok;
      // Invalid pixels and the padding hold value 0 and validity 0, so they add nothing to
      // correlations or prefix sums.
      d[x] = ok ? static_cast<float>(src[x]) - 128.0f : 0.0f;
      dv[x] = ok ? 1.0f : 0.0f;
    }
  }
  const std::size_t rowLen = static_cast<std::size_t>(w) + 1;
  pv_.assign(rowLen * h, 0);
  p1_.assign(rowLen * h, 0);
  p2_.assign(rowLen * h, 0);
  for (int y = 0; y < h; ++y) {
    const float* d = img_.row(y);
    const float* dv = valid_.row(y);
    std::int32_t* a = pv_.data() + rowLen * y;
    std::int32_t* b = p1_.data() + rowLen * y;
    std::int32_t* c = p2_.data() + rowLen * y;
    for (int x = 0; x < w; ++x) {
      // Values are whole numbers in −128..127, so the conversion is exact.
      const std::int32_t v = static_cast<std::int32_t>(d[x]);
      a[x + 1] = a[x] + static_cast<std::int32_t>(dv[x]);
      b[x + 1] = b[x] + v;
      // Each pixel adds at most 128² = 16384, so an int32 row sum holds rows of up to 131072
      // pixels.
      c[x + 1] = c[x] + v * v;
    }
  }
}

void vfCorCorrelate(const vx_CorFloatImage& img, const std::vector<vx_CorSpan>& spans,
                    const float* t, int x0, int y0, int w, int h, float* out) {
  // An empty output range does nothing.
  if (w <= 0 || h <= 0) return;
  const float* base = img.row(y0) + x0;
#if defined(__x86_64__)
  // The processor check runs on every call and picks the kernel.
  if (vfCpuHasAvx2Fma()) {
    correlateAvx2(base, img.stride, spans.data(), spans.size(), t, w, h, out);
    return;
  }
#endif
  correlateGeneric(base, img.stride, spans.data(), spans.size(), t, w, h, out);
}

void vfCorCoarseScores(const vx_CorCoarseImage& img, const vx_CorCoarseTemplate& t, int x0, int y0,
                       int w, int h, std::vector<float>& out) {
  out.assign(static_cast<std::size_t>(std::max(w, 0)) * std::max(h, 0), 0.0f);
  // An empty range, a flat template or an empty template leaves every score at 0.
  if (w <= 0 || h <= 0 || t.flat || t.count == 0) return;
  // Positions whose box lies inside the level (no padding) and, with all pixels valid, can use
  // the plain form.
  const int p = img.pad();
  const int ix0 = std::max(x0, p), iy0 = std::max(y0, p);
  // One past the last x whose box ends inside the level; for example, padded width 100, pad 8 and
  // template width 20 give 73, so the box at x = 72 ends at column 91, the level's last.
  const int ix1 = std::min(x0 + w, img.width() - p - t.width + 1);
  const int iy1 = std::min(y0 + h, img.height() - p - t.height + 1);
  // With any invalid pixel, or with no inner position, every position takes the masked path.
  if (!img.allValid() || ix0 >= ix1 || iy0 >= iy1) {
    maskedScores(img, t, x0, y0, w, h, out.data(), w);
    return;
  }
  float* o = out.data();
  // Inner scores go to their place in out, using w as the row stride.
  fastScores(img, t, ix0, iy0, ix1 - ix0, iy1 - iy0,
             o + static_cast<std::size_t>(iy0 - y0) * w + (ix0 - x0), w);
  // The border bands: above, below, left and right of the inner rectangle.
  if (iy0 > y0) maskedScores(img, t, x0, y0, w, iy0 - y0, o, w);
  if (iy1 < y0 + h)
    maskedScores(img, t, x0, iy1, w, y0 + h - iy1, o + static_cast<std::size_t>(iy1 - y0) * w, w);
  // Left and right bands cover only the inner rows, so no position is scored twice.
  if (ix0 > x0)
    maskedScores(img, t, x0, iy0, ix0 - x0, iy1 - iy0, o + static_cast<std::size_t>(iy0 - y0) * w,
                 w);
  if (ix1 < x0 + w)
    maskedScores(img, t, ix1, iy0, x0 + w - ix1, iy1 - iy0,
                 o + static_cast<std::size_t>(iy0 - y0) * w + (ix1 - x0), w);
}

std::vector<vx_CorPeak> vfCorPeaks(const std::vector<float>& scores, int w, int h, float threshold,
                                   int rx, int ry) {
  // Tests every position of the map.
  return vfCorPeaksIn(scores, w, h, threshold, rx, ry, 0, 0, w, h);
}

std::vector<vx_CorPeak> vfCorPeaksIn(const std::vector<float>& scores, int w, int h,
                                     float threshold, int rx, int ry, int cx, int cy, int cw,
                                     int ch) {
  std::vector<vx_CorPeak> peaks;
  for (int y = std::max(0, cy); y < std::min(h, cy + ch); ++y) {
    const float* row = scores.data() + static_cast<std::size_t>(y) * w;
    for (int x = std::max(0, cx); x < std::min(w, cx + cw); ++x) {
      const float v = row[x];
      // The negated test also skips NaN scores.
      if (!(v >= threshold)) continue;
      bool best = true;
      // The neighbourhood is clipped to the map, not to the tested rectangle.
      for (int b = std::max(0, y - ry); best && b <= std::min(h - 1, y + ry); ++b) {
        const float* r = scores.data() + static_cast<std::size_t>(b) * w;
        for (int a = std::max(0, x - rx); a <= std::min(w - 1, x + rx); ++a) {
          // Ties within the window go to the earlier position in row order, so of two equal
          // neighbours only the first can be kept.
          const bool before = b < y || (b == y && a < x);
          if (r[a] > v || (before && r[a] == v)) {
            best = false;
            break;
          }
        }
      }
      if (best) peaks.push_back({x, y, v});
    }
  }
  return peaks;
}
