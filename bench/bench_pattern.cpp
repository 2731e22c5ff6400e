// The flexible pattern on generated circuit boards (tools/plia_board.h): accuracy, false
// results, the cost of the pattern's run beyond its own sub-model searches, and how late a run
// stops after its time limit.
//
//   bench_pattern [repeats]
//
// Scenes: boards under similarity and quadratic distortions, each run with both strategies, and
// boards without the pattern (decoy parts only). Per run:
// - the whole run's time (the median of `repeats` runs, default 5);
// - the sum of its sub-model searches, measured in the same process right after the run by
//   running the same trained sub-model tools again as the run did: the independent strategy's
//   searches exactly (each non-blank instance at its predicted start pose, in the window the
//   pattern computes, with its effective parameters and an unbounded translation uncertainty;
//   each blank placed once); the locally fixtured strategy's first search the same way, and the
//   deeper ones along the branch that gave the reported result, each at the start pose the
//   earlier sub-model results of that branch predict, with its own parameters on the whole
//   image (the median of `repeats` sums). Branches the fixtured run opened but did not report are
//   not in the sum: they are part of what the run costs beyond its searches (the count of
//   searches the run made is printed beside);
// - the ratio whole / sum, and the centre error of every instance: where the fitted pose maps
//   the instance's centre against where the distortion puts it;
// - on boards without the pattern, the found results (each one a false result).
// Accuracy is reported for the tuned final fit (a similarity fit for similarity distortions, a
// second-order polynomial for the quadratic ones) and for the run parameters' default final fit.
// Then the time-limit test: a board in a 1600 × 1200 image searched over a large uncertainty
// under a few deadlines; the lateness is the time from the deadline to the vxTimeout::Expired
// reaching the caller. The last line is the summary of the tuned setting:
//   summary: found k/n, centre error median X px, worst Y px, ratio Z x, false results F
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "alignment/fit_access.h"
#include "bench_deadline.h"
#include "plia_board.h"
#include "plialign.h"

