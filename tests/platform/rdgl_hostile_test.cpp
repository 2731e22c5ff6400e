// Hostile input for the geometric engine through its public API. Every row ends in a typed error
// with a clear message or in a correct result, within a bound on time and, where the search is
// large, on memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "plialign.h"
#include "rdgl_helpers.h"

namespace {

using namespace rdgltest;

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's shadow memory makes resident size and address-space limits meaningless.
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

// A /proc/self/status field in kB, or -1.
long statusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Resets the peak resident size to the current one; false where the system does not allow it.
bool resetPeakRss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.close();
  return out.good();
}

// The part at half size, centred in its 75 × 75 frame, trained in mode 2.
const vxRdglAlignPattern& smallPart() {
  static const vxRdglAlignPattern p = [] {
    vxRdglAlignPattern q;
    q.train(render(75, 75, truePose(0.0, 0.5, {37.5, 37.5}), [](long, long) { return 40.0; }), 2,
            nullptr, 0);
    return q;
  }();
  return p;
}

// Uniform grey-level noise.
vxPelBuffer<unsigned char> noise(long w, long h) {
  vxPelBuffer<unsigned char> img(w, h);
  std::mt19937 rng(5);
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x) img.pixel(x, y) = static_cast<unsigned char>(rng() & 0xFF);
  return img;
}

// Every angle, scales 0.7 to 1.5.
vxRdglAlignRunParams wideParams() { return runParams(2, dofs(-180.0, 180.0, 0.7, 1.5)); }

// The part at angle 0, scale 1 on a flat ground.
const PartScene& scene() {
  static const PartScene s = partScene(320, 240, truePose(0.0, 1.0, {160.0, 120.0}));
  return s;
}

// Runs `params` on the part scene and expects one result on the part.
void expectPartFound(const vxRdglAlignPattern& p, const vxRdglAlignRunParams& params) {
  vxRdglAlignResultSet rs;
  p.run(scene().image, params, rs, nullptr, 0);
  ASSERT_EQ(rs.numFound(), 1);
  EXPECT_LT(placementError(rs[0], scene().truth), 0.05);
}

enum class Outcome { kResult, kBadParams, kBadRange, kExpired };

struct HostileCase {
  const char* what;
  Outcome outcome;
  const char* message;  // part of the error's message
  double deadline;      // seconds, 0 for none
  double maxSeconds;    // the call ends within this (past the deadline when there is one)
  double maxGrowthMb;   // peak resident growth allowed, 0 not measured
  std::function<void()> call;
};

