// The stages of the geometric search, each against a plain computation written here from its
// definition, over tables of random cases with fixed seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "rdgl/rdgledges.h"
#include "rdgl/rdglmodel.h"
#include "rdgl/rdglsearch.h"
#include "rdgl/rdglstages.h"
#include "rdgl/rdglsymmetry.h"
#include "rdgl_helpers.h"

namespace {

using rdgltest::randomLevel;

// This is the reference similarity of two direction bins. A full turn is split into
// kRdglDirectionBins, and the cosine of the angle between the bins is scaled to kRdglMaxSimilarity
// and rounded. With polarity honoured, negative cosines become 0; with it ignored, opposite
// directions score fully through the absolute value. For example, bins a quarter turn apart score
// 0 either way.
int similarity(int a, int b, bool ignorePolarity) {
  const double c = std::cos((a - b) * kVxTwoPi / kRdglDirectionBins);
  return static_cast<int>(
      std::lround(kRdglMaxSimilarity * (ignorePolarity ? std::abs(c) : std::max(0.0, c))));
}

// Each bin's response map must hold, at every pixel, the best similarity to that bin over the edge
// pixels (magnitude above 0) of its 3 × 3 neighbourhood.
TEST(RdglStages, ResponseMapsAreTheBestSimilarityWithinThreeByThree) {
  for (bool ignorePolarity : {false, true})
    for (unsigned seed : {1u, 2u}) {
      SCOPED_TRACE(seed);
      const vx_RdglRunLevel level = randomLevel(23, 17, 0.3, seed);
      const vx_RdglResponseMaps maps = vf_RdglResponseMaps(level, ignorePolarity);
      ASSERT_EQ(maps.width, 23);
      ASSERT_EQ(maps.height, 17);
      for (int b = 0; b < kRdglDirectionBins; ++b)
        for (int y = -1; y <= 17; ++y)
          for (int x = -1; x <= 23; ++x) {
            // Starting from 0 means a pixel with no edge in reach reads 0.
            int best = 0;
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) {
                const int xx = x + dx, yy = y + dy;
                // Neighbours outside the 23 × 17 level contribute nothing.
                if (xx < 0 || yy < 0 || xx >= 23 || yy >= 17) continue;
                if (level.mag.at<float>(yy, xx) <= 0.0f) continue;
                const int bin = vf_RdglDirectionBin(
                    vxVector<2>(level.gx.at<float>(yy, xx), level.gy.at<float>(yy, xx)));
                best = std::max(best, similarity(b, bin, ignorePolarity));
              }
            ASSERT_EQ(maps.maps[b].at<std::uint8_t>(y + 1, x + 1), best)
                << "bin " << b << " at " << x << ", " << y;
          }
    }
}

// The accumulator at each position must equal the sum of each point's weight times its bin's
// response at the position plus the point's offset.
TEST(RdglStages, AccumulationSumsWeightedResponsesAtEachOffset) {
  const vx_RdglRunLevel level = randomLevel(31, 19, 0.4, 3);
  const vx_RdglResponseMaps maps = vf_RdglResponseMaps(level, false);
  std::mt19937 rng(4);
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE(trial);
    // Offsets reach beyond the maps on every side, far beyond on some.
    std::vector<vx_RdglQuantPoint> points;
    // Offsets span -40..39 by -25..24, so many points fall off the 31 × 19 maps. Weights are 1 to
    // 4.
    for (int i = 0; i < 40; ++i)
      points.push_back({static_cast<int>(rng() % 80) - 40, static_cast<int>(rng() % 50) - 25,
                        static_cast<int>(rng() % kRdglDirectionBins),
                        1 + static_cast<int>(rng() % 4)});
    // These offsets of a million must be skipped rather than read, on both axes.
    points.push_back({1000000, 0, 0, 1});
    points.push_back({0, -1000000, 3, 2});
    std::vector<std::uint16_t> acc;
    vf_RdglAccumulate(maps, points, acc);
    ASSERT_EQ(acc.size(), 31u * 19u);
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 31; ++x) {
        int sum = 0;
        for (const vx_RdglQuantPoint& q : points) {
          const int xx = x + q.dx, yy = y + q.dy;
          // Because of the one-pixel border, offsets landing from -1 up to the width (31) or
          // height (19) are still inside the maps.
          if (xx < -1 || yy < -1 || xx > 31 || yy > 19) continue;
          sum += q.weight * maps.maps[q.bin].at<std::uint8_t>(yy + 1, xx + 1);
        }
        // The accumulator is stored row by row with stride 31.
        ASSERT_EQ(acc[y * 31 + x], sum) << x << ", " << y;
      }
  }
}

