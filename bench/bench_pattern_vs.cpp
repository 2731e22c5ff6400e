// What the flexible pattern buys a user who can already match a rigid template: how exactly it
// places a distorted part, and at what cost in time, on generated boards and real photographs.
//
//   bench_pattern_vs [repeats] [--data DIR] [--no-boards]
//
// Generated boards (bench/pattern_scenes.h): 480 × 360 boards of 4, 6, 8, 10 and 12 parts (two
// fiducials and a mounting pad found by the geometric engine, image parts found by correlation,
// a blank placeholder from eight parts on), each in a 640 × 480 scene under one warp of each
// kind: similarity, affine, quadratic (a bow centred anywhere on the board) and thin-plate
// spline (locally non-linear), every magnitude drawn from a seed within fixed bounds. Every
// scene has one part 60 % occluded, clutter off the parts, a lighting ramp (gain about 0.7 to 1.3
// across the scene) and noise (sigma 3). The scene line says how far its warp departs from a
// similarity: what no rigid placement can take away.
//
// Methods, all with the same search settings (board centre within 30 px of its start, turned
// ±6°, scaled ±5 %):
// - the pattern, independent and locally fixtured strategies, with the fits that suit the warp
//   (similarity fit; affine: polynomial order 1; quadratic and spline: orders 2 and 3) and the
//   default fit. Each part may lie 8 px from where the others put it, turned ±3°, scaled ±3 %
//   (a blank placeholder anywhere on the board: it lies where the fit puts it); the fixture is
//   the board centre. "unclamped*" rows are not the library's: the same
//   polynomial fitted here through the centres the run found, without the pattern's clamping of
//   its pose to the run's DOF zones (which in the standard DOF mode keeps a similarity at the
//   arrangement origin); they show what the found parts alone would give;
// - (a) the whole board as one rigid template: OpenCV's matchTemplate (TM_CCOEFF_NORMED) on a
//   3-level pyramid, every angle and scale of the zones at the top, hill climbing down the
//   levels, parabolas for sub-pixel position, angle and scale; a similarity pose;
// - (b) the whole board as one sub-model of this library (a one-instance arrangement), by
//   correlation and by the geometric engine.
// Metrics: the distance between where a method's pose puts a point and where the warp does, at
// every part's centre and on a 20 px grid over the board; the time of the run (median of
// `repeats`, default 3, on one thread; the pattern's first fit only). A pattern run that drops
// its result (not found) counts as such.
//
// Real photographs, from Debian's opencv-doc package (tools/install-deps.sh --bench installs
// it; --data DIR reads the files elsewhere):
// - graf1.png → graf3.png with the data set's homography H1to3p.xml: nine 65 × 65 patches of
//   graf1 (the most textured spot near each point of a 3 × 3 grid); the start pose is what a
//   user reads off the pictures (turned 20°, x scaled 0.6, y 0.95), zones ±8°, ±10 %, centre
//   within 60 px; errors against the homography at the patch centres and on a 20 px grid over
//   the patches' bounding box; polynomial fits of orders 1 to 3 and the default fit;
// - board.jpg (a real photograph of a circuit board) warped by a known quadratic bow plus noise:
//   the geometry is known by construction, not measured. Eight 65 × 65 patches on its parts,
//   the board settings, the same fits, and the rigid template of the patches' bounding box.
// Without the files the program says what to install and skips them.
//
// Then the targets (non-linear scenes: the pattern's worst grid error at most a fifth of the
// rigid template's; similarity scenes: no worse than it; graf with the second-order fit: median
// centre error at most 0.5 px) with what was measured, and the last line:
//   summary: non-linear worst-grid ratio pattern/rigid R (found k/n), similarity ratio S
//   (found k/n), graf poly-2 centre median G / G' px, board.jpg poly-2 centre median B / B' px
//   (independent / fixtured), ms: pattern T / T', rigid T'', one sub-model C / G''
// (ratios: medians over scenes and strategies of the per-scene worst-grid-error ratios).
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

