// Exhaustive normalized correlation of coarse templates over the coarse pyramid level, and the
// peaks of the resulting score maps.
//
// Scores follow the engine's definition at the coarse level: zero-mean normalized
// cross-correlation over the template's support, clamped to [−1, 1]; 0 for a flat image window
// and, where some of the window is invalid, over the valid pixels only (0 when fewer than half
// of them are valid). Direct correlation vectorised over output columns (AVX2 and FMA when the
// processor has them); the image statistics come from row prefix sums, in O(rows) per position.
#ifndef PLIA_COR_CORCOARSE_H
#define PLIA_COR_CORCOARSE_H

#include <cstdint>
#include <vector>

#include "cor/corimage.h"
#include "cor/cortemplate.h"

// The coarse level of a run, padded by `pad` invalid pixels on every side. Pixel (x, y) of the
// level is pixel (x + pad, y + pad) here.
class vx_CorCoarseImage {
 public:
  vx_CorCoarseImage(const vx_CorView& level, int pad);

  int pad() const { return pad_; }
  int width() const { return img_.width; }  // padded size
  int height() const { return img_.height; }
  // True when every pixel of the level (outside the padding) is valid.
  bool allValid() const { return allValid_; }

  // Grey levels minus 128 times validity, validity as 0 / 1, both padded for vector reads.
  const vx_CorFloatImage& values() const { return img_; }
  const vx_CorFloatImage& validity() const { return valid_; }
  // Row prefix sums (width() + 1 per row) of validity, values and squared values.
  const std::int32_t* prefixValid(int y) const { return pv_.data() + rowOffset(y); }
  const std::int32_t* prefix1(int y) const { return p1_.data() + rowOffset(y); }
  const std::int32_t* prefix2(int y) const { return p2_.data() + rowOffset(y); }

 private:
  std::size_t rowOffset(int y) const { return static_cast<std::size_t>(y) * (img_.width + 1); }

  int pad_;
  bool allValid_ = true;
  vx_CorFloatImage img_;
  vx_CorFloatImage valid_;
  std::vector<std::int32_t> pv_, p1_, p2_;
};

// out[j·w + i] = Σ t_k · img(x0 + i + col_k, y0 + j + row_k) over the spans, for w × h output
// positions. The image must be readable 32 floats past x0 + w + the spans' width in each row.
void vfCorCorrelate(const vx_CorFloatImage& img, const std::vector<vx_CorSpan>& spans,
                    const float* t, int x0, int y0, int w, int h, float* out);

// Scores of `t` with its box's top-left corner at padded positions x0..x0+w−1, y0..y0+h−1
// (the box must stay in the padded image), row-major into out (resized to w × h).
void vfCorCoarseScores(const vx_CorCoarseImage& img, const vx_CorCoarseTemplate& t, int x0, int y0,
                       int w, int h, std::vector<float>& out);

// A position of a score map.
struct vx_CorPeak {
  int x = 0;
  int y = 0;
  float score = 0.0f;
};

// Positions whose score is >= threshold and the largest within ±rx columns and ±ry rows (ties go
// to the first in row order), in row order. rx = ry = 0 gives every position at or above the
// threshold. vfCorPeaksIn tests only the positions of the rectangle (cx, cy, cw, ch) of the map,
// against their whole neighbourhoods in it.
std::vector<vx_CorPeak> vfCorPeaks(const std::vector<float>& scores, int w, int h, float threshold,
                                   int rx, int ry);
std::vector<vx_CorPeak> vfCorPeaksIn(const std::vector<float>& scores, int w, int h,
                                     float threshold, int rx, int ry, int cx, int cy, int cw,
                                     int ch);

#endif  // PLIA_COR_CORCOARSE_H
