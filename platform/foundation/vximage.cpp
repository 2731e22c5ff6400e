#include "foundation/vximage.h"

#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "foundation/vxcvmat.h"

namespace {

// Memory allocated by the library, zero-filled, rows packed.
class HeapStorage : public vxPelStorage {
 public:
  HeapStorage(long width, long height, std::size_t bytesPerPixel)
      : HeapStorage(std::unique_ptr<unsigned char[]>(
                        new unsigned char[static_cast<std::size_t>(width) *
                                          static_cast<std::size_t>(height) * bytesPerPixel]()),
                    width, height, static_cast<long>(width * bytesPerPixel)) {}

 private:
  HeapStorage(std::unique_ptr<unsigned char[]> mem, long width, long height, long stride)
      : vxPelStorage(mem.get(), width, height, stride), mem_(std::move(mem)) {}
  std::unique_ptr<unsigned char[]> mem_;
};

vxPtrHandle_const<vx2XformBase> identityXform() {
  return vxPtrHandle_const<vx2XformBase>(new vx2XformLinear());
}

void requireBound(const vxPelBuffer_const<unsigned char>& img, const char* who) {
  if (!img.isBound()) throw vxBadPointer(std::string(who) + ": image is unbound");
}

}  // namespace

// ---- vxPelBuffer_const ----

template <class T>
vxPelBuffer_const<T>::vxPelBuffer_const() : clientFromImage_(identityXform()) {}

template <class T>
void vxPelBuffer_const<T>::setUnbound() {
  storage_.reset();
  root_ = window_ = vxPelRect();
}

template <class T>
bool vxPelBuffer_const<T>::window(const vxPelRect& r, bool relative) {
  if (!isBound()) return false;
  const vxPelRect w = relative ? r.translated(window_.x(), window_.y()) : r;
  if (w.width() < 0 || w.height() < 0) return false;
  if (!w.isNull() && !root_.contains(w)) return false;
  window_ = w;
  return true;
}

template <class T>
T* vxPelBuffer_const<T>::rowAddress_(long y) const {
  if (!isBound()) throw vxBadPointer("vxPelBuffer: image is unbound");
  if (y < window_.y() || y - window_.y() >= window_.height())
    throw vxExceptionWithString("vxPelBuffer: row " + std::to_string(y) + " is outside the window");
  unsigned char* row = storage_->data() + (y - root_.y()) * storage_->rowStrideBytes();
  return reinterpret_cast<T*>(row) + (window_.x() - root_.x());
}

template <class T>
const T* vxPelBuffer_const<T>::rowPointer(long y) const {
  return rowAddress_(y);
}

template <class T>
const T& vxPelBuffer_const<T>::pixel(long x, long y) const {
  const T* row = rowAddress_(y);
  if (x < window_.x() || x - window_.x() >= window_.width())
    throw vxExceptionWithString("vxPelBuffer: column " + std::to_string(x) +
                                " is outside the window");
  return row[x - window_.x()];
}

template <class T>
long vxPelBuffer_const<T>::rowStride() const {
  if (!isBound()) throw vxBadPointer("vxPelBuffer: image is unbound");
  return storage_->rowStrideBytes() / static_cast<long>(sizeof(T));
}

template <class T>
vxPtrHandle_const<vx2XformBase> vxPelBuffer_const<T>::imageFromClientXform() const {
  return clientFromImage_->inverseBase();
}

template <class T>
void vxPelBuffer_const<T>::clientFromImageXform(const vxPtrHandle_const<vx2XformBase>& x) {
  if (x.isNull()) throw vxBadPointer("vxPelBuffer: null client-from-image transform");
  clientFromImage_ = x;
}

template <class T>
void vxPelBuffer_const<T>::bind_(vxPtrHandle<vxPelStorage> storage, long x, long y) {
  if (storage.isNull()) throw vxBadPointer("vxPelBuffer: null pixel storage");
  root_ = window_ = vxPelRect(x, y, storage->width(), storage->height());
  storage_ = std::move(storage);
}

// ---- vxPelBuffer ----

template <class T>
vxPelBuffer<T>::vxPelBuffer(long width, long height)
    : vxPelBuffer(vxPelRect(0, 0, width, height)) {}

