// The fast paths of the geometric search against the plain computations they replace: the
// vectorised scan kernels against the portable ones (bit for bit), merged scan points, posed
// direction scores, edges extracted once for the candidates at one place, the late candidate
// filter, and the stage times a run records. Tables of cases with fixed seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "diag/vxdiag.h"
#include "foundation/vxcvmat.h"
#include "rdgl/rdglsearch.h"
#include "rdgl/rdglstages.h"
#include "rdgl_helpers.h"

namespace {

using rdgltest::randomLevel;

// dx is drawn from −reachX..reachX and dy from −reachY..reachY, with a bin below
// kRdglDirectionBins and a weight from 1 to maxWeight; reach 2 gives rng() % 5 − 2, that is −2..2.
std::vector<vx_RdglQuantPoint> randomPoints(std::mt19937& rng, int n, int reachX, int reachY,
                                            int maxWeight) {
  std::vector<vx_RdglQuantPoint> points;
  for (int i = 0; i < n; ++i)
    points.push_back({static_cast<int>(rng() % (2 * reachX + 1)) - reachX,
                      static_cast<int>(rng() % (2 * reachY + 1)) - reachY,
                      static_cast<int>(rng() % kRdglDirectionBins),
                      1 + static_cast<int>(rng() % maxWeight)});
  return points;
}

// Level sizes around the vector width (16 sums): narrower, equal, one more, several and a tail.
const std::vector<std::pair<int, int>> kSizes = {{1, 1},  {3, 2},   {15, 4},  {16, 3},  {17, 5},
                                                 {18, 6}, {33, 19}, {64, 12}, {100, 7}, {250, 3}};

TEST(RdglKernels, VectorAccumulationEqualsPortableAndPlainSums) {
  std::mt19937 rng(11);
  for (const auto& [w, h] : kSizes) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    // Seeding with w·h gives each size its own random level.
    const vx_RdglResponseMaps maps =
        vf_RdglResponseMaps(randomLevel(w, h, 0.4, static_cast<unsigned>(w * h)), false);
    // Points beyond the maps on every side, weights beyond the scan's own (products that need
    // the full 16 bits).
    for (int maxWeight : {1, 4, 250}) {
      // Reaches of w+2 and h+2 let offsets fall up to two pixels past the maps on each side, so
      // both the border and the skip rule are exercised.
      const std::vector<vx_RdglQuantPoint> points = randomPoints(rng, 60, w + 2, h + 2, maxWeight);
      std::vector<std::uint16_t> fast, portable;
      vf_RdglAccumulate(maps, points, fast, vx_RdglKernel::eAuto);
      vf_RdglAccumulate(maps, points, portable, vx_RdglKernel::ePortable);
      ASSERT_EQ(fast, portable) << "weights up to " << maxWeight;
      // The reference: for every scan position, the weighted sum of map values at each point's
      // offset, in plain scalar code.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          std::uint16_t sum = 0;
          for (const vx_RdglQuantPoint& q : points) {
            const int xx = x + q.dx, yy = y + q.dy;
            // The maps are read at (yy+1, xx+1), so positions −1..w and −1..h are readable and
            // anything beyond adds nothing; for w = 3, xx = −1 reads column 0 and xx = 3 reads
            // column 4.
            if (xx < -1 || yy < -1 || xx > w || yy > h) continue;
            // The cast wraps modulo 65536, so the kernels must wrap in 16 bits exactly as this sum
            // does, including when weights reach 250.
            sum = static_cast<std::uint16_t>(
                sum + q.weight * maps.maps[q.bin].at<std::uint8_t>(yy + 1, xx + 1));
          }
          ASSERT_EQ(fast[y * w + x], sum) << x << ", " << y << ", weights up to " << maxWeight;
        }
    }
  }
}

