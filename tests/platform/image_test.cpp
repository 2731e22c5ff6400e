/*
 * Tests for the 8-bit pel buffer layer: windows over shared storage, bounds and size checks, pixel
 * operations, affine resampling checked against a reference loop, OpenCV views, file reading and
 * writing, archive round trips, and header-size checks in the decoder. Helpers build images from a
 * fixed formula or from seeded noise, so any expected pixel can be recomputed from its
 * coordinates. Many tests are tables run under SCOPED_TRACE, so a failure names its row. File
 * tests work inside a per-process directory that TempDir removes on destruction.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "archive_helpers.h"
#include "foundation/vxcvmat.h"
#include "foundation/vximage.h"

namespace {

using Image = vxPelBuffer<unsigned char>;
using ConstImage = vxPelBuffer_const<unsigned char>;

// The value every test image holds at image point (x, y), before any windowing.
unsigned char pattern(long x, long y) { return static_cast<unsigned char>(x * 7 + y * 13 + 5); }

// Because pixels come from pattern, a value read through any window can be checked against its
// absolute coordinates. The cast wraps modulo 256: (10, 10) gives 205, and (20, 20) gives 405 −
// 256 = 149.
Image patterned(long w, long h) {
  Image img(w, h);
  for (long y = 0; y < h; ++y) {
    for (long x = 0; x < w; ++x) img.pixel(x, y) = pattern(x, y);
  }
  return img;
}

// A fixed seed gives the same image on every run. The 0–255 range exercises every byte value.
Image noise(long w, long h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> v(0, 255);
  Image img(w, h);
  for (long y = 0; y < h; ++y) {
    // For an unwindowed image, the row pointer starts at column 0.
    unsigned char* row = img.rowPointer(y);
    for (long x = 0; x < w; ++x) row[x] = static_cast<unsigned char>(v(rng));
  }
  return img;
}

// Same size and pixels, wherever the two windows lie.
void expectSameContent(const ConstImage& a, const ConstImage& b) {
  // The sizes are asserted first, so the pixel loop never reads past the shorter window.
  ASSERT_EQ(a.width(), b.width());
  ASSERT_EQ(a.height(), b.height());
  for (long r = 0; r < a.height(); ++r) {
    // rowPointer takes an absolute row but returns a pointer at the window's left column. Indexing
    // with i therefore compares window-relative columns, wherever each window lies.
    const unsigned char* pa = a.rowPointer(a.window().y() + r);
    const unsigned char* pb = b.rowPointer(b.window().y() + r);
    for (long i = 0; i < a.width(); ++i) ASSERT_EQ(pa[i], pb[i]) << "at " << i << "," << r;
  }
}

// Creates a scratch directory for the file tests and deletes it together with any files written
// into it.
class TempDir {
 public:
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directories. create_directories does not fail if the directory already exists.
  TempDir()
      : path_(std::filesystem::temp_directory_path() /
              ("plia_image_test_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  // remove_all deletes the whole tree, including files the tests left behind.
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// ---- buffers and windows ----

TEST(Image, DefaultIsUnboundAndAllocationIsZeroed) {
  // A default-constructed view has no storage: its window is empty, rowPointer throws
  // vxBadPointer, and even an empty rectangle cannot be set as its window.
  ConstImage unbound;
  EXPECT_FALSE(unbound.isBound());
  EXPECT_EQ(unbound.window(), vxPelRect());
  EXPECT_THROW(unbound.rowPointer(0), vxBadPointer);
  EXPECT_FALSE(unbound.window(vxPelRect(0, 0, 0, 0), false));
  // This is asserted before the dereference below. An unbound image still carries a non-null
  // transform, and it maps (3, 4) to itself.
  ASSERT_FALSE(unbound.clientFromImageXform().isNull());
  EXPECT_EQ(unbound.clientFromImageXform()->mapPoint(vxVector<2>(3, 4)), vxVector<2>(3, 4));

  // A new buffer is zero-filled, and its window covers the whole root.
  Image img(7, 5);
  EXPECT_TRUE(img.isBound());
  EXPECT_EQ(img.window(), vxPelRect(0, 0, 7, 5));
  EXPECT_EQ(img.root(), img.window());
  for (long y = 0; y < 5; ++y) {
    for (long x = 0; x < 7; ++x) EXPECT_EQ(img.pixel(x, y), 0);
  }
  // A negative side is refused with a typed error.
  EXPECT_THROW(Image(-1, 3), vxExceptionWithString);
  // A byte count beyond the address space is refused before allocation, not wrapped around.
  EXPECT_THROW(Image(1L << 40, 1L << 40), vxExceptionWithString);
  // Unbinding drops the storage and resets the window to the empty rectangle.
  img.setUnbound();
  EXPECT_FALSE(img.isBound());
  EXPECT_EQ(img.window(), vxPelRect());
}

TEST(Image, WindowNarrowingAcceptsOnlyRectanglesInsideTheBuffer) {
  // Each row gives a starting window, the rectangle passed to window(), whether it is relative,
  // the expected return value, and the window that must remain afterwards.
  struct Case {
    vxPelRect first;  // absolute window set before the tested call
    vxPelRect r;
    bool relative;
    bool ok;
    vxPelRect expected;  // the window afterwards
  };
  // The root is 20 × 10. The starting window (4, 2, 10, 6) covers x 4–13 and y 2–7.
  const vxPelRect root(0, 0, 20, 10), first(4, 2, 10, 6);
  // A relative rectangle is offset by the current window's origin: (3, 1) from (4, 2) gives (7,
  // 3), and (−4, −2, 20, 10) gives the root. Refusals: (15, 5, 6, 2) ends at x 21 > 20; relative
  // (10, 0, 7, 2) becomes (14, 2, 7, 2) and also ends at 21; negative origins and widths fail. An
  // empty rectangle is accepted even at (50, 50). A refused call leaves the window unchanged.
  const std::vector<Case> cases = {
      {root, {3, 1, 5, 4}, false, true, {3, 1, 5, 4}},
      {first, {3, 1, 5, 4}, false, true, {3, 1, 5, 4}},
      {first, {3, 1, 5, 4}, true, true, {7, 3, 5, 4}},
      {first, {-4, -2, 20, 10}, true, true, root},
      {first, {0, 0, 20, 10}, false, true, root},
      {first, {15, 5, 6, 2}, false, false, first},
      {first, {-1, 0, 3, 3}, false, false, first},
      {first, {10, 0, 7, 2}, true, false, first},
      {first, {2, 2, -1, 3}, false, false, first},
      {first, {50, 50, 0, 0}, false, true, {50, 50, 0, 0}},
      {first, {19, 9, 1, 1}, false, true, {19, 9, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << " -> " << c.r << " relative " << c.relative);
    // Each row starts from a fresh buffer, so no window from an earlier row carries over.
    Image img(20, 10);
    ASSERT_TRUE(img.window(c.first, false));
    EXPECT_EQ(img.window(c.r, c.relative), c.ok);
    EXPECT_EQ(img.window(), c.expected);
    // Narrowing or widening the window never changes the root.
    EXPECT_EQ(img.root(), root);
  }
}

// Rectangles whose far edge or moved origin lies beyond the range of long are refused, not
// wrapped around into the buffer (where vfPelSet would then write outside the memory).
TEST(Image, WindowsBeyondTheRangeOfLongAreRefused) {
  // M and m are the extremes of long. Each refused row has a far edge, x + width or y + height, or
  // a shifted origin that would overflow.
  const long M = std::numeric_limits<long>::max(), m = std::numeric_limits<long>::min();
  const vxPelRect first(4, 2, 10, 6);
  // Relative rows add the starting origin (4, 2) first. For example, M − 2 + 4 overflows, and (1,
  // 1, M, 2) becomes (5, 3, M, 2), whose far edge overflows. The last two rows are ordinary
  // windows inside the 20 × 10 buffer and must be accepted.
  const struct {
    vxPelRect r;
    bool relative;
    bool ok;
  } cases[] = {
      {{M - 2, 0, 5, 1}, false, false}, {{5, 0, M, 1}, false, false},
      {{0, 5, 1, M}, false, false},     {{0, M - 1, 1, 4}, false, false},
      {{m, 0, M, 1}, false, false},     {{-1, 0, M, 10}, false, false},
      {{M - 2, 0, 1, 1}, true, false},  {{0, M - 1, 1, 1}, true, false},
      {{m, m, 1, 1}, true, false},      {{1, 1, M, 2}, true, false},
      {{-4, -2, 20, 10}, true, true},   {{15, 7, 5, 3}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.r << " relative " << c.relative);
    Image img(20, 10);
    ASSERT_TRUE(img.window(first, false));
    EXPECT_EQ(img.window(c.r, c.relative), c.ok);
    if (!c.ok) {
      EXPECT_EQ(img.window(), first);
    }
    // The fill runs after every row, whether or not the call succeeded. Whatever window is current
    // gets written in full.
    vfPelSet_U8(img, 9);  // writes inside the memory only (the sanitized build checks)
  }

  // The root starts at (−5, −5), so negative coordinates are valid. The extreme coordinates below
  // must still throw, rather than land inside the buffer after an offset is subtracted.
  Image img(vxPelRect(-5, -5, 10, 10));
  for (const long far : {M, m, M - 2, m + 3}) {
    EXPECT_THROW(img.pixel(far, 0), vxExceptionWithString) << far;
    EXPECT_THROW(img.pixel(0, far), vxExceptionWithString) << far;
    EXPECT_THROW(img.rowPointer(far), vxExceptionWithString) << far;
  }
  // A buffer whose pixels would reach beyond long is refused when it is made.
  EXPECT_THROW(Image(vxPelRect(M - 2, 0, 5, 1)), vxExceptionWithString);
  // A row at y = M with height 1 has its far edge at M + 1, which overflows.
  EXPECT_THROW(Image(vxPelRect(0, M, 1, 1)), vxExceptionWithString);
  // The far edges are x = M − 5 + 5 = M and y = m + 1, both representable, so this root is
  // accepted.
  EXPECT_NO_THROW(Image(vxPelRect(M - 5, m, 5, 1)));
}

// Absurd sizes are refused against vxImageLimits before any memory is allocated, with the size
// and the limits in the message, by every constructor and the sampler.
TEST(Image, SizesBeyondTheLimitsAreTypedErrorsNamingThem) {
  const long M = std::numeric_limits<long>::max();
  // Both limit values must appear in every refusal message.
  const std::string limits[] = {std::to_string(vxImageLimits::maxSide),
                                std::to_string(vxImageLimits::maxPixels)};
  // Across the rows, a side of 32768 is allowed and 32769 is refused. 32768 × 32768 is refused
  // even though each side alone passes.
  const struct {
    long w, h;
    bool allowed;
  } sizes[] = {
      {M, 2, false},     {1L << 31, 1L << 31, false}, {200000, 200000, false}, {32769, 1, false},
      {1, 32769, false}, {32768, 32768, false},       {32768, 8, true},        {8, 32768, true},
      {1, 1, true},
  };
  const Image src = patterned(8, 8);
  for (const auto& c : sizes) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
    EXPECT_EQ(vxImageLimits::allows(c.w, c.h), c.allowed);
    // The plain size constructor, the rectangle constructor with an offset origin, and the
    // sampler's output size must all agree with allows().
    const std::function<void()> makers[] = {
        [&] { Image(c.w, c.h); },
        [&] { Image(vxPelRect(3, -4, c.w, c.h)); },
        [&] {
          // This resamples the 8 × 8 source onto an output of c.w × c.h pixels.
          vfAffineSampleImage(src, {vxAffineRectangle({0, 0}, {8, 0}, {0, 8}), c.w, c.h,
                                    vxAffineSamplingParams::eNearest});
        },
    };
    for (const auto& make : makers) {
      if (c.allowed) {
        EXPECT_NO_THROW(make());
        continue;
      }
      // A refusal must be a vxExceptionWithString. Any other exception type escapes the catch and
      // fails the test.
      try {
        make();
        ADD_FAILURE() << "accepted";
      } catch (const vxExceptionWithString& e) {
        const std::string text = e.text();
        // The size is looked for as "w × h", written with the multiplication sign.
        EXPECT_NE(text.find(std::to_string(c.w) + " × " + std::to_string(c.h)), std::string::npos)
            << text;
        for (const std::string& limit : limits) EXPECT_NE(text.find(limit), std::string::npos);
      }
    }
  }
}

// Only vxExceptions leave the library: the translator turns OpenCV errors and allocation
// failures into vxExceptionWithString naming where they happened, and lets vxExceptions and
// results through.
TEST(Image, ForeignErrorsAreTranslatedAtTheBoundary) {
  // Each row runs a body through the translator. expected gives the start of the translated
  // message, and badPointer marks the row whose own vxBadPointer must pass through unchanged.
  const struct {
    const char* what;
    std::function<int()> body;
    const char* expected;  // start of the message; null: the result 7 or a vxBadPointer
    bool badPointer;
  } cases[] = {
      {"OpenCV error",
       []() -> int {
         cv::Mat sum;
         // Adding matrices of different sizes makes OpenCV throw its own exception type.
         cv::add(cv::Mat::zeros(2, 2, CV_8UC1), cv::Mat::zeros(3, 3, CV_8UC1), sum);
         return 0;
       },
       "here: OpenCV", false},
      {"allocation failure", []() -> int { throw std::bad_alloc(); }, "here: out of memory", false},
      {"length error", []() -> int { throw std::length_error("too long"); },
       "here: size too large (too long)", false},
      {"typed error passes", []() -> int { throw vxBadPointer("mine"); }, nullptr, true},
      {"result passes", []() -> int { return 7; }, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // Only the last row returns, and it returns 7. The two checks that follow confirm the row
      // that got here is that one.
      EXPECT_EQ(vfTranslateForeignErrors("here", c.body), 7);
      EXPECT_EQ(c.expected, nullptr);
      EXPECT_FALSE(c.badPointer);
    } catch (const vxBadPointer& e) {
      EXPECT_TRUE(c.badPointer);
      EXPECT_EQ(e.text(), "mine");
    } catch (const vxExceptionWithString& e) {
      ASSERT_NE(c.expected, nullptr);
      // rfind with position 0 tests whether the message starts with the expected text.
      EXPECT_EQ(e.text().rfind(c.expected, 0), 0u) << e.text();
      // The exact dynamic type is checked, so a translated error cannot arrive as a subclass.
      EXPECT_EQ(typeid(e), typeid(vxExceptionWithString));
    }
  }
}

TEST(Image, CopiesShareStorageAndPelCopyDetaches) {
  Image a = patterned(12, 8);
  // A copy shares the pixels but has its own window. A write through b at (3, 4) shows in a, while
  // a's window stays whole.
  Image b = a;
  ASSERT_TRUE(b.window(vxPelRect(2, 3, 4, 4), false));
  b.pixel(3, 4) = 200;
  EXPECT_EQ(a.pixel(3, 4), 200);
  EXPECT_EQ(a.window(), vxPelRect(0, 0, 12, 8));

  // This is a pure translation by (100, 50).
  const vxPtrHandle_const<vx2XformBase> shift(
      new vx2XformLinear(vxMatrix<2>(), vxVector<2>(100, 50)));
  b.clientFromImageXform(shift);
  Image c;
  // vfPelCopy allocates new storage whose root is the source's window. It keeps the very same
  // transform handle, since the handles compare equal below.
  vfPelCopy(b, c);
  EXPECT_EQ(c.window(), b.window());
  EXPECT_EQ(c.root(), b.window());
  EXPECT_EQ(c.clientFromImageXform(), shift);
  EXPECT_TRUE(vfPelEqual(b, c));
  // A write into c is not seen in a, which shows the storage was detached.
  c.pixel(3, 4) = 7;
  EXPECT_EQ(a.pixel(3, 4), 200);
  EXPECT_FALSE(vfPelEqual(b, c));

  // Copying an unbound source unbinds the destination.
  vfPelCopy(ConstImage(), c);
  EXPECT_FALSE(c.isBound());
  // A null transform handle is refused.
  EXPECT_THROW(b.clientFromImageXform(vxPtrHandle_const<vx2XformBase>()), vxBadPointer);
}

TEST(Image, RowPointersAndPixelsHonourOffsetWindows) {
  const Image whole = patterned(30, 20);
  for (const vxPelRect& w : {vxPelRect(0, 0, 30, 20), vxPelRect(5, 7, 10, 3),
                             vxPelRect(29, 19, 1, 1), vxPelRect(11, 0, 4, 20)}) {
    SCOPED_TRACE(::testing::Message() << w);
    ConstImage img = whole;
    ASSERT_TRUE(img.window(w, false));
    // The stride stays the buffer width, 30, for every window.
    EXPECT_EQ(img.rowStride(), 30);
    for (long y = w.y(); y < w.y() + w.height(); ++y) {
      // The row pointer is indexed from the window's left column, while pixel() takes absolute x.
      // The two reads below must agree.
      const unsigned char* row = img.rowPointer(y);
      for (long i = 0; i < w.width(); ++i) {
        EXPECT_EQ(row[i], pattern(w.x() + i, y));
        EXPECT_EQ(img.pixel(w.x() + i, y), pattern(w.x() + i, y));
      }
    }
    // One step past the window throws in each direction, even where the buffer has memory. For
    // window (5, 7, 10, 3), rows 6 and 10 both exist in the 20-row buffer but are refused.
    EXPECT_THROW(img.rowPointer(w.y() - 1), vxExceptionWithString);
    EXPECT_THROW(img.rowPointer(w.y() + w.height()), vxExceptionWithString);
    EXPECT_THROW(img.pixel(w.x() + w.width(), w.y()), vxExceptionWithString);
    EXPECT_THROW(img.pixel(w.x() - 1, w.y()), vxExceptionWithString);
  }
}

// ---- pixel operations ----

TEST(Pel, SetTouchesOnlyTheWindow) {
  Image img = patterned(10, 6);
  Image view = img;
  // view shares img's storage, so filling the view writes into img only inside (2, 1, 5, 3).
  ASSERT_TRUE(view.window(vxPelRect(2, 1, 5, 3), false));
  vfPelSet_U8(view, 99);
  for (long y = 0; y < 6; ++y) {
    for (long x = 0; x < 10; ++x) {
      const bool inside = view.window().contains(x, y);
      EXPECT_EQ(img.pixel(x, y), inside ? 99 : pattern(x, y)) << x << "," << y;
    }
  }
  Image unbound;
  // Filling an unbound image is a vxBadPointer error.
  EXPECT_THROW(vfPelSet_U8(unbound, 1), vxBadPointer);
}

TEST(Pel, MapAppliesTableInPlaceOrIntoNewBuffer) {
  std::array<unsigned char, 256> table;
  // The table maps v to (37v + 11) mod 256; for example, 5 maps to 196.
  for (int v = 0; v < 256; ++v) table[v] = static_cast<unsigned char>((v * 37 + 11) % 256);

  const Image whole = patterned(9, 7);
  Image src = whole;
  ASSERT_TRUE(src.window(vxPelRect(1, 2, 6, 4), false));
  Image fresh;
  // An unbound destination is allocated with the source's window, (1, 2, 6, 4), so it keeps the
  // same absolute coordinates.
  vfPelMap(src, fresh, table);
  EXPECT_EQ(fresh.window(), src.window());
  // A bound destination only needs the same size. Its pixels land at (x − 1, y − 2) relative to
  // the source.
  Image other(6, 4);  // bound, same size, another position
  vfPelMap(src, other, table);
  for (long y = 2; y < 6; ++y) {
    for (long x = 1; x < 7; ++x) {
      EXPECT_EQ(fresh.pixel(x, y), table[pattern(x, y)]);
      EXPECT_EQ(other.pixel(x - 1, y - 2), table[pattern(x, y)]);
    }
  }
  // In-place mapping is allowed. src shares whole's storage, so whole changes inside the window
  // but keeps (0, 0).
  vfPelMap(src, src, table);
  EXPECT_TRUE(vfPelEqual(src, fresh));
  EXPECT_EQ(whole.pixel(0, 0), pattern(0, 0));  // outside the window, untouched

  Image wrongSize(5, 4);
  // A 5 × 4 destination against a 6 × 4 source is refused.
  EXPECT_THROW(vfPelMap(src, wrongSize, table), vxExceptionWithString);
  EXPECT_THROW(vfPelMap(ConstImage(), fresh, table), vxBadPointer);
}

TEST(Pel, EqualComparesWindowAndPixelsOnly) {
  const Image a = patterned(8, 8);
  Image b;
  vfPelCopy(a, b);
  // The transform differs from a's, but equality ignores it.
  b.clientFromImageXform(vxPtrHandle_const<vx2XformBase>(
      new vx2XformLinear(vxMatrix<2>(2, 0, 0, 2), vxVector<2>(1, 1))));
  EXPECT_TRUE(vfPelEqual(a, b));
  // Two unbound images are equal; a bound image never equals an unbound one.
  EXPECT_TRUE(vfPelEqual(ConstImage(), ConstImage()));
  EXPECT_FALSE(vfPelEqual(a, ConstImage()));

  ConstImage wa = a, wb = b;
  ASSERT_TRUE(wa.window(vxPelRect(1, 1, 3, 3), false));
  // A 3 × 3 window compared with the full 8 × 8 buffer differs in size.
  EXPECT_FALSE(vfPelEqual(wa, wb));
  ASSERT_TRUE(wb.window(vxPelRect(1, 1, 3, 3), false));
  EXPECT_TRUE(vfPelEqual(wa, wb));
  b.pixel(7, 7) = static_cast<unsigned char>(pattern(7, 7) + 1);  // outside both windows
  EXPECT_TRUE(vfPelEqual(wa, wb));
  // This pixel lies inside both windows, so the images now differ.
  b.pixel(3, 3) = static_cast<unsigned char>(pattern(3, 3) + 1);
  EXPECT_FALSE(vfPelEqual(wa, wb));
}

// ---- affine sampling ----

// Source value at integer point (x, y): the pixel inside the window, else fill.
int sourceAt(const ConstImage& src, long x, long y, unsigned char fill) {
  // Buffer pixels outside the window count as outside. Windowed sources therefore take the fill
  // value there too.
  return src.window().contains(x, y) ? src.pixel(x, y) : fill;
}

// Plain reference of vfAffineSampleImage, compared pixel by pixel. Nearest sampling accepts
// either neighbour within 1/200 pixel of a rounding boundary; bilinear allows for OpenCV's
// 1/32-pixel weight steps.
void expectMatchesReference(const ConstImage& src, const vxAffineSamplingParams& p,
                            unsigned char fill) {
  const Image out = vfAffineSampleImage(src, p, fill);
  // The output always starts at the origin, with the requested size.
  ASSERT_EQ(out.window(), vxPelRect(0, 0, p.width, p.height));
  const vxAffineRectangle& r = p.rect;
  for (long j = 0; j < p.height; ++j) {
    for (long i = 0; i < p.width; ++i) {
      // The centre of output pixel (i + 0.5, j + 0.5) is mapped to a fraction of each rectangle
      // side, then shifted by −0.5 so that integer coordinates are pixel centres. For the 40 × 30
      // identity, i = 0 gives q.x = 0.5 − 0.5 = 0, which is source pixel 0.
      const vxVector<2> q = r.origin() + r.xSide() * ((i + 0.5) / p.width) +
                            r.ySide() * ((j + 0.5) / p.height) - vxVector<2>(0.5, 0.5);
      const int got = out.pixel(i, j);
      if (p.interpolation == vxAffineSamplingParams::eNearest) {
        // The point is probed at four offsets of ±1/200 pixel. Any of the pixels they round to is
        // accepted, so a point on a rounding boundary passes either way.
        const double margin = 5e-3;
        std::vector<int> allowed;
        for (double dx : {-margin, margin}) {
          for (double dy : {-margin, margin}) {
            // floor(v + 0.5) rounds to the nearest pixel, with exact halves going up.
            allowed.push_back(sourceAt(src, static_cast<long>(std::floor(q.x() + dx + 0.5)),
                                       static_cast<long>(std::floor(q.y() + dy + 0.5)), fill));
          }
        }
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), got), allowed.end())
            << "output " << i << "," << j << " source " << q;
      } else {
        // The four neighbours surround q. fx and fy are the fractional weights toward the right
        // and lower neighbours.
        const long x0 = static_cast<long>(std::floor(q.x())),
                   y0 = static_cast<long>(std::floor(q.y()));
        const double fx = q.x() - x0, fy = q.y() - y0;
        const int v00 = sourceAt(src, x0, y0, fill), v10 = sourceAt(src, x0 + 1, y0, fill);
        const int v01 = sourceAt(src, x0, y0 + 1, fill), v11 = sourceAt(src, x0 + 1, y0 + 1, fill);
        const double want =
            (1 - fx) * (1 - fy) * v00 + fx * (1 - fy) * v10 + (1 - fx) * fy * v01 + fx * fy * v11;
        const int range = std::max({v00, v10, v01, v11}) - std::min({v00, v10, v01, v11});
        // The tolerance is one grey level plus 4 % of the neighbour spread. Neighbours 10 and 210
        // allow 1 + 0.04 × 200 = 9.
        EXPECT_NEAR(got, want, 1.0 + 0.04 * range) << "output " << i << "," << j << " source " << q;
      }
    }
  }
}

TEST(Pel, AffineSampleMatchesReferenceLoop) {
  // Seeded noise makes the test repeatable, and its contrast between neighbours exercises
  // interpolation.
  const Image whole = noise(40, 30, 17);
  ConstImage windowed = whole;
  // The windowed view shares the noise, but points outside (6, 4, 25, 20) must give the fill value
  // 77.
  ASSERT_TRUE(windowed.window(vxPelRect(6, 4, 25, 20), false));
  // The rotation angle is 0.6 radians.
  const double c = std::cos(0.6), s = std::sin(0.6);
  struct Case {
    const char* name;
    vxAffineRectangle rect;
    long w, h;
  };
  const std::vector<Case> cases = {
      {"identity", vxAffineRectangle({0, 0}, {40, 0}, {0, 30}), 40, 30},
      {"half-pixel shift", vxAffineRectangle({0.5, 0.5}, {20, 0}, {0, 15}), 20, 15},
      {"rotation and scale",
       vxAffineRectangle({12, 3}, vxVector<2>(c, s) * 18, vxVector<2>(-s, c) * 14), 27, 21},
      {"shear and mirror", vxAffineRectangle({30, 5}, {-20, 3}, {6, 19}), 16, 25},
      {"partly outside", vxAffineRectangle({-10, -8}, {35, 0}, {5, 30}), 33, 29},
      {"fully outside", vxAffineRectangle({100, 100}, {10, 0}, {0, 10}), 5, 5},
      {"magnified", vxAffineRectangle({10.3, 9.7}, {3, 1}, {-1, 3}), 31, 29},
  };
  // Seven cases, two interpolations and two sources make 28 comparisons.
  const std::vector<const ConstImage*> sources = {&whole, &windowed};
  for (const Case& k : cases) {
    for (auto interp : {vxAffineSamplingParams::eNearest, vxAffineSamplingParams::eBilinear}) {
      for (const ConstImage* src : sources) {
        SCOPED_TRACE(::testing::Message()
                     << k.name << " interp " << interp << " window " << src->window());
        expectMatchesReference(*src, vxAffineSamplingParams(k.rect, k.w, k.h, interp), 77);
      }
    }
  }
}

TEST(Pel, AffineSampleIdentityCopiesAndKeepsClientCoordinates) {
  Image src = noise(16, 12, 3);
  // The client transform rotates by a quarter turn, scales by 2 and shifts by (5, −1).
  const vxXform<2> clientFromImage(vxMatrix<2>(0, -2, 2, 0), vxVector<2>(5, -1));
  src.clientFromImageXform(vxPtrHandle_const<vx2XformBase>(new vx2XformLinear(clientFromImage)));
  const vxAffineSamplingParams identity(vxAffineRectangle({0, 0}, {16, 0}, {0, 12}), 16, 12,
                                        vxAffineSamplingParams::eNearest);
  // An identity rectangle with nearest sampling must reproduce every pixel. vfPelEqual ignores the
  // transform.
  const Image out = vfAffineSampleImage(src, identity);
  EXPECT_TRUE(vfPelEqual(out, src));

  const vxAffineRectangle r({3, 2}, {8, 4}, {-2, 6});
  const Image warped = vfAffineSampleImage(src, {r, 10, 7, vxAffineSamplingParams::eBilinear});
  // The output's transform must send output point p to the client position of its source point q,
  // computed as in the reference loop. Fractional points such as (4.5, 2) are included.
  for (const vxVector<2>& p : {vxVector<2>(0, 0), vxVector<2>(9, 6), vxVector<2>(4.5, 2)}) {
    const vxVector<2> q = r.origin() + r.xSide() * ((p.x() + 0.5) / 10) +
                          r.ySide() * ((p.y() + 0.5) / 7) - vxVector<2>(0.5, 0.5);
    const vxVector<2> got = warped.clientFromImageXform()->mapPoint(p);
    const vxVector<2> want = clientFromImage.mapPoint(q);
    EXPECT_NEAR(got.x(), want.x(), 1e-12);
    EXPECT_NEAR(got.y(), want.y(), 1e-12);
  }

  // A zero output width is refused.
  EXPECT_THROW(vfAffineSampleImage(src, {r, 0, 7, vxAffineSamplingParams::eNearest}),
               vxExceptionWithString);
  EXPECT_THROW(vfAffineSampleImage(ConstImage(), identity), vxBadPointer);
  ConstImage empty = src;
  // With an empty source window every output pixel is fill; the far corner (15, 11) checks this.
  ASSERT_TRUE(empty.window(vxPelRect(3, 3, 0, 0), false));
  const Image filled = vfAffineSampleImage(empty, identity, 9);
  EXPECT_EQ(filled.pixel(15, 11), 9);
}

// ---- OpenCV interop ----

TEST(Image, CvViewAndFromCvMatShareMemory) {
  Image img = patterned(10, 8);
  ConstImage win = img;
  ASSERT_TRUE(win.window(vxPelRect(2, 3, 4, 2), false));
  // The view has rows = window height and cols = window width. It shares memory with the image.
  cv::Mat view = vfCvView(win);
  ASSERT_EQ(view.rows, 2);
  ASSERT_EQ(view.cols, 4);
  // Row 1, column 2 of the view is absolute pixel (2 + 2, 3 + 1) = (4, 4).
  EXPECT_EQ(view.at<unsigned char>(1, 2), pattern(4, 4));
  view.at<unsigned char>(0, 0) = 250;
  EXPECT_EQ(img.pixel(2, 3), 250);
  EXPECT_TRUE(vfCvView(ConstImage()).empty());

  Image shared;
  {
    // m is destroyed at the end of the block. shared still reads its data afterwards, including
    // the write made after the conversion, so the Mat's memory is shared, not copied.
    cv::Mat m(5, 6, CV_8UC1, cv::Scalar(4));
    shared = vfFromCvMat(m);
    m.at<unsigned char>(2, 3) = 42;
  }
  EXPECT_EQ(shared.window(), vxPelRect(0, 0, 6, 5));
  EXPECT_EQ(shared.pixel(3, 2), 42);
  EXPECT_EQ(shared.pixel(0, 0), 4);
  cv::Mat big(10, 10, CV_8UC1, cv::Scalar(0));
  const Image roi = vfFromCvMat(big(cv::Rect(2, 1, 5, 4)));
  // A region of interest keeps its parent's stride, 10.
  EXPECT_EQ(roi.rowStride(), 10);
  // Only single-channel 8-bit Mats are accepted. An empty Mat gives an unbound image.
  EXPECT_THROW(vfFromCvMat(cv::Mat(3, 3, CV_8UC3)), vxExceptionWithString);
  EXPECT_THROW(vfFromCvMat(cv::Mat(3, 3, CV_16UC1)), vxExceptionWithString);
  EXPECT_FALSE(vfFromCvMat(cv::Mat()).isBound());
}

// ---- files ----

TEST(Image, PngAndPgmRoundTripTheWindow) {
  TempDir dir;
  Image img = noise(23, 17, 5);
  // Only the 15 × 11 window is written. It reads back as a buffer at the origin, and the
  // comparison below ignores where each window lies.
  ASSERT_TRUE(img.window(vxPelRect(3, 2, 15, 11), false));
  for (const char* name : {"a.png", "b.pgm"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    vfWriteImage(path, img);
    const Image back = vfReadImage(path);
    EXPECT_EQ(back.window(), vxPelRect(0, 0, 15, 11));
    expectSameContent(back, img);
  }
  // Colour files come back as grey.
  cv::Mat colour(2, 3, CV_8UC3, cv::Scalar(30, 120, 200));  // B, G, R
  ASSERT_TRUE(cv::imwrite(dir.file("c.png"), colour));
  const Image grey = vfReadImage(dir.file("c.png"));
  // The expected grey is 59.8 + 70.44 + 3.42 ≈ 133.7, allowing one level for rounding.
  EXPECT_NEAR(grey.pixel(1, 1), 0.299 * 200 + 0.587 * 120 + 0.114 * 30, 1.0);
}

TEST(Image, FileErrorsNameThePath) {
  TempDir dir;
  // Three unreadable inputs are tried: a file that does not exist, plain text with an image
  // extension, and a valid PNG cut to 40 bytes.
  const std::string missing = dir.file("missing.png"), garbage = dir.file("garbage.png");
  const std::string truncated = dir.file("truncated.png");
  std::ofstream(garbage) << "this is not an image";
  vfWriteImage(truncated, patterned(32, 32));
  std::filesystem::resize_file(truncated, 40);
  for (const std::string& path : {missing, garbage, truncated}) {
    try {
      vfReadImage(path);
      ADD_FAILURE() << "no error reading " << path;
    } catch (const vxExceptionWithString& e) {
      // Each read error must name the path in its message.
      EXPECT_NE(e.message().find(path), std::string::npos) << e.message();
    }
  }
  const Image img = patterned(4, 4);
  // Writing fails for a directory that does not exist and for an unknown extension; both messages
  // must name the path.
  for (const std::string& path : {dir.file("no/such/dir/x.png"), dir.file("x.unknownext")}) {
    try {
      vfWriteImage(path, img);
      ADD_FAILURE() << "no error writing " << path;
    } catch (const vxExceptionWithString& e) {
      EXPECT_NE(e.message().find(path), std::string::npos) << e.message();
    }
  }
  // Writing an unbound image is a vxBadPointer error.
  EXPECT_THROW(vfWriteImage(dir.file("u.png"), ConstImage()), vxBadPointer);
}

// ---- archive ----

std::string store(const Image& img) { return archiveBytes(img); }
// Reads an Image back from bytes produced by store.
Image load(const std::string& bytes) { return fromArchive<Image>(bytes); }

Image offsetRotatedImage() {
  // The window sits off the origin, and the transform is a rotation plus a translation, so a round
  // trip must keep both.
  Image img = noise(20, 15, 9);
  EXPECT_TRUE(img.window(vxPelRect(4, 3, 9, 7), false));
  img.clientFromImageXform(vxPtrHandle_const<vx2XformBase>(
      new vx2XformLinear(vxMatrix<2>(0.8, -0.6, 0.6, 0.8), vxVector<2>(-3, 12.5))));
  return img;
}

TEST(Image, ArchiveRoundTripKeepsWindowPixelsAndTransform) {
  Image img = offsetRotatedImage();
  // After the round trip, the stored window becomes the whole root of the loaded image.
  const Image back = load(store(img));
  EXPECT_TRUE(vfPelEqual(back, img));
  EXPECT_EQ(back.root(), img.window());
  // The loaded transform must keep the vx2XformLinear type and equal the original's value.
  const auto* x = dynamic_cast<const vx2XformLinear*>(back.clientFromImageXform().ptr());
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(*x, *dynamic_cast<const vx2XformLinear*>(img.clientFromImageXform().ptr()));

  Image unbound;
  EXPECT_FALSE(load(store(unbound)).isBound());

  // Two images sharing one transform share it again after reading.
  Image twin = img;
  // Two images that share one transform handle are stored in one archive. After loading, their
  // handles must compare equal again.
  std::stringstream ss;
  {
    // The storing archive is destroyed before the stream is rewound and read.
    vxArchive ar(ss, vxArchive::eStore);
    ar || img || twin;
  }
  ss.seekg(0);
  vxArchive ar(ss, vxArchive::eLoad);
  Image a, b;
  ar || a || b;
  EXPECT_EQ(a.clientFromImageXform(), b.clientFromImageXform());
}

// Writes the low four bytes of v, least significant first. −5 becomes FB FF FF FF.
void putLong(std::string& bytes, std::size_t at, long v) {
  for (int k = 0; k < 4; ++k)
    bytes[at + k] = static_cast<char>((static_cast<unsigned long>(v) >> (8 * k)) & 0xff);
}

TEST(Image, ArchiveRejectsCorruptRecords) {
  Image img = offsetRotatedImage();
  const std::string good = store(img);
  // Layout: version (1), bound flag (1), window x, y, width, height (4 each), transform tag.
  const std::size_t widthAt = 2 + 8, heightAt = 2 + 12, tagAt = 2 + 16;

  // An unknown version byte must raise UnknownVersion. The cases after it must raise BadData: a
  // short record, a negative width, 2·10⁹ × 2·10⁹, or a zeroed transform tag.
  std::string badVersion = good;
  badVersion[0] = 3;
  EXPECT_THROW(load(badVersion), vxArchive::UnknownVersion);
  EXPECT_THROW(load(good.substr(0, good.size() - 1)), vxArchive::BadData);
  std::string negative = good;
  putLong(negative, widthAt, -5);
  EXPECT_THROW(load(negative), vxArchive::BadData);
  std::string huge = good;
  // This size is refused even though the record holds only the original pixels.
  putLong(huge, widthAt, 2000000000);
  putLong(huge, heightAt, 2000000000);
  EXPECT_THROW(load(huge), vxArchive::BadData);
  std::string nullXform = good;
  // A zero tag in the transform slot is refused, so a loaded image never gets a null transform.
  nullXform[tagAt] = 0;
  EXPECT_THROW(load(nullXform), vxArchive::BadData);
  // Sizes beyond the image limits are refused by the size alone, before the pixel count is
  // compared with the bytes left.
  for (const auto& [w, h] : {std::pair<long, long>{40000, 1}, {1, 40000}, {20000, 20000}}) {
    // A side of 40000 exceeds the 32768 accepted above, and 20000 × 20000 is refused by pixel
    // count. Either way the message must mention the limits.
    std::string big = good;
    putLong(big, widthAt, w);
    putLong(big, heightAt, h);
    try {
      load(big);
      ADD_FAILURE() << w << " x " << h << " was read";
    } catch (const vxArchive::BadData& e) {
      EXPECT_NE(e.message().find("limits"), std::string::npos) << e.message();
    }
  }
}

// Emits the low n bytes of v, most significant first. bigEndian(40000, 4) gives 00 00 9C 40.
std::string bigEndian(unsigned long v, int n) {
  std::string b;
  for (int i = n - 1; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}

// Gives the same bytes as bigEndian, in reverse order.
std::string littleEndian(unsigned long v, int n) {
  std::string b = bigEndian(v, n);
  std::reverse(b.begin(), b.end());
  return b;
}

TEST(Image, DecodingChecksTheHeaderSizeBeforeDecoding) {
  const struct {
    const char* format;
    std::string bytes;
  } tooLarge[] = {
      {"PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + bigEndian(40000, 4) +
                  bigEndian(1, 4) + std::string(20, '\0')},
      {"PGM", "P5 # comment\n16385 16385\n255\n" + std::string(64, 'x')},
      {"BMP", "BM" + std::string(12, '\0') + littleEndian(40, 4) + littleEndian(20000, 4) +
                  littleEndian(0xFFFFFFFFul - 19999, 4) + std::string(32, '\0')},
      {"JPEG", std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x11\x08", 13) +
                   bigEndian(1, 2) + bigEndian(65535, 2) + std::string(16, '\0')},
      {"JPEG of 2^25 + 1 pixels", std::string("\xFF\xD8\xFF\xC0\x00\x11\x08", 7) +
                                      bigEndian(4096, 2) + bigEndian(8193, 2) +
                                      std::string(16, '\0')},
      // As the decoder reads it: the '#' right after 666 ends the width and is consumed, so the
      // height is 6666606, not 12.
      {"PGM with a comment glued to a number", "P5 666#6666606\n12\n255\n" + std::string(16, 'x')},
  };
  // Each header declares a size beyond the limits and carries only a few bytes after it. The error
  // must say "beyond the limits", so the size is judged from the header before any decoding.
  for (const auto& c : tooLarge) {
    SCOPED_TRACE(c.format);
    try {
      vfDecodeImage(c.bytes);
      ADD_FAILURE() << "decoded";
    } catch (const vxExceptionWithString& e) {
      EXPECT_NE(e.message().find("beyond the limits"), std::string::npos) << e.message();
    }
  }
  // Formats the decoder does not read, and a PNG signature cut short, must be refused with a typed
  // error.
  const std::string tiff = std::string("II*\0\x08\0\0\0", 8) + std::string(32, '\0');
  for (const std::string& other : {std::string("GIF89a...."), std::string("\x89PNG", 4), tiff}) {
    EXPECT_THROW(vfDecodeImage(other), vxExceptionWithString);
  }
  // Every format read decodes to the pixels written (JPEG is lossy and only checked for size).
  const Image img = noise(13, 7, 3);
  // Each format is encoded by OpenCV from the same 13 × 7 noise and decoded by vfDecodeImage.
  for (const char* extension : {".png", ".pgm", ".bmp", ".jpg"}) {
    SCOPED_TRACE(extension);
    std::vector<unsigned char> encoded;
    ASSERT_TRUE(cv::imencode(extension, vfCvView(img), encoded));
    const Image back = vfDecodeImage(std::string(encoded.begin(), encoded.end()));
    ASSERT_EQ(back.window(), vxPelRect(0, 0, 13, 7));
    // JPEG is checked only for size.
    if (std::string(extension) != ".jpg") expectSameContent(back, img);
  }
}

}  // namespace