template <class T>
vxPelBuffer<T>::vxPelBuffer(const vxPelRect& r) {
  if (r.width() < 0 || r.height() < 0)
    throw vxExceptionWithString("vxPelBuffer: width and height must be >= 0");
  this->bind_(vxPtrHandle<vxPelStorage>(new HeapStorage(r.width(), r.height(), sizeof(T))), r.x(),
              r.y());
}

template <class T>
vxPelBuffer<T>::vxPelBuffer(vxPtrHandle<vxPelStorage> storage, long x, long y) {
  this->bind_(std::move(storage), x, y);
}

template <class T>
T* vxPelBuffer<T>::rowPointer(long y) {
  return this->rowAddress_(y);
}

template <class T>
T& vxPelBuffer<T>::pixel(long x, long y) {
  return const_cast<T&>(vxPelBuffer_const<T>::pixel(x, y));
}

template class vxPelBuffer_const<unsigned char>;
template class vxPelBuffer<unsigned char>;

// ---- pixel operations ----

void vfPelCopy(const vxPelBuffer_const<unsigned char>& src, vxPelBuffer<unsigned char>& dst) {
  if (!src.isBound()) {
    dst.setUnbound();
    return;
  }
  vxPelBuffer<unsigned char> out(src.window());
  out.clientFromImageXform(src.clientFromImageXform());
  const long y0 = src.window().y();
  for (long y = y0; y < y0 + src.height(); ++y)
    std::memcpy(out.rowPointer(y), src.rowPointer(y), static_cast<std::size_t>(src.width()));
  dst = out;
}

void vfPelSet_U8(vxPelBuffer<unsigned char>& dst, unsigned char v) {
  requireBound(dst, "vfPelSet_U8");
  const long y0 = dst.window().y();
  for (long y = y0; y < y0 + dst.height(); ++y)
    std::memset(dst.rowPointer(y), v, static_cast<std::size_t>(dst.width()));
}

void vfPelMap(const vxPelBuffer_const<unsigned char>& src, vxPelBuffer<unsigned char>& dst,
              const std::array<unsigned char, 256>& table) {
  requireBound(src, "vfPelMap");
  if (!dst.isBound()) {
    vxPelBuffer<unsigned char> out(src.window());
    out.clientFromImageXform(src.clientFromImageXform());
    dst = out;
  } else if (dst.width() != src.width() || dst.height() != src.height()) {
    throw vxExceptionWithString("vfPelMap: destination window size differs from the source's");
  }
  const long w = src.width(), sy0 = src.window().y(), dy0 = dst.window().y();
  for (long r = 0; r < src.height(); ++r) {
    const unsigned char* s = src.rowPointer(sy0 + r);
    unsigned char* d = dst.rowPointer(dy0 + r);
    for (long i = 0; i < w; ++i) d[i] = table[s[i]];
  }
}

bool vfPelEqual(const vxPelBuffer_const<unsigned char>& a,
                const vxPelBuffer_const<unsigned char>& b) {
  if (a.isBound() != b.isBound()) return false;
  if (!a.isBound()) return true;
  if (a.window() != b.window()) return false;
  const long y0 = a.window().y();
  for (long y = y0; y < y0 + a.height(); ++y) {
    if (std::memcmp(a.rowPointer(y), b.rowPointer(y), static_cast<std::size_t>(a.width())) != 0)
      return false;
  }
  return true;
}

// ---- affine resampling ----

