/*
 * Formats integers and doubles as text, with fixed words for NaN and infinities, and measures
 * elapsed time on a steady clock whose reading stop() freezes.
 */
#include "foundation/vxtext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string vfStr(long value) { return std::to_string(value); }

std::string vfDbl(double value, int decimals) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[400];
  // Decimals outside 0 to 17 are clamped, so -3 prints no fraction digits.
  std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 17), value);
  return buf;
}

void vxTimer::start() {
  begin_ = Clock::now();
  running_ = true;
}

void vxTimer::stop() {
  if (!running_) return;
  frozen_ = Clock::now() - begin_;
  running_ = false;
}

double vxTimer::sec() const {
  const Clock::duration d = running_ ? Clock::now() - begin_ : frozen_;
  return std::chrono::duration<double>(d).count();
}
