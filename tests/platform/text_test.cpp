#include <gtest/gtest.h>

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
  EXPECT_GE(frozen, 0.019);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(t.sec(), frozen);
}

TEST(Timeout, LimitExpiresOnlyWhileInForceAndNests) {
  EXPECT_FALSE(vxTimeout::expired());
  EXPECT_NO_THROW(vxTimeout::check());
  {
    vxTimeout::Limit outer(3600.0);
    EXPECT_FALSE(vxTimeout::expired());
    {
      vxTimeout::Limit inner(0.0);
      EXPECT_TRUE(vxTimeout::expired());
      EXPECT_THROW(vxTimeout::check(), vxTimeout::Expired);
    }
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

TEST(Timeout, OtherThreadsAreUnaffected) {
  vxTimeout::Limit limit(0.0);
  bool otherExpired = true;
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
    EXPECT_EQ(a->refCount(), 2);
    a.reset();
    EXPECT_FALSE(freed);
    EXPECT_EQ(b->refCount(), 1);
  }
  EXPECT_TRUE(freed);
}

}  // namespace
