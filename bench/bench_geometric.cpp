// Accuracy and speed of the geometric engine on generated scenes, against a yardstick: OpenCV's
// matchTemplate (TM_CCOEFF_NORMED) at full resolution, swept over the same angle range in 1°
// steps by rotating the scene (and over the same scale grid), best peak taken.
//
//   bench_geometric [--write-scenes DIR] [--only TEXT] [--no-yardstick]
//
// --only TEXT searches only the scenes whose name contains TEXT and --no-yardstick leaves the
// yardstick out (both for profiling); the summaries then cover what ran.
// Scenes come in groups (640×480 at ±45°, full circle with scale, other DOFs and conditions,
// 1600×1200, empty scenes). Every scene is searched at two settings: "defaults" (run parameters
// at their defaults, only the DOF ranges set: algorithm 1) and "tuned" (algorithm 2, the setting
// this benchmark always used); the ±45° scenes of 640×480 are timed against the yardstick, which
// runs once per scene and serves both settings. Each group ends with its figures per setting and
// the median time of each stage of the run (the engine's stage table, from its diagnostics).
// The group "tool, defaults" searches through the sub-model tool with every parameter at its
// default but an angle zone of ±45° and a translation range covering the image (the sub-model's
// origin at the model's centre), on 640×480 and 1600×1200 scenes, with algorithm 1 (the tool's
// default) and algorithm 2 (trained for both); its stage times come from the engine call the tool
// makes, repeated here with the same parameters.
//
// Every scene comes from a fixed seed. With --write-scenes, each scene is written as a PGM file
// with its model image, and DIR/truth.txt gets one line per scene: file, x, y, angle in degrees,
// scale, model file (x, y: where the model's centre lies; an empty scene has "none").
// The last lines are the summaries: "summary tuned:" (algorithm 2), then "summary:" (defaults).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "foundation/vxcvmat.h"
#include "plialign.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
const vxVector<2> kPartCentre(75.0, 75.0);

// The part in its own 150×150 frame: a bright plate with two dark holes and a dark slot.
bool inPart(const vxVector<2>& p) {
  if (std::abs(p.x() - 75) > 55 || std::abs(p.y() - 75) > 40) return false;
  if (p.distance({45, 62}) < 12 || p.distance({105, 62}) < 12) return false;
  return !(std::abs(p.x() - 75) < 25 && std::abs(p.y() - 97) < 5);
}

std::vector<vx2Wireframe> partShapes() {
  return {vx2Wireframe::rect(vxRect(20, 35, 110, 80)), vx2Wireframe::circle(vxCircle({45, 62}, 12)),
          vx2Wireframe::circle(vxCircle({105, 62}, 12)),
          vx2Wireframe::rect(vxRect(50, 92, 50, 10))};
}
// Plate bright inside (weight +1, the builders run with normals inwards); holes and slot dark.
const std::vector<double> kPartWeights = {1.0, -1.0, -1.0, -1.0};

struct Scene {
  std::string name;
  cv::Mat image;  // CV_8U
  bool hasPart = true;
  vxXform<2> truth;  // part frame to scene
  double angle = 0, scale = 1;
  bool wireframeModel = false;
  bool advanced = false;  // search skew (advanced DOF list) instead of scale
  double angleLo = -45, angleHi = 45, scaleLo = 1, scaleHi = 1;
  bool speedCase = false;  // ±45°, 640×480: timed against the yardstick
  std::string group;
  bool toolOnly = false;  // searched through the sub-model tool only
};

