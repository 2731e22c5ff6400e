// Debug text formatting and a wall-clock timer.
#ifndef PLIA_FOUNDATION_VXTEXT_H
#define PLIA_FOUNDATION_VXTEXT_H

#include <chrono>
#include <string>

#include "foundation/vxexport.h"

// Decimal text of an integer.
PLIA_EXPORT std::string vfStr(long value);
// Fixed-point text of a value with `decimals` digits after the point (0 to 17); "nan", "inf" and
// "-inf" for values that are not finite.
PLIA_EXPORT std::string vfDbl(double value, int decimals = 6);

// Measures elapsed wall-clock time (a monotonic clock). start() begins or restarts a
// measurement, stop() freezes it, sec() reads it in seconds: the running time while started,
// the frozen time after stop(), 0 before the first start().
class PLIA_EXPORT vxTimer {
 public:
  void start();
  void stop();
  double sec() const;

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point begin_{};
  Clock::duration frozen_{};
  bool running_ = false;
};

#endif  // PLIA_FOUNDATION_VXTEXT_H
