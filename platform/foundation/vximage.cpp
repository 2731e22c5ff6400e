/*
 * Implements the image buffers, their 8-bit operations, file input and output and the archive
 * form. A buffer holds a handle to vxPelStorage (HeapStorage when this file allocates the pixels),
 * a root rectangle giving the memory's extent in image coordinates, and a window inside it.
 * rowPointer and pixel both go through rowAddress_, which checks the binding and the row before
 * offsetting from the root. Images made here (the constructors, vfPelCopy, vfPelMap,
 * vfAffineSampleImage and archive loading) are checked against vxImageLimits before memory is
 * allocated. Decoding reads the size from the file's header and refuses an unknown format or an
 * oversize image before OpenCV decodes anything.
 */
#include "foundation/vximage.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "foundation/vxcvmat.h"

namespace {

// Memory allocated by the library, zero-filled, rows packed. The size has been checked against
// vxImageLimits, so the byte count cannot overflow.
class HeapStorage : public vxPelStorage {
 public:
  // The trailing () zero-fills the array. The stride is width × bytesPerPixel, so rows are packed:
  // for example, 100 × 50 one-byte pixels take 5000 bytes with a stride of 100.
  HeapStorage(long width, long height, std::size_t bytesPerPixel)
      : HeapStorage(std::unique_ptr<unsigned char[]>(
                        new unsigned char[static_cast<std::size_t>(width) *
                                          static_cast<std::size_t>(height) * bytesPerPixel]()),
                    width, height, static_cast<long>(width * bytesPerPixel)) {}

 private:
  // The memory arrives already owned by a unique_ptr, so its address exists before the
  // vxPelStorage base is built. The base is initialised before mem_, so mem.get() is read before
  // the pointer is moved.
  HeapStorage(std::unique_ptr<unsigned char[]> mem, long width, long height, long stride)
      : vxPelStorage(mem.get(), width, height, stride), mem_(std::move(mem)) {}
  // Owns the pixels and frees them when the last handle deletes this storage through vxRepBase's
  // virtual destructor.
  std::unique_ptr<unsigned char[]> mem_;
};

// Image files larger than this are refused before they are read (cv::imdecode takes an int size).
constexpr std::streamoff kMaxImageFileBytes = (std::streamoff(1) << 31) - 1;

// Unsigned integer of n bytes at `at`, big- or little-endian; the caller checks the bounds.
long readUnsigned(const std::string& b, std::size_t at, int n, bool bigEndian) {
  // Accumulates the bytes most significant first. For bytes 01 02, big-endian gives 0x0102 = 258,
  // and little-endian reads the later byte first, giving 0x0201 = 513.
  long v = 0;
  for (int i = 0; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(b[at + (bigEndian ? i : n - 1 - i)]);
    v = (v << 8) | byte;
  }
  return v;
}

// The size an image file's header states and the most pixels its decoder is allowed. `known` is
// false for a format vfReadImage does not read, and for a header cut short.
struct HeaderSize {
  bool known = false;
  long width = 0;
  long height = 0;
  // Most formats keep the general limit; jpegSize lowers this.
  long maxPixels = vxImageLimits::maxPixels;
};

// Leaves maxPixels at its default.
HeaderSize sized(long width, long height) { return {true, width, height}; }

HeaderSize pngSize(const std::string& b) {
  // The 24-byte minimum keeps both 4-byte big-endian reads, at offsets 16 (width) and 20 (height),
  // inside the data.
  if (b.size() < 24 || b.compare(12, 4, "IHDR") != 0) return {};
  return sized(readUnsigned(b, 16, 4, true), readUnsigned(b, 20, 4, true));
}

// PBM, PGM or PPM ("P1" to "P6"): width and height are the first two numbers, read the way
// OpenCV's decoder reads them so that both see the same size. Before a number, runs of
// whitespace and comments ('#' to the end of the line, then one more byte) are skipped and any
// other byte makes the header corrupt; a number ends at its first non-digit, which is consumed.
HeaderSize pnmSize(const std::string& b) {
  // Each value is clamped at maxPixels + 1, so a long run of digits cannot overflow and is refused
  // later by the limit check.
  long values[2] = {0, 0};
  // Starts after the two-byte magic that headerSize has already matched.
  std::size_t at = 2;
  int code = 0;
  const auto next = [&] {
    if (at >= b.size()) return false;
    code = static_cast<unsigned char>(b[at++]);
    return true;
  };
  // Example: for "P5 640 480\n", the space is skipped, 640 is read and its trailing space
  // consumed, then 480 is read and the newline consumed.
  for (long& value : values) {
    if (!next()) return {};
    while (!std::isdigit(code)) {
      if (code == '#') {
        do {
          // Reads up to and including the first '\n' or '\r' of the comment line.
          if (!next()) return {};
        } while (code != '\n' && code != '\r');
        // Takes the byte after the line end, so that the while condition tests it as a possible
        // digit.
        if (!next()) return {};
      } else if (std::isspace(code)) {
        // Stops on the first non-space byte, which the enclosing loop then tests again.
        while (std::isspace(code))
          if (!next()) return {};
      } else {
        return {};
      }
    }
    do {
      value = std::min(value * 10 + (code - '0'), vxImageLimits::maxPixels + 1);
      // A number must be followed by at least one byte; a header that ends right after a digit is
      // treated as cut short.
      if (!next()) return {};
    } while (std::isdigit(code));
  }
  return sized(values[0], values[1]);
}

HeaderSize bmpSize(const std::string& b) {
  // 26 bytes cover the widest read, the 32-bit height at offsets 22 to 25.
  if (b.size() < 26) return {};
  if (readUnsigned(b, 14, 4, false) == 12)  // OS/2 header: 16-bit sizes
    return sized(readUnsigned(b, 18, 2, false), readUnsigned(b, 20, 2, false));
  // 32-bit signed sizes; a negative height means rows stored top-down.
  const auto width = static_cast<std::int32_t>(readUnsigned(b, 18, 4, false));
  // A negative width is passed through unchanged, and decodeImage then refuses it as an empty
  // size.
  const auto height = static_cast<std::int32_t>(readUnsigned(b, 22, 4, false));
  // INT32_MIN has no positive int32 counterpart, so it becomes -1 and is refused in the same way.
  return sized(width, height == INT32_MIN ? -1L : std::abs(static_cast<long>(height)));
}

// The first start-of-frame segment, found by walking the marker segments. A progressive JPEG
// keeps every component's coefficients for the whole image (2 bytes each, up to 3 components),
// so JPEG images are limited to 2^25 pixels to keep that under the 256 MB of a 2^28-pixel image.
HeaderSize jpegSize(const std::string& b) {
  // Skips the two bytes of the start marker.
  std::size_t at = 2;
  // At least four bytes must remain: the marker pair and a two-byte length.
  while (at + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[at]) != 0xFF) return {};
    const auto marker = static_cast<unsigned char>(b[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length field
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return {};  // image data before any frame header
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // The frame header's fields up to offset at + 8 must be present; the height is at at + 5 and
      // the width at at + 7.
      if (at + 9 > b.size()) return {};
      HeaderSize size = sized(readUnsigned(b, at + 7, 2, true), readUnsigned(b, at + 5, 2, true));
      size.maxPixels = 1L << 25;
      return size;
    }
    // The length counts its own two bytes, so the step is 2 plus the length: a length of 16 at
    // position 2 moves to position 20. Each pass advances at least two bytes, so the loop ends.
    at += 2 + static_cast<std::size_t>(readUnsigned(b, at + 2, 2, true));
  }
  return {};
}

