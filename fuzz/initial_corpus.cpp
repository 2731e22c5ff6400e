// Writes the seed corpus of every fuzz target and the dictionary of registered type names:
//   plia_fuzz_corpus DIR
// makes DIR/<target>/<seed> for each target (a kind byte from kinds.h, then a valid archive; for
// the description target, a description under examples/ as it is) and DIR/plia.dict. The test suite
// runs it before replaying the corpus; the fuzzing script starts from it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "kinds.h"
#include "plialign.h"
#include "rdgl/vxbrisel.h"

namespace {

namespace fs = std::filesystem;
using namespace plia_fuzz;
using XformHandle = vxPtrHandle_const<vx2XformBase>;
using Image = vxPelBuffer<unsigned char>;

// Writes seeds under root/target/ as seed-0, seed-1, and so on. Each target has its own numbering,
// so seeds of different targets never collide.
class CorpusWriter {
 public:
  explicit CorpusWriter(fs::path root) : root_(std::move(root)) {}

  // Writes one seed of `target`: the kind byte (none when kind < 0) and the bytes.
  void seed(const std::string& target, int kind, const std::string& bytes) {
    const fs::path dir = root_ / target;
    // Called for every seed; create_directories does nothing when the directory already exists.
    fs::create_directories(dir);
    std::ofstream out(dir / ("seed-" + std::to_string(count_[target]++)), std::ios::binary);
    // A negative kind means the target reads its archive directly, with no kind byte in front. The
    // exception, xform, tool and description seeds use this.
    if (kind >= 0) out.put(static_cast<char>(kind));
    out << bytes;
    // The stream is checked only after both writes. The exception reaches main, which reports it
    // and exits with status 1.
    if (!out) throw std::runtime_error("cannot write the corpus under " + dir.string());
  }

 private:
  fs::path root_;
  // Holds the next seed number for each target; the map inserts 0 the first time a target is used.
  std::map<std::string, int> count_;
};

template <class T>
std::string valueBytes(T value) {
  // Uses the same ValueIo that the value targets pass to roundTrip when reading.
  return written(value, ValueIo());
}

template <class H>
std::string handleBytes(H handle) {
  return written(handle, HandleIo());
}

std::string rawBytes(vxPersistent* p) {
  // Writes a bare polymorphic pointer with serializePointer, without wrapping it in a handle.
  return written(p, [](vxArchive& ar, vxPersistent*& q) { vxPersistent::serializePointer(ar, q); });
}

XformHandle linear(double scale, double degrees, double tx, double ty) {
  // The same scale is given for both axes; the rotation is given in degrees and converted through
  // vxDegree to vxRadian.
  return XformHandle(new vx2XformLinear(
      vxMatrix<2>(scale, scale, vxRadian(0.0), vxRadian(vxDegree(degrees))), {tx, ty}));
}

// Fits a polynomial of the given order between 16 points on a 4 × 4 grid and copies of those
// points bent by a nonlinear offset. The bent points are the first argument.
XformHandle poly(int order) {
  std::vector<vxVector<2>> from, to;
  for (int i = 0; i < 16; ++i) {
    // For i = 5, p = (10, 7). The offset is (0.01·70, 0.3·10 + 0.001·343) = (0.7, 3.343), so the
    // target point is (10.7, 10.343).
    const vxVector<2> p(i % 4 * 10.0, i / 4 * 7.0);
    from.push_back(p);
    to.push_back(p +
                 vxVector<2>(0.01 * p.x() * p.y(), 0.3 * p.x() + 0.001 * p.y() * p.y() * p.y()));
  }
  return XformHandle(new vx2XformPoly(to, from, order));
}

// A bright bar and disk on a dark ground, edges blurred over about a pixel.
double pattern(double x, double y) {
  // Signed distance inside the rectangle x 6..30, y 8..16: positive inside, negative outside.
  const double bar = std::min({x - 6.0, 30.0 - x, y - 8.0, 16.0 - y});
  const double disk = 6.0 - vxVector<2>(x, y).distance({26.0, 28.0});
  // The max of the two distances forms the union of bar and disk. Adding 0.5 and clamping gives a
  // one-pixel ramp from 40 to 200; on the bar's edge x = 6 the value is 40 + 160·0.5 = 120.
  return 40.0 + 160.0 * std::clamp(std::max(bar, disk) + 0.5, 0.0, 1.0);
}

Image patternImage(long w, long h, double tx, double ty) {
  Image img(w, h);
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x)
      img.pixel(x, y) = static_cast<unsigned char>(std::lround(pattern(x - tx, y - ty)));
  return img;
}