TEST(RdglKernels, VectorPeakTestEqualsPortableOne) {
  struct Case {
    const char* name;
    int distinct;          // sums drawn from 0 .. distinct − 1 (few: many ties)
    std::uint32_t offset;  // added to every sum (near the top of the 16 bits)
    double minScore;
  };
  const std::vector<Case> cases = {{"ties, zero threshold", 4, 0, 0.0},
                                   {"ties", 5, 0, 0.3},
                                   {"spread", 1000, 0, 0.5},
                                   {"near the top", 50, 65480, 0.9},
                                   {"threshold above every sum", 50, 0, 2.0}};
  std::mt19937 rng(12);
  for (const Case& c : cases)
    for (const auto& [w, h] : kSizes) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << w << "x" << h);
      // One above the largest sum; "near the top" gives 65480 + 50 = 65530, with sums up to 65529,
      // still inside 16 bits.
      const double norm = c.offset + c.distinct;
      vx_RdglPeakMap fast(w, h, 2, norm), portable(w, h, 2, norm);
      // Six poses go into the same maps, with pose % 2 as the sector, so at each pixel later poses
      // compete with earlier ones; with few distinct sums, ties decide which pose both kernels
      // keep.
      for (int pose = 0; pose < 6; ++pose) {
        std::vector<std::uint16_t> sums(static_cast<std::size_t>(w) * h);
        for (std::uint16_t& v : sums) v = static_cast<std::uint16_t>(c.offset + rng() % c.distinct);
        vf_RdglKeepPeaks(sums, c.minScore, pose, pose % 2, fast, vx_RdglKernel::eAuto);
        vf_RdglKeepPeaks(sums, c.minScore, pose, pose % 2, portable, vx_RdglKernel::ePortable);
        ASSERT_EQ(fast.sum, portable.sum) << "pose " << pose;
        ASSERT_EQ(fast.pose, portable.pose) << "pose " << pose;
      }
      // Every score sum / norm is below 1, so a threshold of 2 leaves no pixel with a pose and
      // every entry at −1.
      if (c.minScore > 1.0) {
        EXPECT_EQ(std::count(fast.pose.begin(), fast.pose.end(), -1),
                  static_cast<long>(fast.pose.size()));
      }
    }
}

TEST(RdglKernels, MergedScanPointsGiveTheSameSumsOncePerPlace) {
  std::mt19937 rng(13);
  const vx_RdglResponseMaps maps = vf_RdglResponseMaps(randomLevel(40, 30, 0.5, 5), true);
  // Small reaches make many points share an offset and bin.
  for (int reach : {0, 1, 3, 40}) {
    SCOPED_TRACE(reach);
    const std::vector<vx_RdglQuantPoint> points = randomPoints(rng, 200, reach, reach, 4);
    std::vector<vx_RdglQuantPoint> merged = points;
    vf_RdglMergeQuantPoints(merged);
    // Keyed as (dy, dx, bin), the order in which the merged points must strictly increase.
    std::set<std::tuple<int, int, int>> places;
    int weight = 0;
    for (const vx_RdglQuantPoint& q : points) {
      places.insert({q.dy, q.dx, q.bin});
      weight += q.weight;
    }
    // One merged point per distinct place: duplicates are combined, and the weight total shows
    // that their weights are summed, not dropped.
    ASSERT_EQ(merged.size(), places.size());
    int mergedWeight = 0;
    for (std::size_t i = 0; i < merged.size(); ++i) {
      mergedWeight += merged[i].weight;
      if (i > 0) {
        EXPECT_LT(std::make_tuple(merged[i - 1].dy, merged[i - 1].dx, merged[i - 1].bin),
                  std::make_tuple(merged[i].dy, merged[i].dx, merged[i].bin));
      }
    }
    EXPECT_EQ(mergedWeight, weight);
    std::vector<std::uint16_t> a, b;
    vf_RdglAccumulate(maps, points, a);
    vf_RdglAccumulate(maps, merged, b);
    EXPECT_EQ(a, b);
  }
}

// The direction score written out from its definition, point by point.
double plainDirectionScore(const vx_RdglRunLevel& level, const vx_RdglLevel& model,
                           const vxMatrix<2>& a, const vxVector<2>& centre, bool ignorePolarity,
                           std::size_t maxPoints) {
  // Direction vectors map by the inverse transpose of a, which keeps them perpendicular to the
  // mapped edges under non-uniform scale or shear.
  const vxMatrix<2> an = a.inverse().transpose();
  double sum = 0.0, total = 0.0;
  // Only the first maxPoints model points count; total includes a point's weight even when it
  // falls outside the level or on a zero gradient, so such points lower the score.
  for (std::size_t i = 0; i < std::min(model.size(), maxPoints); ++i) {
    total += model.weight[i];
    // Run-image position is centre + a · model point, then converted to level pixels by toLevel.
    const vxVector<2> q = level.toLevel(centre + a * vxVector<2>(model.x[i], model.y[i]));
    const long x = std::lround(q.x()), y = std::lround(q.y());
    if (x < 0 || y < 0 || x >= level.mag.cols || y >= level.mag.rows) continue;
    const float m = level.mag.at<float>(y, x);
    // Zero-magnitude pixels add nothing and would otherwise divide by zero.
    if (m <= 0.0f) continue;
    const vxVector<2> d = (an * vxVector<2>(model.dx[i], model.dy[i])).unit();
    // The mapped direction is put in the level's pixel axes by scaling with sx and sy, then
    // renormalised.
    const vxVector<2> dl = vxVector<2>(d.x() * level.sx, d.y() * level.sy).unit();
    // Cosine between the level gradient and the expected direction, since dl is a unit vector and
    // m is the gradient's length.
    const double c = (level.gx.at<float>(y, x) * dl.x() + level.gy.at<float>(y, x) * dl.y()) / m;
    // With polarity ignored, a reversed gradient counts as a full match; otherwise negative
    // cosines count as zero.
    sum += model.weight[i] * (ignorePolarity ? std::abs(c) : std::max(0.0, c));
  }
  // A model whose weights total zero scores 0 instead of dividing by zero.
  return total > 0.0 ? sum / total : 0.0;
}