// TIFF is not read: its decoder sizes tile buffers by fields other than the image size.
HeaderSize headerSize(const std::string& b) {
  // Checks the size first so that compare is never asked for bytes beyond the end.
  const auto starts = [&b](const char* magic, std::size_t n) {
    return b.size() >= n && b.compare(0, n, magic, n) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return pngSize(b);
  if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') return pnmSize(b);
  if (starts("BM", 2)) return bmpSize(b);
  if (starts("\xFF\xD8\xFF", 3)) return jpegSize(b);
  // Any other leading bytes leave known false.
  return {};
}

// Decodes an image file's bytes to 8-bit grey after checking the size its header states; `who`
// starts every error message.
vxPelBuffer<unsigned char> decodeImage(const std::string& bytes, const std::string& who) {
  if (bytes.size() > static_cast<std::size_t>(kMaxImageFileBytes))
    throw vxExceptionWithString(who + ": more than 2 GiB of image data");
  const HeaderSize size = headerSize(bytes);
  if (!size.known)
    throw vxExceptionWithString(who +
                                ": not a PNG, PNM, BMP or JPEG image, or its header is corrupt");
  // allows runs first and bounds each side by 2^15, so width × height is at most 2^30 and cannot
  // overflow. Example: a JPEG of 8000 × 6000 = 48,000,000 pixels passes the general limits but
  // exceeds 2^25 = 33,554,432 and is refused.
  if (size.width < 1 || size.height < 1 || !vxImageLimits::allows(size.width, size.height) ||
      size.width * size.height > size.maxPixels)
    throw vxExceptionWithString(
        who + ": an image of " + std::to_string(size.width) + " × " + std::to_string(size.height) +
        " pixels is empty or beyond the limits (" + std::to_string(vxImageLimits::maxSide) +
        " per side, " + std::to_string(size.maxPixels) + " in all)");
  cv::Mat m;
  try {
    // A one-row Mat that views the string's bytes without copying them; the const_cast exists only
    // because the constructor takes a non-const pointer.
    const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8UC1,
                          const_cast<char*>(bytes.data()));
    m = cv::imdecode(encoded, cv::IMREAD_GRAYSCALE);
  } catch (const cv::Exception& e) {
    throw vxExceptionWithString(who + ": cannot decode: " + e.what());
  }
  // The decoded size may differ from the header's only by an orientation tag's quarter turn.
  if (m.empty() || m.type() != CV_8UC1 || !vxImageLimits::allows(m.cols, m.rows))
    throw vxExceptionWithString(who + ": cannot decode");
  return vfFromCvMat(m);
}

