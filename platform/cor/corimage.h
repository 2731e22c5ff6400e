// Image types of the correlation engine's stages and the 2×2 box pyramid they search.
//
// Pyramid geometry: pixel i of level k averages pixels 2i and 2i + 1 of level k − 1 (in both
// axes), so a point u at level k lies at 2u + 0.5 at level k − 1 and at
// 2^k·u + (2^k − 1) / 2 at level 0. Templates and run-time images use the same geometry.
#ifndef PLIA_COR_CORIMAGE_H
#define PLIA_COR_CORIMAGE_H

#include <vector>

// Grey levels whose variance is below this ((0.25 grey levels)²) are flat: they correlate with
// nothing.
constexpr double kCorFlatVariance = 0.0625;

// A float image with contiguous rows, `stride` floats apart (stride >= width; the padding lets
// vector loops read a little past the last column).
struct vx_CorFloatImage {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<float> px;

  vx_CorFloatImage() = default;
  // Zero-filled, with `pad` extra floats per row.
  vx_CorFloatImage(int w, int h, int pad = 0) : width(w), height(h), stride(w + pad) {
    px.assign(static_cast<std::size_t>(stride) * (h + (pad > 0 ? 1 : 0)), 0.0f);
  }
  float* row(int y) { return px.data() + static_cast<std::size_t>(y) * stride; }
  const float* row(int y) const { return px.data() + static_cast<std::size_t>(y) * stride; }
  float at(int x, int y) const { return row(y)[x]; }
};

// A read-only view of 8-bit pixels: pixel (x, y), 0 <= x < width, 0 <= y < height, is at
// px[y·stride + x]. `valid`, when not null, has the same layout; 0 marks an invalid pixel.
struct vx_CorView {
  const unsigned char* px = nullptr;
  long stride = 0;
  int width = 0;
  int height = 0;
  const unsigned char* valid = nullptr;
  long validStride = 0;

  const unsigned char* row(int y) const { return px + y * stride; }
  const unsigned char* validRow(int y) const { return valid + y * validStride; }
};

// An 8-bit pyramid: level 0 is a view of the caller's pixels (not copied); level k is the 2×2
// box average of level k − 1, rounded, of size (w / 2, h / 2). A validity pyramid follows when
// level 0 has one: a pixel is valid when its four parents are.
class vx_CorPyramid {
 public:
  vx_CorPyramid() = default;
  // Builds levels 1..top from `base` (which must outlive the pyramid). Levels that would be
  // empty are not built; numLevels() tells how many exist.
  vx_CorPyramid(const vx_CorView& base, int top);

  int numLevels() const { return static_cast<int>(views_.size()); }
  const vx_CorView& level(int k) const { return views_[k]; }

 private:
  std::vector<vx_CorView> views_;
  std::vector<std::vector<unsigned char>> pixels_;
  std::vector<std::vector<unsigned char>> valid_;
};

// Float form of the same pyramid step for templates: each output pixel is the mean of its four
// parents; `weight` (same size as `img`, 0..1) becomes the mean of the parents' weights, and
// the output value is the weighted mean (0 where the weight is 0). Output (w / 2, h / 2).
void vfCorHalve(const vx_CorFloatImage& img, const vx_CorFloatImage& weight, vx_CorFloatImage& out,
                vx_CorFloatImage& outWeight);

#endif  // PLIA_COR_CORIMAGE_H