TEST(RdglHostile, EndsInATypedErrorOrACorrectResultWithinBounds) {
  vxRdglAlignRunParams manyToFind = runParams(2, dofs(-10.0, 10.0, 0.9, 1.1));
  manyToFind.numToFind(LONG_MAX);
  const vxRdglAlignRunParams atTheEnds = runParams(2, dofs(-5.0, 0.0, 0.9, 1.0));
  const vxPelBuffer<unsigned char> noisy = noise(2000, 1500), smallNoisy = noise(500, 375);
  vxPelBuffer<unsigned char> blank(4000, 3000), huge(6000, 4000);
  vfPelSet_U8(blank, 100);
  const std::vector<HostileCase> cases = {
      {"an infinite elasticity is refused where it is set", Outcome::kBadParams,
       "Elasticity must be finite and >= 0", 0, 1, 0,
       [] { vxRdglAlignPattern().elasticity(std::numeric_limits<double>::infinity()); }},
      {"the sub-model elasticity refuses what training would", Outcome::kBadParams,
       "Illegal elasticity value", 0, 1, 0,
       [] { vxPliaSubModelRdglTrainParams().elasticity(std::numeric_limits<double>::infinity()); }},
      {"grain limits read from an archive stay as written", Outcome::kResult, "", 0, 1, 0,
       [] {
         vxPliaSubModelRdglTrainParams t;
         t.grainLimits(4.0f, 1.0f);
         std::stringstream s;
         {
           vxArchive ar(s, vxArchive::eStore);
           vxPtrHandle<vxPliaSubModelTrainParams> h(t.clone());
           vxPersistent::serializePointer(ar, h);
         }
         std::string bytes = s.str();
         const double four = 4.0, written = 4.0000000000000036;
         const std::size_t at = bytes.find(std::string(reinterpret_cast<const char*>(&four), 8));
         ASSERT_NE(at, std::string::npos);
         bytes.replace(at, 8, std::string(reinterpret_cast<const char*>(&written), 8));
         std::stringstream in(bytes), again;
         vxPtrHandle<vxPliaSubModelTrainParams> read;
         {
           vxArchive ar(in, vxArchive::eLoad);
           vxPersistent::serializePointer(ar, read);
           vxArchive out(again, vxArchive::eStore);
           vxPersistent::serializePointer(out, read);
         }
         EXPECT_EQ(again.str(), bytes);
       }},
      {"zones ending at the part's angle and scale find it", Outcome::kResult, "", 0, 30, 0,
       [&] { expectPartFound(trainedPart(), atTheEnds); }},
      {"a wide search on 2000 × 1500 noise meets its deadline", Outcome::kExpired, "", 0.05, 0.5, 0,
       [&] {
         vxTimeout::Limit limit(0.05);
         vxRdglAlignResultSet rs;
         smallPart().run(noisy, wideParams(), rs, nullptr, 0);
       }},
      {"a wide search on 4000 × 3000 without a part meets its deadline", Outcome::kExpired, "",
       0.05, 0.5, 0,
       [&] {
         vxTimeout::Limit limit(0.05);
         vxRdglAlignResultSet rs;
         smallPart().run(blank, wideParams(), rs, nullptr, 0);
       }},
      {"a wide search on noise stays within a bounded memory", Outcome::kResult, "", 0, 120, 128,
       [&] {
         vxRdglAlignResultSet rs;
         smallPart().run(smallNoisy, wideParams(), rs, nullptr, 0);
         EXPECT_EQ(rs.numFound(), 0);
       }},
      {"a search beyond the memory budget is refused", Outcome::kBadRange,
       "memory budget kVxRdglMemoryBudget", 0, 5, 0,
       [&] {
         // A pattern this small is searched at full resolution: the coarse scan alone needs a
         // few dozen bytes per image pixel.
         vxRdglAlignPattern tiny;
         tiny.train(disc(24, 8), 1, nullptr, 0);
         vxRdglAlignResultSet rs;
         tiny.run(huge, vxRdglAlignRunParams(), rs, nullptr, 0);
       }},
      {"numToFind of LONG_MAX saturates the candidate caps", Outcome::kResult, "", 0, 60, 0,
       [&] { expectPartFound(trainedPart(), manyToFind); }},
      {"an elasticity of 1e300 saturates", Outcome::kResult, "", 0, 60, 0,
       [&] {
         vxRdglAlignPattern p;
         p.elasticity(1e300);
         p.train(partImage(), 2, nullptr, 0);
         vxRdglAlignRunParams rp = atTheEnds;
         rp.acceptThreshold(0.2);
         expectPartFound(p, rp);
       }},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A case that exists to bound memory is left to the builds that can measure it: under a
    // sanitizer its search is a minute of work that checks nothing the other cases do not.
    if (c.maxGrowthMb > 0 && !kMemoryMeasurable) continue;
    const bool measure = c.maxGrowthMb > 0 && resetPeakRss();
    const long rssBefore = statusKb("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    Outcome got = Outcome::kResult;
    std::string message;
    try {
      c.call();
    } catch (const vxRdglAlignDefs::BadParams& e) {
      got = Outcome::kBadParams;
      message = e.message();
    } catch (const vxPliaAlignDefs::BadParams& e) {
      got = Outcome::kBadParams;
      message = e.message();
    } catch (const vxRdglAlignDefs::BadRange& e) {
      got = Outcome::kBadRange;
      message = e.message();
    } catch (const vxTimeout::Expired&) {
      got = Outcome::kExpired;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.outcome)) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_LT(seconds - c.deadline, c.maxSeconds);
    if (measure) {
      EXPECT_LT((statusKb("VmHWM") - rssBefore) / 1024.0, c.maxGrowthMb);
    }
  }
}

// Allocation and OpenCV errors that escape every check leave train and run as vxExceptions:
// under an address-space limit too small for the work, each ends in one, never in a foreign
// exception. Each case runs in a child process, whose limit does not reach the tests.
TEST(RdglHostileDeathTest, ForeignErrorsLeaveAsVxExceptions) {
  if (!kMemoryMeasurable) GTEST_SKIP() << "address-space limits do not work with the sanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void(const vxPelBuffer<unsigned char>&)> call;
  } cases[] = {
      {"train",
       [](const vxPelBuffer<unsigned char>& img) {
         vxRdglAlignPattern().train(img, 2, nullptr, 0);
       }},
      {"run",
       [](const vxPelBuffer<unsigned char>& img) {
         vxRdglAlignResultSet rs;
         smallPart().run(img, runParams(1, dofs(-10.0, 10.0, 1.0, 1.0)), rs, nullptr, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          (void)smallPart();
          const vxPelBuffer<unsigned char> img = noise(4000, 3000);
          const long mb = 1024 * 1024;
          rlimit limit{};
          limit.rlim_cur = limit.rlim_max =
              static_cast<rlim_t>(statusKb("VmSize") * 1024 + 16 * mb);
          setrlimit(RLIMIT_AS, &limit);
          int code = 3;  // no error
          try {
            c.call(img);
          } catch (const vxException&) {
            code = 0;
          } catch (const std::bad_alloc&) {
            code = 1;
          } catch (...) {
            code = 2;
          }
          std::exit(code);
        },
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace
