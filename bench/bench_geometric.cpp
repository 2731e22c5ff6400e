// Accuracy and speed of the geometric engine on generated scenes, against a yardstick: OpenCV's
// matchTemplate (TM_CCOEFF_NORMED) at full resolution, swept over the same angle range in 1°
// steps by rotating the scene (and over the same scale grid), best peak taken.
//
//   bench_geometric [--write-scenes DIR]
//
// Every scene comes from a fixed seed. With --write-scenes, each scene is written as a PGM file
// with its model image, and DIR/truth.txt gets one line per scene: file, x, y, angle in degrees,
// scale, model file (x, y: where the model's centre lies; an empty scene has "none").
// The last line is the summary.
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
  auto add = [&](const std::string& name, int w, int h, double angle, double scale, double shear,
                 bool wire, bool occlude, bool ramp, double aLo, double aHi, double sLo, double sHi,
                 bool advanced, bool speed) {
    Scene s;
    s.name = name;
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
  for (int k = 0; k < 4; ++k)
    add("vga_rot45_" + std::to_string(k), 640, 480, -40 + 27.3 * k + u(rng), 1.0, 0, k == 3, false,
        false, -45, 45, 1, 1, false, true);
  // Full circle and scale.
  add("vga_full_scale_a", 640, 480, 137.4, 0.83, 0, false, false, false, -180, 180, 0.8, 1.25,
      false, false);
  add("vga_full_scale_b", 640, 480, -98.2, 1.21, 0, true, false, false, -180, 180, 0.8, 1.25, false,
      false);
  add("vga_skew", 640, 480, 21.6, 1.0, 4.0, false, false, false, -45, 45, 1, 1, true, false);
  add("vga_occluded", 640, 480, -12.9, 1.0, 0, false, true, false, -45, 45, 1, 1, false, false);
  add("vga_lighting", 640, 480, 33.1, 1.0, 0, true, false, true, -45, 45, 1, 1, false, false);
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
    s.image = makeScene(k ? 1600 : 640, k ? 1200 : 480, rng, nullptr, false, false);
    scenes.push_back(s);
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

}  // namespace

int main(int argc, char** argv) {
  std::string writeDir;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--write-scenes" && i + 1 < argc) writeDir = argv[++i];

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
  }

  int found = 0, expected = 0, falseResults = 0;
  std::vector<double> posErr, angErr, scaleErr, speedups;
  for (const Scene& s : scenes) {
    const vxPelBuffer<unsigned char> image = vfFromCvMat(s.image);
    if (!writeDir.empty()) {
      vfWriteImage(writeDir + "/" + s.name + ".pgm", image);
      const vxVector<2> c = s.hasPart ? s.truth.mapPoint(kPartCentre) : vxVector<2>();
      truth << s.name << ".pgm " << (s.hasPart ? std::to_string(c.x()) : "none") << ' '
            << (s.hasPart ? std::to_string(c.y()) : "none") << ' ' << s.angle << ' ' << s.scale
            << " model.pgm\n";
    }
    vxRdglAlignRunParams params;
    params.algorithm(2);
    params.acceptThreshold(0.5);
    params.customizeDOFs(dofList(s));
    const vxRdglAlignPattern& pattern = s.wireframeModel ? fromShapes : fromImage;
    vxRdglAlignResultSet results;
    const double t = seconds([&] { pattern.run(image, params, results, nullptr, 0); }, 3);

    std::string line = s.name + (s.wireframeModel ? " (wireframe)" : " (image)") + ": ";
    if (!s.hasPart) {
      falseResults += results.numFound();
      line += results.numFound() ? "FALSE RESULT score " + vfDbl(results[0].score(), 3)
                                 : std::string("nothing found (correct)");
    } else {
      ++expected;
      const vxVector<2> c = s.truth.mapPoint(kPartCentre);
      bool ok = false;
      if (results.numFound() > 0) {
        const vxRdglAlignResult& r = results[0];
        const double pe = r.pose().mapPoint(kPartCentre).distance(c);
        const double ae =
            std::abs(std::remainder(vxDegree(r.pose().matrix().rotation()).toDouble() -
                                        vxDegree(s.truth.matrix().rotation()).toDouble(),
                                    360.0));
        const double se =
            100.0 * std::abs(r.pose().matrix().scale() / s.truth.matrix().scale() - 1.0);
        ok = pe < 2.0 && ae < 1.0;
        if (ok) {
          ++found;
          posErr.push_back(pe);
          angErr.push_back(ae);
          // Scale error over the scenes where scale is searched (elsewhere it is fixed at 1).
          if (s.scaleHi > s.scaleLo) scaleErr.push_back(se);
        }
        line += (ok ? "found" : "WRONG") + std::string(" score ") + vfDbl(r.score(), 3) +
                ", position error " + vfDbl(pe, 4) + " px, angle error " + vfDbl(ae, 4) +
                " deg, scale error " + vfDbl(se, 4) + " %";
      } else {
        line += "NOT FOUND";
      }
    }
    line += ", " + vfDbl(t * 1000, 1) + " ms";
    if (s.speedCase) {
      const double ty = seconds([&] { yardstick(s.image, model, s); }, 1);
      speedups.push_back(ty / t);
      line += ", yardstick " + vfDbl(ty * 1000, 0) + " ms (" + vfDbl(ty / t, 1) + "x)";
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  std::printf(
      "summary: found %d/%d, position error median %s px, angle error median %s deg, "
      "scale error median %s %%, speed-up vs reference %s x, false results %d\n",
      found, expected, vfDbl(median(posErr), 4).c_str(), vfDbl(median(angErr), 4).c_str(),
      vfDbl(median(scaleErr), 4).c_str(), vfDbl(median(speedups), 1).c_str(), falseResults);
  return 0;
}