// Every peak of every pose, as a list in the order a scan meets them, and the greedy selection
// over it: what the peak map and the selection must reproduce.
struct Peak {
  // score is the sum divided by norm. pose indexes the coarse grid, and x, y are the peak's
  // position.
  double score;
  int pose, x, y;
};

std::vector<Peak> allPeaks(const std::vector<std::vector<std::uint16_t>>& sums, int w, int h,
                           double norm, double minScore) {
  std::vector<Peak> peaks;
  for (int p = 0; p < static_cast<int>(sums.size()); ++p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int v = sums[p][y * w + x];
        // The cutoff is an integer sum: with minScore 0.4 and norm 5 it is ceil(2.0) = 2, so sums
        // 0 and 1 are dropped.
        if (v < std::ceil(minScore * norm)) continue;
        bool peak = true;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if ((dx == 0 && dy == 0) || xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
            const int u = sums[p][yy * w + xx];
            // Ties go to the pixel met first in raster order.
            if (dy < 0 || (dy == 0 && dx < 0) ? v <= u : v < u) peak = false;
          }
        if (peak) peaks.push_back({v / norm, p, x, y});
      }
  return peaks;
}

TEST(RdglStages, PeakMapAndSelectionEqualGreedySelectionOverEveryPeak) {
  const int w = 29, h = 23;
  vx_RdglRunLevel level;
  // The level's grid spacing of 2 feeds level.toImage, which turns peak positions into candidate
  // centres.
  level.sx = level.sy = 2.0;
  vx_RdglCoarseGrid grid;
  // Two DOFs with three and two values give 6 poses.
  grid.grids = {{10.0, 20.0, 30.0}, {1.0, 2.0}};
  std::mt19937 rng(7);
  // The sectorings are none, (3, 1) and (2, 2).
  const std::vector<std::vector<std::size_t>> sectorings = {{}, {3, 1}, {2, 2}};
  for (const std::vector<std::size_t>& sectors : sectorings)
    for (double radius : {2.0, 7.0, 16.0})
      for (std::size_t cap : {std::size_t{1}, std::size_t{5}, std::size_t{1000}}) {
        SCOPED_TRACE(::testing::Message() << "radius " << radius << ", cap " << cap << ", "
                                          << sectors.size() << " sectored DOFs");
        grid.radius = radius;
        grid.sectors = sectors;
        // Few distinct sums, so that scores tie within a pose and across poses.
        std::vector<std::vector<std::uint16_t>> sums(grid.size());
        for (auto& s : sums) {
          s.resize(w * h);
          for (auto& v : s) v = static_cast<std::uint16_t>(rng() % 6);
        }
        // A zero threshold lets sums of 0 be peaks too.
        const double norm = 5.0, minScore = cap == 5 ? 0.0 : 0.4;
        vx_RdglPeakMap map(w, h, grid.sectorCount(), norm);
        for (std::size_t p = 0; p < sums.size(); ++p)
          vf_RdglKeepPeaks(sums[p], minScore, static_cast<std::int32_t>(p), grid.sector(p), map);
        const std::vector<vx_RdglCandidate> got = vf_RdglSelectCandidates(map, level, grid, cap);

        std::vector<Peak> peaks = allPeaks(sums, w, h, norm, minScore);
        // A stable sort keeps raster and pose order among equal scores. That is the tie order the
        // selection must reproduce.
        std::stable_sort(peaks.begin(), peaks.end(),
                         [](const Peak& a, const Peak& b) { return a.score > b.score; });
        std::vector<vx_RdglCandidate> expected;
        std::vector<std::size_t> expectedSectors;
        for (const Peak& p : peaks) {
          // Selection stops once cap candidates are taken.
          if (expected.size() >= cap) break;
          const vxVector<2> c = level.toImage(vxVector<2>(p.x, p.y));
          // Candidates of different sectors never hide each other.
          bool near = false;
          for (std::size_t k = 0; k < expected.size(); ++k)
            near = near || (expectedSectors[k] == grid.sector(p.pose) &&
                            expected[k].centre.distance(c) < kRdglCoarseSeparation * radius);
          if (!near) {
            expected.push_back({c, grid.pose(p.pose), p.score});
            expectedSectors.push_back(grid.sector(p.pose));
          }
        }
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
          EXPECT_EQ(got[k].centre, expected[k].centre) << k;
          EXPECT_EQ(got[k].values, expected[k].values) << k;
          // Both scores are the same sum over the same norm, so exact equality is expected.
          EXPECT_EQ(got[k].score, expected[k].score) << k;
        }
      }
}

