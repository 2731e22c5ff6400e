// Archive round trips shared by the platform tests.
#ifndef PLIA_TESTS_PLATFORM_ARCHIVE_HELPERS_H
#define PLIA_TESTS_PLATFORM_ARCHIVE_HELPERS_H

#include <sstream>
#include <string>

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

#endif  // PLIA_TESTS_PLATFORM_ARCHIVE_HELPERS_H