// Smooth random texture with clutter shapes, plus the part (anti-aliased, 4×4 sub-samples), an
// optional occluder hiding part of it, an optional lighting ramp, and Gaussian noise σ = 6.
cv::Mat makeScene(int w, int h, std::mt19937& rng, const vxXform<2>* part, bool occlude,
                  bool ramp) {
  cv::Mat noise(h / 8 + 1, w / 8 + 1, CV_32F);
  cv::randu(noise, 60, 140);
  cv::Mat bg;
  cv::resize(noise, bg, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
  std::uniform_real_distribution<double> u(0, 1);
  for (int k = 0; k < w * h / 12000; ++k) {
    const cv::Point c(static_cast<int>(u(rng) * w), static_cast<int>(u(rng) * h));
    const double v = 30 + 190 * u(rng);
    if (k % 2)
      cv::circle(bg, c, 4 + static_cast<int>(u(rng) * 25), cv::Scalar(v), cv::FILLED, cv::LINE_AA);
    else
      cv::rectangle(
          bg,
          cv::Rect(c.x, c.y, 5 + static_cast<int>(u(rng) * 50), 5 + static_cast<int>(u(rng) * 30)),
          cv::Scalar(v), cv::FILLED, cv::LINE_AA);
  }
  cv::Mat img = bg.clone();
  if (part) {
    const vxXform<2> inv = part->inverse();
    vxRect box;
    for (const vxVector<2>& c :
         {vxVector<2>(0, 0), vxVector<2>(150, 0), vxVector<2>(150, 150), vxVector<2>(0, 150)})
      box = box.enclose(vxRect(part->mapPoint(c), {0.0, 0.0}));
    const vxVector<2> occCentre = part->mapPoint({122, 75});
    for (int y = std::max(0, int(box.ul().y()) - 1); y < std::min(h, int(box.lr().y()) + 2); ++y)
      for (int x = std::max(0, int(box.ul().x()) - 1); x < std::min(w, int(box.lr().x()) + 2);
           ++x) {
        int in = 0;
        for (int a = 0; a < 4; ++a)
          for (int b = 0; b < 4; ++b)
            in += inPart(inv.mapPoint({x - 0.5 + (a + 0.5) / 4, y - 0.5 + (b + 0.5) / 4}));
        const double f = in / 16.0;
        float& v = img.at<float>(y, x);
        v = static_cast<float>(v * (1 - f) + 205.0 * f);
        // The occluder: a disc of background over the plate's right part (~30% of the outline).
        if (occlude && vxVector<2>(x, y).distance(occCentre) < 38.0 * part->matrix().scale())
          v = bg.at<float>(y, x);
      }
  }
  if (ramp)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.at<float>(y, x) *= static_cast<float>(0.55 + 0.8 * x / w);
  cv::Mat n(h, w, CV_32F);
  cv::randn(n, 0, 6);
  img += n;
  cv::Mat out;
  img.convertTo(out, CV_8U);
  return out;
}

cv::Mat modelImage() {
  cv::Mat m(150, 150, CV_8U);
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 150; ++x) {
      int in = 0;
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
          in += inPart({x - 0.5 + (a + 0.5) / 4, y - 0.5 + (b + 0.5) / 4});
      m.at<unsigned char>(y, x) = static_cast<unsigned char>(std::lround(60 + 145.0 * in / 16));
    }
  return m;
}

vxXform<2> placement(double angle, double scale, double shear, vxVector<2> centre) {
  const vxMatrix<2> m(scale, 1.0, vxRadian(vxDegree(shear)), vxRadian(vxDegree(angle)));
  return vxXform<2>(m, centre - m * kPartCentre);
}

