// The correlation engine on generated scenes, against a yardstick: OpenCV's matchTemplate
// (TM_CCOEFF_NORMED) at full resolution, swept over the angle range in 1-degree steps by
// rotating the scene, best peak taken.
//
//   bench_correlation [--write-scenes DIR] [--no-reference] [--seed N]
//
// Needs a photograph from Debian's opencv-doc package (tools/install-deps.sh --bench installs
// it); without it the program says so and stops.
//
// Scenes come from a fixed seed: a textured background (smoothed noise at four scales and
// random shapes) with one unrelated distractor part, the template's part placed at a sub-pixel
// position, angle and scale (rendered at 4× resolution and area-averaged, so that pixels
// integrate the part as a camera's do), and Gaussian noise of σ = 6 grey levels. Templates are
// the parts rendered alone (100 × 100 and 200 × 150 pixels, noise-free), and a fine-textured
// 128 × 128 crop of a photograph (fur; its 4× rendering is the crop enlarged by cubic
// interpolation).
//
// Pose convention (also in DIR/README.txt): the template's centre ((w − 1) / 2, (h − 1) / 2),
// pixel-centre coordinates, lands at scene point (x, y); template point p maps to
// (x, y) + scale·Rot(angle)·(p − centre), angle in degrees turning +x towards +y (clockwise on
// the screen).
//
// Case groups: 640 × 480 at ±45° (the speed-up cases, timed against the yardstick), 640 × 480
// over the full circle, 640 × 480 at ±45° with scales 0.9 to 1.1, 1600 × 1200 at ±45°,
// 1600 × 1200 over the full circle with scales 0.9 to 1.1; each with both parts. Scenes without
// the template are searched with both parts over the widest zones (full circle, scales 0.9 to
// 1.1); any result there is false. 1600 × 1200 over the full circle with the photograph's crop.
// A case is found when the best result lies within 1 pixel, 1 degree and 1 % of the truth; a best
// result elsewhere is false too.
//
// Every group runs at two settings, each against the same yardstick runs:
//   defaults  every parameter at its default (coarse grain limit 4, coarse steps 5 degrees and
//             0.05), except the zones searched;
//   tuned     the coarse grain limited to 16 (the engine then uses 8 for the 100 × 100 part and
//             16 for the others, keeping at least 8 coarse pixels across) and the coarse steps
//             left to the engine (it takes what the template's size needs).
// Models are trained once per template, zone set and setting. Two more groups run the ±45°
// scenes of 640 × 480 and 1600 × 1200 through the sub-model tool at both settings: the tool's
// defaults except an angle zone of ±45° and a translation uncertainty whose ellipse covers the
// image (the sub-model's origin at the template's centre, the start pose at the image's centre);
// tuned adds the grain limit 16 and a coarse angle step of 20 degrees.
// Engine times are the median of 5 runs on one thread (OpenCV too is held to one thread); the
// yardstick runs once per case. --seed draws another set of scenes.
// The summary line reports the defaults, a second one the tuned setting; the scale-error median
// covers the cases that search scale, and the false results count every result in scenes without
// the template plus every best result elsewhere than the truth. The tool's groups are not in the
// summaries.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "cor/vxpatcor.h"
#include "foundation/vxcvmat.h"
#include "vx_submodeltool.h"
#include "vxpliasubmodel.h"
#include "vxpliasubmodelcorparams.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kHr = 4;  // supersampling of the rendered parts

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Smoothed Gaussian noise at several scales, mean 128 and standard deviation 35, plus shapes.
cv::Mat background(int w, int h, std::mt19937& rng) {
  cv::Mat acc = cv::Mat::zeros(h, w, CV_32F);
  const double sigmas[] = {1.5, 4.0, 10.0, 25.0}, weights[] = {0.5, 1.0, 1.0, 1.0};
  std::normal_distribution<float> nd(0.0f, 1.0f);
  for (int o = 0; o < 4; ++o) {
    cv::Mat n(h, w, CV_32F);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) n.at<float>(y, x) = nd(rng);
    cv::GaussianBlur(n, n, cv::Size(0, 0), sigmas[o]);
    cv::Scalar mean, sd;
    cv::meanStdDev(n, mean, sd);
    acc += n * (weights[o] / sd[0]);
  }
  cv::Scalar mean, sd;
  cv::meanStdDev(acc, mean, sd);
  acc = (acc - mean[0]) * (35.0 / sd[0]) + 128.0;
  std::uniform_real_distribution<double> ux(0, w), uy(0, h), ug(20, 235), ur(3, 25);
  const int shapes = w * h / 6000;
  for (int k = 0; k < shapes; ++k) {
    const cv::Scalar grey(ug(rng));
    const cv::Point p(static_cast<int>(ux(rng)), static_cast<int>(uy(rng)));
    switch (k % 3) {
      case 0:
        cv::circle(acc, p, static_cast<int>(ur(rng)), grey, cv::FILLED, cv::LINE_AA);
        break;
      case 1:
        cv::rectangle(acc, p,
                      p + cv::Point(static_cast<int>(2 * ur(rng)), static_cast<int>(ur(rng))), grey,
                      cv::FILLED, cv::LINE_AA);
        break;
      default:
        cv::line(
            acc, p,
            p + cv::Point(static_cast<int>(3 * ur(rng) - 40), static_cast<int>(3 * ur(rng) - 40)),
            grey, 2, cv::LINE_AA);
    }
  }
  return acc;
}