TEST(RdglKernels, PosedScoreEqualsThePlainDirectionScore) {
  const vx_RdglLevel& model = rdgltest::trainedPart().levels()[1];
  const vxBriselDOFList list = rdgltest::dofs(-180, 180, 0.7, 1.3);
  // Identity matrices, so poses come from the DOF values alone.
  const vx_RdglPoseSpace space(list, vxMatrix<2>(), vxMatrix<2>());
  std::mt19937 rng(14);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  struct Case {
    int w, h;
    double sx, sy;  // run pixels per level pixel
    double edgeShare;
  };
  for (const Case& c :
       {Case{90, 70, 2.0, 2.0, 0.6}, Case{61, 47, 1.9, 2.1, 0.9}, Case{200, 120, 1.0, 1.0, 0.3}})
    for (bool ignorePolarity : {false, true})
      for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << ", trial " << trial);
        vx_RdglRunLevel level = randomLevel(c.w, c.h, c.edgeShare, 100u + trial);
        level.sx = c.sx;
        level.sy = c.sy;
        // A non-zero origin makes toLevel's offset matter in both computations.
        level.origin = vxVector<2>(3.0, -2.0);
        // Centres inside the level and beyond its border, so that some points fall outside.
        const vxVector<2> centre((u(rng) * 1.4 - 0.2) * c.w * c.sx,
                                 (u(rng) * 1.4 - 0.2) * c.h * c.sy);
        // The scale from 0.7..1.3 and the angle from −180..180, in the list's order of searched
        // DOFs.
        const std::vector<double> values = {0.7 + 0.6 * u(rng), -180 + 360 * u(rng)};
        const double plain = plainDirectionScore(level, model, space.matrix(values), centre,
                                                 ignorePolarity, kRdglTrackPoints);
        vx_RdglPosedPoints posed;
        vf_RdglPosePoints(level, model, space, values, kRdglTrackPoints, posed);
        // The precomputed posed points may differ from the plain sum only by rounding;
        // vf_RdglDirectionScore must equal the posed score exactly.
        EXPECT_NEAR(vf_RdglPosedScore(level, posed, centre, ignorePolarity), plain, 1e-9);
        EXPECT_EQ(vf_RdglDirectionScore(level, model, space, centre, values, ignorePolarity,
                                        kRdglTrackPoints),
                  vf_RdglPosedScore(level, posed, centre, ignorePolarity));
      }
}

