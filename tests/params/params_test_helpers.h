// Setter case tables, archive round trips and sample sub-models shared by the parameter tests.
#ifndef PLIA_TESTS_PARAMS_PARAMS_TEST_HELPERS_H
#define PLIA_TESTS_PARAMS_PARAMS_TEST_HELPERS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "foundation/vximage.h"
#include "foundation/vxpersist.h"
#include "platform/archive_helpers.h"
#include "vxpliaerrors.h"
#include "vxpliasubmodel.h"

namespace params_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What a setter call is expected to do.
enum class Outcome { kOk, kBadParams, kNotImplemented, kWrongDOFMode, kInternalError };

inline long errorNumberOf(Outcome o) {
  switch (o) {
    case Outcome::kBadParams:
      return vxPliaAlignDefs::BadParams().errorNumber();
    case Outcome::kNotImplemented:
      return vxPliaAlignDefs::NotImplemented().errorNumber();
    case Outcome::kWrongDOFMode:
      return vxPliaAlignDefs::WrongDOFMode().errorNumber();
    case Outcome::kInternalError:
      return vxPliaAlignDefs::InternalError().errorNumber();
    case Outcome::kOk:
      break;
  }
  return 0;
}

// One call on an object: accepted (then `check` holds, when given) or refused with the error and
// message, leaving the object equal to its state before the call.
template <class T>
struct SetterCase {
  const char* what;
  std::function<void(T&)> call;
  Outcome outcome;
  std::string message;
  std::function<bool(const T&)> check;
};

template <class T>
SetterCase<T> accepted(const char* what, std::function<void(T&)> call,
                       std::function<bool(const T&)> check = nullptr) {
  return {what, std::move(call), Outcome::kOk, "", std::move(check)};
}

template <class T>
SetterCase<T> refused(const char* what, std::function<void(T&)> call, Outcome outcome,
                      std::string message = "") {
  return {what, std::move(call), outcome, std::move(message), nullptr};
}

// Runs every case on a fresh copy of `start`.
template <class T>
void runSetterCases(const T& start, const std::vector<SetterCase<T>>& cases) {
  for (const SetterCase<T>& c : cases) {
    SCOPED_TRACE(c.what);
    T object(start);
    const T before(object);
    try {
      c.call(object);
      EXPECT_EQ(c.outcome, Outcome::kOk) << "accepted, but should be refused";
      if (c.check) {
        EXPECT_TRUE(c.check(object)) << "stored value differs";
      }
    } catch (const vxPliaAlignDefs::Errors& e) {
      EXPECT_EQ(e.errorNumber(), errorNumberOf(c.outcome)) << "refused with " << e.errorNumber();
      EXPECT_EQ(e.text(), c.message);
      EXPECT_TRUE(object == before) << "a refused value changed the object";
    }
  }
}

// Position of the first version byte of the object record at the start of `bytes`: after the
// new-object tag and the type name (its length and characters).
inline std::size_t firstVersionByte(const std::string& typeName) { return 1 + 4 + typeName.size(); }

// Changing the version byte of each of the first `levels` class levels of the record makes
// reading throw vxArchive::UnknownVersion naming `sources[level]`.
template <class T>
void expectVersionChecked(const std::string& bytes, const std::string& typeName,
                          const std::vector<std::string>& sources) {
  for (std::size_t level = 0; level < sources.size(); ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    std::string bad = bytes;
    const std::size_t at = firstVersionByte(typeName) + level;
    ASSERT_LT(at, bad.size());
    ASSERT_EQ(bad[at], '\0');
    bad[at] = 1;
    try {
      handleFromArchive<T>(bad);
      ADD_FAILURE() << "no UnknownVersion";
    } catch (const vxArchive::UnknownVersion& e) {
      EXPECT_EQ(e.source(), sources[level]);
    }
  }
}

// A w × h image sub-model of a smooth ramp; its enclosing rectangle is (0, 0, w, h) and its
// centre (w / 2, h / 2).
inline vxPliaSubModel rampSubModel(long w, long h) {
  vxPelBuffer<unsigned char> img(w, h);
  for (long y = 0; y < h; ++y) {
    unsigned char* row = img.rowPointer(y);
    for (long x = 0; x < w; ++x) row[x] = static_cast<unsigned char>((x * 7 + y * 3) % 256);
  }
  return vxPliaSubModel(img, "ramp");
}

}  // namespace params_test

#endif  // PLIA_TESTS_PARAMS_PARAMS_TEST_HELPERS_H