// A part of w × h pixels drawn at kHr times that resolution: a shaded plate with blobs, holes,
// bars, polygons and strokes.
cv::Mat part(int w, int h, std::mt19937& rng) {
  const int W = w * kHr, H = h * kHr;
  cv::Mat p(H, W, CV_32F);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double gx = 60 * (u(rng) - 0.5), gy = 60 * (u(rng) - 0.5), base = 90 + 80 * u(rng);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      p.at<float>(y, x) = static_cast<float>(base + gx * x / W + gy * y / H);
  cv::Mat blobs(h / 4 + 1, w / 4 + 1, CV_32F);
  std::normal_distribution<float> nd(0.0f, 25.0f);
  for (int y = 0; y < blobs.rows; ++y)
    for (int x = 0; x < blobs.cols; ++x) blobs.at<float>(y, x) = nd(rng);
  cv::resize(blobs, blobs, cv::Size(W, H), 0, 0, cv::INTER_CUBIC);
  p += blobs;
  auto pt = [&](double fx, double fy) { return cv::Point(int(fx * W * 16), int(fy * H * 16)); };
  auto grey = [&]() { return cv::Scalar(20 + 215 * u(rng)); };
  const int shapes = 6 + (w * h) / 1200;
  for (int k = 0; k < shapes; ++k) {
    const cv::Point c = pt(0.08 + 0.84 * u(rng), 0.08 + 0.84 * u(rng));
    const double size = (0.04 + 0.12 * u(rng)) * std::min(W, H) * 16;
    switch (k % 4) {
      case 0:
        cv::circle(p, c, static_cast<int>(size * 0.6), grey(), cv::FILLED, cv::LINE_AA, 4);
        break;
      case 1: {
        const cv::RotatedRect r(cv::Point2f(c.x / 16.f, c.y / 16.f),
                                cv::Size2f(float(size / 16 * 1.6), float(size / 16 * 0.5)),
                                float(180 * u(rng)));
        cv::Point2f v[4];
        r.points(v);
        std::vector<cv::Point> q;
        for (const cv::Point2f& f : v) q.emplace_back(int(f.x * 16), int(f.y * 16));
        cv::fillConvexPoly(p, q, grey(), cv::LINE_AA, 4);
        break;
      }
      case 2: {
        std::vector<cv::Point> q;
        const int n = 3 + k % 3;
        for (int i = 0; i < n; ++i) {
          const double a = 2 * kPi * (i + 0.3 * u(rng)) / n;
          q.emplace_back(c.x + int(size * std::cos(a)), c.y + int(size * std::sin(a)));
        }
        cv::fillPoly(p, std::vector<std::vector<cv::Point>>{q}, grey(), cv::LINE_AA, 4);
        break;
      }
      default: {
        const cv::Point d(int(size * (u(rng) - 0.5) * 2), int(size * (u(rng) - 0.5) * 2));
        cv::line(p, c - d, c + d, grey(), int(2 + 4 * u(rng)) * kHr, cv::LINE_AA, 4);
      }
    }
  }
  cv::Mat out;
  p.convertTo(out, CV_32F);
  return cv::max(cv::min(out, 250.0), 5.0);
}

