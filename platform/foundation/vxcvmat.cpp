/*
 * Shares 8-bit pixels between image buffers and OpenCV matrices without copying: vfCvView puts a
 * matrix header over a buffer's window, and vfFromCvMat wraps a matrix in a storage object whose
 * buffer keeps the matrix alive.
 */
#include "foundation/vxcvmat.h"

namespace {

// Pixel memory kept alive by a matrix header (OpenCV's own reference count).
class CvMatStorage : public vxPelStorage {
 public:
  explicit CvMatStorage(const cv::Mat& m)
      : vxPelStorage(m.data, m.cols, m.rows, static_cast<long>(m.step[0])), mat_(m) {}

 private:
  // Holding this copy raises OpenCV's reference count, so the pixels outlive the caller's matrix.
  cv::Mat mat_;
};

}  // namespace

cv::Mat vfCvView(const vxPelBuffer_const<unsigned char>& img) {
  if (!img.isBound() || img.window().isNull()) return cv::Mat();
  // The header begins at the window's top row and steps by the buffer's row stride.
  auto* first = const_cast<unsigned char*>(img.rowPointer(img.window().y()));
  return cv::Mat(static_cast<int>(img.height()), static_cast<int>(img.width()), CV_8UC1, first,
                 static_cast<std::size_t>(img.rowStride()));
}

vxPelBuffer<unsigned char> vfFromCvMat(const cv::Mat& m) {
  if (m.empty()) return vxPelBuffer<unsigned char>();
  if (m.dims != 2 || m.type() != CV_8UC1)
    throw vxExceptionWithString("vfFromCvMat: only 2-D CV_8UC1 matrices can be shared");
  return vxPelBuffer<unsigned char>(vxPtrHandle<vxPelStorage>(new CvMatStorage(m)), 0, 0);
}
