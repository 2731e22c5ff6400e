/*
 * Unit tests for a diagnostics recorder, vxDiagObject, whose records hold ordered entries, and for
 * the HTML report that vfWriteDiagReport writes from it. Small helpers make seeded noise images,
 * read files whole, decode base64, cut out text between markers and count substrings. The report
 * tests write the page into a temporary directory and then check the raw HTML text with these
 * helpers rather than parsing it. The first group covers recording rules: category flags, levels,
 * record order, stable record references, entry kinds, copying versus sharing images, and index
 * bounds. The second group covers the page: nesting by level, embedded PNGs, SVG overlays and
 * their coordinates, escaping, page order, tables, overlay switches, label placement, and errors
 * for unwritable destinations.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "diag/vxdiag.h"
#include "diag/vxdiagreport.h"
#include "display/vxrender.h"
#include "temp_dir.h"

namespace {

using Image = vxPelBuffer<unsigned char>;
namespace fs = std::filesystem;

// Fills every pixel of a w×h image from a Mersenne Twister seeded with seed, so a given seed
// always yields the same picture and the tests repeat exactly while still getting varied pixel
// values.
Image noise(long w, long h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> v(0, 255);
  Image img(w, h);
  for (long y = 0; y < h; ++y) {
    for (long x = 0; x < w; ++x) img.pixel(x, y) = static_cast<unsigned char>(v(rng));
  }
  return img;
}

// Reads the whole file in binary mode through stream-buffer iterators; a file that cannot be
// opened yields an empty string rather than an error.
std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Writes the report into a fresh directory and returns the page.
std::string reportOf(const vxDiagObject& diag) {
  // The page is read back while dir is still in scope.
  TempDir dir;
  vfWriteDiagReport(diag, dir.path().string());
  return readFile(dir.path() / "report.html");
}

// Keeps a bit accumulator: each digit adds 6 bits, and once 8 or more are pending the top 8
// pending bits become a byte. For "TWE=": T=19 and W=22 give acc 1238 with 12 bits, which emits
// (1238>>4)&0xff = 77 ('M'); E=4 gives acc 79236 with 10 bits, which emits 97 ('a'); the '=' then
// stops decoding and the last 2 bits are dropped.
std::vector<unsigned char> decodeBase64(const std::string& s) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> out;
  unsigned long acc = 0;
  int bits = 0;
  for (char c : s) {
    if (c == '=') break;
    const std::size_t d = digits.find(c);
    // Any character outside the alphabet, whitespace and newlines included, throws, so a malformed
    // data URI fails the test instead of decoding to stray bytes.
    if (d == std::string::npos) throw std::runtime_error("not base64: " + std::string(1, c));
    acc = (acc << 6) | d;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// Every substring of `text` between `open` and the next `close`, in order.
std::vector<std::string> between(const std::string& text, const std::string& open,
                                 const std::string& close) {
  // For example, between("a[1]b[2]", "[", "]") gives {"1", "2"}. An opener with no closer after it
  // ends the scan, and later openers are looked for only after the previous closer, so matches
  // never overlap.
  std::vector<std::string> out;
  for (std::size_t p = text.find(open); p != std::string::npos; p = text.find(open, p)) {
    p += open.size();
    const std::size_t q = text.find(close, p);
    if (q == std::string::npos) break;
    out.push_back(text.substr(p, q - p));
    p = q;
  }
  return out;
}

// Restarts one character after each hit, so overlapping matches all count: "aa" occurs 3 times in
// "aaaa".
std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// ---- records ----

TEST(Diag, ShouldRecordWhenAnyCategoryBitIsInFlags) {
  // Each case gives the recording flags, the category asked about, and whether shouldRecord must
  // agree.
  struct Case {
    unsigned long flags, category;
    bool expected;
  };
  const unsigned long in = vxDiagObject::eInputs, out = vxDiagObject::eOutputs,
                      mid = vxDiagObject::eIntermediate;
  // The cases express one rule: recording happens exactly when flags and category share a set bit.
  // Disjoint bits such as out against in|mid give false, a shared bit such as mid gives true, and
  // a zero category gives false even when every flag bit is set.
  const Case cases[] = {
      {0, in, false},
      {in, in, true},
      {in | out, out, true},
      {out, in | mid, false},
      {mid | 1, in | mid, true},
      {1, in, false},
      {~0ul, out, true},
      {in | out | mid, 0, false},
  };
  for (const Case& c : cases) {
    // Both values are printed in hex so a failing case can be found in the table.
    EXPECT_EQ(vxDiagObject::shouldRecord(c.flags, c.category), c.expected)
        << std::hex << c.flags << " / " << c.category;
  }
}

// With no destination object, getRecordingDestination returns null and clears the caller's flags,
// so every later shouldRecord check fails for every category. With a real object it returns that
// object and leaves the flags unchanged.
TEST(Diag, NullDestinationClearsFlagsOtherwiseKeepsThem) {
  const unsigned long all =
      vxDiagObject::eInputs | vxDiagObject::eOutputs | vxDiagObject::eIntermediate;
  unsigned long flags = all;
  EXPECT_EQ(vxDiagObject::getRecordingDestination(nullptr, flags), nullptr);
  for (unsigned long category :
       {vxDiagObject::eInputs, vxDiagObject::eOutputs, vxDiagObject::eIntermediate, all}) {
    EXPECT_FALSE(vxDiagObject::shouldRecord(flags, category));
  }

  vxDiagObject diag;
  flags = all;
  EXPECT_EQ(vxDiagObject::getRecordingDestination(&diag, flags), &diag);
  EXPECT_EQ(flags, all);
}

TEST(Diag, RecordsKeepOrderAndTheLevelInForceWhenMade) {
  // Each step sets the level (raise, lower, clamp below zero) and then makes a record.
  struct Step {
    int setLevel;
    int expectedLevel;
  };
  // Levels below zero clamp to 0, and no upper limit shows up to 5; each record must carry the
  // level in force when it was made, not the current one.
  const Step steps[] = {{0, 0}, {1, 1}, {2, 2}, {1, 1}, {-3, 0}, {5, 5}, {-1, 0}};
  vxDiagObject diag;
  EXPECT_EQ(diag.level(), 0);
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    diag.level(steps[i].setLevel);
    EXPECT_EQ(diag.level(), steps[i].expectedLevel);
    // newDiagRecord returns a reference to the new record, which is annotated at once so each
    // record can be matched to its step.
    diag.newDiagRecord().recordAnnotation("step " + std::to_string(i));
  }
  ASSERT_EQ(diag.numRecords(), static_cast<long>(std::size(steps)));
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    // std::as_const makes this call use the const overload of diagRecord.
    const vxDiagRecord& r = std::as_const(diag).diagRecord(static_cast<long>(i));
    EXPECT_EQ(r.annotation(), "step " + std::to_string(i));
    EXPECT_EQ(r.level(), steps[i].expectedLevel);
  }

  // Raising and lowering relative to the current level.
  diag.level(diag.level() + 1);
  // The loop left the level at 0 after clamping -1, so two raises give 2 and one lowering gives 1.
  diag.level(diag.level() + 1);
  EXPECT_EQ(diag.newDiagRecord().level(), 2);
  diag.level(diag.level() - 1);
  EXPECT_EQ(diag.newDiagRecord().level(), 1);

  diag.clear();
  EXPECT_EQ(diag.numRecords(), 0);
}

// Keeps the addresses of records 0, 1000, ..., 4000 while 5000 are added. If the records lived in
// storage that moves as it grows, these pointers would dangle; the test expects each one still to
// equal diagRecord(k·1000) and to accept writes.
TEST(Diag, RecordReferencesStayValidAsRecordsAreAdded) {
  vxDiagObject diag;
  std::vector<vxDiagRecord*> kept;
  for (int i = 0; i < 5000; ++i) {
    vxDiagRecord& r = diag.newDiagRecord();
    if (i % 1000 == 0) kept.push_back(&r);
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    kept[k]->text("late " + std::to_string(k), "t");
    const long index = static_cast<long>(k) * 1000;
    EXPECT_EQ(&diag.diagRecord(index), kept[k]);
    ASSERT_EQ(diag.diagRecord(index).entries().size(), 1u);
    EXPECT_EQ(diag.diagRecord(index).entries()[0].content, "late " + std::to_string(k));
  }
}

// Entries must stay in call order, each with its kind and title. Image entries have an empty title
// and content, and graphics entries keep their title with empty content.
TEST(Diag, EntriesKeepOrderKindsAndTitles) {
  vxGraphicList list;  // image frame
  list.add(vxGraphicLine(vxVector<2>(0, 0), vxVector<2>(3, 4), redColor));
  list.add(vxGraphicCross(vxVector<2>(1, 1), 2.0, greenColor));
  const Image img = noise(4, 3, 1);

  vxDiagObject diag;
  vxDiagRecord& r = diag.newDiagRecord();
  r.recordAnnotation("record");
  r.text("first body", "first");
  r.image(img);
  // Recording a list with a frame leaves the record holding its own list tagged eClientFrame,
  // while the caller's list keeps eImageFrame.
  r.graphics(list, vxGraphicList::eClientFrame, "overlay");
  r.text("second body", "second");

  struct Expected {
    vxDiagEntry::Kind kind;
    const char* title;
    const char* content;
  };
  const Expected expected[] = {{vxDiagEntry::eText, "first", "first body"},
                               {vxDiagEntry::eImage, "", ""},
                               {vxDiagEntry::eGraphics, "overlay", ""},
                               {vxDiagEntry::eText, "second", "second body"}};
  ASSERT_EQ(r.entries().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(r.entries()[i].kind, expected[i].kind) << i;
    EXPECT_EQ(r.entries()[i].title, expected[i].title) << i;
    EXPECT_EQ(r.entries()[i].content, expected[i].content) << i;
  }
  EXPECT_EQ(r.annotation(), "record");
  EXPECT_TRUE(vfPelEqual(r.entries()[1].image, img));
  const vxGraphicList& stored = r.entries()[2].graphics;
  EXPECT_EQ(stored.frame(), vxGraphicList::eClientFrame);
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(list.frame(), vxGraphicList::eImageFrame);  // the caller's list is untouched
}

TEST(Diag, ImageCopyKeepsOldPixelsWhileShareSeesLaterWrites) {
  // Runs the same checks once with copy set and once with sharing.
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "share");
    Image source = noise(8, 6, 2);
    // The window is given in full-image coordinates, and pixel reads below use those same
    // coordinates; (3,2) lies inside the window.
    ASSERT_TRUE(source.window(vxPelRect(2, 1, 4, 3), false));
    const unsigned char before = source.pixel(3, 2);

    vxDiagObject diag;
    vxDiagRecord& r = diag.newDiagRecord();
    r.image(source, copy);
    // Recording an unbound, default-made image still adds an eImage entry, which stays unbound.
    r.image(Image(), copy);
    // Changes the source after recording: a copied entry must keep the old value, and a shared one
    // must see the new one.
    source.pixel(3, 2) = static_cast<unsigned char>(before + 1);

    const Image& recorded = r.entries()[0].image;
    EXPECT_EQ(recorded.window(), vxPelRect(2, 1, 4, 3));
    EXPECT_EQ(recorded.pixel(3, 2), copy ? before : source.pixel(3, 2));
    // Pixel (5,3) was not changed, so it must match in both modes; the window must survive either
    // way.
    EXPECT_EQ(recorded.pixel(5, 3), source.pixel(5, 3));
    EXPECT_EQ(r.entries()[1].kind, vxDiagEntry::eImage);
    EXPECT_FALSE(r.entries()[1].image.isBound());
  }
}

TEST(Diag, RecordIndexOutOfRangeThrows) {
  vxDiagObject diag;
  for (int i = 0; i < 3; ++i) diag.newDiagRecord();
  // Covers a negative index, the index equal to the count, and indices beyond it, through both the
  // const and the non-const accessors.
  for (long i : {-1L, 3L, 4L, 1000L}) {
    EXPECT_THROW(diag.diagRecord(i), vxExceptionWithString) << i;
    EXPECT_THROW(std::as_const(diag).diagRecord(i), vxExceptionWithString) << i;
  }
  EXPECT_NO_THROW(diag.diagRecord(2));
  diag.clear();
  // After clear, index 0 is out of range as well.
  EXPECT_THROW(diag.diagRecord(0), vxExceptionWithString);
}

// ---- report ----

TEST(DiagReport, WritesOneFileWithOneSectionPerRecordNestedByLevel) {
  // A record nests inside the nearest earlier record of a lower level.
  struct Rec {
    int level;
    int depth;
  };
  // A level that skips ahead still nests only one step deeper: record 5 at level 2 follows level 0
  // and gets depth 1, and record 6 at level 3 then gets depth 2.
  const Rec recs[] = {{0, 0}, {1, 1}, {2, 2}, {1, 1}, {0, 0}, {2, 1}, {3, 2}, {0, 0}};
  vxDiagObject diag;
  for (std::size_t i = 0; i < std::size(recs); ++i) {
    diag.level(recs[i].level);
    diag.newDiagRecord().recordAnnotation("annotation-" + std::to_string(i));
  }

  TempDir dir;
  // The destination "not/yet" does not exist yet, so the writer has to create the nested
  // directories.
  const fs::path out = dir.path() / "not" / "yet";
  vfWriteDiagReport(diag, out.string());
  std::vector<fs::path> files;
  // Exactly one file, report.html, must appear, so images are embedded rather than written beside
  // the page.
  for (const fs::directory_entry& e : fs::directory_iterator(out)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "report.html");
  const std::string html = readFile(files[0]);

  EXPECT_EQ(countOf(html, "<section"), std::size(recs));
  std::size_t last = html.find("<div class=\"outline\">");
  ASSERT_NE(last, std::string::npos);
  for (std::size_t i = 0; i < std::size(recs); ++i) {
    // Annotations must appear after the outline starts and in record order. The trailing '<'
    // requires the annotation text to end right before a tag.
    const std::size_t at = html.find("annotation-" + std::to_string(i) + "<", last);
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GT(at, last) << i;
    last = at;
  }

  // Depth of each opening tag, from the sequence of opening and closing tags.
  std::vector<int> depths;
  int depth = 0;
  // Visits every occurrence of "section". An opening tag records the current depth and then goes
  // one deeper; a closing tag goes back one. At the end the depth must be back to 0, meaning the
  // tags balance.
  for (std::size_t p = html.find("section"); p != std::string::npos;
       p = html.find("section", p + 1)) {
    if (html.compare(p - 1, 1, "<") == 0) depths.push_back(depth++);
    if (html.compare(p - 2, 2, "</") == 0) --depth;
  }
  EXPECT_EQ(depth, 0);
  ASSERT_EQ(depths.size(), std::size(recs));
  for (std::size_t i = 0; i < std::size(recs); ++i) EXPECT_EQ(depths[i], recs[i].depth) << i;
}

TEST(DiagReport, ImagesAreEmbeddedAsPngDataUris) {
  // Windows of several widths, so that the PNG lengths hit every base64 padding case.
  vxDiagObject diag;
  std::vector<Image> images;
  std::set<std::size_t> residues;
  // Windows of widths 1 to 9 over images 3 pixels wider give PNG sizes whose remainders mod 3
  // decide whether the base64 ends with no padding, "==" or "=".
  for (long w = 1; w <= 9; ++w) {
    Image img = noise(w + 3, 5, static_cast<unsigned>(w));
    ASSERT_TRUE(img.window(vxPelRect(2, 1, w, 4), false));
    diag.newDiagRecord().image(img);
    residues.insert(vfEncodePng(img).size() % 3);
    images.push_back(img);
  }
  // Guards the premise: if the encoder's sizes ever missed a remainder, the padding cases would go
  // untested.
  ASSERT_EQ(residues.size(), 3u);

  const std::string html = reportOf(diag);
  const std::vector<std::string> uris = between(html, "href=\"data:image/png;base64,", "\"");
  ASSERT_EQ(uris.size(), images.size());
  // The fixed eight-byte PNG file signature.
  const std::vector<unsigned char> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::vector<unsigned char> bytes = decodeBase64(uris[i]);
    ASSERT_GE(bytes.size(), signature.size());
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), bytes.begin())) << i;
    // The embedded bytes must equal vfEncodePng of the windowed image, so the report encodes the
    // window with that same encoder.
    EXPECT_EQ(bytes, vfEncodePng(images[i])) << i;
  }
}

TEST(DiagReport, GraphicsAreDrawnOverThePrecedingImageInImageCoordinates) {
  Image img = noise(20, 10, 3);
  // The window starts at (4,3) and is 12×6. The transform doubles coordinates and shifts them by
  // (100,50) into client space.
  ASSERT_TRUE(img.window(vxPelRect(4, 3, 12, 6), false));
  const vx2XformLinear clientFromImage(vxMatrix<2>(2, 0, 0, 2), vxVector<2>(100, 50));
  img.clientFromImageXform(clientFromImage.clone());
  // 400/12 is 33 in integer division, so the cap of 8 sets the zoom.
  const int zoom = 8;  // max(1, min(8, 400 / 12))

  auto lineList = [](vxVector<2> a, vxVector<2> b, vxColor c) {
    vxGraphicList l;
    l.add(vxGraphicLine(a, b, c));
    return l;
  };
  vxDiagObject diag;
  vxDiagRecord& r = diag.newDiagRecord();
  // A list recorded before any image has nothing to draw over and becomes a figure of its own.
  r.graphics(lineList({-5, -5}, {5, 5}, cyanColor), vxGraphicList::eImageFrame, "alone");
  r.image(img);
  r.graphics(lineList({5, 4}, {14, 8}, redColor), vxGraphicList::eImageFrame, "image frame");
  r.text("between", "note");
  // The points are given already mapped to client space, (112,60) and (120,64). The report must
  // map them back to image space, which the check "6,5 10,7" below expects.
  r.graphics(
      lineList(clientFromImage.mapPoint({6, 5}), clientFromImage.mapPoint({10, 7}), greenColor),
      vxGraphicList::eClientFrame, "client frame");
  // A new image starts a new figure, so the blue list after it must land there and not in the
  // first figure.
  r.image(noise(3, 3, 4));
  r.graphics(lineList({0, 0}, {2, 1}, blueColor), vxGraphicList::eImageFrame, "second");

  const std::string html = reportOf(diag);
  const std::vector<std::string> svgs = between(html, "<svg", "</svg>");
  // Three figures: the lone list, the first image with its overlays, and the second image. The
  // text entry "between" does not split the first figure, since the green client-frame list after
  // it still lands there.
  ASSERT_EQ(svgs.size(), 3u);
  auto polyline = [](const std::string& points, vxColor c) {
    return "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" + c.hex() + "\"";
  };
  // The list before any image stands alone on a background; the others go over their image.
  EXPECT_EQ(svgs[0].find("<image"), std::string::npos);
  EXPECT_NE(svgs[0].find("<rect"), std::string::npos);
  EXPECT_NE(svgs[0].find(polyline("-5,-5 5,5", cyanColor)), std::string::npos);

  const std::string& first = svgs[1];
  // The SVG text starts inside the opening tag, so the first '<' after it is the first child. The
  // image comes before every polyline so the overlays are drawn on top.
  EXPECT_EQ(first.find('<', 1), first.find("<image")) << "the PNG is the first child";
  EXPECT_LT(first.find("<image"), first.find("<polyline"));
  EXPECT_NE(first.find(polyline("5,4 14,8", redColor)), std::string::npos);
  EXPECT_NE(first.find(polyline("6,5 10,7", greenColor)), std::string::npos);
  EXPECT_NE(first.find("<title>client frame</title>"), std::string::npos);
  EXPECT_EQ(first.find(blueColor.hex()), std::string::npos);
  EXPECT_NE(svgs[2].find(polyline("0,0 2,1", blueColor)), std::string::npos);

  // The viewBox and size must put image point p at picture point (p − origin + 0.5)·zoom − 0.5.
  const std::vector<std::string> box = between(first, "viewBox=\"", "\"");
  const std::vector<std::string> width = between(first, " width=\"", "\"");
  const std::vector<std::string> height = between(first, " height=\"", "\"");
  ASSERT_EQ(box.size(), 1u);
  ASSERT_FALSE(width.empty());
  ASSERT_FALSE(height.empty());
  double bx, by, bw, bh;
  // The viewBox is read as four whitespace-separated numbers.
  std::istringstream(box[0]) >> bx >> by >> bw >> bh;
  const double sx = std::stod(width[0]) / bw, sy = std::stod(height[0]) / bh;
  for (vxVector<2> p : {vxVector<2>(5, 4), vxVector<2>(14, 8), vxVector<2>(4, 3)}) {
    EXPECT_DOUBLE_EQ((p.x() - bx) * sx - 0.5, (p.x() - 4 + 0.5) * zoom - 0.5);
    EXPECT_DOUBLE_EQ((p.y() - by) * sy - 0.5, (p.y() - 3 + 0.5) * zoom - 0.5);
  }
}

TEST(DiagReport, RecordTextIsEscapedEverywhere) {
  const std::string evil = "<script>alert(1)</script>";
  // A title built to close an attribute value and add an event handler if quotes went unescaped.
  const std::string quote = "x\" onmouseover=\"alert(2)";
  vxGraphicList list;
  list.add(vxGraphicText(vxVector<2>(1, 2), evil, redColor));
  list.add(vxGraphicLine(vxVector<2>(0, 0), vxVector<2>(1, 1), redColor));

  vxDiagObject diag;
  vxDiagRecord& r = diag.newDiagRecord();
  r.recordAnnotation(evil);
  r.text(evil, evil);
  r.text("ok", quote);
  r.graphics(list, vxGraphicList::eImageFrame, evil);
  r.image(noise(4, 4, 5));
  r.graphics(list, vxGraphicList::eImageFrame, quote);

  // The first row {evil, quote} is the header row; evil also fills a body cell and the table
  // title.
  r.table({{evil, quote}, {"1", evil}}, evil);
  vxDiagRecord& summary = diag.newDiagRecord();
  summary.recordAnnotation(evil);
  // A second record, marked as a summary, puts the annotation in the summary part of the page as
  // well.
  summary.summary(true);

  const std::string html = reportOf(diag);
  // The page's own script is the only one, at the end.
  EXPECT_EQ(countOf(html, "<script"), 1u);
  // The only script tag is written literally as "<script>\n" and follows the last section, so no
  // record text became a script.
  EXPECT_EQ(html.find("<script"), html.rfind("<script>\n"));
  EXPECT_GT(html.find("<script"), html.rfind("</section>"));
  EXPECT_EQ(html.find(evil), std::string::npos);
  EXPECT_EQ(html.find("\" onmouseover"), std::string::npos);
  const std::string escapedEvil = "&lt;script&gt;alert(1)&lt;/script&gt;";
  // Two annotations and their contents links, text title and body, a list title in its group
  // and its legend line, the graphic text in each of the two figures, table title, header cell
  // and body cell.
  EXPECT_EQ(countOf(html, escapedEvil), 13u);
  // The quote title appears as a text title, as a list title in its group and in its legend line,
  // and as a header cell, each time with &quot; in place of the raw quote.
  EXPECT_EQ(countOf(html, "x&quot; onmouseover=&quot;alert(2)"), 4u);
}

// The record indices linked from the contents, each with the depth of its list item.
std::vector<std::pair<long, int>> contentsLinks(const std::string& html) {
  // Scans the contents nav one character at a time, tracking depth by <ul> and </ul>. stol reads
  // the digits after "#r" and stops at the closing quote, giving the record index.
  const std::size_t begin = html.find("<nav class=\"toc\">");
  const std::size_t end = html.find("</nav>", begin);
  std::vector<std::pair<long, int>> links;
  int depth = 0;
  for (std::size_t p = begin; p < end; ++p) {
    if (html.compare(p, 4, "<ul>") == 0) ++depth;
    if (html.compare(p, 5, "</ul>") == 0) --depth;
    if (html.compare(p, 11, "<a href=\"#r") == 0)
      links.emplace_back(std::stol(html.substr(p + 11)), depth);
  }
  EXPECT_EQ(depth, 0);
  return links;
}

TEST(DiagReport, SummariesComeFirstThenContentsThenTheOutline) {
  struct Rec {
    int level;
    bool summary;
    int depth;  // in the outline and the contents (from 1); summaries are listed first, at 1
  };
  // Summary records are left out of outline nesting: record 2 at level 1 nests under record 0
  // rather than under summary record 1. Summary record 4 at level 0 does not close the nesting
  // either, so record 5 at level 3 sits at depth 4 under record 3.
  const Rec recs[] = {{0, false, 1}, {1, true, 1},  {1, false, 2}, {2, false, 3},
                      {0, true, 1},  {3, false, 4}, {0, false, 1}, {1, true, 1}};
  vxDiagObject diag;
  for (std::size_t i = 0; i < std::size(recs); ++i) {
    diag.level(recs[i].level);
    vxDiagRecord& r = diag.newDiagRecord();
    r.recordAnnotation("annotation-" + std::to_string(i));
    r.summary(recs[i].summary);
    r.text("body-" + std::to_string(i), "t");
  }
  const std::string html = reportOf(diag);

  const std::size_t summaries = html.find("<h2>Summary</h2>");
  const std::size_t contents = html.find("<nav class=\"toc\">");
  const std::size_t outline = html.find("<div class=\"outline\">");
  ASSERT_NE(summaries, std::string::npos);
  ASSERT_LT(summaries, contents);
  ASSERT_LT(contents, outline);
  // Every record once, as a section with its anchor; summaries above the contents, the others
  // in the outline.
  EXPECT_EQ(countOf(html, "<section"), std::size(recs));
  for (std::size_t i = 0; i < std::size(recs); ++i) {
    SCOPED_TRACE(i);
    const std::string id = "id=\"r" + std::to_string(i) + "\"";
    // Each anchor and each body appears exactly once, so no record is written both as a summary
    // and in the outline.
    EXPECT_EQ(countOf(html, id), 1u);
    EXPECT_EQ(countOf(html, "body-" + std::to_string(i) + "<"), 1u);
    const std::size_t at = html.find(id);
    if (recs[i].summary) {
      EXPECT_GT(at, summaries);
      EXPECT_LT(at, contents);
    } else {
      EXPECT_GT(at, outline);
    }
  }

  // The contents: summaries first, then the outline's records in order, nested like them.
  std::vector<std::pair<long, int>> expected;
  // Expected contents order: (1,1), (4,1), (7,1), then (0,1), (2,2), (3,3), (5,4), (6,1).
  for (std::size_t i = 0; i < std::size(recs); ++i)
    if (recs[i].summary) expected.emplace_back(static_cast<long>(i), 1);
  for (std::size_t i = 0; i < std::size(recs); ++i)
    if (!recs[i].summary) expected.emplace_back(static_cast<long>(i), recs[i].depth);
  EXPECT_EQ(contentsLinks(html), expected);

  // The outline nests by level among the records that are not summaries.
  std::vector<int> depths;
  int depth = 0;
  for (std::size_t p = html.find("section", outline); p != std::string::npos;
       p = html.find("section", p + 1)) {
    // The search starts at the outline, so summary sections are not counted. Depth is raised
    // before it is recorded, so top-level sections count as 1, matching the depth field.
    if (html.compare(p - 1, 1, "<") == 0) depths.push_back(++depth);
    if (html.compare(p - 2, 2, "</") == 0) --depth;
  }
  EXPECT_EQ(depth, 0);
  std::vector<int> outlineDepths;
  for (const Rec& r : recs)
    if (!r.summary) outlineDepths.push_back(r.depth);
  EXPECT_EQ(depths, outlineDepths);
}

TEST(DiagReport, TablesArePaddedAndNumbersAlignRight) {
  vxDiagObject diag;
  // Rows shorter than the header are padded with empty cells: row "a" gets an empty note cell.
  // Cells keep their text as given, spaces included.
  diag.newDiagRecord().table({{"name", "score", "note"},
                              {"a", "0.5"},
                              {"b", "-1.25e-3", "12%"},
                              {"c", " 7 ", "x1"},
                              {"d", ".5", "-"}},
                             "Scores");
  // An empty table gets its title and an "(empty table)" note but no data table, so only one data
  // table is found.
  diag.newDiagRecord().table({}, "Nothing");
  const std::string html = reportOf(diag);
  const std::vector<std::string> tables = between(html, "<table class=\"data\">", "</table>");
  ASSERT_EQ(tables.size(), 1u);
  const std::vector<std::string> rows = between(tables[0], "<tr>", "</tr>");
  // The score header is right-aligned while note, whose column mixes "12%" with words and an empty
  // cell, is not; numeric body cells are marked one by one.
  const std::vector<std::string> expected = {
      "<th>name</th><th class=\"num\">score</th><th>note</th>",
      "<td>a</td><td class=\"num\">0.5</td><td></td>",
      "<td>b</td><td class=\"num\">-1.25e-3</td><td class=\"num\">12%</td>",
      "<td>c</td><td class=\"num\"> 7 </td><td>x1</td>",
      "<td>d</td><td class=\"num\">.5</td><td>-</td>",
  };
  EXPECT_EQ(rows, expected);
  EXPECT_NE(html.find("<h4>Scores</h4>"), std::string::npos);
  EXPECT_NE(html.find("<h4>Nothing</h4>\n<p><em>(empty table)</em></p>"), std::string::npos);

  // Which cells read as one number.
  const std::pair<const char*, bool> cells[] = {
      {"0", true},       {"+3.", true}, {"-0.25", true},  {"1e9", true},    {"2.5E-07", true},
      {"50%", true},     {"nan", true}, {"-inf", true},   {"", false},      {"-", false},
      {".", false},      {"1e", false}, {"1.2.3", false}, {"12 px", false}, {"0x10", false},
      {"(1, 2)", false}, {"%", false},  {"e5", false}};
  for (const auto& [text, numeric] : cells) {
    vxDiagObject d;
    // Each cell gets its own one-column table and report, so the num class can come only from that
    // cell.
    d.newDiagRecord().table({{"h"}, {text}}, "t");
    const std::string page = reportOf(d);
    EXPECT_EQ(page.find("<td class=\"num\">") != std::string::npos, numeric) << '"' << text << '"';
  }
}

TEST(DiagReport, EveryGraphicListIsAGroupWithAnIdAndASwitch) {
  auto crossList = [](vxColor c) {
    vxGraphicList l;
    l.add(vxGraphicCross(vxVector<2>(3, 3), 2.0, c));
    return l;
  };
  vxDiagObject diag;
  diag.newDiagRecord().text("first record", "t");
  vxDiagRecord& r = diag.newDiagRecord();
  // Group ids are built from the record index and the entry index, so the image and text entries
  // use up indices 1 and 2.
  r.graphics(crossList(cyanColor), vxGraphicList::eImageFrame, "alone");  // entry 0
  r.image(noise(8, 8, 6));                                                // entry 1
  r.text("between", "note");                                              // entry 2
  r.graphics(crossList(redColor), vxGraphicList::eImageFrame, "over");    // entry 3
  r.graphics(crossList(greenColor), vxGraphicList::eImageFrame, "also");  // entry 4
  const std::string html = reportOf(diag);

  const std::vector<std::string> ids = between(html, "<g id=\"", "\"");
  EXPECT_EQ(ids, (std::vector<std::string>{"r1-g0", "r1-g3", "r1-g4"}));
  const std::vector<std::string> switches =
      between(html, "<input type=\"checkbox\" class=\"overlay-toggle\" data-group=\"", "\"");
  // There is one checkbox per group, in the same order, each naming its group's id.
  EXPECT_EQ(switches, ids);
  // Shown at first: the script turns off what the fragment names.
  EXPECT_EQ(countOf(html, "data-group=\"r1-g3\" checked disabled>"), 1u);
  EXPECT_EQ(html.find("display:none"), std::string::npos);
  // The group of "over" holds its title and its lines.
  const std::vector<std::string> groups =
      between(html, "<g id=\"r1-g3\" class=\"overlay\">", "</g>");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].find("<title>over</title>"), 0u);
  EXPECT_NE(groups[0].find(redColor.hex()), std::string::npos);
  EXPECT_EQ(groups[0].find(greenColor.hex()), std::string::npos);
}

TEST(DiagReport, LabelsOfAllListsOfAFigureAreApart) {
  // Two lists label the same point: one keeps its place, the other moves and gets a leader.
  auto labelList = [](const std::string& text, vxColor c) {
    vxGraphicList l;
    // Both lists put a label at the same anchor (10,40), which forces the layout to move one of
    // them.
    l.add(vxGraphicText(vxVector<2>(10, 40), text, c));
    return l;
  };
  vxDiagObject diag;
  vxDiagRecord& r = diag.newDiagRecord();
  r.image(noise(100, 80, 7));
  r.graphics(labelList("first label", redColor), vxGraphicList::eImageFrame, "one");
  r.graphics(labelList("second label", greenColor), vxGraphicList::eImageFrame, "two");
  const std::string html = reportOf(diag);

  struct Text {
    double x, y, size, length;
  };
  std::vector<Text> texts;
  // Takes the attribute text of each <text> opening tag; a missing attribute reads as -1.
  for (const std::string& t : between(html, "<text ", ">")) {
    auto attribute = [&t](const std::string& name) {
      const std::vector<std::string> v = between(t, name + "=\"", "\"");
      return v.empty() ? -1.0 : std::stod(v[0]);
    };
    texts.push_back(
        {attribute("x"), attribute("y"), attribute("font-size"), attribute("textLength")});
  }
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].x, 10.0);
  EXPECT_EQ(texts[0].y, 40.0);
  // Each text is held to its estimated box: 0.8 of the height per character, capitals the height.
  for (std::size_t i = 0; i < 2; ++i) {
    // "first label" has 11 characters, so its length is 11·0.8·8 = 70.4; "second label" has 12,
    // giving 76.8.
    EXPECT_NEAR(texts[i].length, (i == 0 ? 11 : 12) * 0.8 * 8.0, 1e-3) << i;
    EXPECT_GT(texts[i].size, 8.0) << i;
  }
  // Boxes from the cap line to below the baseline do not meet.
  const bool apart =
      texts[1].y - 8.0 >= texts[0].y + 0.3 * 8.0 || texts[0].y - 8.0 >= texts[1].y + 0.3 * 8.0 ||
      texts[1].x >= texts[0].x + texts[0].length || texts[0].x >= texts[1].x + texts[1].length;
  EXPECT_TRUE(apart) << texts[1].x << ", " << texts[1].y;
  // The leader of the moved label, in its colour, ends at the anchor.
  const std::vector<std::string> groups = between(html, "<g id=\"r0-g2\"", "</g>");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_NE(groups[0].find("x2=\"10\" y2=\"40\" stroke=\"" + greenColor.hex() + "\""),
            std::string::npos);
  EXPECT_EQ(between(html, "<g id=\"r0-g1\"", "</g>")[0].find("<line"), std::string::npos);
}

TEST(DiagReport, UnwritableDestinationThrowsNamingThePath) {
  TempDir dir;
  const fs::path plainFile = dir.path() / "plain";
  // The temporary stream writes and closes at the end of the statement, leaving a regular file.
  std::ofstream(plainFile) << "not a directory";
  const fs::path blocked = dir.path() / "blocked";
  // A directory now sits where report.html would have to be written.
  fs::create_directories(blocked / "report.html");  // a directory where the file should go

  vxDiagObject diag;
  diag.newDiagRecord().recordAnnotation("r");
  // Tried in turn: a path below a regular file, the regular file itself, and the blocked
  // directory.
  for (const fs::path& target : {plainFile / "sub", plainFile, blocked}) {
    try {
      vfWriteDiagReport(diag, target.string());
      // Reached only when no exception was thrown; an exception of any other type escapes and
      // fails the test.
      ADD_FAILURE() << "no exception for " << target;
    } catch (const vxExceptionWithString& e) {
      // The message must contain the target path as passed.
      EXPECT_NE(e.text().find(target.string()), std::string::npos) << e.text();
    }
  }
}

}  // namespace
