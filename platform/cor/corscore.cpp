/*
 * Computes Pearson's correlation of a template level against the image at a pose, from sums
 * accumulated while vfCorSample reads each taking-part pixel.
 */
#include "cor/corscore.h"

namespace {}

vx_CorScore vfCorScore(const vx_CorLevel& t, const vx_CorView& img, const vx_CorPose& pose) {
  vx_CorScore r;
  if (t.count == 0) return r;
  // Template values centred on their full-support mean, for numerical headroom.
  double st = 0.0, s1 = 0.0, s2 = 0.0, tsum = 0.0, tt = 0.0;
  r.used = vfCorSample(t, img, pose, r.inside, [&](std::size_t k, float v) {
    const double tc = t.t[k] - t.mean;
    st += tc * v;
    s1 += v;
    s2 += static_cast<double>(v) * v;
    tsum += tc;
    tt += tc * tc;
  });
  // Fewer than half the support pixels taking part gives score 0.
  if (2 * r.used < t.count) return r;
  const double n = static_cast<double>(r.used);
  const double varT = tt - tsum * tsum / n, varI = s2 - s1 * s1 / n;
  if (varT < kCorFlatVariance * n || varI < kCorFlatVariance * n) return r;
  r.score = std::clamp((st - tsum * s1 / n) / std::sqrt(varT * varI), 0.0, 1.0);
  return r;
}