TEST(RdglKernels, EdgesOncePerPlaceAreThoseOfEachCandidate) {
  const vx_RdglLevel& fine = rdgltest::trainedPart().levels().front();
  // Angles ±45 with the scale fixed at 1.
  const vxBriselDOFList list = rdgltest::dofs(-45, 45, 1, 1);
  const vx_RdglPoseSpace space(list, vxMatrix<2>(), vxMatrix<2>());
  const rdgltest::PartScene scene =
      rdgltest::partScene(420, 300, rdgltest::truePose(12.0, 1.0, {150, 140}));
  vx_RdglRunImage run;
  run.image = vfCvView(scene.image);
  run.contrast = 10.0;
  struct Case {
    const char* name;
    std::vector<vx_RdglCandidate> cands;
    std::vector<int> index;  // expected index per candidate (-1: not measured)
    bool onThePart;          // the first candidate's box holds the part's edges
  };
  // The part's true place and angle.
  const vx_RdglCandidate at{{150, 140}, {12.0}, 0.9};
  const std::vector<Case> cases = {
      {"one", {at}, {0}, true},
      {"same place", {at, {{151.5, 139}, {11.0}, 0.8}, {{149, 141}, {13.0}, 0.7}}, {0, 0, 0}, true},
      {"apart", {at, {{330, 150}, {-20.0}, 0.8}}, {0, 1}, true},
      // Side by side the enclosing box holds fewer pixels than the two boxes; diagonally more.
      {"side by side", {at, {{240, 140}, {0.0}, 0.8}}, {0, 0}, true},
      {"diagonally overlapping", {at, {{250, 220}, {0.0}, 0.8}}, {0, 1}, true},
      {"below the floor", {at, {{151, 140}, {12.0}, 0.1}}, {0, -1}, true},
      {"at the border", {{{10, 10}, {0.0}, 0.8}, {{12, 9}, {1.0}, 0.8}}, {0, 0}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The candidate scored 0.1 gets no index while those of 0.7 and above do, so the last argument
    // acts as a score floor here.
    const vx_RdglCandidateEdges shared = vf_RdglEdgesOnce(run, fine, space, c.cands, 0.0, 0.5);
    // of maps each candidate to an entry of indexes; candidates at the same place share one entry.
    ASSERT_EQ(shared.of, c.index);
    for (std::size_t i = 0; i < c.cands.size(); ++i) {
      if (c.index[i] < 0) continue;
      const vx_RdglEdgeIndex own = vf_RdglEdgesAround(run, fine, space, c.cands[i], 0.0);
      const vx_RdglEdgeIndex& common = shared.indexes[static_cast<std::size_t>(c.index[i])];
      // Away from the own box's border by the reach of the gradient kernels (smoothing, Sobel
      // and the suppression's neighbours), both hold the same edges.
      const cv::Rect box = vf_RdglEdgeBox(run, fine, space, c.cands[i], 0.0) &
                           cv::Rect(0, 0, run.image.cols, run.image.rows);
      // Edges within 7 pixels of the box's border are left out, because there the kernels see
      // different neighbours in the shared and own boxes.
      const int reach = 7;
      auto inner = [&](const vx_RdglEdgePoint& e) {
        return e.pos.x() >= box.x + reach && e.pos.y() >= box.y + reach &&
               e.pos.x() <= box.x + box.width - 1 - reach &&
               e.pos.y() <= box.y + box.height - 1 - reach;
      };
      // Keyed by position, so both sets are walked in the same order and paired entry by entry.
      std::map<std::pair<double, double>, vxVector<2>> a, b;
      for (const vx_RdglEdgePoint& e : own.points())
        if (inner(e)) a[{e.pos.x(), e.pos.y()}] = e.dir;
      for (const vx_RdglEdgePoint& e : common.points())
        if (inner(e)) b[{e.pos.x(), e.pos.y()}] = e.dir;
      // Only the first candidate on the part must see many edges, so that the comparison cannot
      // pass on two empty sets.
      if (c.onThePart && i == 0) {
        EXPECT_GT(a.size(), 100u);
      }
      ASSERT_EQ(a.size(), b.size()) << "candidate " << i;
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        EXPECT_NEAR(ia->first.first, ib->first.first, 1e-4);
        EXPECT_NEAR(ia->first.second, ib->first.second, 1e-4);
        EXPECT_NEAR(ia->second.x(), ib->second.x(), 1e-4);
        EXPECT_NEAR(ia->second.y(), ib->second.y(), 1e-4);
      }
    }
  }
}

