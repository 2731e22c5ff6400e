// Shared by the benchmark programs that measure how late work stops after its time limit.
#ifndef PLIA_BENCH_BENCH_DEADLINE_H
#define PLIA_BENCH_BENCH_DEADLINE_H

#include <chrono>
#include <functional>

#include "plialign.h"

namespace bench_deadline {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs `work` under a vxTimeout::Limit of `limit` seconds and sets `took` to the seconds it took;
// returns the lateness (took − limit) when vxTimeout::Expired reached the caller, or a negative
// value when the work finished in time.
inline double lateness(const std::function<void()>& work, double limit, double& took) {
  const Clock::time_point start = Clock::now();
  try {
    vxTimeout::Limit l(limit);
    work();
  } catch (const vxTimeout::Expired&) {
    took = seconds(Clock::now() - start);
    return took - limit;
  }
  took = seconds(Clock::now() - start);
  return -1.0;
}

}  // namespace bench_deadline

#endif  // PLIA_BENCH_BENCH_DEADLINE_H
