// Symbol visibility. The library is compiled with hidden symbols by default; PLIA_EXPORT marks the
// classes and functions of the exported headers, the library's binary interface. Everything else
// (engine stages, internal helpers) stays inside the shared library.
#ifndef PLIA_FOUNDATION_VXEXPORT_H
#define PLIA_FOUNDATION_VXEXPORT_H

#define PLIA_EXPORT __attribute__((visibility("default")))

#endif  // PLIA_FOUNDATION_VXEXPORT_H