std::vector<Scene> makeScenes() {
  std::mt19937 rng(20261212);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Scene> scenes;
  std::string group;
  auto add = [&](const std::string& name, int w, int h, double angle, double scale, double shear,
                 bool wire, bool occlude, bool ramp, double aLo, double aHi, double sLo, double sHi,
                 bool advanced, bool speed) {
    Scene s;
    s.name = name;
    s.group = group;
    const vxVector<2> centre(w * (0.3 + 0.4 * u(rng)) + u(rng), h * (0.3 + 0.4 * u(rng)) + u(rng));
    s.truth = placement(angle, scale, shear, centre);
    s.angle = angle;
    s.scale = scale;
    s.wireframeModel = wire;
    s.advanced = advanced;
    s.angleLo = aLo;
    s.angleHi = aHi;
    s.scaleLo = sLo;
    s.scaleHi = sHi;
    s.speedCase = speed;
    s.image = makeScene(w, h, rng, &s.truth, occlude, ramp);
    scenes.push_back(s);
  };
  // ±45° on 640×480: the speed cases.
  group = "640x480 +-45 deg";
  for (int k = 0; k < 4; ++k)
    add("vga_rot45_" + std::to_string(k), 640, 480, -40 + 27.3 * k + u(rng), 1.0, 0, k == 3, false,
        false, -45, 45, 1, 1, false, true);
  // Full circle and scale.
  group = "640x480 full circle, scale";
  add("vga_full_scale_a", 640, 480, 137.4, 0.83, 0, false, false, false, -180, 180, 0.8, 1.25,
      false, false);
  add("vga_full_scale_b", 640, 480, -98.2, 1.21, 0, true, false, false, -180, 180, 0.8, 1.25, false,
      false);
  group = "640x480 skew, occlusion, lighting";
  add("vga_skew", 640, 480, 21.6, 1.0, 4.0, false, false, false, -45, 45, 1, 1, true, false);
  add("vga_occluded", 640, 480, -12.9, 1.0, 0, false, true, false, -45, 45, 1, 1, false, false);
  add("vga_lighting", 640, 480, 33.1, 1.0, 0, true, false, true, -45, 45, 1, 1, false, false);
  group = "1600x1200 full circle / +-45 deg, scale";
  add("uxga_full_scale", 1600, 1200, 251.7 - 360, 1.12, 0, false, false, false, -180, 180, 0.8,
      1.25, false, false);
  add("uxga_rot45_wire", 1600, 1200, 8.4, 0.91, 0, true, false, true, -45, 45, 0.8, 1.25, false,
      false);
  // Scenes without the part.
  for (int k = 0; k < 2; ++k) {
    Scene s;
    s.name = k ? "uxga_empty" : "vga_empty";
    s.hasPart = false;
    s.angleLo = -180;
    s.angleHi = 180;
    s.scaleLo = 0.8;
    s.scaleHi = 1.25;
    s.group = "empty";
    s.image = makeScene(k ? 1600 : 640, k ? 1200 : 480, rng, nullptr, false, false);
    scenes.push_back(s);
  }
  // Made after every scene above, so that those stay as they always were: ±45° at scale 1 on
  // 1600×1200, for the tool.
  group = "tool";
  for (int k = 0; k < 2; ++k) {
    add("uxga_rot45_" + std::to_string(k), 1600, 1200, -35 + 52.7 * k + u(rng), 1.0, 0, false,
        false, false, -45, 45, 1, 1, false, false);
    scenes.back().toolOnly = true;
  }
  return scenes;
}

vxBriselDOFList dofList(const Scene& s) {
  vxBriselDOFList list = s.advanced ? vfAdvancedBriselList() : vfStandardBriselList();
  if (s.advanced) {
    list[1]->range(-5.0, 5.0);  // skew
  } else {
    list[2]->range(s.scaleLo, s.scaleHi);
  }
  list[3]->range(s.angleLo, s.angleHi);
  return list;
}

