// What the flexible pattern buys over a rigid template: how exactly each places a distorted
// board, and at what cost in time.
//
//   bench_pattern_vs [repeats]
//
// PLACEHOLDER: header comment written at the end.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "foundation/vxcvmat.h"
#include "foundation/vxpoly.h"
#include "pattern_scenes.h"
#include "plialign.h"

namespace {

using namespace pattern_scenes;
using D = vxPliaAlignDefs;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double largest(const std::vector<double>& v) {
  return v.empty() ? std::nan("") : *std::max_element(v.begin(), v.end());
}

// Times `f` `repeats` times; the median in seconds.
double timed(int repeats, const std::function<void()>& f) {
  std::vector<double> t;
  for (int k = 0; k < repeats; ++k) {
    const Clock::time_point s = Clock::now();
    f();
    t.push_back(seconds(Clock::now() - s));
  }
  return median(t);
}

// A placement of the board by one method: board coordinates to scene pixels, or nothing.
using Placement = std::function<vxVector<2>(vxVector<2>)>;

// The errors of a placement against the truth at the instance centres and on the grid.
struct Errors {
  bool found = false;
  std::vector<double> centres, grid;
  double ms = std::nan("");
  std::string note;
};

Errors errorsOf(const Placement& placed, const std::function<vxVector<2>(vxVector<2>)>& truth,
                const std::vector<vxVector<2>>& centres, const std::vector<vxVector<2>>& grid) {
  Errors e;
  e.found = true;
  for (const vxVector<2>& c : centres) e.centres.push_back(placed(c).distance(truth(c)));
  for (const vxVector<2>& g : grid) e.grid.push_back(placed(g).distance(truth(g)));
  return e;
}

// Points every `step` over the rectangle (x0, y0) .. (x1, y1), edges included.
std::vector<vxVector<2>> gridOver(double x0, double y0, double x1, double y1, double step) {
  std::vector<vxVector<2>> g;
  const int nx = static_cast<int>(std::round((x1 - x0) / step)),
            ny = static_cast<int>(std::round((y1 - y0) / step));
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) g.emplace_back(x0 + (x1 - x0) * i / nx, y0 + (y1 - y0) * j / ny);
  return g;
}

// ---- the search settings every method gets ----

// Where the board may lie: its centre within kUncertainty pixels of the start pose's, turned by
// up to ±kZoneDegrees, scaled by 1 ± kZoneScale (the warps stay inside: kMaxDegrees,
// kMaxScale, kMaxShift). Each part may lie kPartUncertainty pixels from where its neighbours put
// it, turned by ±kPartDegrees and scaled by 1 ± kPartScale against the board (the bow and the
// spline move parts by up to kBowPixels against a similarity, and turn them by a degree or so).
constexpr double kUncertainty = 30.0;
constexpr double kZoneDegrees = 6.0;
constexpr double kZoneScale = 0.05;
constexpr double kPartUncertainty = 8.0;
constexpr double kPartDegrees = 3.0;
constexpr double kPartScale = 0.03;

vxPliaSubModelCorTrainParams corTrain() {
  using SD = vxPliaSubModelParamsDefs;
  vxPliaSubModelCorTrainParams cor;
  cor.coarseGrainLimit(4.0);
  cor.accuracies(vxPliaSubModelCorDefs::eFineAlign);
  cor.zoneAllowed(SD::eAngle | SD::eUniformScale);
  // The top-level searches add the pattern's zones to the part's own.
  cor.zoneMaxRangeStandard(SD::eAngle, kZoneDegrees + kPartDegrees + 1.0);
  cor.zoneMaxRangeStandard(SD::eUniformScale, kZoneScale + kPartScale + 0.01);
  return cor;
}

vxPliaSubModelRdglTrainParams rdglTrain() {
  vxPliaSubModelRdglTrainParams rdgl;
  rdgl.algorithms(vxPliaSubModelRdglDefs::eRidgel);
  return rdgl;
}

vxPliaSubModelCorRunParams corRun() {
  vxPliaSubModelCorRunParams cor;
  cor.acceptThreshold(0.5);
  cor.xyUncertainty(kPartUncertainty, kPartUncertainty);
  cor.zoneRelStandard(vxPliaSubModelParamsDefs::eAngle, -kPartDegrees, kPartDegrees);
  cor.zoneRelStandard(vxPliaSubModelParamsDefs::eUniformScale, -kPartScale, kPartScale);
  cor.zoneEnable(vxPliaSubModelParamsDefs::eAngle | vxPliaSubModelParamsDefs::eUniformScale);
  return cor;
}

vxPliaSubModelRdglRunParams rdglRun() {
  vxPliaSubModelRdglRunParams rdgl;
  rdgl.algorithm(vxPliaSubModelRdglDefs::eRidgel);
  rdgl.acceptThreshold(0.5);
  rdgl.xyUncertainty(kPartUncertainty, kPartUncertainty);
  rdgl.zoneRelStandard(vxPliaSubModelParamsDefs::eAngle, -kPartDegrees, kPartDegrees);
  rdgl.zoneRelStandard(vxPliaSubModelParamsDefs::eUniformScale, -kPartScale, kPartScale);
  rdgl.zoneEnable(vxPliaSubModelParamsDefs::eAngle | vxPliaSubModelParamsDefs::eUniformScale);
  return rdgl;
}

// The pattern-level settings: strategy, uncertainty, zones, final fit.
void patternSettings(vxPliaAlignRunParams& p, D::RunStrategy s, D::FinalFitMode fit) {
  p.runStrategy(s);
  p.xyUncertainty(kUncertainty, kUncertainty);
  p.zoneRelStandard(D::eAngle, -kZoneDegrees, kZoneDegrees);
  p.zoneRelStandard(D::eUniformScale, -kZoneScale, kZoneScale);
  p.zoneEnable(D::eAngle | D::eUniformScale);
  p.finalFitMode(fit);
}

// Correlation for the image parts, the geometric engine for the synthetic ones.
vxPliaAlignTrainParams boardTrainParams(const Board& b) {
  vxPliaAlignTrainParams params(corTrain());
  for (std::size_t k = 0; k < b.parts.size(); ++k)
    if (isSynthetic(b.parts[k].kind)) params.custom(static_cast<long>(k), rdglTrain());
  return params;
}

// A blank placeholder lies wherever the fit puts it: its own uncertainty and zones take in the
// whole board, so that the check of every sub-model against its uncertainty around the fitted
// pose cannot drop a result for it.
vxPliaSubModelCorRunParams blankRun() {
  vxPliaSubModelCorRunParams blank = corRun();
  blank.xyUncertainty(kBoardWidth, kBoardHeight);
  blank.zoneRelStandard(vxPliaSubModelParamsDefs::eAngle, -45.0, 45.0);
  blank.zoneRelStandard(vxPliaSubModelParamsDefs::eUniformScale, -0.2, 0.2);
  return blank;
}

vxPliaAlignRunParams boardRunParams(const Board& b, D::RunStrategy s, D::FinalFitMode fit) {
  vxPliaAlignRunParams params(corRun());
  for (std::size_t k = 0; k < b.parts.size(); ++k) {
    if (isSynthetic(b.parts[k].kind)) params.custom(static_cast<long>(k), rdglRun());
    if (b.parts[k].kind == PartKind::kBlank) params.custom(static_cast<long>(k), blankRun());
  }
  patternSettings(params, s, fit);
  return params;
}

// The start pose: the nominal placement of the arrangement origin (the board centre); the
// fixture: that origin, where the start pose is best known (the locally fixtured strategy
// starts next to it).
vx2XformLinear startPose() { return vx2XformLinear(vxMatrix<2>(), placement() + boardCentre()); }
const std::vector<vxVector<2>> kFixtures = {vxVector<2>(0.0, 0.0)};

const char* fitName(D::FinalFitMode m) {
  switch (m) {
    case D::eAutomatic:
      return "default";
    case D::eLinearTranslationRotationScale:
      return "similarity";
    case D::ePolynomialOrder1:
      return "poly 1";
    case D::ePolynomialOrder2:
      return "poly 2";
    case D::ePolynomialOrder3:
      return "poly 3";
    default:
      return "other";
  }
}

