// Interpolated transform map: the cost of one mapped point in each interpolation mode, and of
// building and reading back a map, for 10 to 10 000 key transforms.
//   build/bench/xfinterp_bench
#include <benchmark/benchmark.h>

#include <random>
#include <sstream>
#include <vector>

#include "plialign.h"

namespace {

using XformHandle = vx2XformInterpMap::XformHandle;

// `keys` key transforms (small random rotations, scales and shifts) at random points with about
// 50 units between neighbours, as a grid of sub-model poses would place them.
vx2XformInterpMap randomMap(long keys, vx2XformInterpMap::InterpolationType mode) {
  std::mt19937 rng(static_cast<unsigned>(keys));
  const double side = 50.0 * std::sqrt(static_cast<double>(keys));
  std::uniform_real_distribution<double> where(0.0, side), angle(-0.1, 0.1), scale(0.9, 1.1),
      shift(-5.0, 5.0);
  std::vector<XformHandle> xforms;
  std::vector<vxVector<2>> points;
  for (long k = 0; k < keys; ++k) {
    xforms.emplace_back(new vx2XformLinear(
        vxMatrix<2>(scale(rng), scale(rng), vxRadian(angle(rng)), vxRadian(angle(rng))),
        vxVector<2>(shift(rng), shift(rng))));
    points.emplace_back(where(rng), where(rng));
  }
  vx2XformInterpMap map(xforms, points);
  map.interpolationMode(mode);
  return map;
}

// Query points spread over the map's key area.
std::vector<vxVector<2>> queries(long keys) {
  std::mt19937 rng(7);
  const double side = 50.0 * std::sqrt(static_cast<double>(keys));
  std::uniform_real_distribution<double> where(0.0, side);
  std::vector<vxVector<2>> out;
  for (int i = 0; i < 64; ++i) out.emplace_back(where(rng), where(rng));
  return out;
}

void mapPoints(benchmark::State& state, vx2XformInterpMap::InterpolationType mode) {
  const vx2XformInterpMap map = randomMap(state.range(0), mode);
  const std::vector<vxVector<2>> at = queries(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(map.mapPoint(at[i++ % at.size()]));
  state.SetItemsProcessed(state.iterations());
}

void BM_InterpMapGaussian(benchmark::State& state) {
  mapPoints(state, vx2XformInterpMap::eGaussian);
}
void BM_InterpMapExponential(benchmark::State& state) {
  mapPoints(state, vx2XformInterpMap::eExponential);
}
void BM_InterpMapLinear(benchmark::State& state) { mapPoints(state, vx2XformInterpMap::eLinear); }
BENCHMARK(BM_InterpMapGaussian)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InterpMapExponential)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InterpMapLinear)->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMicrosecond);

// Building a map from key lists (the vector constructor checks every key point).
void BM_InterpMapBuild(benchmark::State& state) {
  const vx2XformInterpMap source = randomMap(state.range(0), vx2XformInterpMap::eExponential);
  for (auto _ : state)
    benchmark::DoNotOptimize(vx2XformInterpMap(source.keyXforms(), source.keyPoints()));
}
BENCHMARK(BM_InterpMapBuild)->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMicrosecond);

// Reading an archived map back and mapping one point with it.
void BM_InterpMapReadAndMap(benchmark::State& state) {
  vxPtrHandle_const<vx2XformBase> map(
      new vx2XformInterpMap(randomMap(state.range(0), vx2XformInterpMap::eGaussian)));
  std::stringstream stored;
  {
    vxArchive ar(stored, vxArchive::eStore);
    vxPersistent::serializePointer(ar, map);
  }
  const std::string bytes = stored.str();
  for (auto _ : state) {
    std::stringstream s(bytes);
    vxArchive ar(s, vxArchive::eLoad);
    vxPtrHandle_const<vx2XformBase> back;
    vxPersistent::serializePointer(ar, back);
    benchmark::DoNotOptimize(back->mapPoint(vxVector<2>(10.0, 10.0)));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long>(bytes.size()));
}
BENCHMARK(BM_InterpMapReadAndMap)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
