// The correlation engine at the limits of what its parameters accept: every case ends, in
// bounded time and memory, in a typed error with a clear message or in a correct result.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "cor/vxpatcor.h"
#include "cor_helpers.h"
#include "cor_partial_cases.h"

using namespace cortest;

namespace {

constexpr int kW = 48, kH = 40;  // template size
constexpr double kInf = std::numeric_limits<double>::infinity();

const Pattern& pattern() {
  static const Pattern p(kW, kH, 42);
  return p;
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

vx_PatCorModel<unsigned char> trainedModel(const vx_PatCorTrainParams& tp) {
  vx_PatCorModel<unsigned char> m;
  m.sample(4, 4);
  m.train(buffer(renderTemplate(pattern(), kW, kH)), vxPelBuffer<unsigned char>(), tp, nullptr, 0);
  return m;
}

vx_PatCorTrainParams circleAndScale() {
  vx_PatCorTrainParams tp;
  tp.zoneAllowed(3);
  tp.zoneMaxRange(1, 180.0);
  tp.zoneMaxRange(2, 0.2);
  return tp;
}

// The part 40 % over the left edge, and in the middle of the scene.
const Placement kOverEdge{8.3, 70.6, 6.0, 1.0};
const Placement kInside{120.5, 80.5, 0.0, 1.0};

const cv::Mat& scene() {
  static const cv::Mat s = [] {
    cv::Mat m = background(200, 160, 7);
    place(m, pattern(), kW, kH, kOverEdge);
    place(m, pattern(), kW, kH, kInside);
    return m;
  }();
  return s;
}

vxVector<2> centreOf(const vx_PatCorResult& r) {
  return r.pose.mapPoint(vxVector<2>(0.5 * (kW - 1), 0.5 * (kH - 1)));
}

bool foundAt(const vx_PatCorResultSet& rs, const Placement& p) {
  for (const vx_PatCorResult& r : rs.results())
    if (centreOf(r).distance(vxVector<2>(p.x, p.y)) < 0.1) return true;
  return false;
}

}  // namespace

// Partial-match rectangles up to the bound are searched with the overhang a posed template can
// use; beyond it the setter refuses them.
TEST(PatCorLimits, PartialMatchOverhangIsBoundedAndCutToTheTemplate) {
  std::vector<PartialMatchCase> cases = partialMatchCases();
  cases.push_back({"(-LONG_MAX, 0, 1, 1)", vxPelRect(-LONG_MAX, 0, 1, 1), false});
  cases.push_back({"(LONG_MIN, 0, 1, 1)", vxPelRect(LONG_MIN, 0, 1, 1), false});
  cases.push_back({"(0, 0, LONG_MAX, 1)", vxPelRect(0, 0, LONG_MAX, 1), false});
  const vx_PatCorModel<unsigned char> model = trainedModel(circleAndScale());
  for (const PartialMatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    vx_PatCorRunParams rp;
    rp.numToFind(2);
    rp.zoneEnable(1);
    rp.zoneRel(1, -20, 20);
    if (!c.accepted) {
      try {
        rp.partialMatch(c.rect);
        ADD_FAILURE() << "accepted";
      } catch (const vx_PatCorDefs::BadParams& e) {
        EXPECT_EQ(e.message(), kVxPatCorOverhangMessage);
      }
      EXPECT_EQ(rp.partialMatch(), vxPelRect(0, 0, 1, 1));
      continue;
    }
    rp.partialMatch(c.rect);
    const auto t0 = std::chrono::steady_clock::now();
    vx_PatCorResultSet rs;
    model.run(buffer(scene()), rp, rs, nullptr, 0);
    EXPECT_LT(secondsSince(t0), 5.0);
    ASSERT_TRUE(rs.isValid());
    EXPECT_EQ(rs.numFound(), 2);
    EXPECT_TRUE(foundAt(rs, kOverEdge));
    EXPECT_TRUE(foundAt(rs, kInside));
  }
}

// Parameters whose bank would not fit the training budget are refused before anything is built,
// with a message naming what to change.
TEST(PatCorLimits, TrainingRefusesWorkBeyondItsBudget) {
  struct Case {
    const char* name;
    int size;       // template side
    double sample;  // coarse sub-sampling limit
    std::function<void(vx_PatCorTrainParams&)> set;
    std::string says;
  } cases[] = {
      {"coarse angle step 1e-4 degrees over the circle", 48, 4.0,
       [](vx_PatCorTrainParams& p) {
         p.zoneAllowed(1);
         p.zoneMaxRange(1, 180.0);
         p.step(1, 1e-4, 1);
       },
       "coarse templates"},
      {"1000 x 1000 at grain 1 over the circle, scales 0.5 to 1.5", 1000, 1.0,
       [](vx_PatCorTrainParams& p) {
         p.zoneAllowed(3);
         p.zoneMaxRange(1, 180.0);
         p.zoneMaxRange(2, 0.5);
       },
       "coarse templates"},
      {"scale nominal 1e4", 48, 4.0, [](vx_PatCorTrainParams& p) { p.zoneNominal(2, 1e4); }, "MiB"},
      {"scale nominal 1000", 48, 4.0, [](vx_PatCorTrainParams& p) { p.zoneNominal(2, 1000.0); },
       "MiB"},
      {"scale nominal 1e300", 48, 4.0, [](vx_PatCorTrainParams& p) { p.zoneNominal(2, 1e300); },
       "MiB"},
      {"scale step 1e-300", 48, 4.0,
       [](vx_PatCorTrainParams& p) {
         p.zoneAllowed(2);
         p.step(2, 1e-300, 1);
       },
       "coarse templates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx_PatCorTrainParams tp;
    c.set(tp);
    vx_PatCorModel<unsigned char> m;
    m.sample(c.sample, c.sample);
    const cv::Mat templ = renderTemplate(Pattern(c.size, c.size, 5), c.size, c.size);
    const auto t0 = std::chrono::steady_clock::now();
    try {
      m.train(buffer(templ), vxPelBuffer<unsigned char>(), tp, nullptr, 0);
      ADD_FAILURE() << "trained";
    } catch (const vx_PatCorDefs::BadParams& e) {
      EXPECT_NE(e.message().find(c.says), std::string::npos) << e.message();
    }
    EXPECT_FALSE(m.isTrained());
    EXPECT_LT(secondsSince(t0), 2.0);
  }
  // A training window too large for the budget is refused before its pixels are read.
  {
    vxPelBuffer<unsigned char> huge(2600, 2600);
    vx_PatCorModel<unsigned char> m;
    try {
      m.train(huge, vxPelBuffer<unsigned char>(), vx_PatCorTrainParams(), nullptr, 0);
      ADD_FAILURE() << "trained";
    } catch (const vx_PatCorDefs::BadParams& e) {
      EXPECT_NE(e.message().find("MiB"), std::string::npos) << e.message();
    }
  }
  // Within the budget the same kinds of parameters train.
  vx_PatCorTrainParams tp;
  tp.zoneAllowed(3);
  tp.zoneMaxRange(1, 180.0);
  tp.zoneNominal(2, 2.0);
  EXPECT_NO_THROW(trainedModel(tp));
}

// A time limit ends training at the next check: every loop that runs for more than a few
// milliseconds checks it.
TEST(PatCorLimits, TrainingEndsSoonAfterItsTimeLimit) {
  struct Case {
    const char* name;
    int size;
    double sample;
    unsigned long zones;
  } cases[] = {
      {"large template, its pyramid", 900, 1.0, 0},
      {"many coarse templates", 120, 1.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx_PatCorTrainParams tp;
    tp.zoneAllowed(c.zones);
    tp.zoneMaxRange(1, 180.0);
    vx_PatCorModel<unsigned char> m;
    m.sample(c.sample, c.sample);
    const vxPelBuffer<unsigned char> templ =
        buffer(renderTemplate(Pattern(c.size, c.size, 5), c.size, c.size));
    const double limit = 0.05;
    const auto t0 = std::chrono::steady_clock::now();
    {
      const vxTimeout::Limit deadline(limit);
      EXPECT_THROW(m.train(templ, vxPelBuffer<unsigned char>(), tp, nullptr, 0),
                   vxTimeout::Expired);
    }
    // Generous against a loaded machine; a loop without checks overruns by far more.
    EXPECT_LT(secondsSince(t0), limit + 0.15);
    EXPECT_FALSE(m.isTrained());
  }
}

// Extreme values that the setters accept: each run ends in a typed error or a valid result.
TEST(PatCorLimits, ExtremeAcceptedRunValuesEndInAResultOrATypedError) {
  struct Case {
    const char* name;
    std::function<void(vx_PatCorRunParams&)> set;
    bool findsTheInsidePart;  // else: a valid, possibly empty result
  } cases[] = {
      {"numToFind LONG_MAX", [](vx_PatCorRunParams& p) { p.numToFind(LONG_MAX); }, true},
      {"uncertainty LONG_MAX", [](vx_PatCorRunParams& p) { p.uncertainty(LONG_MAX, LONG_MAX); },
       true},
      {"angle zone far round the circle",
       [](vx_PatCorRunParams& p) {
         p.zoneEnable(1);
         p.zoneRel(1, 1e300, 1e300);
       },
       false},
      {"angle zone many turns round",
       [](vx_PatCorRunParams& p) {
         p.zoneEnable(1);
         p.zoneRel(1, 3600.0 - 5.0, 3600.0 + 5.0);
       },
       true},
      {"unbounded translation window",
       [](vx_PatCorRunParams& p) {
         p.startPose(kInside.pose(kW, kH), vx_PatCorDefs::eStartPose);
         p.xyRel(vxVector<2>(-kInf, -kInf), vxVector<2>(kInf, kInf));
       },
       true},
      {"start pose far away",
       [](vx_PatCorRunParams& p) {
         p.startPose(vxXform<2>(vxMatrix<2>(), vxVector<2>(1e300, -1e300)),
                     vx_PatCorDefs::eStartPose);
       },
       false},
      {"start pose scaling by 1e-300",
       [](vx_PatCorRunParams& p) {
         p.startPose(vxXform<2>(vxMatrix<2>(1e-300, 0, 0, 1e-300), vxVector<2>()),
                     vx_PatCorDefs::eStartLinear);
       },
       false},
      {"start pose scaling by 1e300",
       [](vx_PatCorRunParams& p) {
         p.startPose(vxXform<2>(vxMatrix<2>(1e300, 0, 0, 1e300), vxVector<2>()),
                     vx_PatCorDefs::eStartLinear);
       },
       false},
      {"start pose squashing one axis",
       [](vx_PatCorRunParams& p) {
         p.startPose(vxXform<2>(vxMatrix<2>(1.0, 0, 0, 1e-12), vxVector<2>()),
                     vx_PatCorDefs::eStartLinear);
       },
       false},
  };
  vx_PatCorTrainParams tp = circleAndScale();
  const vx_PatCorModel<unsigned char> model = trainedModel(tp);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx_PatCorRunParams rp;
    c.set(rp);
    vx_PatCorResultSet rs;
    try {
      model.run(buffer(scene()), rp, rs, nullptr, 0);
    } catch (const vx_PatCorDefs::BadParams& e) {
      EXPECT_FALSE(c.findsTheInsidePart) << e.message();
      EXPECT_FALSE(e.message().empty());
      continue;
    }
    ASSERT_TRUE(rs.isValid());
    if (c.findsTheInsidePart) {
      EXPECT_TRUE(foundAt(rs, kInside));
    }
  }
  // Start poses that are not finite are refused.
  for (double bad : {kInf, std::nan("")}) {
    vx_PatCorRunParams rp;
    rp.startPose(vxXform<2>(vxMatrix<2>(bad, 0, 0, 1), vxVector<2>()), vx_PatCorDefs::eStartPose);
    vx_PatCorResultSet rs;
    EXPECT_THROW(model.run(buffer(scene()), rp, rs, nullptr, 0), vx_PatCorDefs::BadParams);
    rp.startPose(vxXform<2>(vxMatrix<2>(), vxVector<2>(bad, 0)), vx_PatCorDefs::eStartPose);
    EXPECT_THROW(model.run(buffer(scene()), rp, rs, nullptr, 0), vx_PatCorDefs::BadParams);
  }
}

// A nominal angle many turns round trains and searches as the same direction.
TEST(PatCorLimits, FarNominalAnglesTrainAndSearch) {
  for (double nominal : {3600.0, -7200.0 + 5.0, 1e300}) {
    SCOPED_TRACE(nominal);
    vx_PatCorTrainParams tp;
    tp.zoneAllowed(1);
    tp.zoneMaxRange(1, 20.0);
    tp.zoneNominal(1, nominal);
    const vx_PatCorModel<unsigned char> model = trainedModel(tp);
    vx_PatCorRunParams rp;
    rp.zoneEnable(1);
    rp.zoneRel(1, -20.0, 20.0);
    vx_PatCorResultSet rs;
    model.run(buffer(scene()), rp, rs, nullptr, 0);
    ASSERT_TRUE(rs.isValid());
    // Only a nominal within reach of the part's angle 0 finds it.
    if (std::abs(std::remainder(nominal, 360.0)) <= 20.0) {
      EXPECT_TRUE(foundAt(rs, kInside));
    }
  }
}
