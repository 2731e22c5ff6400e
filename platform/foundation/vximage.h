// Images: windows onto shared, reference-counted pixel memory, with a transform from image to
// client coordinates; copying, filling, table mapping, comparison, affine resampling, file input
// and output, and the archive form.
//
// Image coordinates: the centre of the pixel in column i, row j of the memory is at image point
// (i, j) when the memory's first pixel is at (0, 0); a window keeps the memory's coordinates, so
// a window at (10, 20) starts at image point (10, 20). Client coordinates are image coordinates
// mapped by the buffer's client-from-image transform.
//
// Buffer objects are handles, like cv::Mat: a copy shares the pixels (vfPelCopy makes a deep
// copy) but has its own window and transform. Several threads may read the same pixels at once;
// writing pixels that another thread reads needs the caller's own locking, and one buffer object
// must not be changed (window, transform, rebinding) while another thread uses it.
#ifndef PLIA_FOUNDATION_VXIMAGE_H
#define PLIA_FOUNDATION_VXIMAGE_H

#include <array>
#include <cstddef>
#include <string>

#include "foundation/vxexport.h"
#include "foundation/vxgeom.h"
#include "foundation/vxhandle.h"
#include "foundation/vxpersist.h"
#include "foundation/vxxform.h"

// A mask pixel of this value or more marks a pixel that counts ("care"); below it the pixel is
// ignored. Every mask the library takes (training masks, run-time masks, sub-model masks) reads
// its pixels this way.
constexpr unsigned char kVxMaskCare = 128;
inline bool vfMaskCares(unsigned char m) { return m >= kVxMaskCare; }

// Pixel memory shared by the buffers that view it: height rows of width pixels, rowStrideBytes
// apart. The derived class owns (or keeps alive) the memory; the base only describes it.
class PLIA_EXPORT vxPelStorage : public vxRepBase {
 public:
  unsigned char* data() const { return data_; }
  long width() const { return width_; }
  long height() const { return height_; }
  long rowStrideBytes() const { return stride_; }

 protected:
  vxPelStorage(unsigned char* data, long width, long height, long rowStrideBytes)
      : data_(data), width_(width), height_(height), stride_(rowStrideBytes) {}

 private:
  unsigned char* data_;
  long width_;
  long height_;
  long stride_;
};

// Read-only view of an image: shared pixel memory, its extent in image coordinates (root()),
// a window inside it and a client-from-image transform. Unbound buffers have no pixels.
// Instantiated for unsigned char.
template <class T>
class PLIA_EXPORT vxPelBuffer_const {
 public:
  // Unbound, window (0, 0, 0, 0), identity client-from-image transform.
  vxPelBuffer_const();

  bool isBound() const { return !storage_.isNull(); }
  // Drops the pixels (the memory is freed with its last handle); the window becomes
  // (0, 0, 0, 0). The client-from-image transform stays.
  void setUnbound();

  const vxPelRect& window() const { return window_; }
  long width() const { return window_.width(); }
  long height() const { return window_.height(); }
  // The whole memory's extent in image coordinates; (0, 0, 0, 0) when unbound.
  const vxPelRect& root() const { return root_; }

  // Sets the window to r: in image coordinates when `relative` is false, relative to the current
  // window's origin when true. r must have non-negative sizes and, unless it is null, lie inside
  // root(); a null r gives an empty window. Returns false, leaving the buffer unchanged, when r
  // is refused or the buffer is unbound. Every long is a legal argument: a rectangle whose far
  // edge or moved origin lies beyond the range of long is refused, not wrapped around.
  bool window(const vxPelRect& r, bool relative);

  // Pointer to the pixel at (window().x(), y), y in image coordinates; the row's width() pixels
  // follow it contiguously. Throws vxBadPointer when unbound and vxExceptionWithString when y is
  // not a row of the window. The pointer is valid while any handle shares the memory.
  const T* rowPointer(long y) const;
  // The pixel at image point (x, y), which must lie in the window (else as rowPointer).
  const T& pixel(long x, long y) const;
  // Distance between consecutive rows, in pixels.
  long rowStride() const;

  // Maps image coordinates to client coordinates; never null.
  const vxPtrHandle_const<vx2XformBase>& clientFromImageXform() const { return clientFromImage_; }
  // A new inverse of clientFromImageXform(). Throws vxMathError::Singular when there is none.
  vxPtrHandle_const<vx2XformBase> imageFromClientXform() const;
  // Shares x (transforms are immutable). Throws vxBadPointer for an empty handle.
  void clientFromImageXform(const vxPtrHandle_const<vx2XformBase>& x);

 protected:
  // Binds to `storage`, whose first pixel is at image point (x, y); the window is the whole
  // memory.
  void bind_(vxPtrHandle<vxPelStorage> storage, long x, long y);
  T* rowAddress_(long y) const;

 private:
  vxPtrHandle<vxPelStorage> storage_;
  vxPelRect root_;
  vxPelRect window_;
  vxPtrHandle_const<vx2XformBase> clientFromImage_;
};

// A buffer whose pixels may be written. It converts to vxPelBuffer_const by reference.
template <class T>
class PLIA_EXPORT vxPelBuffer : public vxPelBuffer_const<T> {
 public:
  // Unbound.
  vxPelBuffer() = default;
  // New zeroed memory of width × height pixels at window (0, 0, width, height). Throws
  // vxExceptionWithString for a negative size or one beyond vxImageLimits.
  vxPelBuffer(long width, long height);
  // New zeroed memory covering r, which becomes root() and window(). Throws
  // vxExceptionWithString for a negative size, one beyond vxImageLimits, or an r whose far
  // corner (x + width, y + height) does not fit a long.
  explicit vxPelBuffer(const vxPelRect& r);
  // Shares `storage`, whose first pixel is at image point (x, y). Throws vxBadPointer for an
  // empty handle and vxExceptionWithString when the far corner (x + width, y + height) does not
  // fit a long.
  vxPelBuffer(vxPtrHandle<vxPelStorage> storage, long x, long y);

  using vxPelBuffer_const<T>::rowPointer;
  using vxPelBuffer_const<T>::pixel;
  // Writable forms of the accessors above, with the same preconditions.
  T* rowPointer(long y);
  T& pixel(long x, long y);
};

extern template class vxPelBuffer_const<unsigned char>;
extern template class vxPelBuffer<unsigned char>;

// ---- pixel operations (8-bit) ----

// Makes dst a deep copy of src's window: new memory whose root and window equal src.window(),
// sharing src's client-from-image transform. An unbound src makes dst unbound. Throws
// vxExceptionWithString, leaving dst unchanged, when the window is beyond vxImageLimits (an
// image over outside memory can be larger).
PLIA_EXPORT void vfPelCopy(const vxPelBuffer_const<unsigned char>& src,
                           vxPelBuffer<unsigned char>& dst);

// Sets every pixel of dst's window to v. Throws vxBadPointer when dst is unbound.
PLIA_EXPORT void vfPelSet_U8(vxPelBuffer<unsigned char>& dst, unsigned char v);

// dst(p) = table[src(p)] over the window. An unbound dst first gets new memory as vfPelCopy
// would (with its limits); a bound dst must have a window of src's size (else
// vxExceptionWithString) and is
// written in place. src and dst may view the same pixels but must not partly overlap. Throws
// vxBadPointer when src is unbound.
PLIA_EXPORT void vfPelMap(const vxPelBuffer_const<unsigned char>& src,
                          vxPelBuffer<unsigned char>& dst,
                          const std::array<unsigned char, 256>& table);

// True when both are unbound, or both are bound with equal windows and equal pixels in them.
// Transforms are not compared.
PLIA_EXPORT bool vfPelEqual(const vxPelBuffer_const<unsigned char>& a,
                            const vxPelBuffer_const<unsigned char>& b);

// ---- affine resampling ----

// What vfAffineSampleImage reads: an affine rectangle in source image coordinates, measured with
// pixel edges at whole numbers (the area of pixel (i, j) is [i, i+1) × [j, j+1)), and the output
// size. The rectangle's unit square is spread over the whole output pixel area.
struct PLIA_EXPORT vxAffineSamplingParams {
  enum Interpolation { eNearest, eBilinear };