vxPtrHandle_const<vx2XformBase> identityXform() {
  return vxPtrHandle_const<vx2XformBase>(new vx2XformLinear());
}

// Gives each operation an unbound-image error carrying its own name.
void requireBound(const vxPelBuffer_const<unsigned char>& img, const char* who) {
  if (!img.isBound()) throw vxBadPointer(std::string(who) + ": image is unbound");
}

}  // namespace

// ---- vxPelBuffer_const ----

template <class T>
vxPelBuffer_const<T>::vxPelBuffer_const() : clientFromImage_(identityXform()) {}

template <class T>
void vxPelBuffer_const<T>::setUnbound() {
  // Only the storage and rectangles change; clientFromImage_ stays, as the header promises.
  storage_.reset();
  root_ = window_ = vxPelRect();
}

template <class T>
bool vxPelBuffer_const<T>::window(const vxPelRect& r, bool relative) {
  if (!isBound()) return false;
  // Checks that the move can be done before translating, so a relative offset near the range of
  // long is refused instead of wrapping. Example: with the window at (10, 20), a relative r of (5,
  // 5, 30, 30) becomes (15, 25, 30, 30).
  if (relative && !r.canTranslate(window_.x(), window_.y())) return false;
  const vxPelRect w = relative ? r.translated(window_.x(), window_.y()) : r;
  if (w.width() < 0 || w.height() < 0) return false;
  // A null rectangle is accepted without the containment test and gives an empty window.
  if (!w.isNull() && !root_.contains(w)) return false;
  // The only assignment, reached after every check, so a refused r leaves the buffer unchanged.
  window_ = w;
  return true;
}

template <class T>
T* vxPelBuffer_const<T>::rowAddress_(long y) const {
  if (!isBound()) throw vxBadPointer("vxPelBuffer: image is unbound");
  // The window lies inside the root, whose corners fit a long; only y itself may be far off.
  if (y < window_.y() ||
      static_cast<unsigned long>(y) - window_.y() >= static_cast<unsigned long>(window_.height()))
    throw vxExceptionWithString("vxPelBuffer: row " + std::to_string(y) + " is outside the window");
  // Rows are counted from the root, because the storage's first row is at root_.y().
  unsigned char* row = storage_->data() + (y - root_.y()) * storage_->rowStrideBytes();
  // Moves along to the window's first column, counted in T units. Example: root (0, 0), window at
  // (10, 20): row 25 is data + 25 × stride + 10.
  return reinterpret_cast<T*>(row) + (window_.x() - root_.x());
}

template <class T>
const T* vxPelBuffer_const<T>::rowPointer(long y) const {
  return rowAddress_(y);
}

template <class T>
const T& vxPelBuffer_const<T>::pixel(long x, long y) const {
  const T* row = rowAddress_(y);
  if (x < window_.x() ||
      static_cast<unsigned long>(x) - window_.x() >= static_cast<unsigned long>(window_.width()))
    throw vxExceptionWithString("vxPelBuffer: column " + std::to_string(x) +
                                " is outside the window");
  // The row pointer already points at window_.x(), so the column index is taken relative to it.
  return row[x - window_.x()];
}

template <class T>
long vxPelBuffer_const<T>::rowStride() const {
  if (!isBound()) throw vxBadPointer("vxPelBuffer: image is unbound");
  // Converts the byte stride to pixels; for unsigned char the two are equal.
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
  // The root takes the storage's size, placed at (x, y).
  const vxPelRect root(x, y, storage->width(), storage->height());
  // Pixel arithmetic subtracts window and root corners; they must all be longs.
  if (root.lr().x != vx_detail::Wide<long>(x) + root.width() ||
      root.lr().y != vx_detail::Wide<long>(y) + root.height())
    throw vxExceptionWithString("vxPelBuffer: an image at (" + std::to_string(x) + ", " +
                                std::to_string(y) + ") of " + std::to_string(root.width()) + " × " +
                                std::to_string(root.height()) +
                                " pixels reaches beyond the range of long");
  // Every check comes before these assignments, so a throw leaves the buffer as it was.
  root_ = window_ = root;
  storage_ = std::move(storage);
}

