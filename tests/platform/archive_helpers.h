// Archive round trips shared by the platform tests.
#ifndef PLIA_TESTS_PLATFORM_ARCHIVE_HELPERS_H
#define PLIA_TESTS_PLATFORM_ARCHIVE_HELPERS_H

#include <functional>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/vxpersist.h"

// The bytes `ar || value` writes.
template <class T>
std::string archiveBytes(T value) {
  std::stringstream s;
  vxArchive ar(s, vxArchive::eStore);
  ar || value;
  return s.str();
}

// `into` after `ar || into` has read `bytes`.
template <class T>
T fromArchive(const std::string& bytes, T into = T()) {
  std::stringstream s(bytes);
  vxArchive ar(s, vxArchive::eLoad);
  ar || into;
  return into;
}

// The bytes of a handle written as a shared persistent pointer.
template <class H>
std::string handleArchiveBytes(H h) {
  std::stringstream s;
  vxArchive ar(s, vxArchive::eStore);
  vxPersistent::serializePointer(ar, h);
  return s.str();
}

// The handle read from `bytes` as a shared persistent pointer.
template <class T>
vxPtrHandle<T> handleFromArchive(const std::string& bytes) {
  std::stringstream s(bytes);
  vxArchive ar(s, vxArchive::eLoad);
  vxPtrHandle<T> h;
  vxPersistent::serializePointer(ar, h);
  return h;
}

// Every truncation of a valid archive throws a vxException, and random byte flips end in a
// vxException or a clean read: never a crash, hang, huge allocation or foreign exception type
// (the sanitizer build checks the memory side).
inline void expectRobustLoading(const std::string& good,
                                const std::function<void(const std::string&)>& load, unsigned seed,
                                int trials) {
  EXPECT_NO_THROW(load(good));
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_THROW(load(good.substr(0, n)), vxException) << "truncated at " << n;
  }
  std::mt19937 rng(seed);
  for (int trial = 0; trial < trials; ++trial) {
    std::string bad = good;
    const int flips = 1 + trial % 4;
    for (int k = 0; k < flips; ++k) bad[rng() % bad.size()] ^= char(1 + rng() % 255);
    try {
      load(bad);
    } catch (const vxException&) {
    }
  }
}

#endif  // PLIA_TESTS_PLATFORM_ARCHIVE_HELPERS_H
