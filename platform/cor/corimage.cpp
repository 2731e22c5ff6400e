/*
 * Builds the 8-bit box pyramid with OpenCV area resizing, and provides the float halving step for
 * templates. The pyramid constructor halves each level into storage it owns and points the new
 * level's view at it. It halves the validity mask the same way, then maps it back to 0/255 so that
 * only blocks of four valid parents stay valid.
 */
#include "cor/corimage.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

cv::Mat viewMat(const unsigned char* px, long stride, int w, int h) {
  // The cast drops const only so that cv::Mat can wrap the pixels; halve only reads them.
  return cv::Mat(h, w, CV_8UC1, const_cast<unsigned char*>(px), static_cast<std::size_t>(stride));
}

// 2×2 box average of the even-sized part of src into new memory.
void halve(const cv::Mat& src, std::vector<unsigned char>& store, cv::Mat& dst) {
  const int w = src.cols / 2, h = src.rows / 2;
  store.assign(static_cast<std::size_t>(w) * h, 0);
  dst = cv::Mat(h, w, CV_8UC1, store.data());
  // An odd last row or column is dropped; for example, 7×5 is averaged from its 6×4 part into 3×2.
  cv::resize(src(cv::Rect(0, 0, 2 * w, 2 * h)), dst, dst.size(), 0, 0, cv::INTER_AREA);
}

}  // namespace

vx_CorPyramid::vx_CorPyramid(const vx_CorView& base, int top) {
  views_.push_back(base);
  for (int k = 1; k <= top; ++k) {
    const vx_CorView& prev = views_.back();
    // Stops early when a level is too small to halve, so numLevels() can be less than top + 1.
    if (prev.width < 2 || prev.height < 2) break;
    // When pixels_ grows, the inner vectors are moved, not copied, so views already pointing into
    // their buffers stay valid.
    pixels_.emplace_back();
    cv::Mat out;
    halve(viewMat(prev.px, prev.stride, prev.width, prev.height), pixels_.back(), out);
    vx_CorView v;
    v.px = pixels_.back().data();
    v.stride = out.cols;
    v.width = out.cols;
    v.height = out.rows;
    if (prev.valid) {
      // Validity is 0 / 255: the rounded mean of four parents is 255 only when all are.
      valid_.emplace_back();
      cv::Mat vout;
      halve(viewMat(prev.valid, prev.validStride, prev.width, prev.height), valid_.back(), vout);
      // Writes 255 where the rounded mean is 255 and 0 elsewhere, in the same storage.
      cv::compare(vout, 255, vout, cv::CMP_EQ);
      v.valid = valid_.back().data();
      v.validStride = vout.cols;
    }
    views_.push_back(v);
  }
}

void vfCorHalve(const vx_CorFloatImage& img, const vx_CorFloatImage& weight, vx_CorFloatImage& out,
                vx_CorFloatImage& outWeight) {
  const int w = img.width / 2, h = img.height / 2;
  out = vx_CorFloatImage(w, h);
  outWeight = vx_CorFloatImage(w, h);
  for (int y = 0; y < h; ++y) {
    const float* i0 = img.row(2 * y);
    const float* i1 = img.row(2 * y + 1);
    const float* w0 = weight.row(2 * y);
    const float* w1 = weight.row(2 * y + 1);
    float* o = out.row(y);
    float* ow = outWeight.row(y);
    for (int x = 0; x < w; ++x) {
      const int a = 2 * x, b = 2 * x + 1;
      // For example, weights 1, 1, 0, 0 give a stored weight of 0.5 and a value equal to the mean
      // of the two weighted pixels.
      const float ws = w0[a] + w0[b] + w1[a] + w1[b];
      const float vs = i0[a] * w0[a] + i0[b] * w0[b] + i1[a] * w1[a] + i1[b] * w1[b];
      ow[x] = 0.25f * ws;
      o[x] = ws > 0.0f ? vs / ws : 0.0f;
    }
  }
}
