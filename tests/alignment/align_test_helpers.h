// Archive encoders, archive round trips and sample objects shared by the pattern parameter and
// result tests.
#ifndef PLIA_TESTS_ALIGNMENT_ALIGN_TEST_HELPERS_H
#define PLIA_TESTS_ALIGNMENT_ALIGN_TEST_HELPERS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/vxpersist.h"
#include "params/params_test_helpers.h"
#include "platform/archive_helpers.h"
#include "vx_dofdata.h"
#include "vxpliaalignparams.h"
#include "vxpliaalignresult.h"

namespace align_test {

using XformHandle = vxPtrHandle_const<vx2XformBase>;

// The archive's little-endian encodings, for expected bytes built field by field.
inline std::string u8(unsigned v) { return std::string(1, static_cast<char>(v)); }
inline std::string u32(std::uint32_t v) {
  return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
inline std::string f64(double v) {
  std::string s(8, '\0');
  std::memcpy(&s[0], &v, 8);
  return s;
}
inline std::string str(const std::string& s) {
  return u32(static_cast<std::uint32_t>(s.size())) + s;
}
// A list: version byte 0, count, then the elements as given.
inline std::string list(const std::vector<std::string>& elements) {
  std::string s = u8(0) + u32(static_cast<std::uint32_t>(elements.size()));
  for (const std::string& e : elements) s += e;
  return s;
}
inline std::string longs(const std::vector<long>& values) {
  std::vector<std::string> e;
  for (long v : values) e.push_back(u32(static_cast<std::uint32_t>(v)));
  return list(e);
}

// The bytes each piece writes on its own, for the parts of a record whose layout belongs to
// another family (DOF table, DOF list, persistent objects).
inline std::string tableBytes(vx_DofData table) {
  std::stringstream s;
  vxArchive ar(s, vxArchive::eStore);
  table.archive(ar, 0);
  return s.str();
}
template <class H>
std::string pointerBytes(H h) {
  return handleArchiveBytes(h);
}

// `into` after `ar || into` read `bytes`; the exception of the read passes through.
template <class T>
void readInto(const std::string& bytes, T& into) {
  std::stringstream s(bytes);
  vxArchive ar(s, vxArchive::eLoad);
  ar || into;
}

// Reading `bytes` throws vxArchive::BadData and leaves `into` as it was (compared by the bytes it
// writes).
template <class T>
void expectRefusedUnchanged(const std::string& bytes, T into) {
  const std::string before = archiveBytes(into);
  EXPECT_THROW(readInto(bytes, into), vxArchive::BadData);
  EXPECT_EQ(archiveBytes(into), before) << "a refused record changed the target";
}

// Reading `bytes` throws vxArchive::UnknownVersion naming the pattern source and `line`.
template <class T>
void expectUnknownVersion(const std::string& bytes, long line) {
  T into;
  try {
    readInto(bytes, into);
    ADD_FAILURE() << "no UnknownVersion";
  } catch (const vxArchive::UnknownVersion& e) {
    EXPECT_EQ(e.source(), "plialign");
    EXPECT_EQ(e.line(), line);
  }
}

inline XformHandle translation(double x, double y) {
  return XformHandle(new vx2XformLinear(vxMatrix<2>(), {x, y}));
}

// scale·R(degrees) with translation (tx, ty).
inline vx2XformLinear similarity(double scale, double degrees, double tx, double ty) {
  return vx2XformLinear(vxMatrix<2>(scale, 1.0, vxRadian(0.0), vxRadian(vxDegree(degrees))),
                        {tx, ty});
}

}  // namespace align_test

#endif  // PLIA_TESTS_ALIGNMENT_ALIGN_TEST_HELPERS_H