double seconds(const std::function<void()>& f, int repeats) {
  std::vector<double> t;
  for (int i = 0; i < repeats; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The yardstick: rotate the scene in 1° steps over the angle range (and scale it over the scale
// grid), correlate the model image everywhere, keep the best peak.
double yardstick(const cv::Mat& scene, const cv::Mat& model, const Scene& s) {
  double best = -2.0;
  cv::Mat rotated, scores;
  const cv::Point2f centre(scene.cols / 2.0f, scene.rows / 2.0f);
  for (double scale = s.scaleLo; scale <= s.scaleHi + 1e-9; scale += 0.05)
    for (double a = s.angleLo; a <= s.angleHi + 1e-9; a += 1.0) {
      cv::warpAffine(scene, rotated, cv::getRotationMatrix2D(centre, a, 1.0 / scale), scene.size());
      cv::matchTemplate(rotated, model, scores, cv::TM_CCOEFF_NORMED);
      double mx = 0;
      cv::minMaxLoc(scores, nullptr, &mx);
      best = std::max(best, mx);
    }
  return best;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One row of the stage table the engine records with intermediate diagnostics.
struct StageTime {
  std::string stage;
  double ms = 0.0;
  double left = 0.0;  // what the stage left (candidates, pixels, results)
};
std::vector<StageTime> stageTimes(const vxDiagObject& diag) {
  std::vector<StageTime> out;
  for (long i = 0; i < diag.numRecords(); ++i)
    for (const vxDiagEntry& e : diag.diagRecord(i).entries())
      if (e.kind == vxDiagEntry::eTable && e.title == "Stage times")
        for (std::size_t r = 1; r < e.rows.size(); ++r)
          if (e.rows[r].size() >= 3)
            out.push_back({e.rows[r][0], std::stod(e.rows[r][1]), std::stod(e.rows[r][2])});
  return out;
}

// Stage times of many runs: per stage, in the order first met, every run's time and what the
// stage left (0 where a run had no such stage).
class StageLog {
 public:
  void add(const std::vector<StageTime>& run) {
    for (const StageTime& t : run) {
      auto it = std::find_if(stages_.begin(), stages_.end(),
                             [&](const Stage& s) { return s.name == t.stage; });
      if (it == stages_.end()) {
        stages_.push_back(
            {t.stage, std::vector<double>(runs_, 0.0), std::vector<double>(runs_, 0.0)});
        it = stages_.end() - 1;
      }
      it->ms.resize(runs_ + 1, 0.0);
      it->left.resize(runs_ + 1, 0.0);
      it->ms[runs_] += t.ms;
      it->left[runs_] = t.left;
    }
    ++runs_;
    for (Stage& s : stages_) {
      s.ms.resize(runs_, 0.0);
      s.left.resize(runs_, 0.0);
    }
  }
  // "stage median-ms (median left), ..." over the runs.
  std::string text() const {
    std::string t;
    for (const Stage& s : stages_)
      t += (t.empty() ? "" : ", ") + s.name + " " + vfDbl(median(s.ms), 2) + " (" +
           vfDbl(median(s.left), 0) + ")";
    return t;
  }

 private:
  struct Stage {
    std::string name;
    std::vector<double> ms, left;
  };
  std::size_t runs_ = 0;
  std::vector<Stage> stages_;
};

// Figures of a set of searches.
struct Tally {
  int found = 0, expected = 0, falseResults = 0;
  std::vector<double> posErr, angErr, scaleErr, speedups, times;
  void merge(const Tally& o) {
    found += o.found;
    expected += o.expected;
    falseResults += o.falseResults;
    for (auto [to, from] : {std::pair{&posErr, &o.posErr},
                            {&angErr, &o.angErr},
                            {&scaleErr, &o.scaleErr},
                            {&speedups, &o.speedups},
                            {&times, &o.times}})
      to->insert(to->end(), from->begin(), from->end());
  }
  std::string text() const {
    std::string t = "found " + std::to_string(found) + "/" + std::to_string(expected) +
                    ", position error median " + vfDbl(median(posErr), 4) +
                    " px, angle error median " + vfDbl(median(angErr), 4) +
                    " deg, scale error median " + vfDbl(median(scaleErr), 4) + " %, time median " +
                    vfDbl(median(times), 1) + " ms";
    if (!speedups.empty()) t += ", speed-up vs reference " + vfDbl(median(speedups), 1) + " x";
    return t + ", false results " + std::to_string(falseResults);
  }
};

// Errors of a found pose against the scene's truth: position of the part centre (pixels), angle
// (degrees) and scale (percent).
struct PoseErrors {
  double position, angle, scale;
};
PoseErrors poseErrors(const Scene& s, const vxVector<2>& centre, const vxMatrix<2>& m) {
  return {centre.distance(s.truth.mapPoint(kPartCentre)),
          std::abs(std::remainder(
              vxDegree(m.rotation()).toDouble() - vxDegree(s.truth.matrix().rotation()).toDouble(),
              360.0)),
          100.0 * std::abs(m.scale() / s.truth.matrix().scale() - 1.0)};
}

// Scores the best result (if any) of a search of scene s into the tally and gives the line text.
std::string tallyScene(const Scene& s, bool haveResult, double score, const PoseErrors& e,
                       long extraResults, Tally& tally) {
  if (!s.hasPart) {
    tally.falseResults += haveResult;
    return haveResult ? "FALSE RESULT score " + vfDbl(score, 3) : "nothing found (correct)";
  }
  ++tally.expected;
  tally.falseResults += static_cast<int>(extraResults);
  if (!haveResult) return "NOT FOUND";
  const bool ok = e.position < 2.0 && e.angle < 1.0;
  if (ok) {
    ++tally.found;
    tally.posErr.push_back(e.position);
    tally.angErr.push_back(e.angle);
    // Scale error over the scenes where scale is searched (elsewhere it is fixed at 1).
    if (s.scaleHi > s.scaleLo) tally.scaleErr.push_back(e.scale);
  }
  return (ok ? "found" : "WRONG") + std::string(" score ") + vfDbl(score, 3) + ", position error " +
         vfDbl(e.position, 4) + " px, angle error " + vfDbl(e.angle, 4) + " deg, scale error " +
         vfDbl(e.scale, 4) + " %";
}

constexpr int kRepeats = 3;

// A setting of the engine's run parameters.
struct Setting {
  const char* name;
  std::function<void(vxRdglAlignRunParams&)> apply;
};

// The sub-model tool at its defaults but the angle zone and the translation range, trained with
// `algorithms` and run with `algorithm`.
struct ToolCase {
  const char* name;
  unsigned long algorithms;
  vxPliaSubModelRdglDefs::Algorithm algorithm;
};

vxPliaSubModelRdglRunParams toolRunParams(const Scene& s, vxPliaSubModelRdglDefs::Algorithm a) {
  vxPliaSubModelRdglRunParams p;
  p.algorithm(a);
  p.zoneEnable(vxPliaSubModelParamsDefs::eAngle);
  p.zoneRelStandard(vxPliaSubModelParamsDefs::eAngle, -45.0, 45.0);
  // About the image centre, an ellipse reaching the image's size covers every pixel.
  p.xyUncertainty(s.image.cols, s.image.rows);
  return p;
}

vx2XformLinear toolStart(const Scene& s) {
  return vx2XformLinear(vxMatrix<2>(), vxVector<2>(s.image.cols / 2.0, s.image.rows / 2.0));
}

// The tool asks its engine for as many candidates as a sub-model's default candidate limit.
constexpr long kToolCandidateLimit = 1000;

// The engine call the tool makes for a run (the region of interest is the whole image, the
// uncertainty covering it): the same parameters, DOF list, start pose and translation bound.
vxRdglAlignRunParams toolEngineParams(const vxPliaSubModelRdglRunParams& run,
                                      const vx2XformLinear& start, vxBriselDOFList& dofs) {
  vxRdglAlignRunParams params;
  params.algorithm(run.algorithm() == 2 ? 2 : 1);
  params.acceptThreshold(run.acceptThreshold());
  params.contrastThreshold(run.contrastThreshold());
  params.scoreUsingClutter(run.scoreUsingClutter());
  params.xyOverlap(run.xyOverlap());
  params.numToFind(kToolCandidateLimit);
  dofs = run.privData().dofList();
  run.privData().dofData()->setup(dofs);
  dofs.push_back(vxPtrHandle<vqBriselDOF>(new vxBriselStartPose(start)));
  params.customizeDOFs(dofs);
  vxRdglTranslationBound bound;
  bound.centre = start.mapPoint(vxVector<2>());
  bound.halfSize = vxVector<2>(run.xUncertainty(), run.yUncertainty());
  bound.elliptical = run.xyUncertaintyMode() != vxPliaSubModelParamsDefs::eRectangular;
  params.translationBound(bound);
  return params;
}

}  // namespace

int main(int argc, char** argv) {
  std::string writeDir, only;
  bool yardstickRuns = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--write-scenes" && i + 1 < argc) writeDir = argv[++i];
    if (std::string(argv[i]) == "--only" && i + 1 < argc) only = argv[++i];
    if (std::string(argv[i]) == "--no-yardstick") yardstickRuns = false;
  }

  const cv::Mat model = modelImage();
  const vxPelBuffer<unsigned char> modelBuf = vfFromCvMat(model);
  vxRdglAlignPattern fromImage, fromShapes;
  fromImage.train(modelBuf, 2, nullptr, 0);
  fromShapes.train(partShapes(), kPartWeights, vxXform<2>(), 2, nullptr, 0);
  std::printf(
      "models: image %ld levels (grains %.0f-%.0f, %ld points), wireframe %ld levels (%ld "
      "points)\n",
      fromImage.getInfo().numLevels, fromImage.getInfo().fineGrain, fromImage.getInfo().coarseGrain,
      fromImage.getInfo().numFinePoints, fromShapes.getInfo().numLevels,
      fromShapes.getInfo().numFinePoints);

  const std::vector<Scene> scenes = makeScenes();
  std::ofstream truth;
  if (!writeDir.empty()) {
    std::filesystem::create_directories(writeDir);
    cv::Mat m = model;
    vfWriteImage(writeDir + "/model.pgm", vfFromCvMat(m));
    truth.open(writeDir + "/truth.txt");
    for (const Scene& s : scenes) {
      vfWriteImage(writeDir + "/" + s.name + ".pgm", vfFromCvMat(s.image));
      const vxVector<2> c = s.hasPart ? s.truth.mapPoint(kPartCentre) : vxVector<2>();
      truth << s.name << ".pgm " << (s.hasPart ? std::to_string(c.x()) : "none") << ' '
            << (s.hasPart ? std::to_string(c.y()) : "none") << ' ' << s.angle << ' ' << s.scale
            << " model.pgm\n";
    }
  }

  const std::vector<Setting> settings = {{"defaults", [](vxRdglAlignRunParams&) {}},
                                         {"tuned", [](vxRdglAlignRunParams& p) {
                                            p.algorithm(2);
                                            p.acceptThreshold(0.5);
                                          }}};
  std::vector<Tally> totals(settings.size());
  for (std::size_t first = 0; first < scenes.size();) {
    std::size_t end = first;
    while (end < scenes.size() && scenes[end].group == scenes[first].group) ++end;
    if (scenes[first].toolOnly) {
      first = end;
      continue;
    }
    std::printf("group %s\n", scenes[first].group.c_str());
    std::vector<Tally> tallies(settings.size());
    std::vector<StageLog> stages(settings.size());
    for (std::size_t i = first; i < end; ++i) {
      const Scene& s = scenes[i];
      if (s.name.find(only) == std::string::npos) continue;
      const vxPelBuffer<unsigned char> image = vfFromCvMat(s.image);
      const vxRdglAlignPattern& pattern = s.wireframeModel ? fromShapes : fromImage;
      const bool timed = s.speedCase && yardstickRuns;
      const double ty = timed ? seconds([&] { yardstick(s.image, model, s); }, 1) : 0.0;
      for (std::size_t k = 0; k < settings.size(); ++k) {
        vxRdglAlignRunParams params;
        params.customizeDOFs(dofList(s));
        settings[k].apply(params);
        vxRdglAlignResultSet results;
        const double t = seconds(
            [&] {
              vxDiagObject diag;
              pattern.run(image, params, results, &diag, vxDiagObject::eIntermediate);
              stages[k].add(stageTimes(diag));
            },
            kRepeats);
        const bool have = results.numFound() > 0;
        const PoseErrors e = have ? poseErrors(s, results[0].pose().mapPoint(kPartCentre),
                                               results[0].pose().matrix())
                                  : PoseErrors{};
        std::string line =
            "  " + s.name + (s.wireframeModel ? " (wireframe)" : " (image)") + " [" +
            settings[k].name +
            "]: " + tallyScene(s, have, have ? results[0].score() : 0.0, e, 0, tallies[k]) + ", " +
            vfDbl(t * 1000, 1) + " ms";
        tallies[k].times.push_back(t * 1000);
        if (timed) {
          tallies[k].speedups.push_back(ty / t);
          line += ", yardstick " + vfDbl(ty * 1000, 0) + " ms (" + vfDbl(ty / t, 1) + "x)";
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      }
    }
    for (std::size_t k = 0; k < settings.size(); ++k) {
      std::printf("  group [%s]: %s\n", settings[k].name, tallies[k].text().c_str());
      std::printf("  stages [%s], ms (left): %s\n", settings[k].name, stages[k].text().c_str());
      totals[k].merge(tallies[k]);
    }
    first = end;
  }

  // Through the sub-model tool.
  std::printf("group tool, defaults\n");
  vxPliaSubModel subModel(modelBuf, "part");
  subModel.origin(vx2XformLinear(vxMatrix<2>(), kPartCentre));
  const std::vector<ToolCase> toolCases = {{"algorithm 1", 1, vxPliaSubModelRdglDefs::eBrisel},
                                           {"algorithm 2", 3, vxPliaSubModelRdglDefs::eRidgel}};
  for (const ToolCase& tc : toolCases) {
    vxPliaSubModelRdglTrainParams train;
    train.algorithms(tc.algorithms);
    vx_SubModelTool tool;
    tool.train(subModel, train, nullptr, 0);
    // The same pattern the tool trains, for the stage times of its engine call.
    vxRdglAlignPattern pattern;
    pattern.train(modelBuf, tc.algorithms & 2 ? 2 : 1, nullptr, 0);
    pattern.trainClientFromPattern(vxXform<2>(vxMatrix<2>(), -kPartCentre));
    for (int large = 0; large < 2; ++large) {
      Tally tally;
      StageLog stages;
      for (const Scene& s : scenes) {
        const bool isLarge = s.image.cols > 640;
        if (!s.hasPart || s.wireframeModel || isLarge != bool(large) ||
            !(s.speedCase || s.toolOnly) || s.name.find(only) == std::string::npos)
          continue;
        const vxPelBuffer<unsigned char> image = vfFromCvMat(s.image);
        const vxPliaSubModelRdglRunParams run = toolRunParams(s, tc.algorithm);
        const vx2XformLinear start = toolStart(s);
        vx_SubModelResultSet result;
        const double t =
            seconds([&] { tool.run(image, start, run, {}, result, nullptr, 0); }, kRepeats);
        tally.times.push_back(t * 1000);
        vxBriselDOFList dofs;
        const vxRdglAlignRunParams engineParams = toolEngineParams(run, start, dofs);
        for (int r = 0; r < kRepeats; ++r) {
          vxDiagObject diag;
          vxRdglAlignResultSet engineResults;
          pattern.run(image, engineParams, engineResults, &diag, vxDiagObject::eIntermediate);
          stages.add(stageTimes(diag));
        }
        const bool have = result.numFound() > 0;
        PoseErrors e{};
        if (have) {
          const vx2XformBase& pose = result.results()[0]->pose();
          const vxXform<2> lin = pose.linearXform(vxVector<2>());
          e = poseErrors(s, pose.mapPoint(vxVector<2>()), lin.matrix());
        }
        const std::string line = "  " + s.name + " [tool, " + tc.name + "]: " +
                                 tallyScene(s, have, have ? result.results()[0]->score() : 0.0, e,
                                            std::max(0L, result.numFound() - 1), tally) +
                                 ", " + std::to_string(result.numFound()) + " result(s), " +
                                 vfDbl(t * 1000, 1) + " ms";
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      }
      std::printf("  group [tool, %s, %s]: %s\n", tc.name, large ? "1600x1200" : "640x480",
                  tally.text().c_str());
      std::printf("  stages [tool, %s, %s], ms (left): %s\n", tc.name,
                  large ? "1600x1200" : "640x480", stages.text().c_str());
    }
  }

  std::printf("summary tuned: %s\n", totals[1].text().c_str());
  std::printf("summary: %s\n", totals[0].text().c_str());
  return 0;
}
