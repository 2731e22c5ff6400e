// How late a geometric training notices its deadline: a sub-model is built from a 4000 × 3000
// checkerboard (construction trains the geometric engine to find the symmetry) under a time limit
// that expires at a sweep of points through the training, and the time from the deadline to the
// vxTimeout::Expired reaching the caller is printed; then the same for a sub-model tool's
// geometric training.
//
//   bench_train_deadline [repeats]
//
// Each line: what was trained, the limit, how long the call took, and its lateness (took − limit)
// in milliseconds, or "finished" when the training ended before its deadline. The last line is
// the summary over every run that expired: the median and the largest lateness. On a busy machine
// the lateness includes waits for a processor: run it at a raised priority (nice -n -10) and
// compare runs made back to back.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_deadline.h"
#include "plialign.h"

namespace {

using bench_deadline::Clock;
using bench_deadline::lateness;
using bench_deadline::seconds;

vxPelBuffer<unsigned char> checkerboard(long w, long h) {
  vxPelBuffer<unsigned char> img(w, h);
  for (long y = 0; y < h; ++y) {
    unsigned char* row = img.rowPointer(y);
    for (long x = 0; x < w; ++x) row[x] = (x / 37 + y / 53) % 2 ? 200 : 40;
  }
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const vxPelBuffer<unsigned char> large = checkerboard(4000, 3000);

  const Clock::time_point t0 = Clock::now();
  const vxPliaSubModel whole(large, "large");
  const double fullSubModel = seconds(Clock::now() - t0);
  std::printf("sub-model construction without a limit: %.0f ms\n", 1e3 * fullSubModel);

  const vxPliaSubModelRdglTrainParams params;
  const Clock::time_point t1 = Clock::now();
  {
    vx_SubModelTool tool;
    tool.train(whole, params, nullptr, 0);
  }
  const double fullTool = seconds(Clock::now() - t1);
  std::printf("tool training without a limit: %.0f ms\n", 1e3 * fullTool);

  struct Case {
    const char* what;
    double full;
    std::function<void()> train;
  };
  const std::vector<Case> cases = {
      {"sub-model", fullSubModel, [&] { const vxPliaSubModel s(large, "large"); }},
      {"tool", fullTool,
       [&] {
         vx_SubModelTool tool;
         tool.train(whole, params, nullptr, 0);
       }},
  };
  std::vector<double> late;
  for (const Case& c : cases) {
    for (int r = 0; r < repeats; ++r) {
      for (double share = 0.02; share < 1.0; share += 0.06) {
        const double limit = share * c.full;
        double took = 0.0;
        const double l = lateness(c.train, limit, took);
        if (l < 0.0) {
          std::printf("%s: limit %.0f ms, took %.0f ms, finished\n", c.what, 1e3 * limit,
                      1e3 * took);
          continue;
        }
        late.push_back(l);
        std::printf("%s: limit %.0f ms, took %.0f ms, late %.1f ms\n", c.what, 1e3 * limit,
                    1e3 * took, 1e3 * l);
      }
    }
  }
  std::sort(late.begin(), late.end());
  const double median = late.empty() ? 0.0 : late[late.size() / 2];
  const double worst = late.empty() ? 0.0 : late.back();
  std::printf("summary: %zu expired, lateness median %.1f ms, largest %.1f ms\n", late.size(),
              1e3 * median, 1e3 * worst);
  return 0;
}
