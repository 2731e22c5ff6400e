// What every fuzz target shares: the entry point it defines, reading and writing archives from
// bytes, the read -> write -> read check, and how a finding stops the process.
//
// A target reads one family of archived objects from arbitrary bytes. The first byte chooses the
// kind within the family (kinds.h), the rest is the archive. A vxException is the only outcome
// allowed besides a clean read; any other exception escapes to the harness, which reports it.
#ifndef PLIA_FUZZ_FUZZ_COMMON_H
#define PLIA_FUZZ_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "foundation/vxexcept.h"
#include "foundation/vxpersist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace plia_fuzz {

// Stops with a message; libFuzzer keeps the input that got here as a crash.
[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// The bytes `io(ar, value)` writes.
template <class T, class Io>
std::string written(T& value, Io io) {
  std::stringstream s;
  vxArchive ar(s, vxArchive::eStore);
  io(ar, value);
  return s.str();
}

// Reads `bytes` into `into` with io(ar, into). The record must take every byte: bytes left over
// (a count damaged into a smaller one) make the read a refused one, vxArchive::BadData.
template <class T, class Io>
void readInto(const std::string& bytes, T& into, Io io) {
  std::stringstream s(bytes);
  vxArchive ar(s, vxArchive::eLoad);
  io(ar, into);
  ar.expectEnd();
}

// Reads a T from `archive` into a copy of `fresh`. When that succeeds, the object must write;
// what it writes must read back into another copy of `fresh` and write again to the same bytes;
// same(first, second) must hold; and use(first) must end cleanly or in a vxException. Returns
// after a vxException from the first read.
template <class T, class Io, class Same, class Use>
void roundTrip(const std::string& archive, const T& fresh, Io io, Same same, Use use) {
  T first = fresh;
  try {
    readInto(archive, first, io);
  } catch (const vxException&) {
    return;
  }
  std::string once;
  try {
    once = written(first, io);
  } catch (const vxException&) {
    finding("an object read from an archive cannot be written");
  }
  T second = fresh;
  try {
    readInto(once, second, io);
  } catch (const vxException&) {
    finding("an archive the library wrote does not read back");
  }
  if (written(second, io) != once) finding("write -> read -> write changed the bytes");
  if (!same(first, second)) finding("the object read back differs from the one written");
  try {
    use(first);
  } catch (const vxException&) {
  }
}

// For classes with an equality of their own.
struct SameByEquality {
  template <class T>
  bool operator()(const T& a, const T& b) const {
    return a == b;
  }
};

// For families without an equality of their own: the byte comparison is the equality.
struct SameBytes {
  template <class T>
  bool operator()(const T&, const T&) const {
    return true;
  }
};

// Objects that are only read and written.
struct NoUse {
  template <class T>
  void operator()(const T&) const {}
};

// `ar || value`, the archive form of value types.
struct ValueIo {
  template <class T>
  void operator()(vxArchive& ar, T& value) const {
    ar || value;
  }
};

// A shared persistent pointer.
struct HandleIo {
  template <class H>
  void operator()(vxArchive& ar, H& handle) const {
    vxPersistent::serializePointer(ar, handle);
  }
};

// The kind byte and the archive that follows it.
struct Input {
  Input(const std::uint8_t* data, std::size_t size)
      : kind(size ? data[0] : 0),
        archive(size ? reinterpret_cast<const char*>(data) + 1 : "", size ? size - 1 : 0) {}
  unsigned kind;
  std::string archive;
};

}  // namespace plia_fuzz

#endif  // PLIA_FUZZ_FUZZ_COMMON_H