TEST(RdglKernels, LateCandidateFilterEqualsFilteringEveryPeakFirst) {
  const int w = 37, h = 29;
  vx_RdglRunLevel level;
  level.sx = level.sy = 3.0;
  vx_RdglCoarseGrid grid;
  grid.grids = {{0.0, 10.0, 20.0, 30.0}};
  grid.sectors = {2};
  grid.radius = 12.0;
  std::mt19937 rng(15);
  // Sums are 0..9 against a norm of 9, so scores run from 0 to 1.
  vx_RdglPeakMap map(w, h, grid.sectorCount(), 9.0);
  std::vector<std::vector<std::uint16_t>> sums(grid.size());
  for (std::size_t p = 0; p < sums.size(); ++p) {
    sums[p].resize(w * h);
    for (auto& v : sums[p]) v = static_cast<std::uint16_t>(rng() % 10);
    vf_RdglKeepPeaks(sums[p], 0.2, static_cast<std::int32_t>(p), grid.sector(p), map);
  }
  // Filters refusing by place, by pose and by score.
  const std::vector<std::pair<const char*, vf_RdglCandidateFilter>> filters = {
      {"left half", [](const vx_RdglCandidate& c) { return c.centre.x() < 55.0; }},
      {"pose 10", [](const vx_RdglCandidate& c) { return c.values[0] != 10.0; }},
      {"weak only", [](const vx_RdglCandidate& c) { return c.score < 0.9; }}};
  for (const auto& [name, keep] : filters)
    for (std::size_t cap : {std::size_t{1}, std::size_t{6}, std::size_t{500}}) {
      SCOPED_TRACE(::testing::Message() << name << ", cap " << cap);
      const std::vector<vx_RdglCandidate> got =
          vf_RdglSelectCandidates(map, level, grid, cap, keep);
      // The peak map with every refused peak removed first, selected without a filter.
      vx_RdglPeakMap filtered = map;
      // pose holds one w·h slice per sector; at % pixels is the pixel, px % w its column and px /
      // w its row. With w = 37 and 1073 pixels, at = 1113 gives px = 40, which is (3, 1).
      const std::size_t pixels = static_cast<std::size_t>(w) * h;
      for (std::size_t at = 0; at < filtered.pose.size(); ++at) {
        if (filtered.pose[at] < 0) continue;
        const std::size_t px = at % pixels;
        // Built as the selector builds it: the level pixel mapped to the image, the grid's pose
        // values, and sum / norm as the score.
        const vx_RdglCandidate c{level.toImage(vxVector<2>(px % w, px / w)),
                                 grid.pose(filtered.pose[at]), filtered.sum[at] / filtered.norm};
        // Refused peaks are removed before selection, so the expected list comes from an
        // unfiltered selection.
        if (!keep(c)) filtered.pose[at] = -1;
      }
      const std::vector<vx_RdglCandidate> expected =
          vf_RdglSelectCandidates(filtered, level, grid, cap);
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t k = 0; k < got.size(); ++k) {
        // Exact equality: both paths must pick the same candidates in the same order.
        EXPECT_EQ(got[k].centre, expected[k].centre) << k;
        EXPECT_EQ(got[k].values, expected[k].values) << k;
        EXPECT_EQ(got[k].score, expected[k].score) << k;
      }
    }
}

TEST(RdglKernels, StageClockAddsLapsPerStageInTheOrderMet) {
  // A disabled clock records no laps.
  vx_RdglStageClock off(false);
  off.lap("a", 1);
  EXPECT_TRUE(off.laps().empty());
  vx_RdglStageClock on(true);
  on.lap("a", 1);
  on.lap("b", 2);
  // A repeated stage keeps its first position, and its count becomes the latest lap's, 3, not 1 +
  // 3.
  on.lap("a", 3);
  ASSERT_EQ(on.laps().size(), 2u);
  EXPECT_EQ(on.laps()[0].stage, "a");
  EXPECT_EQ(on.laps()[0].count, 3);
  EXPECT_EQ(on.laps()[1].stage, "b");
  EXPECT_EQ(on.laps()[1].count, 2);
  // Elapsed times can be zero but never negative.
  for (const vx_RdglStageClock::Lap& l : on.laps()) EXPECT_GE(l.ms, 0.0);
}

TEST(RdglKernels, RunRecordsItsStageTimesOnlyWhenAskedForIntermediateRecords) {
  const rdgltest::PartScene scene =
      rdgltest::partScene(320, 240, rdgltest::truePose(-20.0, 1.0, {160, 120}));
  const vxRdglAlignRunParams params = rdgltest::runParams(2, rdgltest::dofs(-45, 45, 1, 1));
  for (unsigned long flags : {vxDiagObject::eOutputs, vxDiagObject::eIntermediate}) {
    vxDiagObject diag;
    vxRdglAlignResultSet results;
    rdgltest::trainedPart().run(scene.image, params, results, &diag, flags);
    ASSERT_EQ(results.numFound(), 1);
    std::vector<std::string> stages;
    for (long i = 0; i < diag.numRecords(); ++i)
      for (const vxDiagEntry& e : diag.diagRecord(i).entries())
        if (e.kind == vxDiagEntry::eTable && e.title == "Stage times") {
          ASSERT_FALSE(e.rows.empty());
          EXPECT_EQ(e.rows[0], (std::vector<std::string>{"stage", "ms", "left"}));
          for (std::size_t r = 1; r < e.rows.size(); ++r) stages.push_back(e.rows[r][0]);
        }
    // With outputs only, no stage table is written.
    if (flags == vxDiagObject::eOutputs) {
      EXPECT_TRUE(stages.empty());
      continue;
    }
    // All eight stages, in the order the run met them.
    EXPECT_EQ(stages,
              (std::vector<std::string>{"budget", "coarse level", "coarse scan", "tracking",
                                        "track levels", "edges", "measurement", "duplicates"}));
  }
}

}  // namespace