vxPelBuffer<unsigned char> vfAffineSampleImage(const vxPelBuffer_const<unsigned char>& src,
                                               const vxAffineSamplingParams& p,
                                               unsigned char fill) {
  requireBound(src, "vfAffineSampleImage");
  if (p.width < 1 || p.height < 1 || p.width > INT_MAX || p.height > INT_MAX)
    throw vxExceptionWithString("vfAffineSampleImage: output size must be between 1 and 2^31 - 1");

  // Output image point (i, j) -> source image point, as in the header's formula.
  const vxVector<2> ax = p.rect.xSide() / static_cast<double>(p.width);
  const vxVector<2> ay = p.rect.ySide() / static_cast<double>(p.height);
  const vxVector<2> t = p.rect.origin() + (ax + ay) * 0.5 - vxVector<2>(0.5, 0.5);
  const vx2XformLinear sampleMap(vxMatrix<2>(ax.x(), ay.x(), ax.y(), ay.y()), t);

  vxPelBuffer<unsigned char> out(p.width, p.height);
  out.clientFromImageXform(src.clientFromImageXform()->composeBase(sampleMap));
  if (src.window().isNull()) {
    vfPelSet_U8(out, fill);
    return out;
  }
  // warpAffine indexes the window's own pixels, so the map is shifted by the window origin.
  const cv::Matx23d m(ax.x(), ay.x(), t.x() - static_cast<double>(src.window().x()), ax.y(), ay.y(),
                      t.y() - static_cast<double>(src.window().y()));
  cv::Mat dst = vfCvView(out);
  const int interp =
      p.interpolation == vxAffineSamplingParams::eNearest ? cv::INTER_NEAREST : cv::INTER_LINEAR;
  cv::warpAffine(vfCvView(src), dst, m, dst.size(), interp | cv::WARP_INVERSE_MAP,
                 cv::BORDER_CONSTANT, cv::Scalar(fill));
  return out;
}

// ---- files ----

vxPelBuffer<unsigned char> vfReadImage(const std::string& path) {
  if (!std::ifstream(path, std::ios::binary))
    throw vxExceptionWithString("vfReadImage: cannot open '" + path + "'");
  cv::Mat m;
  try {
    m = cv::imread(path, cv::IMREAD_GRAYSCALE);
  } catch (const cv::Exception& e) {
    throw vxExceptionWithString("vfReadImage: cannot decode '" + path + "': " + e.what());
  }
  if (m.empty()) throw vxExceptionWithString("vfReadImage: cannot decode '" + path + "'");
  return vfFromCvMat(m);
}

void vfWriteImage(const std::string& path, const vxPelBuffer_const<unsigned char>& img) {
  requireBound(img, "vfWriteImage");
  if (img.window().isNull())
    throw vxExceptionWithString("vfWriteImage: cannot write an empty window to '" + path + "'");
  bool written = false;
  try {
    written = cv::imwrite(path, vfCvView(img));
  } catch (const cv::Exception& e) {
    throw vxExceptionWithString("vfWriteImage: cannot write '" + path + "': " + e.what());
  }
  if (!written) throw vxExceptionWithString("vfWriteImage: cannot write '" + path + "'");
}

// ---- archive form ----

vxArchive& operator||(vxArchive& ar, vxPelBuffer_const<unsigned char>& img) {
  ar.version(0, "vxPelBuffer", 0);
  bool bound = img.isBound();
  ar || bound;
  if (!bound) {
    if (ar.isLoading()) img.setUnbound();
    return ar;
  }
  vxPelRect window = img.window();
  ar || window;
  if (window.width() < 0 || window.height() < 0)
    throw vxArchive::BadData("vxPelBuffer: negative window size in archive");
  vxPtrHandle_const<vx2XformBase> clientFromImage = img.clientFromImageXform();
  vxPersistent::serializePointer(ar, clientFromImage);
  if (clientFromImage.isNull())
    throw vxArchive::BadData("vxPelBuffer: null client-from-image transform in archive");

  const auto w = static_cast<std::size_t>(window.width());
  if (ar.isStoring()) {
    for (long y = window.y(); y < window.y() + window.height(); ++y)
      ar.bytes(const_cast<unsigned char*>(img.rowPointer(y)), w);
    return ar;
  }
  const auto h = static_cast<unsigned long>(window.height());
  if (h != 0 && w > ULONG_MAX / h) throw vxArchive::BadData("vxPelBuffer: window too large");
  ar.checkCount(w * h, 1);
  vxPelBuffer<unsigned char> loaded(window);
  loaded.clientFromImageXform(clientFromImage);
  for (long y = window.y(); y < window.y() + window.height(); ++y)
    ar.bytes(loaded.rowPointer(y), w);
  img = loaded;
  return ar;
}

vxArchive& operator||(vxArchive& ar, vxPelBuffer<unsigned char>& img) {
  return ar || static_cast<vxPelBuffer_const<unsigned char>&>(img);
}