// v printed with format f, "-" for NaN (nothing measured).
std::string fmt(double v, const char* f = "%.3f") {
  if (std::isnan(v)) return "-";
  char b[32];
  std::snprintf(b, sizeof b, f, v);
  return b;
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

// Where a pattern may lie and how its parts may move: its origin within `uncertainty` pixels of
// where the start pose puts it, turned by ±degrees, scaled by 1 ± scale against the start pose;
// each part within partUncertainty pixels of where the others put it, turned by ±partDegrees and
// scaled by 1 ± partScale against the pattern.
struct Zones {
  double uncertainty, degrees, scale;
  double partUncertainty, partDegrees, partScale;
};

// The boards': the warps stay inside (kMaxDegrees, kMaxScale, kMaxShift); the bow and the
// spline move parts by a few pixels against a similarity and turn them by a degree or so.
constexpr Zones kBoardZones = {30.0, 6.0, 0.05, 8.0, 3.0, 0.03};

// Correlation trained for the widest zone a top-level search gets: the pattern's plus the part's.
vxPliaSubModelCorTrainParams corTrain(const Zones& z) {
  using SD = vxPliaSubModelParamsDefs;
  vxPliaSubModelCorTrainParams cor;
  cor.coarseGrainLimit(4.0);
  cor.accuracies(vxPliaSubModelCorDefs::eFineAlign);
  cor.zoneAllowed(SD::eAngle | SD::eUniformScale);
  cor.zoneMaxRangeStandard(SD::eAngle, z.degrees + z.partDegrees + 1.0);
  cor.zoneMaxRangeStandard(SD::eUniformScale, z.scale + z.partScale + 0.01);
  return cor;
}

vxPliaSubModelRdglTrainParams rdglTrain() {
  vxPliaSubModelRdglTrainParams rdgl;
  rdgl.algorithms(vxPliaSubModelRdglDefs::eRidgel);
  return rdgl;
}

// A part's own run parameters (P: correlation or geometric): accepted from score 0.5, the part's
// zones and uncertainty.
template <class P>
P partRun(const Zones& z) {
  using SD = vxPliaSubModelParamsDefs;
  P p;
  p.acceptThreshold(0.5);
  p.xyUncertainty(z.partUncertainty, z.partUncertainty);
  p.zoneRelStandard(SD::eAngle, -z.partDegrees, z.partDegrees);
  p.zoneRelStandard(SD::eUniformScale, -z.partScale, z.partScale);
  p.zoneEnable(SD::eAngle | SD::eUniformScale);
  return p;
}

vxPliaSubModelCorRunParams corRun(const Zones& z) { return partRun<vxPliaSubModelCorRunParams>(z); }

vxPliaSubModelRdglRunParams rdglRun(const Zones& z) {
  vxPliaSubModelRdglRunParams rdgl = partRun<vxPliaSubModelRdglRunParams>(z);
  rdgl.algorithm(vxPliaSubModelRdglDefs::eRidgel);
  return rdgl;
}

// The pattern-level settings: strategy, uncertainty, zones, final fit.
void patternSettings(vxPliaAlignRunParams& p, const Zones& z, D::RunStrategy s,
                     D::FinalFitMode fit) {
  p.runStrategy(s);
  p.xyUncertainty(z.uncertainty, z.uncertainty);
  p.zoneRelStandard(D::eAngle, -z.degrees, z.degrees);
  p.zoneRelStandard(D::eUniformScale, -z.scale, z.scale);
  p.zoneEnable(D::eAngle | D::eUniformScale);
  p.finalFitMode(fit);
}

// Correlation for the image parts, the geometric engine for the synthetic ones.
vxPliaAlignTrainParams boardTrainParams(const Board& b) {
  vxPliaAlignTrainParams params(corTrain(kBoardZones));
  for (std::size_t k = 0; k < b.parts.size(); ++k)
    if (isSynthetic(b.parts[k].kind)) params.custom(static_cast<long>(k), rdglTrain());
  return params;
}

// A blank placeholder lies wherever the fit puts it: its own uncertainty and zones take in the
// whole board, so that the check of every sub-model against its uncertainty around the fitted
// pose cannot drop a result for it.
vxPliaSubModelCorRunParams blankRun() {
  vxPliaSubModelCorRunParams blank = corRun(kBoardZones);
  blank.xyUncertainty(kBoardWidth, kBoardHeight);
  blank.zoneRelStandard(vxPliaSubModelParamsDefs::eAngle, -45.0, 45.0);
  blank.zoneRelStandard(vxPliaSubModelParamsDefs::eUniformScale, -0.2, 0.2);
  return blank;
}

vxPliaAlignRunParams boardRunParams(const Board& b, D::RunStrategy s, D::FinalFitMode fit) {
  vxPliaAlignRunParams params(corRun(kBoardZones));
  for (std::size_t k = 0; k < b.parts.size(); ++k) {
    if (isSynthetic(b.parts[k].kind)) params.custom(static_cast<long>(k), rdglRun(kBoardZones));
    if (b.parts[k].kind == PartKind::kBlank) params.custom(static_cast<long>(k), blankRun());
  }
  patternSettings(params, kBoardZones, s, fit);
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

// The order of a polynomial fit mode, 0 for the others.
int polyOrder(D::FinalFitMode m) {
  return m == D::ePolynomialOrder1   ? 1
         : m == D::ePolynomialOrder2 ? 2
         : m == D::ePolynomialOrder3 ? 3
                                     : 0;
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

  // `start` places the template's point `centre` (template pixels); the pattern zones of `z` are
  // relative to it.
  RigidPose find(const cv::Mat& scene, vxVector<2> start, vxVector<2> centre,
                 const Zones& z) const {
    const double unc = z.uncertainty, degrees = z.degrees, scaleRange = z.scale;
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

// What one pattern run placed: the errors of its pose, and for every non-blank part it found
// the part's nominal centre (board coordinates) and where the search found it (scene pixels).
struct PatternRun {
  Errors e;
  int foundParts = 0;
  std::vector<vxVector<2>> nominal, found;
};

// Runs the pattern from `start` (which places the arrangement origin, board point `origin`),
// timed over `repeats` runs (the median; one untimed run for 0).
PatternRun runPattern(const vxPliaAlignPattern& p, const vxPelBuffer<unsigned char>& scene,
                      const vx2XformBase& start, vxVector<2> origin,
                      const vxPliaAlignRunParams& params, int repeats,
                      const std::function<vxVector<2>(vxVector<2>)>& truth,
                      const std::vector<vxVector<2>>& centres,
                      const std::vector<vxVector<2>>& grid) {
  PatternRun run;
  vxPliaAlignResultSet results;
  const double t =
      timed(std::max(1, repeats), [&] { p.run(scene, start, kFixtures, params, results); });
  const double ms = repeats > 0 ? 1e3 * t : std::nan("");
  if (results.numFound() == 0 || !results.results()[0].found()) {
    run.e.ms = ms;
    return run;
  }
  const vxPliaAlignResult& r = results.results()[0];
  run.foundParts = static_cast<int>(r.subModelResults().size());
  // A one-instance arrangement's fit has a single point pair: its placement is the sub-model's
  // own pose (board coordinates to scene), which the fit leaves as found.
  const bool single = p.arrangement().subModelIndices().size() == 1;
  const vx2XformBase& pose = single ? r.subModelResults()[0]->pose() : r.pose();
  const vxVector<2> frame = single ? vxVector<2>(0.0, 0.0) : origin;
  run.e = errorsOf([&](vxVector<2> q) { return pose.mapPoint(q - frame); }, truth, centres, grid);
  run.e.ms = ms;
  // Where each part was found: the fit re-expresses a part's found pose F through the fitted
  // pose P as arrangementFromSubModel A = O ∘ Lq⁻¹ ∘ F (at the part's centre, also for a
  // symmetric part), O the arrangement origin and Lq P's linear form at the part's nominal
  // centre; so F(c) = Lq(O⁻¹(A(c))).
  const vxPliaArrangement& a = p.arrangement();
  const vx2XformBase& o = *a.origin();
  for (std::size_t k = 0; k < r.positionIndices().size(); ++k) {
    const std::size_t i = static_cast<std::size_t>(r.positionIndices()[k]);
    const vxPliaSubModel& s = a.subModels()[static_cast<std::size_t>(a.subModelIndices()[i])];
    if (s.modelType() == vxPliaModelDefs::eBlank) continue;
    const vxVector<2> c = vxPliaSubModelHelper::centerPt(s);
    const vxVector<2> board = a.positions()[i]->mapPoint(c);
    const vx2XformLinear lq = pose.linearXform(o.inverseBase()->mapPoint(board));
    const vxVector<2> inArrangement = r.subModelResults()[k]->arrangementFromSubModel().mapPoint(c);
    run.nominal.push_back(board);
    run.found.push_back(lq.mapPoint(o.inverseBase()->mapPoint(inArrangement)));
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
    std::printf("%-16s %-30s %6s %9s %10s %9s %10s %9s\n", scene.c_str(), r.method.c_str(), parts,
                "-", "not found", "-", "-", fmt(r.e.ms, "%.1f").c_str());
    return;
  }
  std::printf("%-16s %-30s %6s %9.3f %10.3f %9.3f %10.3f %9s\n", scene.c_str(), r.method.c_str(),
              parts, median(r.e.centres), largest(r.e.centres), median(r.e.grid), largest(r.e.grid),
              fmt(r.e.ms, "%.1f").c_str());
}

// Accumulated per warp kind and method: per scene, the centre errors, the worst grid error, the
// time; and the scenes where the method found nothing.
struct Tally {
  std::vector<double> centres, gridWorst, ms;
  int scenes = 0, missed = 0;
};

// What the summary line reports. Ratios are per scene and strategy: the pattern's worst grid
// error with the first fit that suits the warp over the rigid template's; a run that found
// nothing counts in the runs, not in the ratios.
struct Summary {
  std::vector<double> nonlinear, nonlinearUnclamped, similarity;
  int nonlinearRuns = 0, similarityRuns = 0;
  std::vector<double> ms[2], rigidMs, oneMs[2];  // pattern: independent, fixtured; one: cor, geo
  double grafMedian[2] = {std::nan(""), std::nan("")};
  double grafMs[2] = {std::nan(""), std::nan("")};
  double photoMedian[2] = {std::nan(""), std::nan("")};
};

// ---- real photographs ----

// Where Debian's opencv-doc package puts its sample data (--data DIR overrides), and the seed of
// board.jpg's warp.
constexpr const char* kDataDir = "/usr/share/doc/opencv-doc/examples/data";
constexpr unsigned kPhotoSeed = 7;

// A pattern cut from a real photograph and the photograph it is found in: square patches of
// 2·half + 1 pixels at `centres` (model pixels), the map model → scene that is known, and the
// rectangle of model pixels the grid covers.
struct RealPair {
  std::string name;
  cv::Mat model, scene;
  std::vector<vxVector<2>> centres;
  int half = 0;
  std::function<vxVector<2>(vxVector<2>)> truth;
  bool graf = false;  // the graf start pose and zones, else the boards' (an identity start)
};

// The arrangement of a real pair: one image sub-model per patch at its place in the model, the
// origin at the patches' mean centre.
vxPliaArrangement realArrangement(const RealPair& r, const vxPelBuffer<unsigned char>& model,
                                  vxVector<2>& origin) {
  std::vector<vxPliaSubModel> models;
  std::vector<long> indices;
  std::vector<vxPtrHandle_const<vx2XformBase>> positions;
  origin = vxVector<2>(0.0, 0.0);
  for (std::size_t k = 0; k < r.centres.size(); ++k) {
    const vxVector<2> c = r.centres[k];
    vxPelBuffer<unsigned char> patch = model;
    patch.window(vxPelRect(std::lround(c.x()) - r.half, std::lround(c.y()) - r.half, 2 * r.half + 1,
                           2 * r.half + 1),
                 false);
    models.emplace_back(patch, "patch " + std::to_string(k));
    indices.push_back(static_cast<long>(k));
    positions.emplace_back(new vx2XformLinear());
    origin = origin + c * (1.0 / static_cast<double>(r.centres.size()));
  }
  vxPliaArrangement a(models, indices, positions);
  a.origin(vx2XformLinear(vxMatrix<2>(), origin));
  return a;
}

// graf1 → graf3: the wall seen about 40° more obliquely, turned by 12° to 25° and foreshortened
// to 0.5 .. 0.7 along x and 0.85 .. 1.05 along y across the pattern, sheared by up to 9°. A
// rigid part cannot be found across that with angle and scale alone, so the start pose carries
// what a user reads off the two pictures: turned by kGrafDegrees, x scaled by kGrafXScale and y
// by kGrafYScale, about the pattern's centre, which stays where it is in graf1 (round numbers by
// eye, not taken from the homography). Around it the zones kGrafZones; the parts' wide (the
// local turn and foreshortening vary by ±6° and ±10 % across the pattern). Patches are
// 2·kGrafHalf + 1 pixels wide.
constexpr double kGrafDegrees = 20.0;
constexpr double kGrafXScale = 0.6;
constexpr double kGrafYScale = 0.95;
constexpr Zones kGrafZones = {60.0, 8.0, 0.1, 25.0, 6.0, 0.1};
constexpr int kGrafHalf = 32;

vxMatrix<2> grafStartMatrix() {
  return vxMatrix<2>(vxRadian(vxDegree(kGrafDegrees)), vxRadian(vxDegree(kGrafDegrees)),
                     kGrafXScale, kGrafYScale);
}

// The homography H (3 × 3, row-major) applied to p.
vxVector<2> applyHomography(const cv::Mat& h, vxVector<2> p) {
  const double w = h.at<double>(2, 0) * p.x() + h.at<double>(2, 1) * p.y() + h.at<double>(2, 2);
  return {(h.at<double>(0, 0) * p.x() + h.at<double>(0, 1) * p.y() + h.at<double>(0, 2)) / w,
          (h.at<double>(1, 0) * p.x() + h.at<double>(1, 1) * p.y() + h.at<double>(1, 2)) / w};
}

// The patch centre near `at` (within ±search pixels) whose (2·half + 1)² patch has the most
// gradient energy: where a user puts a patch to have texture to match.
vxVector<2> texturedNear(const cv::Mat& grey, vxVector<2> at, int half, int search) {
  cv::Mat gx, gy, energy;
  cv::Sobel(grey, gx, CV_32F, 1, 0);
  cv::Sobel(grey, gy, CV_32F, 0, 1);
  energy = gx.mul(gx) + gy.mul(gy);
  cv::Mat sum;
  cv::boxFilter(energy, sum, CV_32F, cv::Size(2 * half + 1, 2 * half + 1));
  double best = -1.0;
  vxVector<2> where = at;
  for (int y = static_cast<int>(at.y()) - search; y <= static_cast<int>(at.y()) + search; y += 2)
    for (int x = static_cast<int>(at.x()) - search; x <= static_cast<int>(at.x()) + search; x += 2)
      if (sum.at<float>(y, x) > best) {
        best = sum.at<float>(y, x);
        where = vxVector<2>(x, y);
      }
  return where;
}

// Runs the pattern of one real pair with the polynomial fits of orders 2, 1, 3 and the default
// one, both strategies, and (for a pair without the graf start pose) the rigid template of the
// patches' bounding box. The second-order fit is timed; its median centre error per strategy
// (independent, locally fixtured) goes to order2Median, its time to order2Ms.
void runRealPair(const RealPair& r, int repeats, double order2Median[2], double order2Ms[2]) {
  const vxPelBuffer<unsigned char> model = vfFromCvMat(r.model), scene = vfFromCvMat(r.scene);
  vxVector<2> origin;
  const vxPliaArrangement a = realArrangement(r, model, origin);
  const vxPliaAlignTrainParams train =
      vxPliaAlignTrainParams(corTrain(r.graf ? kGrafZones : kBoardZones));
  vxPliaAlignPattern pattern;
  const Clock::time_point t0 = Clock::now();
  pattern.train(a, train);
  const double trainMs = 1e3 * seconds(Clock::now() - t0);
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (const vxVector<2>& c : r.centres) {
    x0 = std::min(x0, c.x() - r.half);
    y0 = std::min(y0, c.y() - r.half);
    x1 = std::max(x1, c.x() + r.half);
    y1 = std::max(y1, c.y() + r.half);
  }
  const std::vector<vxVector<2>> grid = gridOver(x0, y0, x1, y1, 20.0);
  std::printf(
      "\n%s: %zu patches of %dx%d px, grid %.0f..%.0f x %.0f..%.0f (%zu points), trained in %.0f "
      "ms\n",
      r.name.c_str(), r.centres.size(), 2 * r.half + 1, 2 * r.half + 1, x0, x1, y0, y1, grid.size(),
      trainMs);
  const vx2XformLinear start(r.graf ? grafStartMatrix() : vxMatrix<2>(), origin);
  for (D::RunStrategy s : {D::eIndependentSubModels, D::eLocallyFixturedSubModels}) {
    for (D::FinalFitMode fit :
         {D::ePolynomialOrder2, D::ePolynomialOrder1, D::ePolynomialOrder3, D::eAutomatic}) {
      const Zones& zones = r.graf ? kGrafZones : kBoardZones;
      vxPliaAlignRunParams params(corRun(zones));
      patternSettings(params, zones, s, fit);
      const PatternRun run =
          runPattern(pattern, scene, start, origin, params,
                     fit == D::ePolynomialOrder2 ? repeats : 0, r.truth, r.centres, grid);
      Row row;
      const std::string method = std::string("pattern ") +
                                 (s == D::eIndependentSubModels ? "independent" : "fixtured") +
                                 ", " + fitName(fit);
      row.method = method;
      row.parts = static_cast<int>(r.centres.size());
      row.foundParts = run.foundParts;
      row.e = run.e;
      printRow(r.name, row);
      if (fit == D::ePolynomialOrder2) {
        const int k = s == D::eIndependentSubModels ? 0 : 1;
        order2Median[k] = row.e.found ? median(row.e.centres) : std::nan("");
        order2Ms[k] = row.e.ms;
      }
      const int order = polyOrder(fit);
      if (order > 0 && row.e.found) {
        row.method = method + " unclamped*";
        row.e = unclamped(run, order, r.truth, r.centres, grid);
        row.e.ms = std::nan("");
        printRow(r.name, row);
      }
    }
  }
  if (r.graf) return;
  // The rigid template: the model's pixels over the patches' bounding box.
  const cv::Rect box(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0) + 1,
                     static_cast<int>(y1 - y0) + 1);
  const RigidTemplate rigid(r.model(box).clone());
  const vxVector<2> corner(box.x, box.y);
  RigidPose pose;
  Row row;
  row.method = "rigid template (OpenCV)";
  const double t =
      timed(repeats, [&] { pose = rigid.find(r.scene, origin, origin - corner, kBoardZones); });
  row.e = errorsOf([&](vxVector<2> p) { return pose.map(p - corner); }, r.truth, r.centres, grid);
  row.e.ms = 1e3 * t;
  printRow(r.name, row);
}

// How far `w` departs from a similarity over `grid`: the largest distance between w and the
// least-squares similarity through w's values at the grid points (in complex numbers, z ↦ a·z
// + b). What no rigid placement can take away.
double nonSimilarity(const Warp& w, const std::vector<vxVector<2>>& grid) {
  const double n = static_cast<double>(grid.size());
  vxVector<2> mz, mw;
  for (const vxVector<2>& g : grid) {
    mz = mz + g * (1.0 / n);
    mw = mw + w.map(g) * (1.0 / n);
  }
  double re = 0.0, im = 0.0, norm = 0.0;
  for (const vxVector<2>& g : grid) {
    const vxVector<2> z = g - mz, q = w.map(g) - mw;
    re += q.x() * z.x() + q.y() * z.y();
    im += q.y() * z.x() - q.x() * z.y();
    norm += z.x() * z.x() + z.y() * z.y();
  }
  const vxMatrix<2> a(re / norm, -im / norm, im / norm, re / norm);
  double worst = 0.0;
  for (const vxVector<2>& g : grid) worst = std::max(worst, w.map(g).distance(mw + a * (g - mz)));
  return worst;
}

// The generated boards: for every count, a board trained once, each warp kind once, every
// method; the per-kind table follows.
void runBoards(int repeats, Summary& sum) {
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
    oneCor.train(oneModel(nominal), vxPliaAlignTrainParams(corTrain(kBoardZones)));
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
      std::printf(
          "%s: %d parts, part %d occluded; the warp departs from a similarity by up to "
          "%.2f px\n",
          sceneName.c_str(), count, occluded, nonSimilarity(warp, grid));
      std::vector<Row> rows;
      std::vector<std::pair<int, double>> tuned;  // strategy, worst grid error of the first fit
      std::vector<double> tunedUnclamped;
      for (D::RunStrategy s : {D::eIndependentSubModels, D::eLocallyFixturedSubModels}) {
        const std::vector<D::FinalFitMode> fits = fitsFor(kind);
        const int k = s == D::eIndependentSubModels ? 0 : 1;
        for (std::size_t f = 0; f < fits.size(); ++f) {
          Row r;
          const std::string method =
              std::string("pattern ") + (k == 0 ? "independent" : "fixtured") + ", ";
          r.method = method + fitName(fits[f]);
          r.parts = count;
          const PatternRun run = runPattern(pattern, scene, startPose(), boardCentre(),
                                            boardRunParams(board, s, fits[f]), f == 0 ? repeats : 0,
                                            truth, centres, grid);
          r.e = run.e;
          r.foundParts = run.foundParts;
          rows.push_back(r);
          if (f == 0) {
            sum.ms[k].push_back(r.e.ms);
            tuned.emplace_back(k, r.e.found ? largest(r.e.grid) : std::nan(""));
          }
          const int order = polyOrder(fits[f]);
          if (order > 0 && r.e.found) {
            Row u = r;
            u.method = method + fitName(fits[f]) + " unclamped*";
            u.e = unclamped(run, order, truth, centres, grid);
            u.e.ms = std::nan("");
            rows.push_back(u);
            if (f == 0) tunedUnclamped.push_back(u.e.found ? largest(u.e.grid) : std::nan(""));
          }
        }
      }
      {
        Row r;
        r.method = "rigid template (OpenCV)";
        const cv::Mat view = vfCvView(scene);
        RigidPose pose;
        const double t = timed(repeats, [&] {
          pose = rigid.find(view, placement() + boardCentre(), boardCentre(), kBoardZones);
        });
        r.e = errorsOf([&](vxVector<2> p) { return pose.map(p); }, truth, centres, grid);
        r.e.ms = 1e3 * t;
        sum.rigidMs.push_back(r.e.ms);
        const double rigidWorst = largest(r.e.grid);
        const bool nonlinear = kind == Warp::kQuadratic || kind == Warp::kThinPlate;
        for (const auto& [k, worst] : tuned) {
          (nonlinear ? sum.nonlinearRuns : sum.similarityRuns) += kind == Warp::kAffine ? 0 : 1;
          if (std::isnan(worst) || kind == Warp::kAffine) continue;
          (nonlinear ? sum.nonlinear : sum.similarity).push_back(worst / rigidWorst);
        }
        if (nonlinear)
          for (double worst : tunedUnclamped)
            if (!std::isnan(worst)) sum.nonlinearUnclamped.push_back(worst / rigidWorst);
        rows.push_back(r);
      }
      for (int engine = 0; engine < 2; ++engine) {
        Row r;
        r.method = engine == 0 ? "one sub-model, correlation" : "one sub-model, geometric";
        vxPliaAlignRunParams params = engine == 0 ? vxPliaAlignRunParams(corRun(kBoardZones))
                                                  : vxPliaAlignRunParams(rdglRun(kBoardZones));
        patternSettings(params, kBoardZones, D::eIndependentSubModels, D::eAutomatic);
        r.e = runPattern(engine == 0 ? oneCor : oneRdgl, scene, startPose(), boardCentre(), params,
                         repeats, truth, centres, grid)
                  .e;
        sum.oneMs[engine].push_back(r.e.ms);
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
  std::printf("\n%-12s %-34s %6s %9s %10s %12s %12s %9s\n", "warp", "method", "found", "ctr med",
              "ctr worst", "grid worst", "grid worst", "ms");
  std::printf("%-12s %-34s %6s %9s %10s %12s %12s %9s\n", "", "", "", "", "", "median", "largest",
              "median");
  for (const Warp::Kind kind : kinds)
    for (const auto& [key, t] : tallies) {
      const std::size_t bar = key.find('|');
      if (key.substr(0, bar) != name(kind)) continue;
      std::printf("%-12s %-34s %3d/%-2d %9.3f %10.3f %12.3f %12.3f %9s\n",
                  key.substr(0, bar).c_str(), key.substr(bar + 1).c_str(), t.scenes - t.missed,
                  t.scenes, median(t.centres), largest(t.centres), median(t.gridWorst),
                  largest(t.gridWorst), fmt(median(t.ms), "%.1f").c_str());
    }
}

// The real pairs: graf1 → graf3 against the homography of the data set, and board.jpg under a
// warp of its own. False when the data files are missing.
bool runRealPairs(const std::string& dataDir, int repeats, Summary& sum) {
  const cv::Mat graf1 = cv::imread(dataDir + "/graf1.png", cv::IMREAD_GRAYSCALE);
  const cv::Mat graf3 = cv::imread(dataDir + "/graf3.png", cv::IMREAD_GRAYSCALE);
  const cv::Mat photo = cv::imread(dataDir + "/board.jpg", cv::IMREAD_GRAYSCALE);
  cv::Mat h;
  if (!graf1.empty()) {
    cv::FileStorage fs(dataDir + "/H1to3p.xml", cv::FileStorage::READ);
    if (fs.isOpened()) fs["H13"] >> h;
  }
  if (graf1.empty() || graf3.empty() || photo.empty() || h.rows != 3 || h.cols != 3) {
    std::printf(
        "\nreal photographs skipped: %s lacks graf1.png, graf3.png, H1to3p.xml or board.jpg. "
        "They come with Debian's opencv-doc package: install it with tools/install-deps.sh "
        "--bench (or apt-get install opencv-doc), or pass --data DIR.\n",
        dataDir.c_str());
    return false;
  }
  h.convertTo(h, CV_64F);
  RealPair graf;
  graf.name = "graf1 -> graf3";
  graf.model = graf1;
  graf.scene = graf3;
  graf.half = kGrafHalf;
  graf.graf = true;
  for (double y : {170.0, 320.0, 470.0})
    for (double x : {230.0, 400.0, 570.0})
      graf.centres.push_back(texturedNear(graf1, {x, y}, graf.half, 24));
  graf.truth = [&](vxVector<2> p) { return applyHomography(h, p); };
  runRealPair(graf, repeats, sum.grafMedian, sum.grafMs);

  RealPair warped;
  warped.name = "board.jpg warped";
  warped.model = photo;
  const vxVector<2> mid(0.5 * (photo.cols - 1), 0.5 * (photo.rows - 1));
  const Warp w = makeWarp(Warp::kQuadratic, kPhotoSeed, mid, vxVector<2>(0.0, 0.0));
  cv::Mat noise(photo.size(), CV_32F), f;
  cv::randn(noise, 0.0, kNoiseSigma);
  warpPhoto(photo, w).convertTo(f, CV_32F);
  cv::Mat(f + noise).convertTo(warped.scene, CV_8U);
  warped.half = 32;
  // The parts a user would pick: the chips, the crystal, the logo, the connectors.
  warped.centres = {{110, 78},  {330, 160}, {410, 215}, {125, 275},
                    {420, 362}, {255, 392}, {548, 262}, {552, 176}};
  warped.truth = [&](vxVector<2> p) { return w.map(p); };
  std::vector<vxVector<2>> photoGrid = gridOver(0.0, 0.0, photo.cols - 1.0, photo.rows - 1.0, 20.0);
  std::printf(
      "\nboard.jpg is warped by a quadratic bow (seed %u) that departs from a similarity by "
      "up to %.2f px, plus noise of sigma %.0f\n",
      kPhotoSeed, nonSimilarity(w, photoGrid), kNoiseSigma);
  double photoMs[2];
  runRealPair(warped, repeats, sum.photoMedian, photoMs);
  return true;
}

}  // namespace

int main(int argc, char** argv) try {
  int repeats = 3;
  std::string dataDir = kDataDir;
  bool boards = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      dataDir = argv[++i];
    } else if (arg == "--no-boards") {
      boards = false;
    } else if (std::atoi(argv[i]) > 0) {
      repeats = std::atoi(argv[i]);
    } else {
      std::fprintf(stderr, "usage: %s [repeats] [--data DIR] [--no-boards]\n", argv[0]);
      return 2;
    }
  }
  cv::setNumThreads(1);
  Summary sum;
  if (boards) runBoards(repeats, sum);
  runRealPairs(dataDir, repeats, sum);

  const double nonlinear = median(sum.nonlinear), similarity = median(sum.similarity);
  std::printf("\ntargets:\n");
  std::printf(
      "  non-linear scenes, worst grid error pattern / rigid <= 0.2: median %s over %zu/%d "
      "runs found (unclamped* %s) -> %s\n",
      fmt(nonlinear).c_str(), sum.nonlinear.size(), sum.nonlinearRuns,
      fmt(median(sum.nonlinearUnclamped)).c_str(),
      nonlinear <= 0.2 && static_cast<int>(sum.nonlinear.size()) == sum.nonlinearRuns ? "met"
                                                                                      : "missed");
  std::printf(
      "  similarity scenes, pattern no worse than rigid (ratio <= 1): median %s, largest "
      "%s over %zu/%d runs found -> %s\n",
      fmt(similarity).c_str(), fmt(largest(sum.similarity)).c_str(), sum.similarity.size(),
      sum.similarityRuns,
      largest(sum.similarity) <= 1.0 &&
              static_cast<int>(sum.similarity.size()) == sum.similarityRuns
          ? "met"
          : "missed");
  std::printf(
      "  graf1 -> graf3, second-order fit, median centre error <= 0.5 px: independent %s, "
      "fixtured %s -> %s\n",
      fmt(sum.grafMedian[0]).c_str(), fmt(sum.grafMedian[1]).c_str(),
      sum.grafMedian[0] <= 0.5 || sum.grafMedian[1] <= 0.5 ? "met" : "missed");
  std::printf(
      "summary: non-linear worst-grid ratio pattern/rigid %s (found %zu/%d), similarity ratio %s "
      "(found %zu/%d), graf poly-2 centre median %s / %s px, board.jpg poly-2 centre median %s / "
      "%s px (independent / fixtured), ms: pattern %s / %s, rigid %s, one sub-model %s / %s "
      "(correlation / geometric)\n",
      fmt(nonlinear, "%.2f").c_str(), sum.nonlinear.size(), sum.nonlinearRuns,
      fmt(similarity, "%.2f").c_str(), sum.similarity.size(), sum.similarityRuns,
      fmt(sum.grafMedian[0], "%.2f").c_str(), fmt(sum.grafMedian[1], "%.2f").c_str(),
      fmt(sum.photoMedian[0], "%.2f").c_str(), fmt(sum.photoMedian[1], "%.2f").c_str(),
      fmt(median(sum.ms[0]), "%.0f").c_str(), fmt(median(sum.ms[1]), "%.0f").c_str(),
      fmt(median(sum.rigidMs), "%.0f").c_str(), fmt(median(sum.oneMs[0]), "%.0f").c_str(),
      fmt(median(sum.oneMs[1]), "%.0f").c_str());
  return 0;
} catch (const vxException& e) {
  std::fprintf(stderr, "bench_pattern_vs failed: %s\n", e.message().c_str());
  return 1;
}
