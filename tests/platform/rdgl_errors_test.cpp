// The geometric engine's error holder: its classes are registered with their numbers, and every
// error the engine raises arrives as the right one of them, by class, number and message.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "plialign.h"
#include "rdgl/vxrdgldefs.h"
#include "rdgl_helpers.h"

namespace {

using rdgltest::disc;
using DOFHandle = vxPtrHandle<vqBriselDOF>;
// Non-finite inputs for the setter rows below; NaN and +inf each get their own row next to an
// ordinary out-of-range value for the same setter.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Its values index the numbers array in expectError through static_cast<int>, so the enumerator
// order must match that array's order, and a new kind needs an entry in both places.
enum class Kind { kBadParams, kNotTrained, kBadRange };

// One registered error class: the name the instantiator must report and accept, the error number
// it must carry, its Kind, and a factory that builds it with a given message.
struct Registered {
  const char* name;
  long number;
  Kind kind;
  std::function<vxException*(const std::string&)> make;
};

// Built fresh on each call; every factory returns a raw new'd object, which the caller takes
// ownership of.
std::vector<Registered> registeredClasses() {
  return {
      {"vxRdglAlignDefs::BadParams", 0x10000401, Kind::kBadParams,
       [](const std::string& m) { return new vxRdglAlignDefs::BadParams(m); }},
      {"vxRdglAlignDefs::NotTrained", 0x10000402, Kind::kNotTrained,
       [](const std::string& m) { return new vxRdglAlignDefs::NotTrained(m); }},
      {"vxRdglAlignDefs::BadRange", 0x10000403, Kind::kBadRange,
       [](const std::string& m) { return new vxRdglAlignDefs::BadRange(m); }},
  };
}

// Writes e through a raw persistent pointer (as exceptions are archived) and reads it back:
// the bytes written and the object read.
std::pair<std::string, std::unique_ptr<vxPersistent>> roundTrip(vxException* e) {
  std::stringstream s;
  {
    // The store archive is destroyed at the end of this inner scope, before the load archive
    // exists, so everything it writes is in the stream before reading starts.
    vxArchive out(s, vxArchive::eStore);
    // serializePointer takes the pointer by reference, so the exception goes through a
    // vxPersistent* variable and is archived as a persistent pointer, with its class name.
    vxPersistent* written = e;
    vxPersistent::serializePointer(out, written);
  }
  vxArchive in(s, vxArchive::eLoad);
  // Starts null, so the load builds a new object of the archived class; ownership passes to the
  // returned unique_ptr.
  vxPersistent* read = nullptr;
  vxPersistent::serializePointer(in, read);
  // str() returns every byte in the stream regardless of how far the load read, so the caller sees
  // the full archive.
  return {s.str(), std::unique_ptr<vxPersistent>(read)};
}

// Four bytes, least significant first; u32(4) is 04 00 00 00 and u32(26) is 1A 00 00 00.
std::string u32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

TEST(RdglErrors, ClassesAreRegisteredWithTheirNumbers) {
  for (const Registered& c : registeredClasses()) {
    SCOPED_TRACE(c.name);
    // A known message, so errorNumber, message and the archived bytes can all be compared with
    // fixed values.
    std::unique_ptr<vxException> e(c.make("text"));
    EXPECT_EQ(e->errorNumber(), c.number);
    EXPECT_EQ(e->message(), "text");
    // The name reported for the dynamic type must be the one passed to vx_Instantiator::create
    // below, or the archive could not be read back as this class.
    EXPECT_EQ(vx_Instantiator::nameOf(typeid(*e)), c.name);
    // Each class must also be a vxExceptionWithString, the level whose text appears in the archive
    // bytes.
    EXPECT_NE(dynamic_cast<vxExceptionWithString*>(e.get()), nullptr);

    // The factory makes the class, which rethrows as itself.
    std::unique_ptr<vxPersistent> made = vx_Instantiator::create(c.name);
    ASSERT_TRUE(made);
    EXPECT_EQ(typeid(*made), typeid(*e));
    // release moves ownership out of the unique_ptr before the rethrow; nothing in this test
    // deletes m afterwards.
    auto* m = dynamic_cast<vxException*>(made.release());
    ASSERT_NE(m, nullptr);
    try {
      m->suicideAndRethrow();
    } catch (const vxException& caught) {
      EXPECT_EQ(typeid(caught), typeid(*e));
      EXPECT_EQ(caught.errorNumber(), c.number);
    }

    // Archive form: tag, name, the leaf's version, the message level's version and text, the
    // base level's version; read back as the same class with the same message.
    const auto [bytes, back] = roundTrip(e.get());
    // For BadParams the 26-character name gives: 01, then 1A 00 00 00, the name, two zero version
    // bytes, 04 00 00 00, "text", and one final zero byte.
    EXPECT_EQ(bytes, std::string(1, '\1') +
                         u32(static_cast<std::uint32_t>(std::string(c.name).size())) + c.name +
                         std::string(2, '\0') + u32(4) + "text" + std::string(1, '\0'));
    ASSERT_TRUE(back);
    EXPECT_EQ(typeid(*back), typeid(*e));
    // A reference dynamic_cast throws std::bad_cast instead of yielding null if the object read is
    // not a vxException.
    EXPECT_EQ(dynamic_cast<vxException&>(*back).message(), "text");
  }
}

// One expected failure: a label for the trace, the class it must arrive as, a fragment its message
// must contain, and the call that must throw.
struct ErrorCase {
  const char* what;
  Kind kind;
  const char* message;  // a part of the message
  std::function<void()> call;
};

// The typed catch clauses precede the generic vxException one, so a typed error is checked by
// class, number and message, and only an untyped vxException reaches the generic clause.
void expectError(const ErrorCase& c) {
  SCOPED_TRACE(c.what);
  // Indexed by the expected kind, not the caught one, so a wrong class fails both the kind check
  // and the number check.
  const long numbers[] = {kVxErrRdglBadParams, kVxErrRdglNotTrained, kVxErrRdglBadRange};
  auto check = [&](Kind kind, const vxException& e) {
    EXPECT_EQ(kind, c.kind) << e.message();
    EXPECT_EQ(e.errorNumber(), numbers[static_cast<int>(c.kind)]);
    // A substring search: each case names only a fragment of the message, and an empty fragment
    // would match any message.
    EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
  };
  try {
    c.call();
    // Reached only when the call returns without throwing.
    ADD_FAILURE() << "no error";
  } catch (const vxRdglAlignDefs::BadParams& e) {
    check(Kind::kBadParams, e);
  } catch (const vxRdglAlignDefs::NotTrained& e) {
    check(Kind::kNotTrained, e);
  } catch (const vxRdglAlignDefs::BadRange& e) {
    check(Kind::kBadRange, e);
  } catch (const vxException& e) {
    ADD_FAILURE() << "untyped error " << e.errorNumber() << ": " << e.message();
  }
}

// Trains a fresh pattern on a 60×60 image holding a disc of radius 20; the mode decides what later
// runs may ask for.
vxRdglAlignPattern trained(int mode) {
  vxRdglAlignPattern p;
  p.train(disc(60, 20), mode, nullptr, 0);
  return p;
}

// Default run parameters apart from the algorithm and the DOF list; the results are discarded,
// since the callers check only what is thrown.
void run(const vxRdglAlignPattern& p, const vxPelBuffer_const<unsigned char>& image,
         const vxBriselDOFList& list, int algorithm = 1) {
  vxRdglAlignResultSet rs;
  p.run(image, rdgltest::runParams(algorithm, list), rs, nullptr, 0);
}

TEST(RdglErrors, TrainingRefusesWhatItCannotTrainOn) {
  const vxPelBuffer<unsigned char> image = disc(60, 20);
  vxPelBuffer<unsigned char> otherWindow = disc(60, 20);
  // Windowing a copy gives a mask whose window is not the image's own, which training must refuse.
  otherWindow.window(vxPelRect(1, 1, 50, 50), false);
  vxPelBuffer<unsigned char> emptyMask(60, 60), flat(60, 60);
  // An all-zero mask selects nothing, and an image that is 90 everywhere has no gradient, hence no
  // edges.
  vfPelSet_U8(emptyMask, 0);
  vfPelSet_U8(flat, 90);
  const std::vector<vx2Wireframe> square = {vx2Wireframe::rect(vxRect(10, 10, 40, 30))};
  std::vector<vx2Wireframe> long_;
  // Each circle is 10000 across, a quarter of the span of the radius-20000 circle used for the
  // span row, while the ten circumferences of about 31416 add to about 314159; this row trips the
  // length limit and the other the span limit.
  for (int k = 0; k < 10; ++k) long_.push_back(vx2Wireframe::circle(vxCircle({0.0, 0.0}, 5000.0)));
  const std::vector<ErrorCase> cases = {
      {"mode 3", Kind::kBadParams, "Train mode must be 1 or 2",
       [&] { vxRdglAlignPattern().train(image, 3, nullptr, 0); }},
      {"unbound image", Kind::kBadParams, "unbound",
       [&] { vxRdglAlignPattern().train(vxPelBuffer<unsigned char>(), 1, nullptr, 0); }},
      {"image of 2×2", Kind::kBadParams, "at least 3x3",
       [&] { vxRdglAlignPattern().train(disc(2, 1), 1, nullptr, 0); }},
      {"mask of another window", Kind::kBadParams, "window differs",
       [&] { vxRdglAlignPattern().train(image, otherWindow, 1, nullptr, 0); }},
      {"mask selecting nothing", Kind::kBadParams, "selects no pixels",
       [&] { vxRdglAlignPattern().train(image, emptyMask, 1, nullptr, 0); }},
      {"no edges", Kind::kBadParams, "No edges found",
       [&] { vxRdglAlignPattern().train(flat, 1, nullptr, 0); }},
      {"no shapes", Kind::kBadParams, "No shapes",
       [&] { vxRdglAlignPattern().train({}, vxXform<2>(), 1, nullptr, 0); }},
      {"weights of another count", Kind::kBadParams, "number of weights",
       [&] {
         // Two weights for a list of one shape.
         vxRdglAlignPattern().train(square, {1.0, 1.0}, vxXform<2>(), 1, nullptr, 0);
       }},
      {"weight beyond 1", Kind::kBadParams, "[-1, 1]",
       [&] { vxRdglAlignPattern().train(square, {1.5}, vxXform<2>(), 1, nullptr, 0); }},
      {"singular shape frame", Kind::kBadParams, "invertible",
       [&] {
         // The rows (1, 2) and (2, 4) are proportional, so the determinant is 1·4 − 2·2 = 0
         // whatever the argument order.
         vxRdglAlignPattern().train(square, vxXform<2>(vxMatrix<2>(1, 2, 2, 4), {}), 1, nullptr, 0);
       }},
      {"empty shapes", Kind::kBadParams, "The shapes are empty",
       [&] { vxRdglAlignPattern().train({vx2Wireframe()}, vxXform<2>(), 1, nullptr, 0); }},
      {"shapes spanning too far", Kind::kBadParams, "span more than",
       [&] {
         vxRdglAlignPattern().train({vx2Wireframe::circle(vxCircle({0, 0}, 20000))}, vxXform<2>(),
                                    1, nullptr, 0);
       }},
      {"shapes too long", Kind::kBadParams, "kVxRdglMaxShapeLength",
       [&] { vxRdglAlignPattern().train(long_, vxXform<2>(), 1, nullptr, 0); }},
  };
  for (const ErrorCase& c : cases) expectError(c);
}

TEST(RdglErrors, SettersRefuseIllegalValues) {
  vxRdglAlignPattern p;
  vxRdglAlignRunParams rp;
  // As in rdgltest::dofs, entry 2 is the uniform scale and entry 3 the angle. The list is shared
  // by every row, so refused push_backs must leave it unchanged: the out-of-range row still
  // expects a list of 4.
  vxBriselDOFList list = vfStandardBriselList();
  const DOFHandle pose(new vxBriselStartPose());
  const std::vector<ErrorCase> cases = {
      {"elasticity -1", Kind::kBadParams, "Elasticity must be finite and >= 0",
       [&] { p.elasticity(-1.0); }},
      {"elasticity NaN", Kind::kBadParams, "Elasticity", [&] { p.elasticity(kNaN); }},
      {"elasticity +inf", Kind::kBadParams, "Elasticity", [&] { p.elasticity(kInf); }},
      {"grain fine above coarse", Kind::kBadParams, "Grain limits",
       [&] { p.grainLimits(2.0, 3.0); }},
      {"grain above the largest", Kind::kBadParams, "Grain limits",
       [&] { p.grainLimits(kVxRdglMaxGrain * 1.01, 1.0); }},
      {"grain NaN", Kind::kBadParams, "Grain limits", [&] { p.grainLimits(kNaN, 1.0); }},
      {"singular pattern frame", Kind::kBadParams, "invertible",
       [&] { p.trainClientFromPattern(vxXform<2>(vxMatrix<2>(0, 0, 0, 0), {})); }},
      {"algorithm 3", Kind::kBadParams, "Algorithm", [&] { rp.algorithm(3); }},
      {"accept 1.5", Kind::kBadParams, "Accept threshold", [&] { rp.acceptThreshold(1.5); }},
      {"accept NaN", Kind::kBadParams, "Accept threshold", [&] { rp.acceptThreshold(kNaN); }},
      {"contrast -1", Kind::kBadParams, "Contrast", [&] { rp.contrastThreshold(-1.0); }},
      {"contrast +inf", Kind::kBadParams, "Contrast", [&] { rp.contrastThreshold(kInf); }},
      {"numToFind 0", Kind::kBadParams, "Number to find", [&] { rp.numToFind(0); }},
      {"xyOverlap 1.1", Kind::kBadParams, "XY overlap", [&] { rp.xyOverlap(1.1); }},
      {"result of an empty set", Kind::kBadParams, "Result 0 of a set of 0",
       [&] { (void)vxRdglAlignResultSet()[0]; }},
      {"range NaN", Kind::kBadParams, "finite", [&] { list[3]->range(kNaN, 0.0); }},
      {"range low above high", Kind::kBadParams, "low <= high", [&] { list[3]->range(1.0, 0.0); }},
      {"factor range at 0", Kind::kBadParams, "> 0", [&] { list[2]->range(0.0, 1.0); }},
      {"start pose range", Kind::kBadParams, "(0, 0)", [&] { pose->range(1.0, 1.0); }},
      {"overlap -1", Kind::kBadParams, "overlap", [&] { list[3]->overlap(-1.0); }},
      {"overlap beyond float", Kind::kBadParams, "overlap", [&] { list[3]->overlap(1e39); }},
      {"angle NaN", Kind::kBadParams, "invalid value", [&] { list[3]->matrix(kNaN); }},
      {"scale 0", Kind::kBadParams, "invalid value", [&] { list[2]->matrix(0.0); }},
      {"start pose not finite", Kind::kBadParams, "not finite",
       [&] {
         // Only the translation is infinite; the matrix is default-constructed.
         static_cast<vxBriselStartPose&>(*pose).pose(vxXform<2>(vxMatrix<2>(), {kInf, 0.0}));
       }},
      {"empty DOF handle", Kind::kBadParams, "empty DOF handle",
       [&] { list.push_back(DOFHandle()); }},
      {"a DOF twice", Kind::kBadParams, "twice", [&] { list.push_back(list[0]); }},
      {"entry beyond the list", Kind::kBadParams, "index 4 of a list of 4", [&] { list.at(4); }},
      {"pose of the wrong size", Kind::kBadParams, "values for a list",
       [&] { vfBriselPose(list, {1.0}); }},
      {"DOF after a start pose", Kind::kBadParams, "nothing may follow a start pose",
       [&] {
         // A list of its own, so the shared list keeps its 4 entries.
         vxBriselDOFList l = vfStandardBriselList();
         l.push_back(DOFHandle(new vxBriselStartPose()));
         l.push_back(DOFHandle(new vxBriselAngle()));
       }},
      {"chain too long", Kind::kBadParams, "at most",
       [&] {
         vxBriselDOFList l;
         // k runs from 0 to kVxBriselMaxChain inclusive, so N+1 angles are pushed for a maximum of
         // N, and the last push must throw.
         for (int k = 0; k <= kVxBriselMaxChain; ++k) l.push_back(DOFHandle(new vxBriselAngle()));
       }},
  };
  for (const ErrorCase& c : cases) expectError(c);
}

TEST(RdglErrors, RunsRefuseBadInputUntrainedPatternsAndUnsearchableRanges) {
  // Trained in mode 1 only; the refinement row expects a run with algorithm 2 to be refused as not
  // trained in mode 2.
  const vxRdglAlignPattern coarseOnly = trained(1);
  const vxPelBuffer<unsigned char> scene = disc(200, 30);
  vxPelBuffer<unsigned char> otherWindow = disc(200, 30);
  otherWindow.window(vxPelRect(0, 0, 100, 100), false);
  vxRdglAlignPattern small;
  // A 24×24 disc pattern, small next to the 4000×3000 image of the memory-budget row.
  small.train(disc(24, 8), 1, nullptr, 0);
  auto wide = [](std::function<void(vxBriselDOFList&)> set) {
    vxBriselDOFList l = vfAdvancedBriselList();
    set(l);
    return l;
  };
  const std::vector<ErrorCase> cases = {
      {"untrained run", Kind::kNotTrained, "not trained",
       [&] { run(vxRdglAlignPattern(), scene, {}); }},
      {"untrained information", Kind::kNotTrained, "not trained",
       [&] { (void)vxRdglAlignPattern().getInfo(); }},
      {"untrained levels", Kind::kNotTrained, "not trained",
       [&] { (void)vxRdglAlignPattern().levels(); }},
      {"untrained mode", Kind::kNotTrained, "not trained",
       [&] { (void)vxRdglAlignPattern().trainMode(); }},
      {"refinement without mode 2", Kind::kNotTrained, "trained in mode 2",
       [&] { run(coarseOnly, scene, {}, 2); }},
      {"unbound run image", Kind::kBadParams, "unbound",
       [&] { run(coarseOnly, vxPelBuffer<unsigned char>(), {}); }},
      {"mask of another window", Kind::kBadParams, "window differs",
       [&] {
         vxRdglAlignRunParams rp;
         vxRdglAlignResultSet rs;
         coarseOnly.run(scene, otherWindow, rp, rs, nullptr, 0);
       }},
      {"skew range of DBL_MAX", Kind::kBadRange, "kVxRdglMaxGridSteps",
       [&] {
         // The range's width, DBL_MAX − (−DBL_MAX), exceeds double range and becomes +inf, even
         // though both ends are finite.
         run(coarseOnly, scene, wide([](vxBriselDOFList& l) { l[1]->range(-DBL_MAX, DBL_MAX); }));
       }},
      {"scale from 1e-300 to 1e300", Kind::kBadRange, "kVxRdglMaxGridSteps",
       [&] {
         vxBriselDOFList l = vfStandardBriselList();
         // Both ends are finite, but high / low would be 1e600, which also exceeds double range.
         l[2]->range(1e-300, 1e300);
         run(coarseOnly, scene, l);
       }},
      {"every DOF wide", Kind::kBadRange, "kVxRdglMaxCoarsePoses",
       [&] {
         // No single range here is extreme; the row expects their combination to be refused under
         // kVxRdglMaxCoarsePoses rather than under the grid-step limit.
         run(coarseOnly, scene, wide([](vxBriselDOFList& l) {
               l[0]->range(0.5, 2.0);
               l[1]->range(-80.0, 80.0);
               l[2]->range(0.2, 5.0);
               l[3]->range(-180.0, 180.0);
             }));
       }},
      {"a small pattern over a large image", Kind::kBadRange, "kVxRdglMemoryBudget",
       [&] { run(small, vxPelBuffer<unsigned char>(4000, 3000), {}); }},
  };
  for (const ErrorCase& c : cases) expectError(c);

  // A time limit passes through as itself.
  vxTimeout::Limit expired(0.0);
  // The zero-second limit stays in scope across the whole run; the expected exception is the
  // timeout's own class, not one of the engine's typed errors.
  EXPECT_THROW(run(coarseOnly, scene, {}), vxTimeout::Expired);
}

}  // namespace
