/*
 * Tests for number formatting, a timer, per-thread timeouts and reference-counted handles.
 * vxTimeout::Limit is a scoped object: while one is alive it sets a deadline, and its destructor
 * brings back the deadline that was in force before it. Nested limits can only shorten the
 * deadline in force, and each thread keeps its own deadline.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "plialign.h"

namespace {

TEST(Text, FormatsIntegersAndFixedPoint) {
  EXPECT_EQ(vfStr(-42), "-42");
  EXPECT_EQ(vfDbl(2.0 / 3.0, 2), "0.67");
  EXPECT_EQ(vfDbl(-0.125, 3), "-0.125");
  EXPECT_EQ(vfDbl(12.5, 0), "12");  // round half to even, as printf does
  EXPECT_EQ(vfDbl(1.0 / 0.0, 2), "inf");
  EXPECT_EQ(vfDbl(std::nan(""), 2), "nan");
}

TEST(Timer, MeasuresRunningAndFrozenTime) {
  vxTimer t;
  EXPECT_EQ(t.sec(), 0.0);
  t.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  t.stop();
  const double frozen = t.sec();
  // sleep_for blocks for at least 20 ms, so 19 ms leaves a margin for the clock's granularity.
  EXPECT_GE(frozen, 0.019);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // After stop() the reading is frozen, so even the later sleep leaves it exactly equal.
  EXPECT_EQ(t.sec(), frozen);
}

TEST(Timeout, LimitExpiresOnlyWhileInForceAndNests) {
  EXPECT_FALSE(vxTimeout::expired());
  EXPECT_NO_THROW(vxTimeout::check());
  {
    vxTimeout::Limit outer(3600.0);
    EXPECT_FALSE(vxTimeout::expired());
    {
      // A zero-second deadline has already passed when it is set, so check() throws Expired at
      // once.
      vxTimeout::Limit inner(0.0);
      EXPECT_TRUE(vxTimeout::expired());
      EXPECT_THROW(vxTimeout::check(), vxTimeout::Expired);
    }
    // Destroying the inner limit brings back the outer one-hour deadline.
    EXPECT_FALSE(vxTimeout::expired());
    {
      // A longer inner limit cannot extend the outer one.
      vxTimeout::Limit shortOuter(0.0);
      vxTimeout::Limit longInner(3600.0);
      EXPECT_TRUE(vxTimeout::expired());
    }
  }
  EXPECT_FALSE(vxTimeout::expired());
}

// Limits outside the clock's range saturate instead of overflowing its integer count (the
// sanitized build checks the conversions); NaN has no side to saturate to and is refused.
TEST(Timeout, LimitsOutsideTheClockRangeSaturate) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    bool expiredAtOnce;
  } cases[] = {{-inf, true},
               {-1e300, true},
               {-1.0, true},
               {-0.0, true},
               {1e-300, true},
               {1e300, false},
               {inf, false},
               {kVxMaxTimeoutSeconds, false},
               {10 * kVxMaxTimeoutSeconds, false},
               {3600.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    vxTimeout::Limit limit(c.seconds);
    // Each Limit lives for one loop iteration only, so its destructor clears the deadline before
    // the next case is set.
    EXPECT_EQ(vxTimeout::expired(), c.expiredAtOnce);
  }
  EXPECT_FALSE(vxTimeout::expired());
  for (const double nan : {std::nan(""), -std::nan("")}) {
    // The NaN is refused inside the constructor, so no Limit object ever exists to be destroyed.
    EXPECT_THROW(vxTimeout::Limit limit(nan), vxExceptionWithString);
    EXPECT_FALSE(vxTimeout::expired()) << "a refused limit left a deadline behind";
  }
}

TEST(Timeout, OtherThreadsAreUnaffected) {
  vxTimeout::Limit limit(0.0);
  bool otherExpired = true;
  // The new thread reads its own deadline state, which this thread's zero limit does not touch.
  std::thread([&] { otherExpired = vxTimeout::expired(); }).join();
  EXPECT_FALSE(otherExpired);
  EXPECT_TRUE(vxTimeout::expired());
}

TEST(Handle, CountsReferencesAndFreesOnLastRelease) {
  struct Probe : vxRepBase {
    bool* freed;
    explicit Probe(bool* f) : freed(f) {}
    ~Probe() override { *freed = true; }
  };
  bool freed = false;
  {
    vxPtrHandle<Probe> a(new Probe(&freed));
    vxPtrHandle_const<Probe> b(a);
    // The const handle b shares the same Probe, so both handles count towards it.
    EXPECT_EQ(a->refCount(), 2);
    // Resetting a drops one reference; the Probe stays alive through b until the scope ends.
    a.reset();
    EXPECT_FALSE(freed);
    EXPECT_EQ(b->refCount(), 1);
  }
  EXPECT_TRUE(freed);
}

}  // namespace
