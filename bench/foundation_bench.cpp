// Foundation throughput: affine resampling, transform fitting and archiving of images.
//   build/bench/foundation_bench
#include <benchmark/benchmark.h>

#include <random>
#include <sstream>

#include "plialign.h"

namespace {

// Times three foundation operations with Google Benchmark: bilinear affine resampling of a 640 ×
// 480 image, fitting a transform to noisy point pairs, and storing then loading a 1024 × 1024
// image through an archive. Inputs come from fixed-seed generators and are built before the timed
// loop, so every run sees identical data and only the body of `for (auto _ : state)` is measured.
vxPelBuffer<unsigned char> noiseImage(long w, long h) {
  vxPelBuffer<unsigned char> img(w, h);
  std::mt19937 rng(1);
  for (long y = 0; y < h; ++y) {
    unsigned char* row = img.rowPointer(y);
    for (long x = 0; x < w; ++x) row[x] = static_cast<unsigned char>(rng());
  }
  return img;
}

void BM_AffineSampleBilinearVGA(benchmark::State& state) {
  const vxPelBuffer<unsigned char> src = noiseImage(640, 480);
  const vxXform<2> unitToRect(vxMatrix<2>(640.0, 1.0, vxRadian(0.0), vxRadian(vxDegree(10.0))),
                              vxVector<2>(20.0, -40.0));
  const vxAffineSamplingParams p(affRectFromUnitSq(unitToRect), 640, 480,
                                 vxAffineSamplingParams::eBilinear);
  for (auto _ : state) benchmark::DoNotOptimize(vfAffineSampleImage(src, p));
  // One item per output pixel, so each iteration counts 640 × 480 = 307200.
  state.SetItemsProcessed(state.iterations() * 640 * 480);
}
BENCHMARK(BM_AffineSampleBilinearVGA);

void BM_FitAffine(benchmark::State& state) {
  std::mt19937 rng(2);
  std::normal_distribution<double> noise(0.0, 0.05);
  const vx2XformLinear t(vxMatrix<2>(1.1, 0.9, vxRadian(0.05), vxRadian(0.3)), {12.0, -4.0});
  std::vector<vxVector<2>> from, to;
  // state.range(0) is the point count from Arg, 10 or 1000.
  for (int k = 0; k < state.range(0); ++k) {
    vxVector<2> p(rng() % 1000, rng() % 1000);
    from.push_back(p);
    to.push_back(t.mapPoint(p) + vxVector<2>(noise(rng), noise(rng)));
  }
  for (auto _ : state) {
    // The fitter is rebuilt every iteration, so both update and fit are timed.
    vxLSGeneralFitter f;
    f.update(from, to, {});
    double residual = 0.0;
    benchmark::DoNotOptimize(f.fit(6, residual, 1e10));
  }
}
BENCHMARK(BM_FitAffine)->Arg(10)->Arg(1000);

void BM_ArchiveImageRoundTrip(benchmark::State& state) {
  vxPelBuffer<unsigned char> img = noiseImage(1024, 1024);
  for (auto _ : state) {
    std::stringstream s;
    {
      vxArchive ar(s, vxArchive::eStore);
      ar || img;
    }
    vxArchive ar(s, vxArchive::eLoad);
    vxPelBuffer<unsigned char> back;
    ar || back;
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(state.iterations() * 1024 * 1024);
}
BENCHMARK(BM_ArchiveImageRoundTrip);

}  // namespace