// ---- vxImageLimits ----

bool vxImageLimits::allows(long width, long height) {
  // Short-circuit evaluation bounds both sides by maxSide before multiplying. Example: 32768 ×
  // 8192 = 2^28 is allowed, but 32768 × 8193 is not.
  return width >= 0 && height >= 0 && width <= maxSide && height <= maxSide &&
         width * height <= maxPixels;
}

void vxImageLimits::check(long width, long height, const char* who) {
  if (allows(width, height)) return;
  throw vxExceptionWithString(std::string(who) + ": an image of " + std::to_string(width) + " × " +
                              std::to_string(height) + " pixels is beyond the limits of " +
                              std::to_string(maxSide) + " pixels per side and " +
                              std::to_string(maxPixels) + " pixels in all");
}

// ---- vxPelBuffer ----

template <class T>
vxPelBuffer<T>::vxPelBuffer(long width, long height)
    : vxPelBuffer(vxPelRect(0, 0, width, height)) {}

template <class T>
vxPelBuffer<T>::vxPelBuffer(const vxPelRect& r) {
  // Rejects negative sizes before the limit check, with its own message.
  if (r.width() < 0 || r.height() < 0)
    throw vxExceptionWithString("vxPelBuffer: width and height must be >= 0");
  vxImageLimits::check(r.width(), r.height(), "vxPelBuffer");
  // Exceptions thrown while allocating pass through vfTranslateForeignErrors.
  vxPtrHandle<vxPelStorage> storage = vfTranslateForeignErrors("vxPelBuffer", [&] {
    return vxPtrHandle<vxPelStorage>(new HeapStorage(r.width(), r.height(), sizeof(T)));
  });
  this->bind_(std::move(storage), r.x(), r.y());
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
  // Reuses the const checks; the const_cast is applied to a pixel of this writable buffer.
  return const_cast<T&>(vxPelBuffer_const<T>::pixel(x, y));
}

// Explicit instantiation matching the extern template declarations in the header; unsigned char is
// the only pixel type built.
template class vxPelBuffer_const<unsigned char>;
template class vxPelBuffer<unsigned char>;

// ---- pixel operations ----

void vfPelCopy(const vxPelBuffer_const<unsigned char>& src, vxPelBuffer<unsigned char>& dst) {
  if (!src.isBound()) {
    dst.setUnbound();
    return;
  }
  // The new buffer's root equals src's window, so both are read with the same y values, and memcpy
  // copies width bytes per row. dst is assigned only at the end, so a throw here leaves it
  // unchanged.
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
  // Each row is addressed relative to its own window's origin, since the two windows may sit at
  // different positions. Each pixel is read before it is written, so a dst viewing the same pixels
  // as src is mapped in place.
  const long w = src.width(), sy0 = src.window().y(), dy0 = dst.window().y();
  for (long r = 0; r < src.height(); ++r) {
    const unsigned char* s = src.rowPointer(sy0 + r);
    unsigned char* d = dst.rowPointer(dy0 + r);
    // A byte value is always 0 to 255, so the table lookup stays in range.
    for (long i = 0; i < w; ++i) d[i] = table[s[i]];
  }
}

bool vfPelEqual(const vxPelBuffer_const<unsigned char>& a,
                const vxPelBuffer_const<unsigned char>& b) {
  if (a.isBound() != b.isBound()) return false;
  if (!a.isBound()) return true;
  // Compares both the position and the size, so equal pixels in windows at different origins still
  // compare unequal.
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
  if (p.width < 1 || p.height < 1)
    throw vxExceptionWithString("vfAffineSampleImage: output size " + std::to_string(p.width) +
                                " × " + std::to_string(p.height) + " is empty");
  vxImageLimits::check(p.width, p.height, "vfAffineSampleImage");

  // Output image point (i, j) -> source image point, as in the header's formula.
  const vxVector<2> ax = p.rect.xSide() / static_cast<double>(p.width);
  const vxVector<2> ay = p.rect.ySide() / static_cast<double>(p.height);
  // The half step moves to the output pixel's centre, and the −0.5 converts edge coordinates to
  // centre coordinates. With origin (0, 0) and the steps above, t = (1, 1) − (0.5, 0.5) = (0.5,
  // 0.5).
  const vxVector<2> t = p.rect.origin() + (ax + ay) * 0.5 - vxVector<2>(0.5, 0.5);
  // ax and ay are the matrix's columns, so (i, j) maps to i·ax + j·ay + t.
  const vx2XformLinear sampleMap(vxMatrix<2>(ax.x(), ay.x(), ax.y(), ay.y()), t);

  vxPelBuffer<unsigned char> out(p.width, p.height);
  out.clientFromImageXform(src.clientFromImageXform()->composeBase(sampleMap));
  // With an empty window there is nothing to sample; every output pixel takes fill.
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
  vfTranslateForeignErrors("vfAffineSampleImage", [&] {
    // WARP_INVERSE_MAP is used because m maps output to source, and BORDER_CONSTANT gives fill for
    // points outside the window.
    cv::warpAffine(vfCvView(src), dst, m, dst.size(), interp | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar(fill));
  });
  return out;
}