// The fits that suit a warp kind (the first is timed), then the default one.
std::vector<D::FinalFitMode> fitsFor(Warp::Kind k) {
  switch (k) {
    case Warp::kSimilarity:
      return {D::eLinearTranslationRotationScale, D::eAutomatic};
    case Warp::kAffine:
      return {D::ePolynomialOrder1, D::eAutomatic};
    default:
      return {D::ePolynomialOrder2, D::ePolynomialOrder3, D::eAutomatic};
  }
}

// ---- alternative (a): the board as one rigid template, OpenCV's pyramid matchTemplate ----

// A rigid placement: board coordinates p to scene pixels t + s·R(a)·p.
struct RigidPose {
  double degrees = 0.0, scale = 1.0;
  vxVector<2> t;
  double score = -2.0;
  vxMatrix<2> linear() const {
    return vxMatrix<2>(scale, 1.0, vxRadian(0.0), vxRadian(vxDegree(degrees)));
  }
  vxVector<2> map(vxVector<2> p) const { return t + linear() * p; }
};

// Coarse-to-fine TM_CCOEFF_NORMED over translation, angle and scale. The template's pyramid is
// built once (its "training"); a search builds the scene's, sweeps every angle and scale of the
// zones at the coarsest level with steps that move the template's corner by one coarse pixel,
// keeps the kRigidCandidates best distinct poses, refines each down the levels by hill climbing
// on a 3 × 3 angle-scale neighbourhood with steps halved at every level, and ends with a
// parabola through the scores in angle, in scale and (on the match surface) in x and y.
constexpr int kRigidLevels = 3;
constexpr int kRigidCandidates = 2;

class RigidTemplate {
 public:
  explicit RigidTemplate(const cv::Mat& templ) {
    levels_.push_back(templ);
    for (int k = 0; k < kRigidLevels; ++k) {
      cv::Mat down;
      cv::pyrDown(levels_.back(), down);
      levels_.push_back(down);
    }
    const cv::Mat& top = levels_.back();
    step_ = 1.0 / (0.5 * std::hypot(top.cols, top.rows));  // radians and scale at the top
  }

  // `start` places the board's centre `centre` (board coordinates); the zones are relative to it.
  RigidPose find(const cv::Mat& scene, vxVector<2> start, vxVector<2> centre, double unc,
                 double degrees, double scaleRange) const {
    std::vector<cv::Mat> pyr{scene};
    for (int k = 0; k < kRigidLevels; ++k) {
      cv::Mat down;
      cv::pyrDown(pyr.back(), down);
      pyr.push_back(down);
    }
    const double stepDeg = step_ * kVxDegPerRad;
    const int na = static_cast<int>(std::ceil(degrees / stepDeg));
    const int ns = static_cast<int>(std::ceil(scaleRange / step_));
    const int margin = static_cast<int>(std::ceil(unc / (1 << kRigidLevels))) + 1;
    std::vector<RigidPose> coarse;
    for (int i = -na; i <= na; ++i)
      for (int j = -ns; j <= ns; ++j) {
        RigidPose h = about(start, centre, std::clamp(i * stepDeg, -degrees, degrees),
                            1.0 + std::clamp(j * step_, -scaleRange, scaleRange));
        evaluate(pyr, kRigidLevels, h, margin, false);
        coarse.push_back(h);
      }
    std::sort(coarse.begin(), coarse.end(),
              [](const RigidPose& a, const RigidPose& b) { return a.score > b.score; });
    std::vector<RigidPose> kept;
    for (const RigidPose& h : coarse) {
      bool distinct = true;
      for (const RigidPose& k : kept)
        distinct = distinct && (std::abs(h.degrees - k.degrees) > 2.5 * stepDeg ||
                                std::abs(h.scale - k.scale) > 2.5 * step_ ||
                                h.map(centre).distance(k.map(centre)) > 3.0 * (1 << kRigidLevels));
      if (distinct) kept.push_back(h);
      if (static_cast<int>(kept.size()) == kRigidCandidates) break;
    }
    RigidPose best;
    for (RigidPose h : kept) {
      refine(pyr, centre, degrees, scaleRange, h);
      if (h.score > best.score) best = h;
    }
    return best;
  }