cv::Mat toU8(const cv::Mat& f) {
  cv::Mat u;
  f.convertTo(u, CV_8U);  // rounds and saturates
  return u;
}

struct Pose {
  double x = 0, y = 0, angle = 0, scale = 1;  // degrees
};

// Draws the high-resolution part `hr` (of a w × h template) into `scene` at `pose`.
void place(cv::Mat& scene, const cv::Mat& hr, int w, int h, const Pose& pose) {
  const double a = pose.angle * kPi / 180.0, c = std::cos(a) * pose.scale,
               s = std::sin(a) * pose.scale;
  const double cx = 0.5 * (w - 1), cy = 0.5 * (h - 1);
  const double r = 0.5 * std::hypot(w, h) * pose.scale + 3;
  const int px0 = std::max(0, int(std::floor(pose.x - r))),
            py0 = std::max(0, int(std::floor(pose.y - r)));
  const int px1 = std::min(scene.cols, int(std::ceil(pose.x + r))),
            py1 = std::min(scene.rows, int(std::ceil(pose.y + r)));
  if (px1 <= px0 || py1 <= py0) return;
  // Inverse of A = [c −s; s c] / scale².
  const double det = c * c + s * s;
  const double i00 = c / det, i01 = s / det, i10 = -s / det, i11 = c / det;
  const double ox = px0 - pose.x - 0.375, oy = py0 - pose.y - 0.375;
  cv::Mat m = (cv::Mat_<double>(2, 3) << i00, i01, kHr * cx + 1.5 + kHr * (i00 * ox + i01 * oy),
               i10, i11, kHr * cy + 1.5 + kHr * (i10 * ox + i11 * oy));
  const cv::Size size((px1 - px0) * kHr, (py1 - py0) * kHr);
  cv::Mat ones(hr.size(), CV_32F, cv::Scalar(1.0));
  cv::Mat wp, wa;
  cv::warpAffine(hr, wp, m, size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
  cv::warpAffine(ones, wa, m, size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                 0);
  cv::Mat sp, sa;
  cv::resize(wp, sp, cv::Size(px1 - px0, py1 - py0), 0, 0, cv::INTER_AREA);
  cv::resize(wa, sa, cv::Size(px1 - px0, py1 - py0), 0, 0, cv::INTER_AREA);
  cv::Mat roi = scene(cv::Rect(px0, py0, px1 - px0, py1 - py0));
  roi = sp + roi.mul(1.0 - sa);
}

struct Template {
  std::string name;
  int w = 0, h = 0;
  cv::Mat hr;   // part at kHr × resolution
  cv::Mat img;  // the template, 8-bit
};

// The photograph the fine-textured template is cut from, and the cut.
const char* const kPhotoFile = "/usr/share/doc/opencv-doc/examples/data/baboon.jpg";
const cv::Rect kPhotoCut(0, 0, 128, 128);

struct Group {
  std::string name;
  int w, h;
  double angleRange;  // ± degrees; 180 is the full circle
  bool scale;
  int perTemplate;
  bool reference;
  std::vector<int> templates;
  int scenesOf = -1;  // a tool group: the engine group whose scenes it searches
};

struct Case {
  int group = 0;
  int tmpl = 0;
  bool positive = true;
  Pose truth;
  cv::Mat scene;
  std::string file;
};

struct Outcome {
  bool found = false;
  int falseResults = 0;  // results that are not the template's part, over its searches
  double posErr = 0, angErr = 0, scaleErr = 0;
  double time = 0;
  double score = 0;
  int numResults = 0;
  Pose got;
};

// The yardstick's run of one case.
struct Reference {
  double time = 0;
  bool found = false;
  double posErr = 0;
};

struct Setting {
  const char* name;
  bool tuned;
};
const Setting kSettings[] = {{"defaults", false}, {"tuned", true}};
constexpr int kNumSettings = 2;

// The yardstick: the scene rotated by each angle of the range (1-degree steps) into a canvas
// that holds all of it, matchTemplate on each, the best peak mapped back.
Pose reference(const cv::Mat& scene, const cv::Mat& templ, double range, double& best) {
  best = -2;
  Pose p;
  const cv::Point2f c(0.5f * (scene.cols - 1), 0.5f * (scene.rows - 1));
  const int n = static_cast<int>(std::lround(range));
  for (int k = -n; k <= n; ++k) {
    const double a = k;
    const double ca = std::abs(std::cos(a * kPi / 180)), sa = std::abs(std::sin(a * kPi / 180));
    const int W = int(std::ceil(scene.cols * ca + scene.rows * sa)),
              H = int(std::ceil(scene.cols * sa + scene.rows * ca));
    // Turning the scene by −a brings a part turned by a upright.
    cv::Mat r = cv::getRotationMatrix2D(c, a, 1.0);
    r.at<double>(0, 2) += 0.5 * (W - 1) - c.x;
    r.at<double>(1, 2) += 0.5 * (H - 1) - c.y;
    cv::Mat rot, res;
    cv::warpAffine(scene, rot, r, cv::Size(W, H));
    cv::matchTemplate(rot, templ, res, cv::TM_CCOEFF_NORMED);
    double mx;
    cv::Point loc;
    cv::minMaxLoc(res, nullptr, &mx, nullptr, &loc);
    if (mx > best) {
      best = mx;
      cv::Mat inv;
      cv::invertAffineTransform(r, inv);
      const double ux = loc.x + 0.5 * (templ.cols - 1), uy = loc.y + 0.5 * (templ.rows - 1);
      p.x = inv.at<double>(0, 0) * ux + inv.at<double>(0, 1) * uy + inv.at<double>(0, 2);
      p.y = inv.at<double>(1, 0) * ux + inv.at<double>(1, 1) * uy + inv.at<double>(1, 2);
      p.angle = a;
    }
  }
  return p;
}

double angleErr(double a, double b) {
  double d = std::fmod(std::abs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

}  // namespace

int main(int argc, char** argv) {
  std::string writeDir;
  bool withReference = true;
  unsigned seed = 20240607;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--write-scenes") && i + 1 < argc) {
      writeDir = argv[++i];
    } else if (!std::strcmp(argv[i], "--no-reference")) {
      withReference = false;
    } else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: %s [--write-scenes DIR] [--no-reference] [--seed N]\n", argv[0]);
      return 2;
    }
  }
  cv::setNumThreads(1);
  std::mt19937 rng(seed);

  std::vector<Template> templates(3);
  templates[0].name = "template_A.pgm";
  templates[0].w = 100;
  templates[0].h = 100;
  templates[1].name = "template_B.pgm";
  templates[1].w = 200;
  templates[1].h = 150;
  for (int ti = 0; ti < 2; ++ti) {
    Template& t = templates[static_cast<std::size_t>(ti)];
    t.hr = part(t.w, t.h, rng);
    cv::Mat f;
    cv::resize(t.hr, f, cv::Size(t.w, t.h), 0, 0, cv::INTER_AREA);
    t.img = toU8(f);
  }
  const cv::Mat photo = cv::imread(kPhotoFile, cv::IMREAD_GRAYSCALE);
  if (photo.empty()) {
    std::fprintf(stderr,
                 "%s is missing: install Debian's opencv-doc package (tools/install-deps.sh "
                 "--bench) and run again\n",
                 kPhotoFile);
    return 2;
  }
  Template& fur = templates[2];
  fur.name = "template_fur.pgm";
  fur.w = kPhotoCut.width;
  fur.h = kPhotoCut.height;
  fur.img = photo(kPhotoCut).clone();
  cv::Mat furF;
  fur.img.convertTo(furF, CV_32F);
  cv::resize(furF, fur.hr, cv::Size(fur.w * kHr, fur.h * kHr), 0, 0, cv::INTER_CUBIC);
  fur.hr = cv::max(cv::min(fur.hr, 255.0), 0.0);

  // Engine groups, then the tool's. New groups go last: the scenes of the others stay the same.
  const std::vector<Group> groups = {
      {"640x480 +-45", 640, 480, 45, false, 5, true, {0, 1}},
      {"640x480 360", 640, 480, 180, false, 3, false, {0, 1}},
      {"640x480 +-45 scale", 640, 480, 45, true, 3, false, {0, 1}},
      {"1600x1200 +-45", 1600, 1200, 45, false, 2, false, {0, 1}},
      {"1600x1200 360 scale", 1600, 1200, 180, true, 2, false, {0, 1}},
      {"negatives 640x480", 640, 480, 180, true, 3, false, {0, 1}},
      {"negatives 1600x1200", 1600, 1200, 180, true, 1, false, {0, 1}},
      {"1600x1200 360 photo", 1600, 1200, 180, false, 4, false, {2}},
      {"tool 640x480 +-45", 640, 480, 45, false, 0, false, {0, 1}, 0},
      {"tool 1600x1200 +-45", 1600, 1200, 45, false, 0, false, {0, 1}, 3},
  };
  const auto isTool = [](const Group& g) { return g.scenesOf >= 0; };
  const auto isNegative = [](const Group& g) { return g.name.rfind("negatives", 0) == 0; };

  // Scenes.
  std::vector<Case> cases;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const Group& g = groups[gi];
    if (isTool(g)) continue;
    const bool positive = !isNegative(g);
    for (std::size_t tk = 0; tk < (positive ? g.templates.size() : 1); ++tk) {
      const int ti = g.templates[tk];
      for (int k = 0; k < g.perTemplate; ++k) {
        Case c;
        c.group = static_cast<int>(gi);
        c.tmpl = ti;
        c.positive = positive;
        cv::Mat scene = background(g.w, g.h, rng);
        const Template& t = templates[static_cast<std::size_t>(ti)];
        c.truth.scale = g.scale ? 0.9 + 0.2 * u(rng) : 1.0;
        c.truth.angle = (2 * u(rng) - 1) * g.angleRange * (g.angleRange >= 180 ? 1.0 : 0.98);
        const double r = 0.5 * std::hypot(t.w, t.h) * c.truth.scale + 2;
        c.truth.x = r + (g.w - 2 * r) * u(rng);
        c.truth.y = r + (g.h - 2 * r) * u(rng);
        // An unrelated part, away from the template's place.
        std::mt19937 prng(static_cast<unsigned>(seed + 1000 + cases.size()));
        const cv::Mat other = part(120, 90, prng);
        Pose d;
        for (int tries = 0; tries < 100; ++tries) {
          d.x = 80 + (g.w - 160) * u(rng);
          d.y = 70 + (g.h - 140) * u(rng);
          if (!positive || std::hypot(d.x - c.truth.x, d.y - c.truth.y) > r + 90) break;
        }
        d.angle = 360 * u(rng);
        place(scene, other, 120, 90, d);
        if (positive) place(scene, t.hr, t.w, t.h, c.truth);
        cv::Mat noise(scene.size(), CV_32F);
        cv::randn(noise, 0.0, 6.0);
        c.scene = toU8(scene + noise);
        c.file = "scene_" + std::to_string(cases.size()) + ".pgm";
        cases.push_back(std::move(c));
      }
    }
  }
  if (!writeDir.empty()) {
    std::ofstream gt(writeDir + "/groundtruth.txt");
    for (const Template& t : templates) cv::imwrite(writeDir + "/" + t.name, t.img);
    for (const Case& c : cases) {
      cv::imwrite(writeDir + "/" + c.file, c.scene);
      char line[256];
      if (c.positive)
        std::snprintf(line, sizeof line, "%s %.4f %.4f %.4f %.6f %s\n", c.file.c_str(), c.truth.x,
                      c.truth.y, c.truth.angle, c.truth.scale,
                      templates[static_cast<std::size_t>(c.tmpl)].name.c_str());
      else
        std::snprintf(line, sizeof line, "%s none none none none %s,%s\n", c.file.c_str(),
                      templates[0].name.c_str(), templates[1].name.c_str());
      gt << line;
    }
    std::ofstream readme(writeDir + "/README.txt");
    readme << "groundtruth.txt: one line per scene: file, x, y, angle (degrees), scale, template.\n"
              "The template's centre ((w - 1) / 2, (h - 1) / 2), pixel-centre coordinates, lies\n"
              "at scene point (x, y); template point p maps to (x, y) + scale * R(angle) *\n"
              "(p - centre), R(a) = [cos a, -sin a; sin a, cos a] (x right, y down: clockwise on\n"
              "screen). Scenes marked none do not contain the templates (searched with both).\n";
    std::printf("wrote %zu scenes and the ground truth to %s\n", cases.size(), writeDir.c_str());
  }

  // Engine models: one per template, zone set and setting.
  auto train = [&](const Template& t, double range, bool scale, bool tuned) {
    vx_PatCorModel<unsigned char> m;
    vx_PatCorTrainParams tp;
    tp.zoneAllowed(1 | (scale ? 2 : 0));
    tp.zoneMaxRange(1, range);
    tp.zoneMaxRange(2, 0.1);
    if (tuned) {
      m.sample(16, 16);
      tp.step(1, 20.0, 1);  // the engine takes the finer step the template needs
      tp.step(2, 0.2, 1);
    }
    const vxPelBuffer<unsigned char> img = vfFromCvMat(t.img);
    m.train(img, vxPelBuffer<unsigned char>(), tp, nullptr, 0);
    return m;
  };
  // A search of one case: the best result's pose (centre, degrees, scale) and score, and how
  // many results; returns false when there is none.
  struct Found {
    Pose pose;
    double score = 0;
    int count = 0;
  };
  // Times `run` (5 runs, the median) and fills the outcome from what the last one found.
  // searchTimes[group][setting]: ms, every search (a scene without the template is searched once
  // per template).
  std::vector<std::vector<std::vector<double>>> searchTimes(
      groups.size(), std::vector<std::vector<double>>(kNumSettings));
  const auto measure = [&](const Case& c, std::vector<double>& searches, Outcome& o, auto run) {
    std::vector<double> times;
    Found f;
    for (int rep = 0; rep < 5; ++rep) {
      const double s = now();
      f = run();
      times.push_back(now() - s);
    }
    o.time = median(times);
    searches.push_back(1e3 * o.time);
    o.numResults = f.count;
    if (!c.positive) {
      o.falseResults += f.count;
      return;
    }
    if (f.count > 0) {
      o.got = f.pose;
      o.score = f.score;
      o.posErr = std::hypot(o.got.x - c.truth.x, o.got.y - c.truth.y);
      o.angErr = angleErr(o.got.angle, c.truth.angle);
      o.scaleErr = 100.0 * std::abs(o.got.scale / c.truth.scale - 1.0);
      o.found = o.posErr <= 1.0 && o.angErr <= 1.0 && o.scaleErr <= 1.0;
      o.falseResults = o.found ? 0 : 1;
    }
  };

  // outcomes[setting][case]; a tool group's outcomes of its source group's cases are kept apart.
  std::vector<std::vector<std::vector<Outcome>>> outcomes(
      groups.size(),
      std::vector<std::vector<Outcome>>(kNumSettings, std::vector<Outcome>(cases.size())));
  std::vector<Reference> refs(cases.size());
  std::printf(
      "%-22s %-9s %-17s %5s %9s %9s %8s %7s | %9s %9s %8s %7s %6s | %8s %8s %8s | %8s %8s "
      "%7s\n",
      "group", "setting", "template", "case", "x", "y", "angle", "scale", "found x", "found y",
      "angle", "scale", "score", "pos err", "ang err", "scale %", "ms", "ref ms", "speedup");
  std::vector<double> trainTimes[kNumSettings];
  const auto printCase = [&](const Group& g, const Setting& st, const Template& t, std::size_t ci,
                             const Outcome& o) {
    const Case& c = cases[ci];
    if (!c.positive) {
      std::printf("%-22s %-9s %-17s %5zu %9s %9s %8s %7s | %d result(s) | %8.2f ms\n",
                  g.name.c_str(), st.name, t.name.c_str(), ci, "-", "-", "-", "-", o.numResults,
                  1e3 * o.time);
      return;
    }
    const Reference& ref = refs[ci];
    char rs[64] = "";
    if (ref.time > 0)
      std::snprintf(rs, sizeof rs, "%8.1f %7.0f", 1e3 * ref.time, ref.time / o.time);
    std::printf(
        "%-22s %-9s %-17s %5zu %9.3f %9.3f %8.3f %7.4f | %9.3f %9.3f %8.3f %7.4f %6.3f | %8.4f "
        "%8.4f %8.4f | %8.2f %s%s\n",
        g.name.c_str(), st.name, t.name.c_str(), ci, c.truth.x, c.truth.y, c.truth.angle,
        c.truth.scale, o.got.x, o.got.y, o.got.angle, o.got.scale, o.score, o.posErr, o.angErr,
        o.scaleErr, 1e3 * o.time, rs, o.found ? "" : "  NOT FOUND");
  };

  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const Group& g = groups[gi];
    const int source = isTool(g) ? g.scenesOf : static_cast<int>(gi);
    for (int si = 0; si < kNumSettings; ++si) {
      const Setting& st = kSettings[si];
      for (const int ti : g.templates) {
        const Template& t = templates[static_cast<std::size_t>(ti)];
        const double cx = 0.5 * (t.w - 1), cy = 0.5 * (t.h - 1);
        const vxPelBuffer<unsigned char> timg = vfFromCvMat(t.img);
        // The engine's model and parameters, or the tool's.
        vx_PatCorModel<unsigned char> model;
        vx_PatCorRunParams rp;
        vxPliaSubModel subModel(timg, t.name);
        vx_SubModelTool tool;
        vxPliaSubModelCorRunParams toolRun;
        const double t0 = now();
        if (isTool(g)) {
          using D = vxPliaSubModelParamsDefs;
          subModel.origin(vx2XformLinear(vxMatrix<2>(), vxVector<2>(cx, cy)));
          vxPliaSubModelCorTrainParams tp;
          tp.zoneAllowed(D::eAngle);
          tp.zoneMaxRangeStandard(D::eAngle, g.angleRange);
          if (st.tuned) {
            tp.coarseGrainLimit(16.0);
            tp.privData().stepSizes(D::eAngle, 20.0, tp.privData().fineStep(D::eAngle));
          }
          tool.train(subModel, tp, nullptr, 0);
          toolRun.zoneEnable(D::eAngle);
          toolRun.zoneRelStandard(D::eAngle, -g.angleRange, g.angleRange);
          // The ellipse through the image's corners.
          toolRun.xyUncertainty(0.5 * g.w * std::sqrt(2.0), 0.5 * g.h * std::sqrt(2.0));
        } else {
          model = train(t, g.angleRange, g.scale, st.tuned);
          trainTimes[si].push_back(now() - t0);
          rp.numToFind(1);
          rp.zoneEnable(1 | (g.scale ? 2 : 0));
          rp.zoneRel(1, -g.angleRange, g.angleRange);
          rp.zoneRel(2, -0.1, 0.1);
        }
        for (std::size_t ci = 0; ci < cases.size(); ++ci) {
          const Case& c = cases[ci];
          if (c.group != source || (c.positive && c.tmpl != ti)) continue;
          Outcome& o = outcomes[gi][static_cast<std::size_t>(si)][ci];
          const vxPelBuffer<unsigned char> scene = vfFromCvMat(c.scene);
          if (isTool(g)) {
            const vx2XformLinear start(vxMatrix<2>(),
                                       vxVector<2>(0.5 * (g.w - 1), 0.5 * (g.h - 1)));
            vx_SubModelResultSet rs;
            measure(c, searchTimes[gi][static_cast<std::size_t>(si)], o, [&] {
              tool.run(scene, start, toolRun, {}, rs, nullptr, 0);
              Found f;
              f.count = static_cast<int>(rs.numFound());
              if (f.count > 0) {
                const vxPliaSubModelResult& r = *rs.results().front();
                // Poses map the sub-model's origin frame, whose (0, 0) is the template's centre.
                const vxVector<2> centre = r.location();
                f.pose = {centre.x(), centre.y(), r.angle().toDouble(), r.xScale()};
                f.score = r.score();
              }
              return f;
            });
          } else {
            vx_PatCorResultSet rs;
            measure(c, searchTimes[gi][static_cast<std::size_t>(si)], o, [&] {
              model.run(scene, rp, rs, nullptr, 0);
              Found f;
              f.count = static_cast<int>(rs.numFound());
              if (f.count > 0) {
                const vx_PatCorResult& r = rs.result(0);
                const vxVector<2> centre = r.pose.mapPoint(vxVector<2>(cx, cy));
                f.pose = {centre.x(), centre.y(),
                          r.pose.matrix().rotation().toDouble() * 180.0 / kPi,
                          r.pose.matrix().scale()};
                f.score = r.score;
              }
              return f;
            });
          }
          if (g.reference && withReference && refs[ci].time == 0 && c.positive) {
            double best;
            const double s = now();
            const Pose p = reference(c.scene, t.img, g.angleRange, best);
            Reference& ref = refs[ci];
            ref.time = now() - s;
            ref.posErr = std::hypot(p.x - c.truth.x, p.y - c.truth.y);
            ref.found = ref.posErr <= 2.0 && angleErr(p.angle, c.truth.angle) <= 1.0;
          }
          printCase(g, st, t, ci, o);
        }
      }
    }
  }

  // Per group and setting, then the summaries.
  std::printf("\n%-22s %-9s %6s %12s %12s %12s %10s %10s %9s\n", "group", "setting", "found",
              "pos err med", "ang err med", "scale % med", "ms median", "ref ms med", "speed-up");
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const Group& g = groups[gi];
    const int source = isTool(g) ? g.scenesOf : static_cast<int>(gi);
    for (int si = 0; si < kNumSettings; ++si) {
      std::vector<double> gp, ga, gs, gr, gsp;
      int gf = 0, gn = 0;
      for (std::size_t ci = 0; ci < cases.size(); ++ci) {
        const Case& c = cases[ci];
        if (c.group != source) continue;
        const Outcome& o = outcomes[gi][static_cast<std::size_t>(si)][ci];
        if (!c.positive) continue;
        ++gn;
        if (refs[ci].time > 0) {
          gr.push_back(1e3 * refs[ci].time);
          gsp.push_back(refs[ci].time / o.time);
        }
        if (!o.found) continue;
        ++gf;
        gp.push_back(o.posErr);
        ga.push_back(o.angErr);
        if (g.scale) gs.push_back(o.scaleErr);
      }
      std::printf("%-22s %-9s %3d/%-2d %12.4f %12.4f %12.4f %10.2f %10.1f %9.0f\n", g.name.c_str(),
                  kSettings[si].name, gf, gn, median(gp), median(ga), median(gs),
                  median(searchTimes[gi][static_cast<std::size_t>(si)]), median(gr), median(gsp));
    }
  }
  std::vector<double> refErr;
  int refFound = 0, refRuns = 0;
  for (const Reference& r : refs) {
    if (r.time <= 0) continue;
    ++refRuns;
    refFound += r.found;
    if (r.found) refErr.push_back(r.posErr);
  }
  if (refRuns > 0)
    std::printf("yardstick: found %d/%d (within 2 px and 1 deg), position error median %.3f px\n",
                refFound, refRuns, median(refErr));
  for (int si = 0; si < kNumSettings; ++si) {
    std::printf("training %s: median %.1f ms per model\n", kSettings[si].name,
                1e3 * median(trainTimes[si]));
  }
  for (int si = 0; si < kNumSettings; ++si) {
    int found = 0, positives = 0, falses = 0;
    std::vector<double> pos, ang, scl, speed;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
      if (isTool(groups[gi])) continue;
      for (std::size_t ci = 0; ci < cases.size(); ++ci) {
        const Case& c = cases[ci];
        if (c.group != static_cast<int>(gi)) continue;
        const Outcome& o = outcomes[gi][static_cast<std::size_t>(si)][ci];
        falses += o.falseResults;
        if (!c.positive) continue;
        ++positives;
        if (refs[ci].time > 0) speed.push_back(refs[ci].time / o.time);
        if (!o.found) continue;
        ++found;
        pos.push_back(o.posErr);
        ang.push_back(o.angErr);
        if (groups[gi].scale) scl.push_back(o.scaleErr);
      }
    }
    char sp[32];
    if (speed.empty())
      std::snprintf(sp, sizeof sp, "n/a");
    else
      std::snprintf(sp, sizeof sp, "%.0f", median(speed));
    std::printf(
        "summary%s: found %d/%d, position error median %.4f px, angle error median %.4f deg, "
        "scale error median %.4f %%, speed-up vs reference %s x, false results %d\n",
        kSettings[si].tuned ? " tuned" : "", found, positives, median(pos), median(ang),
        median(scl), sp, falses);
  }
  return 0;
}
