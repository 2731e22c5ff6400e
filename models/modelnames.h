// Names of the module's enumerations: the table form every enumeration names its values in, and
// the table of the sub-model type. One table per enumeration serves every surface that prints or
// reads its values (the file formats' JSON, the Python enumerations, the debug text), so that a
// value is added or renamed in one place.
//
// Internal and header-only: the library compiles it in, and the command-line tool's formats and
// the Python module, which link the shared library, reach it through a folder that holds only the
// name headers (tools/CMakeLists.txt, plia_enum_names). The tables are constant: safe to read from
// several threads at once.
#ifndef PLIA_MODELS_MODELNAMES_H
#define PLIA_MODELS_MODELNAMES_H

#include <cstddef>

#include "vxpliaerrors.h"

// One value of the enumeration E and its name on each surface; nullptr where a surface has no
// name for the value:
//   json    the value in the file formats' JSON (arrangement descriptions, `plia show`)
//   python  the member of the Python enumeration (a value without one is not offered to Python)
//   debug   the enumerator, unqualified ("eNone"); debug text prints it with its class's scope
//   doc     a line on what the value means (the Python member's docstring)
template <class E>
struct vx_EnumName {
  E value;
  const char* json;
  const char* python;
  const char* debug;
  const char* doc;
};

// The entry of `value` in `table`; nullptr when the table does not list it (a number cast to E,
// as an archive or a caller may hold).
template <class E, std::size_t N>
constexpr const vx_EnumName<E>* vf_EnumEntry(const vx_EnumName<E> (&table)[N], long value) {
  for (const vx_EnumName<E>& e : table)
    if (static_cast<long>(e.value) == value) return &e;
  return nullptr;
}

// Equal strings, both nullptr counting as equal (constexpr, for the checks below).
constexpr bool vf_EnumSameName(const char* a, const char* b) {
  if (!a || !b) return a == b;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// True when `table` lists the values first, first + 1, ... in order, each once, and no two
// entries share a name on any surface (nullptr, "no name", may repeat). Every table below is
// checked with it when it is compiled: a value left out or named twice does not build.
template <class E, std::size_t N>
constexpr bool vf_EnumTableIsWellFormed(const vx_EnumName<E> (&table)[N], long first) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<long>(table[i].value) != first + static_cast<long>(i) || !table[i].debug)
      return false;
    for (std::size_t j = 0; j < i; ++j) {
      const vx_EnumName<E>& a = table[i];
      const vx_EnumName<E>& b = table[j];
      if ((a.json && vf_EnumSameName(a.json, b.json)) ||
          (a.python && vf_EnumSameName(a.python, b.python)) || vf_EnumSameName(a.debug, b.debug))
        return false;
    }
  }
  return true;
}

// vxPliaModelDefs::ModelType.
inline constexpr vx_EnumName<vxPliaModelDefs::ModelType> kVxModelTypeNames[] = {
    {vxPliaModelDefs::eBlank, "blank", "BLANK", "eBlank", nullptr},
    {vxPliaModelDefs::eImage, "image", "IMAGE", "eImage", nullptr},
    {vxPliaModelDefs::eSynthetic, "synthetic", "SYNTHETIC", "eSynthetic", nullptr},
};
static_assert(vf_EnumTableIsWellFormed(kVxModelTypeNames, vxPliaModelDefs::eBlank));

#endif  // PLIA_MODELS_MODELNAMES_H