void exceptionSeeds(CorpusWriter& out) {
  // Creates one instance of every registered class and keeps only the exceptions. The unique_ptr
  // frees each instance when its iteration ends.
  for (const std::string& name : vx_Instantiator::registeredNames()) {
    std::unique_ptr<vxPersistent> p = vx_Instantiator::create(name);
    if (dynamic_cast<vxException*>(p.get())) out.seed("exception", -1, rawBytes(p.get()));
  }
  // These two are added because they carry message text, unlike the default-constructed instances
  // above.
  vxPliaAlignDefs::BadParams bad("granularity must be >= 1.0 and <= 25.5");
  out.seed("exception", -1, rawBytes(&bad));
  vxExceptionWithString text("vfReadImage: cannot open 'x.png'");
  out.seed("exception", -1, rawBytes(&text));
}

std::vector<XformHandle> sampleXforms() {
  // One polynomial transform serves as its own entry and as the base of both the composed
  // transform and the numeric inverse.
  const XformHandle bent = poly(2);
  return {linear(1.0, 0.0, 0.0, 0.0),
          linear(1.5, 30.0, 12.0, -4.0),
          XformHandle(new vx2XformLinear(vxMatrix<2>(-1.0, 0.2, 0.0, 2.0), {1.0, 2.0})),
          poly(1),
          bent,
          poly(3),
          XformHandle(new vx2XformComposed(*linear(2.0, 10.0, 1.0, 1.0), *bent)),
          XformHandle(new vx2XformNumericInverse(*bent, {15.0, 10.0})),
          XformHandle(new vx2XformInterpMap(
              {linear(1.0, 0.0, 0.0, 0.0), linear(1.1, 5.0, 2.0, 0.0), linear(0.9, -5.0, 0.0, 3.0)},
              {{0.0, 0.0}, {50.0, 0.0}, {0.0, 40.0}}))};
}

void xformSeeds(CorpusWriter& out) {
  for (const XformHandle& x : sampleXforms()) out.seed("xform", -1, handleBytes(x));
}

