// Training time of the geometric engine, with OpenCV's Canny on the same image as a reference
// for the cost of plain (pixel-accurate, single-level) edge extraction.
//   build/bench/rdgl_train_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>

#include "foundation/vxcvmat.h"
#include "plialign.h"
#include "rdgl/vxrdglpattern.h"

namespace {

// A 200×200 part: a plate with holes and a slot, lightly noisy.
vxPelBuffer<unsigned char> partImage() {
  // A 200 × 200 image with a background grey of 50 and a plate of 190 where |x − 100| < 80 and |y
  // − 100| < 60, which covers x 21..179 and y 41..159.
  vxPelBuffer<unsigned char> img(200, 200);
  // A fixed seed makes every call draw the same noise, so both image benchmarks see identical
  // pixels.
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 2.0);
  for (long y = 0; y < 200; ++y) {
    for (long x = 0; x < 200; ++x) {
      double v = 50.0;
      if (std::abs(x - 100) < 80 && std::abs(y - 100) < 60) v = 190.0;
      // Three holes of radius 14 are cut back to the background grey, and all of them lie inside
      // the plate.
      for (const vxVector<2>& h :
           {vxVector<2>(50, 70), vxVector<2>(150, 70), vxVector<2>(100, 130)})
        if (vxVector<2>(x, y).distance(h) < 14) v = 50.0;
      // The slot covers x 71..129 and y 81..89, a 59 × 9 pixel gap in the plate.
      if (std::abs(x - 100) < 30 && std::abs(y - 85) < 5) v = 50.0;
      // Noise of sigma 2 is clamped to 0..255 before the cast, so no value wraps.
      img.pixel(x, y) = static_cast<unsigned char>(std::clamp(v + noise(rng), 0.0, 255.0));
    }
  }
  return img;
}

void BM_TrainImage200(benchmark::State& state) {
  const vxPelBuffer<unsigned char> img = partImage();
  for (auto _ : state) {
    // Each iteration trains a fresh pattern, and getInfo is fed to DoNotOptimize so the training
    // result counts as used.
    vxRdglAlignPattern p;
    p.train(img, 2, nullptr, 0);
    benchmark::DoNotOptimize(p.getInfo());
  }
}
BENCHMARK(BM_TrainImage200)->Unit(benchmark::kMillisecond);

void BM_ReferenceCanny200(benchmark::State& state) {
  // The clone gives the reference Mat its own pixels, made once outside the timed loop.
  const cv::Mat img = vfCvView(partImage()).clone();
  cv::Mat edges;
  for (auto _ : state) {
    // Thresholds of 40 and 80 sit well below the 140 step between plate and background, so the
    // plate, hole and slot edges all pass.
    cv::Canny(img, edges, 40, 80);
    benchmark::DoNotOptimize(edges.data);
  }
}
BENCHMARK(BM_ReferenceCanny200)->Unit(benchmark::kMillisecond);

void BM_TrainWireframes20(benchmark::State& state) {
  std::vector<vx2Wireframe> shapes;
  std::vector<double> weights;
  for (int i = 0; i < 20; ++i) {
    // The 20 shapes form a 5 × 4 grid at a 40 pixel pitch, with centres at x 20..180 and y
    // 20..140.
    const double cx = 20 + (i % 5) * 40, cy = 20 + (i / 5) * 40;
    if (i % 2)
      shapes.push_back(vx2Wireframe::circle(vxCircle({cx, cy}, 12)));
    else
      shapes.push_back(vx2Wireframe::rect(vxRect(cx - 12, cy - 8, 24, 16)));
    // Shapes whose index is a multiple of 3 (seven of them: 0, 3, …, 18) get weight −0.5, and the
    // rest get 1.0.
    weights.push_back(i % 3 ? 1.0 : -0.5);
  }
  for (auto _ : state) {
    vxRdglAlignPattern p;
    p.train(shapes, weights, vxXform<2>(), 2, nullptr, 0);
    benchmark::DoNotOptimize(p.getInfo());
  }
}
BENCHMARK(BM_TrainWireframes20)->Unit(benchmark::kMillisecond);

}  // namespace
