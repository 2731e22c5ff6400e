// Result combination and ranking for the independent strategy: the time and peak heap of
// vx_ResultCombiner for N instances with K candidates each, a caller taking the best 10 ranked
// leaves, against the literal result tree (every combination built, every pair of leaves pruned)
// where that finishes within a minute. Each time is the median of 5 runs.
//
//   bench_combine [--quick]
//
// Candidates are correlation results of image sub-models (24 × 24, 32 × 16, 20 × 20, 16 × 28
// pixels), tested for overlap by the library's own overlap test with default parameters. Each
// instance's candidates lie around K / 2 peaks spread over a window four sub-model sizes wide
// (the true position among them), a pixel or two apart at one peak, so candidates of one peak
// overlap and peaks that happen to lie close overlap partly; scores are random, best at the
// true position. Budget: every case with N·K <= 120 under 10 ms and 64 MB.
//
// A second table (not in the summary) shows harder feeds: scores on a grid of 1/8 with equal
// instance weights (many exactly equal scores), and peaks chained so that overlap is not
// transitive (the combiner then enumerates assignment by assignment and may stop at its limit).
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "combine/restree_reference.h"
#include "plialign.h"

// ---- heap accounting: every operator new of the process goes through here ----

namespace {
std::atomic<long long> gLive{0}, gPeak{0};

void* counted(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const long long now = gLive += static_cast<long long>(malloc_usable_size(p));
  long long peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void uncounted(void* p) {
  if (!p) return;
  gLive -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

using Clock = std::chrono::steady_clock;
using ResultHandle = vxPtrHandle<vxPliaSubModelResult>;
using restree_reference::Stage;

constexpr double kBudgetMs = 10.0;
constexpr double kBudgetMb = 64.0;
constexpr int kWanted = 10;
// The literal tree is run only where its pair loop is expected to end within this many seconds.
constexpr double kReferenceSeconds = 60.0;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Size {
  long w, h;
};
const Size kSizes[] = {{24, 24}, {32, 16}, {20, 20}, {16, 28}};

vxPliaSubModel textured(const Size& s, int k) {
  vxPelBuffer<unsigned char> img(s.w, s.h);
  for (long y = 0; y < s.h; ++y)
    for (long x = 0; x < s.w; ++x)
      img.pixel(x, y) =
          static_cast<unsigned char>((x * 37 + y * 11 + k * 53 + (x * y) % 7 * 19) & 0xFF);
  return vxPliaSubModel(img, "part" + std::to_string(k));
}

const std::vector<vxPliaSubModel>& subModels() {
  static const std::vector<vxPliaSubModel> s = {textured(kSizes[0], 0), textured(kSizes[1], 1),
                                                textured(kSizes[2], 2), textured(kSizes[3], 3)};
  return s;
}

// N instances, instance i of sub-model i mod 4 (or all of sub-model 0, for equal weights), 200
// pixels apart.
vxPliaArrangement arrangement(int n, bool sameSubModel) {
  std::vector<long> indices;
  std::vector<vxPtrHandle_const<vx2XformBase>> positions;
  for (int i = 0; i < n; ++i) {
    indices.push_back(sameSubModel ? 0 : i % 4);
    positions.emplace_back(new vx2XformLinear(vxMatrix<2>(), {200.0 * i, 0.0}));
  }
  return vxPliaArrangement(subModels(), indices, positions);
}

ResultHandle candidate(double x, double y, double score) {
  vxPtrHandle<vxPliaSubModelResult> r(new vxPliaSubModelCorResult());
  vxPliaSubModelResultHelper::pose(
      *r, vxPtrHandle_const<vx2XformBase>(new vx2XformLinear(vxMatrix<2>(), {x, y})));
  vxPliaSubModelResultHelper::score(*r, score);
  vxPliaSubModelResultHelper::accepted(*r, true);
  return r;
}

enum class Feed { kRealistic, kQuantised, kChained };

// The candidates of every instance: K around max(1, K / 2) peaks (chained: in a row, each peak
// overlapping its neighbours but not the ones beyond).
std::vector<Stage> feed(const vxPliaArrangement& a, int k, Feed kind, unsigned seed) {
  std::mt19937 rng(seed);
  auto uniform = [&rng](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  };
  std::vector<Stage> stages;
  for (std::size_t i = 0; i < a.subModelIndices().size(); ++i) {
    const Size& s = kSizes[static_cast<std::size_t>(a.subModelIndices()[i])];
    const vxVector<2> at = a.positions()[i]->mapPoint({0.0, 0.0});
    const int peaks = std::max(1, k / 2);
    std::vector<vxVector<2>> peak{{0.0, 0.0}};
    std::vector<double> base{uniform(0.85, 0.98)};
    for (int p = 1; p < peaks; ++p) {
      if (kind == Feed::kChained)
        peak.push_back({0.45 * s.w * p, 0.0});
      else
        peak.push_back({uniform(-2.0, 2.0) * s.w, uniform(-2.0, 2.0) * s.h});
      base.push_back(uniform(0.55, 0.85));
    }
    Stage st{static_cast<long>(i), {}, nullptr};
    for (int c = 0; c < k; ++c) {
      const int p = c < peaks ? c : static_cast<int>(rng() % static_cast<unsigned>(peaks));
      double score = base[static_cast<std::size_t>(p)] - uniform(0.0, 0.03);
      if (kind == Feed::kQuantised) score = std::round(score * 8.0) / 8.0;
      st.candidates.push_back(
          candidate(at.x() + peak[static_cast<std::size_t>(p)].x() + uniform(-1.5, 1.5),
                    at.y() + peak[static_cast<std::size_t>(p)].y() + uniform(-1.5, 1.5), score));
    }
    stages.push_back(st);
  }
  return stages;
}

// The description of a leaf: its candidates from the leaf up.
std::vector<const vxPliaSubModelResult*> path(vx_ResTreeElem* leaf) {
  std::vector<const vxPliaSubModelResult*> p;
  for (vx_ResTreeElem* e = leaf; e->parent(); e = e->parent()) p.push_back(e->result().get());
  return p;
}

struct Outcome {
  double ms = 0.0, mb = 0.0;
  std::size_t examined = 0, returned = 0;
  bool limit = false;
  std::vector<std::vector<const vxPliaSubModelResult*>> best;
};

Outcome runCombiner(const vxPliaArrangement& a, const vxPliaAlignRunParams& params,
                    const std::vector<Stage>& stages) {
  Outcome o;
  const long long base = gLive.load();
  gPeak = base;
  const auto t0 = Clock::now();
  {
    vx_ResultCombiner combiner(a, params);
    restree_reference::feed(combiner, stages);
    for (vxPtrHandle<vx_ResTreeElem> leaf; o.returned < kWanted && (leaf = combiner.next());
         ++o.returned)
      o.best.push_back(path(leaf.get()));
    o.examined = combiner.examined();
    o.limit = combiner.limitReached();
    o.ms = msSince(t0);
  }
  o.mb = static_cast<double>(gPeak.load() - base) / (1024.0 * 1024.0);
  return o;
}

// The run of median time among kRuns (after one that warms the caches), for a machine shared with
// other work.
constexpr int kRuns = 5;
Outcome medianRun(const vxPliaArrangement& a, const vxPliaAlignRunParams& params,
                  const std::vector<Stage>& stages) {
  runCombiner(a, params, stages);
  std::vector<Outcome> runs;
  for (int r = 0; r < kRuns; ++r) runs.push_back(runCombiner(a, params, stages));
  std::sort(runs.begin(), runs.end(),
            [](const Outcome& x, const Outcome& y) { return x.ms < y.ms; });
  return runs[kRuns / 2];
}

// The literal tree's time for the whole ranking, and whether its best leaves are the combiner's.
struct Reference {
  bool run = false;
  double ms = 0.0, estimatedS = 0.0;
  bool same = false;
};

double gSecondsPerPair = 0.0;  // measured on the first case the literal tree runs

Reference runReference(const vxPliaArrangement& a, const vxPliaAlignRunParams& params,
                       const std::vector<Stage>& stages, const Outcome& o, int n, int k) {
  Reference r;
  const double leaves = std::pow(static_cast<double>(k), n);
  const double pairs = leaves * (leaves - 1.0) / 2.0;
  r.estimatedS = gSecondsPerPair > 0.0 ? pairs * gSecondsPerPair : 0.0;
  if (leaves > 2e6 || r.estimatedS > kReferenceSeconds) return r;
  r.run = true;
  const auto t0 = Clock::now();
  const vxPtrHandle<vx_ResTreeElem> root(new vx_ResTreeElem());
  restree_reference::buildTree(*root, stages);
  const std::vector<vxPtrHandle<vx_ResTreeElem>> ranked =
      restree_reference::topScoringLeafs(*root, a, params);
  r.ms = msSince(t0);
  if (pairs >= 1e5) gSecondsPerPair = std::max(gSecondsPerPair, r.ms / 1000.0 / pairs);
  r.same = true;
  for (std::size_t i = 0; i < o.best.size(); ++i)
    r.same = r.same && i < ranked.size() && path(ranked[i].get()) == o.best[i];
  r.same = r.same && (o.best.size() == std::min<std::size_t>(ranked.size(), kWanted) || o.limit);
  return r;
}

std::string leavesText(int n, int k) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d^%d", k, n);
  return buf;
}

void header() {
  std::printf("%3s %3s %6s %8s %8s %9s %8s %6s %14s %6s\n", "N", "K", "leaves", "ms", "MB",
              "examined", "returned", "limit", "literal ms", "same");
}

void row(int n, int k, const Outcome& o, const Reference& r) {
  char ref[32];
  if (r.run)
    std::snprintf(ref, sizeof ref, "%.1f", r.ms);
  else if (r.estimatedS > 0.0)
    std::snprintf(ref, sizeof ref, "~%.0e s", r.estimatedS);
  else
    std::snprintf(ref, sizeof ref, "-");
  std::printf("%3d %3d %6s %8.3f %8.3f %9zu %8zu %6s %14s %6s\n", n, k, leavesText(n, k).c_str(),
              o.ms, o.mb, o.examined, o.returned, o.limit ? "yes" : "no", ref,
              r.run ? (r.same ? "yes" : "NO") : "-");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  subModels();
  const vxPliaAlignRunParams params;  // accept threshold 0.5, correlation overlap defaults
  std::printf(
      "bench_combine: best %d ranked leaves of N instances x K candidates (threshold %.2f)\n",
      kWanted, params.acceptThreshold());
  header();
  int cases = 0, within = 0;
  double worstMs = 0.0, worstMb = 0.0;
  for (int n : {4, 8, 12, 16}) {
    const vxPliaArrangement a = arrangement(n, false);
    for (int k : {1, 3, 5, 10}) {
      const std::vector<Stage> stages =
          feed(a, k, Feed::kRealistic, static_cast<unsigned>(n * 100 + k));
      const Outcome o = medianRun(a, params, stages);
      const Reference r = quick ? Reference() : runReference(a, params, stages, o, n, k);
      row(n, k, o, r);
      if (n * k <= 120) {
        ++cases;
        within += o.ms < kBudgetMs && o.mb < kBudgetMb;
        worstMs = std::max(worstMs, o.ms);
        worstMb = std::max(worstMb, o.mb);
      }
    }
  }
  std::printf("\nharder feeds (not in the summary)\n");
  std::printf("%-10s", "feed");
  header();
  for (Feed f : {Feed::kQuantised, Feed::kChained}) {
    for (int n : {8, 16}) {
      const vxPliaArrangement a = arrangement(n, f == Feed::kQuantised);
      for (int k : {3, 10}) {
        const std::vector<Stage> stages = feed(a, k, f, static_cast<unsigned>(n * 100 + k + 7));
        const Outcome o = medianRun(a, params, stages);
        std::printf("%-10s", f == Feed::kQuantised ? "quantised" : "chained");
        row(n, k, o, quick ? Reference() : runReference(a, params, stages, o, n, k));
      }
    }
  }
  std::printf("summary: cases %d, within budget %d/%d, worst ms %.3f, worst MB %.3f\n", cases,
              within, cases, worstMs, worstMb);
  return 0;
}