void imageSeeds(CorpusWriter& out, const fs::path& scratch) {
  // An empty image and a zero-sized one, to cover the edge cases of the image archive.
  out.seed("image", kImageArchive, valueBytes(Image()));
  out.seed("image", kImageArchive, valueBytes(Image(0, 0)));
  // The loops below fill x 3..8 and y −2..2, a 6 × 5 window that starts at a negative row.
  Image small(vxPelRect(3, -2, 6, 5));
  small.clientFromImageXform(poly(2));
  for (long y = -2; y < 3; ++y)
    for (long x = 3; x < 9; ++x) small.pixel(x, y) = static_cast<unsigned char>(x * 31 + y * 7);
  out.seed("image", kImageArchive, valueBytes(small));
  // This samples pattern points x 10..21 and y 5..13, so the bar's top edge at pattern y = 8 falls
  // on image row 3.
  const Image picture = patternImage(12, 9, -10.0, -5.0);
  for (const char* extension : {".png", ".pgm", ".bmp", ".jpg"}) {
    const fs::path file = scratch / (std::string("image") + extension);
    // Each file is written to the scratch directory and read back whole, so the seed holds exactly
    // the bytes the writer produced for that extension.
    vfWriteImage(file.string(), picture);
    std::ifstream in(file, std::ios::binary);
    out.seed("image", kImageFile,
             std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
}

std::vector<vx2Wireframe> sampleShapes() {
  // The circle is the same as the pattern's disk, so these shapes line up with the images used
  // below.
  return {vx2Wireframe::rect(vxRect(6.0, 8.0, 24.0, 8.0)),
          vx2Wireframe::circle(vxCircle({26.0, 28.0}, 6.0)),
          vx2Wireframe::polygon({{0.0, 0.0}, {25.0, 5.0}, {5.0, 15.0}}, false),
          vx2Wireframe::arc(vxEllipseArc(vxEllipse({10.0, 10.0}, 8.0, 4.0, vxRadian(0.3)),
                                         vxRadian(0.5), vxRadian(2.0)))};
}

void modelSeeds(CorpusWriter& out) {
  const Image image = patternImage(40, 40, 0.0, 0.0);
  Image mask(40, 40);
  // Every mask pixel is 255 except a zeroed 10 × 10 block in the top-left corner.
  vfPelSet_U8(mask, 255);
  for (long y = 0; y < 10; ++y)
    for (long x = 0; x < 10; ++x) mask.pixel(x, y) = 0;
  const std::vector<vx2Wireframe> shapes = sampleShapes();
  const vxPliaSubModel imageModel(image, "pattern");
  const vxPliaSubModel maskedModel(image, mask, "masked");
  const vxPliaSubModel wireModel({shapes[0], shapes[1]}, {1.0, -0.5}, *linear(1.0, 0.0, 0.0, 0.0),
                                 "wire");
  const vxPliaSubModel blank("blank");
  for (const vxPliaSubModel* s : {&imageModel, &maskedModel, &wireModel, &blank})
    out.seed("model", kSubModel, valueBytes(*s));

  // Four instance indices and four transforms, one transform per instance. Index 1 appears twice,
  // and the last instance uses a polynomial transform.
  vxPliaArrangement arrangement({imageModel, wireModel, blank}, {0, 1, 2, 1},
                                {linear(1.0, 0.0, 0.0, 0.0), linear(1.0, 10.0, 60.0, 5.0),
                                 linear(1.0, 0.0, 5.0, 70.0), poly(2)});
  arrangement.origin(*linear(1.0, 5.0, 3.0, 4.0));
  out.seed("model", kArrangement, valueBytes(arrangement));

  vxPliaSubModelCorTrainParams corTrain;
  corTrain.coarseGrainLimit(2.0);
  vxPliaSubModelRdglTrainParams rdglTrain;
  rdglTrain.algorithms(2);
  vx_SubModelTool cor, rdgl, untrained;
  // The correlation tool is trained on the image sub-model and the other on the wireframe
  // sub-model. The third tool stays untrained so that its archive is covered too.
  cor.train(imageModel, corTrain, nullptr, 0);
  rdgl.train(wireModel, rdglTrain, nullptr, 0);
  for (const vx_SubModelTool* t : {&cor, &rdgl, &untrained}) out.seed("tool", -1, valueBytes(*t));

  vxPliaSubModelCorRunParams run;
  run.xyUncertainty(4.0, 4.0);
  vx_SubModelResultSet found;
  const vx2XformLinear start(vxMatrix<2>(), {51.0, 40.0});
  // The scene holds the pattern moved by (50, 40), and the run starts one pixel away at (51, 40),
  // within the ±4 uncertainty. The result set therefore holds what this run actually found.
  cor.run(patternImage(120, 100, 50.0, 40.0), start, run, {}, found, nullptr, 0);
  out.seed("model", kResultSet, valueBytes(found));
  out.seed("model", kResultSet, valueBytes(vx_SubModelResultSet()));

  for (const vx2Wireframe& w : shapes) out.seed("model", kWireframe, valueBytes(w));
  vxAffineRectangle rect({1.0, 2.0}, {10.0, 1.0}, {-1.0, 5.0});
  out.seed("model", kAffineRectangle,
           written(rect, [](vxArchive& ar, vxAffineRectangle& r) { r.dispatchSerialize(ar); }));
}

void paramsSeeds(CorpusWriter& out) {
  // Creates every registered class and keeps the train parameters, run parameters and results,
  // each under its own kind.
  for (const std::string& name : vx_Instantiator::registeredNames()) {
    std::unique_ptr<vxPersistent> p = vx_Instantiator::create(name);
    if (auto* t = dynamic_cast<vxPliaSubModelTrainParams*>(p.get())) {
      // Ownership passes from the unique_ptr to the handle built from the cast pointer. Without
      // the release, the object would be deleted twice.
      p.release();
      out.seed("params", kTrainParams, handleBytes(vxPtrHandle<vxPliaSubModelTrainParams>(t)));
    } else if (auto* r = dynamic_cast<vxPliaSubModelRunParams*>(p.get())) {
      p.release();
      out.seed("params", kRunParams, handleBytes(vxPtrHandle<vxPliaSubModelRunParams>(r)));
    } else if (auto* s = dynamic_cast<vxPliaSubModelResult*>(p.get())) {
      p.release();
      out.seed("params", kResult, handleBytes(vxPtrHandle<vxPliaSubModelResult>(s)));
    }
  }
  // Adds one run-parameter seed with non-default values, alongside the default instances above.
  vxPtrHandle<vxPliaSubModelRdglRunParams> rdgl(new vxPliaSubModelRdglRunParams());
  rdgl->xyUncertainty(12.0, 8.0);
  rdgl->acceptThreshold(0.4);
  out.seed("params", kRunParams, handleBytes(rdgl));
}

void dofSeeds(CorpusWriter& out) {
  vx_DofData table(4);
  // Sets rows 1 and 2 of the four-row table, one additive and one relative, and leaves the other
  // rows as constructed.
  table.setAll(1, 0.0, true, -30.0, 30.0, 1.0, vx_DofData::eAdditive);
  table.setAll(2, 1.0, true, 0.9, 1.1, 0.01, vx_DofData::eRelative);
  out.seed("dof", kDofTable,
           written(table, [](vxArchive& ar, vx_DofData& t) { t.archive(ar, 0); }));
  vxBriselDOFList posed = vfStandardBriselList();
  // The third list is the standard list with a start pose appended.
  posed.push_back(vxPtrHandle<vqBriselDOF>(
      new vxBriselStartPose(vxXform<2>(vxMatrix<2>(1.0, 0.1, 0.0, 1.0), {5.0, 6.0}))));
  for (const vxBriselDOFList& list : {vfStandardBriselList(), vfAdvancedBriselList(), posed})
    out.seed("dof", kDofList, valueBytes(list));
}

void alignSeeds(CorpusWriter& out) {
  // Uses the ridge engine by default and correlation for sub-model 2.
  vxPliaAlignTrainParams train{vxPliaSubModelRdglTrainParams()};
  train.custom(2, vxPliaSubModelCorTrainParams());
  for (const vxPliaAlignTrainParams& t : {vxPliaAlignTrainParams(), train})
    out.seed("align", kAlignTrainParams, valueBytes(t));

  vx_PliaAlignRunParams advanced;
  advanced.dofMode(vxPliaAlignDefs::eAdvanced);
  advanced.zoneRelAdvanced(vxPliaAlignDefs::eSkew, -3.0, 4.0);
  advanced.zoneOverlapAdvanced(vxPliaAlignDefs::eScale, 1.1);
  advanced.zoneEnable(vxPliaAlignDefs::eSkew | vxPliaAlignDefs::eRotation);
  // Includes an empty group among the run-order groups.
  advanced.runOrder(std::vector<std::vector<long>>{{2, 0}, {}, {1}});
  advanced.xyUncertainty(5.0, 2.5);
  advanced.custom(1, vxPliaSubModelRdglRunParams());
  vxBriselDOFList customList;
  customList.push_back(vxPtrHandle<vqBriselDOF>(new vxBriselAngle()));
  customList.push_back(vxPtrHandle<vqBriselDOF>(new vxBriselScale()));
  vx_PliaAlignRunParams custom;
  custom.dofMode(vxPliaAlignDefs::eCustom);
  custom.customDofList(customList);
  custom.zoneRelCustom(2, -5.0, 5.0);
  // Unlike custom, this one builds its list through constructCustomDOFList and sets no zone. The
  // uninitialised one below is in custom mode with no list at all.
  vx_PliaAlignRunParams listOnly;
  listOnly.dofMode(vxPliaAlignDefs::eCustom);
  listOnly.constructCustomDOFList(customList);
  vx_PliaAlignRunParams uninitialised;
  uninitialised.dofMode(vxPliaAlignDefs::eCustom);
  for (const vxPliaAlignRunParams& r :
       {vxPliaAlignRunParams(), static_cast<vxPliaAlignRunParams>(advanced),
        static_cast<vxPliaAlignRunParams>(custom), static_cast<vxPliaAlignRunParams>(listOnly),
        static_cast<vxPliaAlignRunParams>(uninitialised)})
    out.seed("align", kAlignRunParams, valueBytes(r));
  // Version 0 held the run order as one flat list. An empty run order is written alike in both
  // versions (a list version byte and a zero count), so a version 1 record of one becomes a
  // version 0 record by its first byte and a new last field.
  std::string version0 = valueBytes(vxPliaAlignRunParams());
  // Sets the record's version byte to 0, as described above.
  version0[0] = 0;
  // Drops the last five bytes, the empty run order of version 1, before the flat run order is
  // appended.
  version0.resize(version0.size() - 5);
  // The flat run order {4, 2}.
  version0 += std::string("\x00\x02\x00\x00\x00\x04\x00\x00\x00\x02\x00\x00\x00", 13);
  out.seed("align", kAlignRunParams, version0);

  using Helper = vxPliaAlignResultHelper;
  vxPliaAlignResult result;
  Helper::pose(result, linear(1.2, 15.0, 30.0, 40.0));
  Helper::deformationField(result, poly(1));
  Helper::score(result, 0.75);
  Helper::found(result, false);
  Helper::addInfo(result, "One or more required sub-models are missing", 1);
  vxPtrHandle<vxPliaSubModelResult> cor(new vxPliaSubModelCorResult());
  vxPliaSubModelResultHelper::score(*cor, 0.8);
  vxPtrHandle<vxPliaSubModelRdglResult> rdgl(new vxPliaSubModelRdglResult());
  vxPliaSubModelRdglResultHelper::dofValues(*rdgl, {1.0, 0.5, 2.0});
  // Sub-model results are added out of index order, at index 3 and then 0.
  Helper::addSubModelResult(result, 3, cor);
  Helper::addSubModelResult(result, 0, rdgl);
  Helper::dofKind(result, vxPliaAlignDefs::eAdvanced);
  Helper::poseToDofValue(result, vxPliaAlignDefs::eAdvanced, vx2XformLinear());
  for (const vxPliaAlignResult& r : {vxPliaAlignResult(), result})
    out.seed("align", kAlignResult, valueBytes(r));

  vxPliaAlignResultSet set;
  // The set carries a time, a start pose and three results: two built from one result and one
  // default.
  Helper::time(set, 0.125);
  Helper::startPose(set, linear(1.0, -5.0, 2.0, 3.0));
  // A copy shares the third transform with its source: the set writes it once.
  Helper::results(set) = {result, vxPliaAlignResult(result), vxPliaAlignResult()};
  for (const vxPliaAlignResultSet& s : {vxPliaAlignResultSet(), set})
    out.seed("align", kAlignResultSet, valueBytes(s));

  // Run-order trees: none, and a fixture point with three instances on a line.
  const vxPtrHandle<MST> tree(new MST());
  // An empty tree is seeded as its own handle, so the tree computed next is a separate object.
  out.seed("align", kAlignRunOrderTree, handleBytes(vxPtrHandle<MST>(new MST())));
  tree->compute({0, 3, 1, 2, 3, 0, 2, 1, 1, 2, 0, 1, 2, 1, 1, 0}, 1);
  out.seed("align", kAlignRunOrderTree, handleBytes(tree));

  // Patterns: untrained, and trained on two instances of a small image part and a blank one.
  vxPelBuffer<unsigned char> part(12, 12);
  // A 12 × 12 part at level 40 with a bright bar over x 2..9, y 3..6.
  vfPelSet_U8(part, 40);
  for (long y = 3; y < 7; ++y)
    for (long x = 2; x < 10; ++x) part.pixel(x, y) = 200;
  const vxPliaArrangement arrangement(
      {vxPliaSubModel(part, "part"), vxPliaSubModel("blank")}, {0, 0, 1},
      {linear(1.0, 0.0, 0.0, 0.0), linear(1.0, 0.0, 16.0, 0.0), linear(1.0, 0.0, 8.0, 8.0)});
  vxPliaAlignPattern pattern;
  vxPliaAlignPatternHelper::maxRecursionDepth(pattern, 2);
  // The same pattern object is written twice, before and after training. The recursion depth set
  // on it is kept in both seeds.
  out.seed("align", kAlignPattern, valueBytes(pattern));
  pattern.train(arrangement, vxPliaAlignTrainParams());
  out.seed("align", kAlignPattern, valueBytes(pattern));
}

// Every arrangement description under examples/, in a fixed order.
void descriptionSeeds(CorpusWriter& out) {
  std::vector<fs::path> files;
  // Only regular .json files are collected, searched recursively.
  for (const auto& e : fs::recursive_directory_iterator(PLIA_EXAMPLES_DIR))
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
  // An empty directory counts as an error, so a corpus without descriptions is never produced.
  if (files.empty()) throw std::runtime_error("no descriptions under " PLIA_EXAMPLES_DIR);
  // Sorting fixes the seed numbering from one run to the next.
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    out.seed("description", -1,
             std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
}

// libFuzzer dictionary: each registered name alone and with its archived length prefix.
void writeDictionary(const fs::path& file) {
  // Each entry is written as libFuzzer dictionary text, so the length bytes are spelled out as \x
  // escapes.
  std::ofstream out(file);
  int n = 0;
  for (const std::string& name : vx_Instantiator::registeredNames()) {
    const auto length = static_cast<unsigned>(name.size());
    char prefix[32];
    // The length is written low byte first, followed by two zero bytes. A name of length 300
    // (0x12C) gives \x2C\x01\x00\x00.
    std::snprintf(prefix, sizeof prefix, "\\x%02X\\x%02X\\x00\\x00", length & 0xFF, length >> 8);
    out << "name" << n << "=\"" << name << "\"\n";
    out << "archived" << n++ << "=\"" << prefix << name << "\"\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 means bad usage, 1 means any std::exception during writing, and 0 means success.
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " DIR\n";
    return 2;
  }
  const fs::path root(argv[1]);
  try {
    // Removing the whole directory first keeps seeds from an earlier run from mixing with the new
    // ones.
    fs::remove_all(root);
    fs::create_directories(root / "scratch");
    CorpusWriter out(root);
    exceptionSeeds(out);
    xformSeeds(out);
    imageSeeds(out, root / "scratch");
    modelSeeds(out);
    paramsSeeds(out);
    dofSeeds(out);
    alignSeeds(out);
    descriptionSeeds(out);
    writeDictionary(root / "plia.dict");
    // The scratch directory is removed only when every step before it succeeded.
    fs::remove_all(root / "scratch");
  } catch (const std::exception& e) {
    std::cerr << argv[0] << ": " << e.what() << '\n';
    return 1;
  }
  return 0;
}