// Poses enumerate the grids with the last DOF varying fastest: pose p takes grids[0][p / 3] and
// grids[1][p % 3].
TEST(RdglStages, CoarseGridPosesRunLastDofFastest) {
  vx_RdglCoarseGrid grid;
  grid.grids = {{1.0, 2.0}, {10.0, 20.0, 30.0}};
  ASSERT_EQ(grid.size(), 6u);
  const std::vector<std::vector<double>> expected = {{1, 10}, {1, 20}, {1, 30},
                                                     {2, 10}, {2, 20}, {2, 30}};
  for (std::size_t p = 0; p < 6; ++p) EXPECT_EQ(grid.pose(p), expected[p]) << p;
  // A grid with no DOFs still has one pose, and that pose holds no values.
  EXPECT_EQ(vx_RdglCoarseGrid().size(), 1u);
  EXPECT_TRUE(vx_RdglCoarseGrid().pose(0).empty());
}

// A DOF split into s sectors maps value index i of n to run i × s / n. The sector number combines
// the runs with the last DOF fastest. For (2, 2), pose (2, 10) gives 1 × 2 + 0 = 2 and pose (1,
// 30) gives 0 × 2 + 1 = 1.
TEST(RdglStages, CoarseGridSectorsSplitEachDofIntoRunsOfConsecutiveValues) {
  vx_RdglCoarseGrid grid;
  grid.grids = {{1.0, 2.0}, {10.0, 20.0, 30.0}};
  struct Case {
    std::vector<std::size_t> sectors;
    std::size_t count;
    std::vector<std::size_t> expected;  // per pose
  } cases[] = {
      {{}, 1, {0, 0, 0, 0, 0, 0}},
      {{1, 1}, 1, {0, 0, 0, 0, 0, 0}},
      // Three values in two runs: value i in run i·2/3.
      {{1, 2}, 2, {0, 0, 1, 0, 0, 1}},
      {{2, 1}, 2, {0, 0, 0, 1, 1, 1}},
      {{2, 2}, 4, {0, 0, 1, 2, 2, 3}},
      {{2, 3}, 6, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sectors.size() << " sectored DOFs, count " << c.count);
    grid.sectors = c.sectors;
    EXPECT_EQ(grid.sectorCount(), c.count);
    for (std::size_t p = 0; p < grid.size(); ++p) EXPECT_EQ(grid.sector(p), c.expected[p]) << p;
  }
}

// The standard list with one entry searched over [low, high], and the pose space over it (which
// refers to the list, so the pair is not copied).
struct OneDofSpace {
  // list is declared before space, so it is built first and space can refer to it. Copying is
  // deleted because a copy's space would still refer to the original list.
  OneDofSpace(std::size_t entry, double low, double high)
      : list(withRange(entry, low, high)), space(list, vxMatrix<2>(), vxMatrix<2>()) {}
  OneDofSpace(const OneDofSpace&) = delete;
  OneDofSpace& operator=(const OneDofSpace&) = delete;

  static vxBriselDOFList withRange(std::size_t entry, double low, double high) {
    vxBriselDOFList l = vfStandardBriselList();
    // entry indexes the standard list: the tests use 3 for the angle and 2 for the scale.
    l[entry]->range(low, high);
    return l;
  }

  const vxBriselDOFList list;
  const vx_RdglPoseSpace space;
};