namespace {

using namespace plia_board;
using D = vxPliaAlignDefs;
using Access = vxPliaAlignPatternTestAccess;
using bench_deadline::Clock;
using bench_deadline::seconds;

const char* name(D::RunStrategy s) {
  return s == D::eIndependentSubModels ? "independent" : "locally fixtured";
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Scene {
  std::string name;
  Distortion distortion;
  bool withPattern;
};

Distortion similarity(double scale, double degrees, double dx, double dy) {
  Distortion d;
  d.scale = scale;
  d.degrees = degrees;
  d.shift = vxVector<2>(dx, dy);
  return d;
}

Distortion quadratic(double scale, double degrees, double dx, double dy, double bx, double by) {
  Distortion d = similarity(scale, degrees, dx, dy);
  d.kind = DistortionKind::kQuadratic;
  d.bendX = bx;
  d.bendY = by;
  return d;
}

std::vector<Scene> scenes() {
  return {{"similarity a", similarity(1.0, 0.0, 0.0, 0.0), true},
          {"similarity b", similarity(1.03, 2.5, 7.2, -5.1), true},
          {"similarity c", similarity(0.97, -3.0, -9.4, 6.3), true},
          {"quadratic a", quadratic(1.0, 1.0, 3.1, 2.2, 3.0, -2.0), true},
          {"quadratic b", quadratic(1.02, -2.0, -6.3, 4.4, -4.0, 3.0), true},
          {"quadratic c", quadratic(0.98, 3.0, 8.5, 7.7, 5.0, 5.0), true},
          {"no pattern a", similarity(1.0, 0.0, 0.0, 0.0), false},
          {"no pattern b", similarity(1.02, 2.0, 5.0, -4.0), false},
          {"no pattern c", quadratic(0.98, -2.0, -6.0, 3.0, 4.0, -3.0), false}};
}

vxPelBuffer<unsigned char> noisyScene(long w, long h, const Distortion& d, bool withPattern,
                                      unsigned seed) {
  vxPelBuffer<unsigned char> img = renderScene(w, h, d, withPattern);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 3.0);
  for (long y = 0; y < h; ++y) {
    unsigned char* row = img.rowPointer(y);
    for (long x = 0; x < w; ++x)
      row[x] = static_cast<unsigned char>(std::clamp(row[x] + noise(rng), 0.0, 255.0));
  }
  return img;
}

// One sub-model search as the run makes it, timed.
double timedSearch(const vx_SubModelTool& tool, const vxPelBuffer_const<unsigned char>& image,
                   const vx2XformBase& pose, const vxPliaSubModelRunParams& params,
                   const std::vector<vxVector<2>>& fixtures) {
  vx_SubModelResultSet found;
  const Clock::time_point t = Clock::now();
  tool.run(image, pose, params, fixtures, found, nullptr, 0);
  return seconds(Clock::now() - t);
}

void unbounded(vxPliaSubModelRunParams& p) {
  const double inf = std::numeric_limits<double>::infinity();
  if (auto* c = dynamic_cast<vxPliaSubModelCorRunParams*>(&p)) c->xyUncertainty(inf, inf);
  if (auto* r = dynamic_cast<vxPliaSubModelRdglRunParams*>(&p)) r->xyUncertainty(inf, inf);
}

// The top-level search of instance i: predicted pose, the pattern's window, effective parameters
// with an unbounded translation uncertainty (the window bounds it).
double topLevelSearch(vxPliaAlignPattern& p, const vxPelBuffer_const<unsigned char>& image,
                      const vxPliaAlignRunParams& params, long i) {
  const vxPliaArrangement& a = p.arrangement();
  const std::size_t k = static_cast<std::size_t>(i);
  const vxPliaSubModel& model = a.subModels()[static_cast<std::size_t>(a.subModelIndices()[k])];
  const vx_SubModelTool& tool =
      Access::tools(p)[static_cast<std::size_t>(Access::instanceTools(p)[k])];
  const vx2XformLinear start = startPose();
  const vxPtrHandle<vx2XformBase> pose =
      Access::subModelStartPose(p, start, model, *a.positions()[k], vxPliaAlignResult());
  const vxPtrHandle<vxPliaSubModelRunParams> effective = Access::effectiveRunParams(p, params, i);
  if (model.modelType() == vxPliaModelDefs::eBlank)
    return timedSearch(tool, image, *pose, *effective, {});
  unbounded(*effective);
  vxPelBuffer_const<unsigned char> view = image;
  view.window(Access::windowFromUnc(p, params, image, start, i), false);
  return timedSearch(tool, view, *pose, *effective, {});
}

// The sum of the sub-model searches of one run (see the top of the file).
double searchesOfRun(vxPliaAlignPattern& p, const vxPelBuffer_const<unsigned char>& image,
                     const vxPliaAlignRunParams& params, const vxPliaAlignResultSet& results) {
  const vxPliaArrangement& a = p.arrangement();
  const Access::Order order = Access::effectiveRunOrder(p, startPose(), {}, params);
  double sum = 0.0;
  if (params.runStrategy() == D::eIndependentSubModels || results.results().empty()) {
    // The fixtured run without a result stops after groups without candidates: all searched at
    // the top level, as here.
    for (const std::vector<long>& group : order) sum += topLevelSearch(p, image, params, group[0]);
    return sum;
  }
  const vxPliaAlignResult& r = results.results()[0];
  auto resultOf = [&](long i) -> vxPliaAlignResult::SubModelResultHandle {
    for (std::size_t j = 0; j < r.positionIndices().size(); ++j)
      if (r.positionIndices()[j] == i) return r.subModelResults()[j];
    return {};
  };
  vxPliaAlignResult branch;
  std::vector<vxVector<2>> fixtures;
  bool top = true;
  for (const std::vector<long>& group : order) {
    const long i = group[0];
    const std::size_t k = static_cast<std::size_t>(i);
    if (top) {
      sum += topLevelSearch(p, image, params, i);
    } else {
      const vxPliaSubModel& model = a.subModels()[static_cast<std::size_t>(a.subModelIndices()[k])];
      const vx_SubModelTool& tool =
          Access::tools(p)[static_cast<std::size_t>(Access::instanceTools(p)[k])];
      const vxPtrHandle<vx2XformBase> pose =
          Access::subModelStartPose(p, startPose(), model, *a.positions()[k], branch);
      sum += timedSearch(tool, image, *pose, params.subModelInstanceParams(i), fixtures);
    }
    if (const auto found = resultOf(i)) {
      vxPliaAlignResultHelper::addSubModelResult(branch, i, found);
      fixtures.push_back(instanceCentre(a, k));
      top = false;
    }
  }
  return sum;
}

struct Run {
  bool found = false;
  long falseResults = 0;
  std::vector<double> errors;
  double whole = 0.0, searches = 0.0;
  std::size_t searchCount = 0;
};

Run measure(vxPliaAlignPattern& p, const vxPelBuffer<unsigned char>& image, const Scene& s,
            const vxPliaAlignRunParams& params, int repeats) {
  Run run;
  std::vector<double> wholes, sums;
  vxPliaAlignResultSet results;
  for (int k = 0; k < repeats; ++k) {
    const Clock::time_point t = Clock::now();
    p.run(image, startPose(), {}, params, results);
    wholes.push_back(seconds(Clock::now() - t));
    sums.push_back(searchesOfRun(p, image, params, results));
  }
  run.whole = median(wholes);
  run.searches = median(sums);
  // The independent run searches each group once; the fixtured run counts its own searches.
  const Access::Order order = Access::effectiveRunOrder(p, startPose(), {}, params);
  run.searchCount = params.runStrategy() == D::eIndependentSubModels
                        ? order.size()
                        : Access::rank(p, image, startPose(), {}, params, order).searches;
  if (!s.withPattern) {
    run.falseResults = results.numFound();
    return run;
  }
  const vxPliaArrangement& a = p.arrangement();
  if (results.numFound() == 0) return run;
  const vxPliaAlignResult& r = results.results()[0];
  run.found = r.subModelResults().size() == a.subModelIndices().size();
  for (std::size_t k = 0; k < a.subModelIndices().size(); ++k) {
    const vxVector<2> c = instanceCentre(a, k);
    run.errors.push_back(r.pose().mapPoint(toOriginFrame(c)).distance(s.distortion.map(c)));
  }
  return run;
}

// Centre errors of one run with the default final fit of the run parameters.
std::vector<double> defaultFitErrors(const vxPliaAlignPattern& p,
                                     const vxPelBuffer<unsigned char>& image, const Scene& s,
                                     vxPliaAlignRunParams params) {
  params.finalFitMode(vxPliaAlignRunParams(vxPliaSubModelCorRunParams()).finalFitMode());
  vxPliaAlignResultSet results;
  p.run(image, startPose(), {}, params, results);
  std::vector<double> errors;
  if (results.numFound() == 0) return errors;
  const vxPliaAlignResult& r = results.results()[0];
  for (std::size_t k = 0; k < p.arrangement().subModelIndices().size(); ++k) {
    const vxVector<2> c = instanceCentre(p.arrangement(), k);
    errors.push_back(r.pose().mapPoint(toOriginFrame(c)).distance(s.distortion.map(c)));
  }
  return errors;
}

}  // namespace