 private:
  // The pose turned by `degrees` and scaled by `scale` about the board point `centre`, which it
  // puts at `at`.
  static RigidPose about(vxVector<2> at, vxVector<2> centre, double degrees, double scale) {
    RigidPose h;
    h.degrees = degrees;
    h.scale = scale;
    h.t = at - h.linear() * centre;
    return h;
  }

  // Matches level `level` of the template over the scene resampled into its frame under h,
  // within ±margin pixels of that level; moves h to the best match and sets its score.
  void evaluate(const std::vector<cv::Mat>& pyr, int level, RigidPose& h, int margin,
                bool subpixel) const {
    const cv::Mat& templ = levels_[static_cast<std::size_t>(level)];
    const double f = 1.0 / (1 << level);
    const vxMatrix<2> r = h.linear();
    const vxVector<2> o = h.t * f - r * vxVector<2>(margin, margin);
    const cv::Mat m = (cv::Mat_<double>(2, 3) << r.element(0, 0), r.element(0, 1), o.x(),
                       r.element(1, 0), r.element(1, 1), o.y());
    cv::Mat canvas, res;
    cv::warpAffine(pyr[static_cast<std::size_t>(level)], canvas, m,
                   cv::Size(templ.cols + 2 * margin, templ.rows + 2 * margin),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    cv::matchTemplate(canvas, templ, res, cv::TM_CCOEFF_NORMED);
    double best;
    cv::Point loc;
    cv::minMaxLoc(res, nullptr, &best, nullptr, &loc);
    double dx = loc.x - margin, dy = loc.y - margin;
    if (subpixel) {
      auto vertex = [](float a, float b, float c) {
        const double den = a - 2.0 * b + c;
        return den < 0.0 ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
      };
      if (loc.x > 0 && loc.x < res.cols - 1)
        dx += vertex(res.at<float>(loc.y, loc.x - 1), res.at<float>(loc.y, loc.x),
                     res.at<float>(loc.y, loc.x + 1));
      if (loc.y > 0 && loc.y < res.rows - 1)
        dy += vertex(res.at<float>(loc.y - 1, loc.x), res.at<float>(loc.y, loc.x),
                     res.at<float>(loc.y + 1, loc.x));
    }
    h.t = h.t + (r * vxVector<2>(dx, dy)) * (1 << level);
    h.score = best;
  }

  void refine(const std::vector<cv::Mat>& pyr, vxVector<2> centre, double degrees,
              double scaleRange, RigidPose& h) const {
    double da = step_ * kVxDegPerRad, ds = step_;
    double scores[3][3] = {};
    for (int level = kRigidLevels - 1; level >= 0; --level) {
      da *= 0.5;
      ds *= 0.5;
      for (int iter = 0; iter < 4; ++iter) {
        const vxVector<2> at = h.map(centre);
        RigidPose best = h;
        best.score = -2.0;
        int bi = 0, bj = 0;
        for (int i = -1; i <= 1; ++i)
          for (int j = -1; j <= 1; ++j) {
            RigidPose n = about(at, centre, std::clamp(h.degrees + i * da, -degrees, degrees),
                                std::clamp(h.scale + j * ds, 1.0 - scaleRange, 1.0 + scaleRange));
            evaluate(pyr, level, n, 2, false);
            scores[i + 1][j + 1] = n.score;
            if (n.score > best.score) {
              best = n;
              bi = i;
              bj = j;
            }
          }
        h = best;
        if (bi == 0 && bj == 0) break;
      }
    }
    // Parabolas through the last neighbourhood (centred on h), then the sub-pixel translation.
    auto vertex = [](double a, double b, double c) {
      const double den = a - 2.0 * b + c;
      return den < 0.0 ? std::clamp(0.5 * (a - c) / den, -1.0, 1.0) : 0.0;
    };
    const double a = h.degrees + da * vertex(scores[0][1], scores[1][1], scores[2][1]);
    const double s = h.scale + ds * vertex(scores[1][0], scores[1][1], scores[1][2]);
    RigidPose n = about(h.map(centre), centre, a, s);
    evaluate(pyr, 0, n, 2, true);
    h = n;
  }

  std::vector<cv::Mat> levels_;
  double step_ = 0.0;
};

// ---- alternative (b): the board as one sub-model of this library ----

// A one-instance arrangement of the whole nominal board, searched by the engine of `train`.
vxPliaArrangement oneModel(const vxPelBuffer<unsigned char>& nominal) {
  vxPliaArrangement a({vxPliaSubModel(nominal, "board")}, {0},
                      {vxPtrHandle_const<vx2XformBase>(new vx2XformLinear())});
  a.origin(vx2XformLinear(vxMatrix<2>(), boardCentre()));
  return a;
}

// ---- one method on one scene ----

struct Row {
  std::string method;
  Errors e;
  int foundParts = 0, parts = 0;
};

// Runs the pattern, the median of `repeats` runs timed when `repeats` > 0.
// What one pattern run placed: the errors of its pose, and for every non-blank part it found
// the part's nominal centre (board coordinates) and where the search found it (scene pixels).
struct PatternRun {
  Errors e;
  int foundParts = 0;
  std::vector<vxVector<2>> nominal, found;
};

PatternRun runPattern(const vxPliaAlignPattern& p, const vxPelBuffer<unsigned char>& scene,
                      const vxPliaAlignRunParams& params, int repeats,
                      const std::function<vxVector<2>(vxVector<2>)>& truth,
                      const std::vector<vxVector<2>>& centres,
                      const std::vector<vxVector<2>>& grid) {
  PatternRun run;
  vxPliaAlignResultSet results;
  const double t =
      timed(std::max(1, repeats), [&] { p.run(scene, startPose(), kFixtures, params, results); });
  if (std::getenv("PATVS_DEBUG")) {
    vxPliaAlignRunParams loose = params;
    loose.acceptThreshold(0.0);
    vxPliaAlignResultSet all;
    p.run(scene, startPose(), kFixtures, loose, all);
    std::printf("  debug: strategy %ld fit %ld: %ld results, %ld at threshold 0 (%zu listed)\n",
                static_cast<long>(params.runStrategy()), static_cast<long>(params.finalFitMode()),
                results.numFound(), all.numFound(), all.results().size());
    for (const vxPliaAlignResult& r : all.results()) {
      std::printf("  debug: score %.3f found %d parts %zu:", r.score(), r.found() ? 1 : 0,
                  r.subModelResults().size());
      for (std::size_t k = 0; k < r.positionIndices().size(); ++k)
        std::printf(" %ld(%.2f)", r.positionIndices()[k], r.subModelResults()[k]->score());
      for (const std::string& m : r.infoStrings()) std::printf(" [%s]", m.c_str());
      std::printf("\n");
      break;
    }
  }
  if (results.numFound() == 0 || !results.results()[0].found()) {
    run.e.ms = 1e3 * t;
    return run;
  }
  const vxPliaAlignResult& r = results.results()[0];
  run.foundParts = static_cast<int>(r.subModelResults().size());
  // A one-instance arrangement's fit has a single point pair: its placement is the sub-model's
  // own pose (board coordinates to scene), which the fit leaves as found.
  const bool single = p.arrangement().subModelIndices().size() == 1;
  const vx2XformBase& pose = single ? r.subModelResults()[0]->pose() : r.pose();
  const vxVector<2> frame = single ? vxVector<2>(0.0, 0.0) : boardCentre();
  run.e = errorsOf([&](vxVector<2> q) { return pose.mapPoint(q - frame); }, truth, centres, grid);
  run.e.ms = repeats > 0 ? 1e3 * t : std::nan("");
  // Where each part was found: the fit re-expresses a part's found pose F through the fitted
  // pose P as arrangementFromSubModel A = O ∘ Lq⁻¹ ∘ F (at the part's centre, also for a
  // symmetric part), O the arrangement origin and Lq P's linear form at the part's nominal
  // centre; so F(c) = Lq(O⁻¹(A(c))).
  const vxPliaArrangement& a = p.arrangement();
  const vx2XformBase& origin = *a.origin();
  for (std::size_t k = 0; k < r.positionIndices().size(); ++k) {
    const std::size_t i = static_cast<std::size_t>(r.positionIndices()[k]);
    const vxPliaSubModel& s = a.subModels()[static_cast<std::size_t>(a.subModelIndices()[i])];
    if (s.modelType() == vxPliaModelDefs::eBlank) continue;
    const vxVector<2> c = vxPliaSubModelHelper::centerPt(s);
    const vxVector<2> board = a.positions()[i]->mapPoint(c);
    const vx2XformLinear lq = pose.linearXform(origin.inverseBase()->mapPoint(board));
    const vxVector<2> inArrangement = r.subModelResults()[k]->arrangementFromSubModel().mapPoint(c);
    run.nominal.push_back(board);
    run.found.push_back(lq.mapPoint(origin.inverseBase()->mapPoint(inArrangement)));
  }
  return run;
}

// The polynomial of `order` (or the highest lower order the points allow) through the found
// centres of `run`, fitted here without the pattern's clamping of its pose to the run's DOF
// zones: what the found parts alone give.
Errors unclamped(const PatternRun& run, int order,
                 const std::function<vxVector<2>(vxVector<2>)>& truth,
                 const std::vector<vxVector<2>>& centres, const std::vector<vxVector<2>>& grid) {
  for (; order >= 1; --order) {
    if (static_cast<int>(run.found.size()) < vx2XformPoly::termCount(order)) continue;
    try {
      const vx2XformPoly poly(run.found, run.nominal, order);
      return errorsOf([&](vxVector<2> q) { return poly.mapPoint(q); }, truth, centres, grid);
    } catch (const vxException&) {  // a degenerate layout: try the next lower order
    }
  }
  return Errors();
}

void printRow(const std::string& scene, const Row& r) {
  char parts[16] = "";
  if (r.parts > 0) std::snprintf(parts, sizeof parts, "%d/%d", r.foundParts, r.parts);
  if (!r.e.found) {
    std::printf("%-16s %-30s %6s %9s %10s %9s %10s %9.1f\n", scene.c_str(), r.method.c_str(), parts,
                "-", "not found", "-", "-", r.e.ms);
    return;
  }
  std::printf("%-16s %-30s %6s %9.3f %10.3f %9.3f %10.3f %9.1f\n", scene.c_str(), r.method.c_str(),
              parts, median(r.e.centres), largest(r.e.centres), median(r.e.grid), largest(r.e.grid),
              r.e.ms);
}

// Accumulated per warp kind and method: per scene, the centre errors, the worst grid error, the
// time; and the scenes where the method found nothing.
struct Tally {
  std::vector<double> centres, gridWorst, ms;
  int scenes = 0, missed = 0;
};

}  // namespace