TEST(RdglStages, CircularRangesSplitIntoSectorsOfAtMostAQuarterTurn) {
  struct Case {
    const char* what;
    std::size_t entry;
    double low, high;
    std::size_t sectors;
  } cases[] = {
      {"quarter turn", 3, -45.0, 45.0, 1},
      {"just over a quarter turn", 3, -45.0, 45.5, 2},
      {"three quarters", 3, -135.0, 135.0, 3},
      {"whole turn", 3, -180.0, 180.0, 4},
      {"whole turn from 0", 3, 0.0, 360.0, 4},
      {"more than a turn", 3, -400.0, 400.0, 4},
      {"scale", 2, 0.5, 2.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OneDofSpace one(c.entry, c.low, c.high);
    ASSERT_EQ(one.space.searched().size(), 1u);
    EXPECT_EQ(one.space.sectors(0), c.sectors);
    EXPECT_EQ(one.space.sectorCount(), c.sectors);
  }
  vxBriselDOFList list = vfAdvancedBriselList();
  list[1]->range(-80.0, 80.0);   // skew: not circular
  list[3]->range(-90.0, 270.0);  // rotation
  const vx_RdglPoseSpace space(list, vxMatrix<2>(), vxMatrix<2>());
  ASSERT_EQ(space.searched().size(), 2u);
  EXPECT_EQ(space.sectors(0), 1u);
  EXPECT_EQ(space.sectors(1), 4u);
  // The total is the product of the searched DOFs' sectors, 1 × 4.
  EXPECT_EQ(space.sectorCount(), 4u);
}

TEST(RdglStages, GridsIncludeBothEndsOrOneWholeTurn) {
  struct Case {
    const char* what;
    std::size_t entry;
    double low, high;
    bool wholeTurn;
  } cases[] = {
      {"angle", 3, -5.0, 0.0, false},
      {"scale", 2, 0.9, 1.0, false},
      {"whole turn", 3, -180.0, 180.0, true},
      {"whole turn from 0", 3, 0.0, 360.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OneDofSpace one(c.entry, c.low, c.high);
    const vx_RdglPoseSpace& space = one.space;
    ASSERT_EQ(space.searched().size(), 1u);
    // Whatever the step, the grid starts at the low end.
    const std::vector<double> g = space.grid(0, 20.0);
    EXPECT_EQ(g.front(), c.low);
    EXPECT_EQ(space.wholeTurn(0), c.wholeTurn);
    if (c.wholeTurn) {
      // On a whole turn, high is the same angle as low, so the grid stops short of it.
      EXPECT_LT(g.back(), c.high);
      // -180.5 lies outside -180..180 and wraps by one turn to 179.5.
      EXPECT_EQ(space.listValues({c.low - 0.5})[c.entry], c.high - 0.5);  // wrapped into range
    } else {
      // Off a whole turn, the grid's last value reaches high within kVxRdglRangeTolerance, and
      // clamp pulls a value beyond high back to high.
      EXPECT_NEAR(g.back(), c.high, kVxRdglRangeTolerance);
      std::vector<double> v = {c.high + 1.0};
      space.clamp(v);
      EXPECT_EQ(v[0], c.high);
    }
  }
}

TEST(RdglStages, PruningAndCandidateCaps) {
  std::vector<vx_RdglCandidate> cands;
  for (double s : {0.9, 0.8, 0.6, 0.5, 0.2}) cands.push_back({{}, {}, s});
  std::vector<vx_RdglCandidate> byRatio = cands;
  // The ratio cutoff is 0.6 × 0.9 = 0.54, which keeps 0.9, 0.8 and 0.6.
  vf_RdglPrune(byRatio, 0.6, 0.0);  // keeps >= 0.54
  EXPECT_EQ(byRatio.size(), 3u);
  std::vector<vx_RdglCandidate> byFloor = cands;
  // The ratio cutoff of 0.09 is below every score, so the floor of 0.7 decides and keeps 0.9 and
  // 0.8.
  vf_RdglPrune(byFloor, 0.1, 0.7);
  EXPECT_EQ(byFloor.size(), 2u);
  std::vector<vx_RdglCandidate> one = {cands.back()};
  vf_RdglPrune(one, 1.0, 0.9);
  // A lone 0.2 fails both the ratio and the floor, yet it stays.
  EXPECT_EQ(one.size(), 1u);  // the best always stays

  // A single result gets the minimum cap, and five results get five times the per-result count.
  EXPECT_EQ(vf_RdglCoarseCandidateCap(1), kRdglMinCoarseCandidates);
  EXPECT_EQ(vf_RdglCoarseCandidateCap(5), 5 * kRdglCoarseCandidatesPerResult);
  // The test expects a huge request to saturate at the largest size_t.
  EXPECT_EQ(vf_RdglCoarseCandidateCap(LONG_MAX), std::numeric_limits<std::size_t>::max());
  // A low accept threshold is lifted to kRdglMinCoarseScore; a high one is scaled by
  // kRdglCoarseScoreRatio.
  EXPECT_EQ(vf_RdglMinCoarseScore(0.1), kRdglMinCoarseScore);
  EXPECT_EQ(vf_RdglMinCoarseScore(0.9), kRdglCoarseScoreRatio * 0.9);
}

TEST(RdglStages, MemoryEstimateGrowsWithTheImageAndIsCheckedAgainstTheBudget) {
  std::vector<vx_RdglLevel> levels(2);
  levels[0].grain = 1.0;
  levels[0].reach = 40.0;
  levels[1].grain = 4.0;
  levels[1].reach = 40.0;
  vx_RdglSizeRange sizes;
  sizes.min = sizes.max = 1.0;
  sizes.maxStretch = std::sqrt(2.0);
  const double small = vf_RdglSearchMemory(640, 480, levels, 1, 0, 1, sizes, 0.0);
  const double large = vf_RdglSearchMemory(6400, 4800, levels, 1, 0, 1, sizes, 0.0);
  // Tracking the whole window at grain 1 dominates: its bytes per pixel times the pixels.
  EXPECT_EQ(large, 6400.0 * 4800.0 * kRdglTrackBytesPerPixel);
  EXPECT_GT(large, small);
  // Searching on the finest level alone: the coarse scan's bytes per pixel, with one peak map
  // per pose sector.
  for (std::size_t sectors : {1, 4})
    EXPECT_EQ(vf_RdglSearchMemory(640, 480, levels, 0, 0, sectors, sizes, 0.0),
              640.0 * 480.0 * (kRdglCoarseBytesPerPixel + sectors * kRdglPeakMapBytesPerPixel))
        << sectors;
  // The budget itself passes, and 1.5 times it throws BadRange.
  EXPECT_NO_THROW(vf_RdglCheckMemory(kVxRdglMemoryBudget));
  try {
    vf_RdglCheckMemory(kVxRdglMemoryBudget * 1.5);
    ADD_FAILURE() << "no error";
  } catch (const vxRdglAlignDefs::BadRange& e) {
    // The message is expected to name the budget constant with its 1024 MB and the requested 1536
    // MB, which is 1.5 × 1024.
    EXPECT_NE(e.message().find("kVxRdglMemoryBudget (1024 MB)"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("1536 MB"), std::string::npos) << e.message();
  }
}

TEST(RdglStages, CoarseLevelIsTheCoarsestStillReachingEnoughPixels) {
  std::vector<vx_RdglLevel> levels(4);
  for (std::size_t k = 0; k < levels.size(); ++k) {
    // The grains are 1, 2, 4 and 8, each reaching 50.
    levels[k].grain = 1 << k;
    levels[k].reach = 50.0;
  }
  EXPECT_EQ(vf_RdglCoarseLevelIndex(levels, 1.0), 3u);  // 50 / 8 >= 6
  EXPECT_EQ(vf_RdglCoarseLevelIndex(levels, 0.9), 2u);  // 45 / 8 < 6 <= 45 / 4
  EXPECT_EQ(vf_RdglCoarseLevelIndex(levels, 0.01), 0u);
  EXPECT_EQ(vf_RdglLastTrackedLevel(2, 3), 1u);
  EXPECT_EQ(vf_RdglLastTrackedLevel(1, 3), 0u);
  EXPECT_EQ(vf_RdglLastTrackedLevel(2, 0), 0u);
}

// Gradients computed in bands must match one OpenCV pass exactly: a replicate-border blur, 3 × 3
// Sobel scaled by 1/8, and the magnitude. Wide, tall and tiny sizes exercise the band splitting,
// and a sigma of 0 skips the blur.
TEST(RdglStages, GradientsInBandsEqualOnePass) {
  std::mt19937 rng(11);
  for (cv::Size size : {cv::Size(1024, 700), cv::Size(300, 2000), cv::Size(5, 3)})
    for (double sigma : {0.0, 1.0, 1.7}) {
      SCOPED_TRACE(::testing::Message() << size << " sigma " << sigma);
      cv::Mat img(size, CV_8U);
      cv::randu(img, 0, 256);
      cv::Mat f, gx, gy, mag;
      img.convertTo(f, CV_32F);
      if (sigma > 0.0) cv::GaussianBlur(f, f, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
      cv::Sobel(f, gx, CV_32F, 1, 0, 3, 1.0 / 8.0, 0.0, cv::BORDER_REPLICATE);
      cv::Sobel(f, gy, CV_32F, 0, 1, 3, 1.0 / 8.0, 0.0, cv::BORDER_REPLICATE);
      cv::magnitude(gx, gy, mag);
      cv::Mat bx, by, bm;
      vf_RdglGradients(img, sigma, bx, by, bm);
      // A zero infinity norm means every value, seams included, is bit-identical.
      EXPECT_EQ(cv::norm(gx, bx, cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::norm(gy, by, cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::norm(mag, bm, cv::NORM_INF), 0.0);
    }
}

TEST(RdglStages, OrderKeysSortAsTheirFloatsAndConvertBack) {
  const float inf = std::numeric_limits<float>::infinity();
  // The values run from -inf to +inf, including the denormal 1e-45 and both zeros. -0.0 precedes
  // +0.0, so the keys must tell them apart.
  const float ascending[] = {-inf,   -3.4e38f, -1.0f, -1e-30f, -1e-45f, -0.0f,   0.0f, 1e-45f,
                             1e-30f, 0.5f,     1.0f,  2.0f,    1e30f,   3.4e38f, inf};
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    SCOPED_TRACE(ascending[i]);
    const std::uint32_t key = vf_RdglOrderKey(ascending[i]);
    EXPECT_EQ(vf_RdglFromOrderKey(key), ascending[i]);
    // The round trip must keep the sign bit, which equality alone cannot check for the zeros.
    EXPECT_EQ(std::signbit(vf_RdglFromOrderKey(key)), std::signbit(ascending[i]));
    if (i > 0) {
      // Keys must rise strictly with the float order.
      EXPECT_LT(vf_RdglOrderKey(ascending[i - 1]), key);
    }
  }
}

// Radix selection against std::nth_element, over sizes on both sides of a chunk, with repeated
// values, negative values and values that share their high 16 bits.
TEST(RdglStages, KthSmallestEqualsNthElement) {
  std::mt19937 rng(21);
  struct Table {
    const char* what;
    std::size_t n;
    std::function<float()> draw;
  };
  std::uniform_real_distribution<float> wide(-1e6f, 1e6f), narrow(1.0f, 1.001f);
  std::uniform_int_distribution<int> few(0, 9);
  // The tables cover a single value, repeats of ten integers, values in 1..1.001 that share their
  // high 16 bits, and two chunks plus 17 values.
  const Table tables[] = {
      {"one value", 1, [&] { return wide(rng); }},
      {"wide spread", 1000, [&] { return wide(rng); }},
      {"ten repeated values", 5000, [&] { return static_cast<float>(few(rng)); }},
      {"one high half-word", 3000, [&] { return narrow(rng); }},
      {"more than a chunk", kRdglChunkPixels * 2 + 17, [&] { return wide(rng); }},
  };
  for (const Table& t : tables) {
    std::vector<float> v(t.n);
    for (float& x : v) x = t.draw();
    std::uniform_int_distribution<std::size_t> anyRank(0, t.n - 1);
    // The ranks are the smallest, the middle, the largest and one random rank.
    for (std::size_t k : {std::size_t{0}, t.n / 2, t.n - 1, anyRank(rng)}) {
      SCOPED_TRACE(std::string(t.what) + ", rank " + std::to_string(k));
      std::vector<float> sorted = v;
      std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k),
                       sorted.end());
      // Values are read through an index accessor, not from a container.
      EXPECT_EQ(vf_RdglKthSmallest(t.n, k, [&](std::size_t i) { return v[i]; }), sorted[k]);
    }
  }
}

TEST(RdglStages, KeySlotsNumberKeysInTheOrderTheyFirstArrive) {
  std::mt19937 rng(8);
  for (std::size_t keys : {std::size_t{1}, std::size_t{7}, std::size_t{5000}}) {
    SCOPED_TRACE(keys);
    // Keys from a small range repeat; extreme keys probe the hash's full width.
    std::uniform_int_distribution<std::int64_t> key(-static_cast<std::int64_t>(keys),
                                                    static_cast<std::int64_t>(keys));
    std::vector<std::int64_t> arrivals;
    for (std::size_t i = 0; i < keys; ++i)
      arrivals.push_back(i % 3 == 0 ? key(rng) * 1000003 : key(rng));
    // The extreme values of int64 are added as well.
    arrivals.push_back(std::numeric_limits<std::int64_t>::min());
    arrivals.push_back(std::numeric_limits<std::int64_t>::max());
    // The slot table is sized for every arrival, repeats included.
    vx_RdglKeySlots slots(arrivals.size());
    std::unordered_map<std::int64_t, std::size_t> expected;
    for (std::int64_t k : arrivals) {
      // emplace numbers each new key by the count seen so far and returns the existing number for
      // a repeat, which is the numbering insert must give.
      const auto [it, fresh] = expected.emplace(k, expected.size());
      EXPECT_EQ(slots.insert(k), it->second);
      (void)fresh;
    }
    EXPECT_EQ(slots.size(), expected.size());
    for (const auto& [k, slot] : expected) EXPECT_EQ(slots.find(k), slot);
    // Both absent keys lie outside [-keys, keys] yet below 1000003 in magnitude, so no drawn key
    // can equal them.
    for (std::int64_t absent : {std::int64_t{4} * static_cast<std::int64_t>(keys) + 1,
                                std::int64_t{-7} * static_cast<std::int64_t>(keys) - 3})
      EXPECT_EQ(slots.find(absent), vx_RdglKeySlots::npos);
  }
}

// Thinning against a plain computation: cells of the grain growing by kRdglThinningGrowth until
// the points fit, the first strongest point of each cell (in index order) kept.
TEST(RdglStages, ThinningKeepsTheFirstStrongestPointOfEachCell) {
  std::mt19937 rng(14);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (std::size_t n : {std::size_t{50}, std::size_t{3000}, std::size_t{20000}})
    for (std::size_t maxPoints : {std::size_t{100}, std::size_t{4000}}) {
      SCOPED_TRACE(std::to_string(n) + " points, at most " + std::to_string(maxPoints));
      std::vector<vx_RdglPoint> pts(n);
      for (vx_RdglPoint& p : pts) {
        // Positions span -100..300 by -50..250, so the cell indices include negatives.
        p.pos = vxVector<2>(400.0 * u(rng) - 100.0, 300.0 * u(rng) - 50.0);
        p.dir = vxVector<2>(1.0, 0.0);
        // Few distinct strengths, so that cells hold ties.
        p.weight = static_cast<float>(1 + static_cast<int>(3.0 * u(rng)));
        p.contrast = static_cast<float>(static_cast<int>(4.0 * u(rng)) * 10);
      }
      std::vector<std::size_t> kept(n);
      for (std::size_t i = 0; i < n; ++i) kept[i] = i;
      // Cells start at 1.5 and grow by kRdglThinningGrowth until at most maxPoints remain. With n
      // ≤ maxPoints, nothing is thinned.
      for (double cell = 1.5; kept.size() > maxPoints; cell *= kRdglThinningGrowth) {
        std::map<std::int64_t, std::size_t> best;
        for (std::size_t i : kept) {
          const auto cx = static_cast<std::int64_t>(std::floor(pts[i].pos.x() / cell));
          const auto cy = static_cast<std::int64_t>(std::floor(pts[i].pos.y() / cell));
          // Each cell is keyed by a spatial hash of its indices.
          const auto [it, fresh] = best.emplace(cx * 73856093 ^ cy * 19349663, i);
          const auto strength = [&](std::size_t j) {
            // A point's strength is its weight times (1 + contrast).
            return pts[j].weight * (1.0f + pts[j].contrast);
          };
          // kept is visited in index order and only a strictly stronger point replaces the holder,
          // so the first of equal strengths wins.
          if (!fresh && strength(i) > strength(it->second)) it->second = i;
        }
        kept.clear();
        for (const auto& entry : best) kept.push_back(entry.second);
        // Sorting restores index order for the next round's tie rule.
        std::sort(kept.begin(), kept.end());
      }
      // The level is expected to hold positions relative to (3, 4), so the expected points
      // subtract it.
      const vx_RdglLevel level = vf_RdglMakeLevel(pts, vxVector<2>(3.0, 4.0), 1.5, maxPoints, 1.5);
      std::vector<std::pair<float, float>> expected, got;
      for (std::size_t i : kept)
        expected.emplace_back(static_cast<float>(pts[i].pos.x() - 3.0),
                              static_cast<float>(pts[i].pos.y() - 4.0));
      for (std::size_t i = 0; i < level.size(); ++i) got.emplace_back(level.x[i], level.y[i]);
      // Both lists are sorted because the level's point order is not checked.
      std::sort(expected.begin(), expected.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected);
    }
}

// Each image-wide or point-wide step of training stops at an expired deadline with the deadline's
// own error.
TEST(RdglStages, TrainingStepsStopAtAnExpiredDeadline) {
  cv::Mat img(300, 400, CV_8U);
  cv::randu(img, 0, 256);
  std::vector<vx_RdglPoint> pts;
  for (int i = 0; i < 5000; ++i)
    pts.push_back({vxVector<2>(i % 100, i / 100), vxVector<2>(0.0, 1.0), 1.0f, 10.0f});
  const vx_RdglDomain everywhere = [](const vxVector<2>&) { return true; };
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"gradients",
       [&] {
         cv::Mat gx, gy, mag;
         vf_RdglGradients(img, 1.0, gx, gy, mag);
       }},
      {"edge extraction", [&] { vf_RdglExtractEdges(img, cv::Mat(), vx_RdglEdgeParams()); }},
      {"thinning", [&] { vf_RdglMakeLevel(pts, vxVector<2>(), 1.0, 100, 1.0); }},
      {"symmetry", [&] { vf_RdglFindSymmetry(pts, everywhere, 1.0, false); }},
      {"selection", [&] { vf_RdglKthSmallest(10, 5, [](std::size_t i) { return float(i); }); }},
  };
  for (const auto& [what, step] : steps) {
    SCOPED_TRACE(what);
    // Each step first runs normally, so the throw below comes from the deadline alone.
    EXPECT_NO_THROW(step());
    // A zero-second limit is already expired inside the loop body.
    vxTimeout::Limit expired(0.0);
    EXPECT_THROW(step(), vxTimeout::Expired);
  }
}

// A result whose match region is the 10 × 10 square centred at `centre`.
vxRdglAlignResult squareResult(vxVector<2> centre, double score) {
  vx_RdglModel model;
  // With origin (5, 5), a centre c gives translation c − (5, 5).
  model.origin = vxVector<2>(5, 5);
  model.region = vxRect(0, 0, 10, 10);
  // The DOF list is empty and both transforms are identities.
  const vxBriselDOFList list;
  const vx_RdglPoseSpace space(list, vxMatrix<2>(), vxMatrix<2>());
  vx_RdglMatch match;
  match.cand.centre = centre;
  match.score = score;
  return vxRdglAlignResultHelper::assemble(match, model, space, vxXform<2>(), vxXform<2>(),
                                           vxPelRect(0, 0, 100, 100));
}

TEST(RdglStages, AssemblyAndOverlapRemovalKeepTheBestOfEachPlace) {
  const vxRdglAlignResult r = squareResult({20, 30}, 0.75);
  // (20, 30) − (5, 5) = (15, 25).
  EXPECT_EQ(r.pose().trans(), vxVector<2>(15, 25));
  EXPECT_EQ(r.score(), 0.75f);
  EXPECT_TRUE(r.accepted());
  // An empty list still gives one reserved value, 0.
  EXPECT_EQ(r.dofValues(), std::vector<double>{0.0});
  EXPECT_EQ(r.pixelRect(), vxPelRect(15, 25, 11, 11));  // pixel centres 15 to 25
  EXPECT_NEAR(vf_RdglOverlapFraction(r.matchRegion(), squareResult({25, 30}, 0.5).matchRegion()),
              0.5, 1e-12);
  // Centres 20 apart share nothing.
  EXPECT_EQ(vf_RdglOverlapFraction(r.matchRegion(), squareResult({40, 30}, 0.5).matchRegion()),
            0.0);

  // Equal scores keep their order; an overlap above xyOverlap is the same instance.
  std::vector<vxRdglAlignResult> results = {
      squareResult({20, 20}, 0.5), squareResult({60, 20}, 0.9), squareResult({22, 20}, 0.5),
      squareResult({20, 60}, 0.5), squareResult({61, 20}, 0.8)};
  vf_RdglRemoveOverlapping(results, 0.7, 10);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].pose().trans(), vxVector<2>(55, 15));
  EXPECT_EQ(results[1].pose().trans(), vxVector<2>(15, 15));
  EXPECT_EQ(results[2].pose().trans(), vxVector<2>(15, 55));
  std::vector<vxRdglAlignResult> capped = {squareResult({20, 20}, 0.5),
                                           squareResult({60, 20}, 0.9)};
  // A cap of 1 keeps only the highest-scoring result.
  vf_RdglRemoveOverlapping(capped, 0.7, 1);
  ASSERT_EQ(capped.size(), 1u);
  EXPECT_EQ(capped[0].score(), 0.9f);
}

}  // namespace
