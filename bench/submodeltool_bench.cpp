// One sub-model run through the tool against the bare engine call it makes, on a 640 × 480
// scene: the difference is the tool's own work (conversion, region of interest, copies).
//   build/bench/submodeltool_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "cor/vxpatcor.h"
#include "rdgl/vxbrisel.h"
#include "rdgl/vxrdglpattern.h"
#include "vx_submodeltool.h"

namespace {

// An asymmetric pattern of bars and disks in model pixels.
double pattern(double x, double y) {
  // The value is positive inside the bar x 8..52, y 10..22 and measures the distance to its
  // nearest edge.
  const double bar = std::min({x - 8.0, 52.0 - x, y - 10.0, 22.0 - y});
  // The disk has radius 10 and is centred at (40, 44).
  const double disk = 10.0 - std::hypot(x - 40.0, y - 44.0);
  // The post covers x 10..18 and y 26..56, reaching below the bar.
  const double post = std::min({x - 10.0, 18.0 - x, y - 26.0, 56.0 - y});
  // The max joins the three shapes, and the +0.5 and clamp give a one pixel ramp: a value of 0.5
  // or more gives 200, −0.5 or less gives 40, and 0, exactly on an edge, gives 120.
  return 40.0 + 160.0 * std::clamp(std::max({bar, disk, post}) + 0.5, 0.0, 1.0);
}

// Draws the pattern shifted by (tx, ty) with uniform integer noise in [−noise, noise]; the fixed
// seed 3 repeats the noise on every call.
vxPelBuffer<unsigned char> image(long w, long h, double tx, double ty, int noise) {
  vxPelBuffer<unsigned char> img(w, h);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> n(-noise, noise);
  for (long y = 0; y < h; ++y) {
    unsigned char* row = img.rowPointer(y);
    for (long x = 0; x < w; ++x) {
      // The value is clamped before the cast, so noise of ±8 around 40 or 200 cannot wrap.
      row[x] = static_cast<unsigned char>(std::clamp(pattern(x - tx, y - ty) + n(rng), 0.0, 255.0));
    }
  }
  return img;
}

struct Fixture {
  // The 64 × 64 model is unshifted and noiseless, and it holds the pattern's full extent of x
  // 8..52 and y 10..56.
  vxPelBuffer<unsigned char> model = image(64, 64, 0, 0, 0);
  vxPelBuffer<unsigned char> scene = image(640, 480, 300, 200, 8);
  vxPliaSubModel subModel{model, "bench"};
  // The start translation (303, 198) lies 3 pixels right of and 2 above the scene's true shift of
  // (300, 200), inside the runs' xy uncertainty of 40.
  vx2XformLinear start{vxMatrix<2>(), {303, 198}};
};

const Fixture& fixture() {
  // A function-local static builds the images once, shared by all four benchmarks and outside
  // every timed loop.
  static const Fixture f;
  return f;
}

vxPliaSubModelCorTrainParams corTrain() {
  vxPliaSubModelCorTrainParams p;
  p.coarseGrainLimit(2.0);
  return p;
}

vxPliaSubModelCorRunParams corRun() {
  vxPliaSubModelCorRunParams p;
  p.xyUncertainty(40, 40);
  return p;
}

vxPliaSubModelRdglRunParams rdglRun() {
  vxPliaSubModelRdglRunParams p;
  p.xyUncertainty(40, 40);
  return p;
}

// One tool run per iteration, trained with `train` and run with `run`.
void toolRun(benchmark::State& state, const vxPliaSubModelTrainParams& train,
             const vxPliaSubModelRunParams& run) {
  const Fixture& f = fixture();
  vx_SubModelTool tool;
  tool.train(f.subModel, train, nullptr, 0);
  vx_SubModelResultSet result;
  // Each run overwrites `result`, so the counter reports the found count of the last iteration.
  for (auto _ : state) tool.run(f.scene, f.start, run, {}, result, nullptr, 0);
  state.counters["found"] = static_cast<double>(result.numFound());
}

void BM_ToolRunCorrelation(benchmark::State& state) { toolRun(state, corTrain(), corRun()); }

// The engine call of the run above, on the same region of interest with the same parameters.
void BM_EngineRunCorrelation(benchmark::State& state) {
  const Fixture& f = fixture();
  vx_SubModelTool tool;
  tool.train(f.subModel, corTrain(), nullptr, 0);
  // The engine model is trained directly with the tool's own parameter conversion, and only
  // model.run is timed.
  const vxPliaSubModelCorTrainParams train = corTrain();
  vx_PatCorModel<unsigned char> model;
  model.sample(train.coarseGrainLimit(), train.coarseGrainLimit());
  model.train(f.model, vxPelBuffer<unsigned char>(), vx_SubModelTool::convertParams(train), nullptr,
              0);
  // Run parameters are converted together with the start pose, as the tool does per run.
  const vx_PatCorRunParams params = tool.convertParams(corRun(), f.start);
  vxPelBuffer_const<unsigned char> roi;
  // The region of interest is set up once here, so the tool benchmark's extra time includes this
  // per-run setup.
  tool.setupROI(f.scene, train, corRun(), f.subModel, f.start, roi, nullptr, 0);
  vx_PatCorResultSet result;
  for (auto _ : state) model.run(roi, params, result, nullptr, 0);
  state.counters["found"] = static_cast<double>(result.numFound());
}

void BM_ToolRunRidgel(benchmark::State& state) {
  toolRun(state, vxPliaSubModelRdglTrainParams(), rdglRun());
}

void BM_EngineRunRidgel(benchmark::State& state) {
  const Fixture& f = fixture();
  const vxPliaSubModelRdglTrainParams train;
  vx_SubModelTool tool;
  tool.train(f.subModel, train, nullptr, 0);
  vxRdglAlignPattern pattern;
  pattern.autoSelectGrainLimits(train.autoSelectGrainLimits());
  pattern.grainLimits(train.coarseGrainLimit(), train.fineGrainLimit());
  pattern.train(f.model, 1, nullptr, 0);
  pattern.trainClientFromPattern(vxXform<2>());
  const vxPliaSubModelRdglRunParams run = rdglRun();
  vxRdglAlignRunParams params;
  params.acceptThreshold(run.acceptThreshold());
  params.contrastThreshold(run.contrastThreshold());
  params.xyOverlap(run.xyOverlap());
  // Algorithm 2 is kept, and any other value becomes 1.
  params.algorithm(run.algorithm() == 2 ? 2 : 1);
  params.scoreUsingClutter(run.scoreUsingClutter());
  params.saveMatchInfo(run.saveMatchInfo());
  params.numToFind(1000);
  // The run parameters' degree-of-freedom list is set up by their own data, and the start pose is
  // appended so the search centres on f.start.
  vxBriselDOFList dofs = run.privData().dofList();
  run.privData().dofData()->setup(dofs);
  dofs.push_back(vxPtrHandle<vqBriselDOF>(new vxBriselStartPose(f.start)));
  params.customizeDOFs(dofs);
  vxPelBuffer_const<unsigned char> roi;
  tool.setupROI(f.scene, train, run, f.subModel, f.start, roi, nullptr, 0);
  vxRdglAlignResultSet result;
  for (auto _ : state) pattern.run(roi, params, result, nullptr, 0);
  state.counters["found"] = static_cast<double>(result.numFound());
}

BENCHMARK(BM_ToolRunCorrelation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineRunCorrelation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToolRunRidgel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineRunRidgel)->Unit(benchmark::kMicrosecond);

}  // namespace