// ---- files ----

namespace {

vxPelBuffer<unsigned char> readImage(const std::string& path) {
  // Opening at the end lets tellg report the file size; seekg(0) then returns to the start for
  // reading.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw vxExceptionWithString("vfReadImage: cannot open '" + path + "'");
  const std::streamoff size = in.tellg();
  // tellg reports −1 when the size cannot be determined, which is refused here along with oversize
  // files.
  if (size < 0 || size > kMaxImageFileBytes)
    throw vxExceptionWithString("vfReadImage: '" + path + "' is not a file of at most 2 GiB");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size))
    throw vxExceptionWithString("vfReadImage: cannot read '" + path + "'");
  return decodeImage(bytes, "vfReadImage: '" + path + "'");
}

void writeImage(const std::string& path, const vxPelBuffer_const<unsigned char>& img) {
  requireBound(img, "vfWriteImage");
  // An empty window is refused before it reaches OpenCV.
  if (img.window().isNull())
    throw vxExceptionWithString("vfWriteImage: cannot write an empty window to '" + path + "'");
  bool written = false;
  try {
    written = cv::imwrite(path, vfCvView(img));
  } catch (const cv::Exception& e) {
    throw vxExceptionWithString("vfWriteImage: cannot write '" + path + "': " + e.what());
  }
  // imwrite can fail either by throwing or by returning false; both cases end in
  // vxExceptionWithString.
  if (!written) throw vxExceptionWithString("vfWriteImage: cannot write '" + path + "'");
}

}  // namespace

vxPelBuffer<unsigned char> vfReadImage(const std::string& path) {
  return vfTranslateForeignErrors("vfReadImage", [&] { return readImage(path); });
}

vxPelBuffer<unsigned char> vfDecodeImage(const std::string& bytes) {
  return vfTranslateForeignErrors("vfDecodeImage",
                                  [&] { return decodeImage(bytes, "vfDecodeImage"); });
}

void vfWriteImage(const std::string& path, const vxPelBuffer_const<unsigned char>& img) {
  vfTranslateForeignErrors("vfWriteImage", [&] { writeImage(path, img); });
}

// ---- archive form ----

vxArchive& operator||(vxArchive& ar, vxPelBuffer_const<unsigned char>& img) {
  ar.version(0, "vxPelBuffer", 0);
  // These locals start from img and are either written or overwritten by the same ar || call, so
  // one function serves both storing and loading.
  bool bound = img.isBound();
  ar || bound;
  if (!bound) {
    if (ar.isLoading()) img.setUnbound();
    return ar;
  }
  vxPelRect window = img.window();
  ar || window;
  // Runs in both directions, before the size is cast to size_t.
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
  // The limits and the byte count are checked before any allocation, so a hostile window size
  // fails as BadData.
  if (!vxImageLimits::allows(window.width(), window.height()))
    throw vxArchive::BadData("vxPelBuffer: window larger than the image limits");
  ar.checkCount(w * static_cast<unsigned long>(window.height()), 1);
  // The loaded root is the stored window, so the stored y values address its rows; img is replaced
  // only after every row has been read.
  vxPelBuffer<unsigned char> loaded(window);
  loaded.clientFromImageXform(clientFromImage);
  for (long y = window.y(); y < window.y() + window.height(); ++y)
    ar.bytes(loaded.rowPointer(y), w);
  img = loaded;
  return ar;
}

vxArchive& operator||(vxArchive& ar, vxPelBuffer<unsigned char>& img) {
  // Forwards to the const form, which loads by assigning a new vxPelBuffer through the base
  // reference.
  return ar || static_cast<vxPelBuffer_const<unsigned char>&>(img);
}