int main(int argc, char** argv) try {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const vxPelBuffer<unsigned char> nominal = renderNominal();
  vxPliaAlignPattern pattern;
  pattern.train(arrangement(nominal), trainParams(arrangement(nominal)));
  const vxPliaArrangement& a = pattern.arrangement();
  const vxPliaAlignRunParams defaults(vxPliaSubModelCorRunParams{});
  std::printf("board: %zu sub-models, %zu instances; scenes 640x480, noise sigma 3; %d repeats\n",
              a.subModels().size(), a.subModelIndices().size(), repeats);
  std::printf(
      "default final fit mode %ld; tuned: similarity fit (mode %ld) for similarity "
      "scenes, second-order polynomial (mode %ld) for quadratic ones\n",
      static_cast<long>(defaults.finalFitMode()),
      static_cast<long>(D::eLinearTranslationRotationScale),
      static_cast<long>(D::ePolynomialOrder2));
  std::printf("%-13s %-16s %5s %9s %9s %9s %6s %6s %10s %10s\n", "scene", "strategy", "found",
              "whole ms", "search ms", "searches", "ratio", "false", "err med", "err worst");

  std::vector<double> errors, defaultErrors, ratios;
  long found = 0, total = 0, falseResults = 0, defaultFound = 0;
  unsigned seed = 1;
  for (const Scene& s : scenes()) {
    const vxPelBuffer<unsigned char> image =
        noisyScene(640, 480, s.distortion, s.withPattern, ++seed);
    for (D::RunStrategy strategy : {D::eIndependentSubModels, D::eLocallyFixturedSubModels}) {
      const vxPliaAlignRunParams params = runParams(a, strategy, fitFor(s.distortion.kind));
      const Run r = measure(pattern, image, s, params, repeats);
      const double ratio = r.whole / r.searches;
      ratios.push_back(ratio);
      falseResults += r.falseResults;
      if (s.withPattern) {
        ++total;
        found += r.found ? 1 : 0;
        errors.insert(errors.end(), r.errors.begin(), r.errors.end());
        const std::vector<double> d = defaultFitErrors(pattern, image, s, params);
        defaultFound += d.empty() ? 0 : 1;
        defaultErrors.insert(defaultErrors.end(), d.begin(), d.end());
      }
      std::printf("%-13s %-16s %5s %9.1f %9.1f %9zu %6.2f %6ld %10.3f %10.3f\n", s.name.c_str(),
                  name(strategy),
                  !s.withPattern ? "-"
                  : r.found      ? "yes"
                                 : "no",
                  1e3 * r.whole, 1e3 * r.searches, r.searchCount, ratio, r.falseResults,
                  median(r.errors),
                  r.errors.empty() ? 0.0 : *std::max_element(r.errors.begin(), r.errors.end()));
    }
  }

  // A 1600 × 1200 image, the board searched over most of it.
  {
    const vxPelBuffer<unsigned char> large =
        noisyScene(1600, 1200, similarity(1.0, 1.0, 700.0, 500.0), true, 99);
    vxPliaAlignRunParams params =
        runParams(a, D::eIndependentSubModels, D::eLinearTranslationRotationScale);
    params.xyUncertainty(800.0, 600.0);
    double took = 0.0;
    vxPliaAlignResultSet results;
    const auto run = [&] { pattern.run(large, startPose(), {}, params, results); };
    bench_deadline::lateness(run, 1e9, took);
    std::printf("time limit, 1600x1200, uncertainty 800 x 600 px: the run alone takes %.1f ms\n",
                1e3 * took);
    for (double limit : {0.005, 0.02, 0.05, 0.1, 0.2}) {
      for (D::RunStrategy strategy : {D::eIndependentSubModels, D::eLocallyFixturedSubModels}) {
        params.runStrategy(strategy);
        const double late = bench_deadline::lateness(run, limit, took);
        if (late < 0.0) {
          std::printf("  limit %5.0f ms, %-16s took %7.1f ms, finished in time\n", 1e3 * limit,
                      name(strategy), 1e3 * took);
        } else {
          std::printf("  limit %5.0f ms, %-16s took %7.1f ms, late by %5.1f ms\n", 1e3 * limit,
                      name(strategy), 1e3 * took, 1e3 * late);
        }
      }
    }
  }

  const double defaultWorst =
      defaultErrors.empty() ? 0.0 : *std::max_element(defaultErrors.begin(), defaultErrors.end());
  std::printf("default final fit: found %ld/%ld, centre error median %.3f px, worst %.3f px\n",
              defaultFound, total, median(defaultErrors), defaultWorst);
  const double worst = errors.empty() ? 0.0 : *std::max_element(errors.begin(), errors.end());
  std::printf(
      "summary: found %ld/%ld, centre error median %.3f px, worst %.3f px, ratio %.2f x, false "
      "results %ld\n",
      found, total, median(errors), worst, median(ratios), falseResults);
  return 0;
} catch (const vxException& e) {
  std::fprintf(stderr, "bench_pattern failed: %s\n", e.message().c_str());
  return 1;
}