int main(int argc, char** argv) try {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  cv::setNumThreads(1);
  const std::vector<int> counts = {4, 6, 8, 10, 12};
  const Warp::Kind kinds[] = {Warp::kSimilarity, Warp::kAffine, Warp::kQuadratic, Warp::kThinPlate};
  const std::vector<vxVector<2>> grid = gridOver(0.0, 0.0, kBoardWidth, kBoardHeight, 20.0);
  std::map<std::string, Tally> tallies;  // key: kind + method

  std::printf("%-16s %-30s %6s %9s %10s %9s %10s %9s\n", "scene", "method", "parts", "ctr med",
              "ctr worst", "grid med", "grid worst", "ms");
  unsigned seed = 100;
  for (int count : counts) {
    const Board board = makeBoard(count, 1000u + static_cast<unsigned>(count));
    const vxPelBuffer<unsigned char> nominal = renderNominal(board);
    const vxPliaArrangement a = arrangement(board, nominal);
    vxPliaAlignPattern pattern;
    pattern.train(a, boardTrainParams(board));
    std::vector<vxVector<2>> centres;
    for (std::size_t k = 0; k < a.subModelIndices().size(); ++k)
      centres.push_back(instanceCentre(a, k));
    const RigidTemplate rigid(vfCvView(nominal).clone());
    vxPliaAlignPattern oneCor, oneRdgl;
    oneCor.train(oneModel(nominal), vxPliaAlignTrainParams(corTrain()));
    oneRdgl.train(oneModel(nominal), vxPliaAlignTrainParams(rdglTrain()));

    for (Warp::Kind kind : kinds) {
      ++seed;
      const Warp warp = makeWarp(kind, seed);
      int occluded = static_cast<int>(seed % static_cast<unsigned>(count));
      if (board.parts[static_cast<std::size_t>(occluded)].kind == PartKind::kBlank)
        occluded = (occluded + 1) % count;
      const vxPelBuffer<unsigned char> scene = renderScene(board, warp, occluded, seed);
      const auto truth = [&](vxVector<2> p) { return warp.map(p); };
      const std::string sceneName = std::string(name(kind)) + " " + std::to_string(count);
      std::vector<Row> rows;
      for (D::RunStrategy s : {D::eIndependentSubModels, D::eLocallyFixturedSubModels}) {
        const std::vector<D::FinalFitMode> fits = fitsFor(kind);
        for (std::size_t f = 0; f < fits.size(); ++f) {
          Row r;
          const std::string method = std::string("pattern ") +
                                     (s == D::eIndependentSubModels ? "independent" : "fixtured") +
                                     ", ";
          r.method = method + fitName(fits[f]);
          r.parts = count;
          const PatternRun run = runPattern(pattern, scene, boardRunParams(board, s, fits[f]),
                                            f == 0 ? repeats : 0, truth, centres, grid);
          r.e = run.e;
          r.foundParts = run.foundParts;
          rows.push_back(r);
          const int order = fits[f] == D::ePolynomialOrder1   ? 1
                            : fits[f] == D::ePolynomialOrder2 ? 2
                            : fits[f] == D::ePolynomialOrder3 ? 3
                                                              : 0;
          if (order > 0 && r.e.found) {
            Row u;
            u.method = method + fitName(fits[f]) + " unclamped*";
            u.parts = count;
            u.foundParts = r.foundParts;
            u.e = unclamped(run, order, truth, centres, grid);
            rows.push_back(u);
          }
        }
      }
      {
        Row r;
        r.method = "rigid template (OpenCV)";
        const cv::Mat view = vfCvView(scene);
        RigidPose pose;
        const double t = timed(repeats, [&] {
          pose = rigid.find(view, placement() + boardCentre(), boardCentre(), kUncertainty,
                            kZoneDegrees, kZoneScale);
        });
        r.e = errorsOf([&](vxVector<2> p) { return pose.map(p); }, truth, centres, grid);
        r.e.ms = 1e3 * t;
        rows.push_back(r);
      }
      for (int engine = 0; engine < 2; ++engine) {
        Row r;
        r.method = engine == 0 ? "one sub-model, correlation" : "one sub-model, geometric";
        vxPliaAlignRunParams params =
            engine == 0 ? vxPliaAlignRunParams(corRun()) : vxPliaAlignRunParams(rdglRun());
        patternSettings(params, D::eIndependentSubModels, D::eAutomatic);
        r.e =
            runPattern(engine == 0 ? oneCor : oneRdgl, scene, params, repeats, truth, centres, grid)
                .e;
        rows.push_back(r);
      }
      for (const Row& r : rows) {
        printRow(sceneName, r);
        Tally& t = tallies[std::string(name(kind)) + "|" + r.method];
        ++t.scenes;
        if (!r.e.found) {
          ++t.missed;
          continue;
        }
        t.centres.insert(t.centres.end(), r.e.centres.begin(), r.e.centres.end());
        t.gridWorst.push_back(largest(r.e.grid));
        if (!std::isnan(r.e.ms)) t.ms.push_back(r.e.ms);
      }
    }
  }
  std::printf("\n%-12s %-30s %6s %9s %10s %12s %12s %9s\n", "warp", "method", "found", "ctr med",
              "ctr worst", "grid worst", "grid worst", "ms");
  std::printf("%-12s %-30s %6s %9s %10s %12s %12s %9s\n", "", "", "", "", "", "median", "largest",
              "median");
  for (const auto& [key, t] : tallies) {
    const std::size_t bar = key.find('|');
    std::printf("%-12s %-30s %3d/%-2d %9.3f %10.3f %12.3f %12.3f %9.1f\n",
                key.substr(0, bar).c_str(), key.substr(bar + 1).c_str(), t.scenes - t.missed,
                t.scenes, median(t.centres), largest(t.centres), median(t.gridWorst),
                largest(t.gridWorst), median(t.ms));
  }
  return 0;
} catch (const vxException& e) {
  std::fprintf(stderr, "bench_pattern_vs failed: %s\n", e.message().c_str());
  return 1;
}