  vxAffineSamplingParams() = default;
  vxAffineSamplingParams(const vxAffineRectangle& r, long w, long h, Interpolation i)
      : rect(r), width(w), height(h), interpolation(i) {}

  vxAffineRectangle rect;
  long width = 0;
  long height = 0;
  Interpolation interpolation = eBilinear;
};

// Resamples src: output pixel (i, j) takes the source value at image point
//   rect.origin + ((i + 0.5) / width)·rect.xSide + ((j + 0.5) / height)·rect.ySide − (0.5, 0.5),
// by the nearest pixel or bilinearly from the four pixels around it; pixels outside src's window
// read as `fill`. Bilinear weights are quantised to 1/32 pixel (OpenCV's warpAffine). The result
// has window (0, 0, width, height); its client-from-image transform is src's composed with the
// map above, so it keeps src's client coordinates. Throws vxBadPointer when src is unbound and
// vxExceptionWithString unless width, height >= 1 and the size is within vxImageLimits.
PLIA_EXPORT vxPelBuffer<unsigned char> vfAffineSampleImage(
    const vxPelBuffer_const<unsigned char>& src, const vxAffineSamplingParams& p,
    unsigned char fill = 0);

// ---- limits ----

// Caps on the size of every image the library allocates pixel memory for: images made in memory
// (the vxPelBuffer constructors, vfPelCopy, vfPelMap, vfAffineSampleImage), images read from
// archives and files, and pictures rendered over images (vfRenderGraphics). The size is checked
// before any memory is allocated, so an absurd size is a typed error naming the size and the
// limits (vxExceptionWithString; vxArchive::BadData when reading an archive), never an
// allocation failure. Images made over outside memory (vfFromCvMat, a vxPelStorage of the
// caller's) are not allocated by the library and not capped.
struct PLIA_EXPORT vxImageLimits {
  static constexpr long maxSide = 1L << 15;    // pixels per side
  static constexpr long maxPixels = 1L << 28;  // pixels per image (256 MB of 8-bit pixels)
  // True when 0 <= width, height <= maxSide and width × height <= maxPixels.
  static bool allows(long width, long height);
  // Throws vxExceptionWithString "<who>: an image of W × H pixels is beyond the limits of ..."
  // unless allows(width, height).
  static void check(long width, long height, const char* who);
};

// ---- files ----

// Reads an 8-bit grey image file at window (0, 0, width, height): PNG, PNM (PBM, PGM, PPM), BMP
// or JPEG; colour is converted to grey, deeper samples scaled to 8 bits. The size in the file's
// header must be within vxImageLimits (JPEG: at most 2^25 pixels, as its decoder needs several
// bytes per pixel) and the file at most 2 GiB. Throws
// vxExceptionWithString naming the path when the file is missing, unreadable, of another format,
// too large or corrupt.
PLIA_EXPORT vxPelBuffer<unsigned char> vfReadImage(const std::string& path);

// The same from the bytes of such a file held in memory; errors name "vfDecodeImage".
PLIA_EXPORT vxPelBuffer<unsigned char> vfDecodeImage(const std::string& bytes);

// Writes img's window in the format named by the path's extension (.png, .pgm, ...). Throws
// vxBadPointer when img is unbound and vxExceptionWithString naming the path when the window is
// empty or the file cannot be written.
PLIA_EXPORT void vfWriteImage(const std::string& path, const vxPelBuffer_const<unsigned char>& img);

// ---- archive form ----

// A version byte (0) and the bound flag; for a bound buffer then the window (vxPelRect), the
// client-from-image transform as a persistent pointer, and width × height pixel bytes row by row.
// Reading gives new memory whose root is the stored window; a negative size, a size beyond
// vxImageLimits, a null transform or a short stream throws vxArchive::BadData, another version
// vxArchive::UnknownVersion. The buffer is changed only when the whole record was read.
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxPelBuffer_const<unsigned char>& img);
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxPelBuffer<unsigned char>& img);

#endif  // PLIA_FOUNDATION_VXIMAGE_H
