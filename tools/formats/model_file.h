// The model file `plia train` writes and `plia run` reads: a trained pattern with the run
// parameters and start pose of its description.
//
// Layout: the 8 bytes "PLIAMODL", then one archive record (the library's archive format, see
// vxpersist.h): version byte 0, the pattern (its own record), the run parameters (their own
// record), the start pose as six doubles (a00, a01, a10, a11, tx, ty; x' = A·p + t). Nothing may
// follow. Reading refuses anything else with an InputError naming the file.
#ifndef PLIA_TOOLS_FORMATS_MODEL_FILE_H
#define PLIA_TOOLS_FORMATS_MODEL_FILE_H

#include <functional>
#include <string>

#include "plialign.h"

namespace plia_formats {

struct Model {
  vxPliaAlignPattern pattern;
  vxPliaAlignRunParams run;
  vx2XformLinear startPose;
};

// The bytes of the file, and the model they hold.
std::string modelBytes(const Model& m);
Model modelFromBytes(const std::string& bytes, const std::string& name);

// Writes `bytes` to `path` through a temporary file in the same folder, renamed over `path` once
// complete: a reader never sees half a file, and a failure leaves no file behind. InputError
// naming the path when the folder cannot be written.
void writeFileAtomically(const std::string& path, const std::string& bytes);
// The whole file; InputError naming the path when it cannot be read or exceeds `limit` bytes.
std::string readFile(const std::string& path, std::size_t limit);

// Largest model file read (a trained pattern of large images is a few tens of megabytes).
constexpr std::size_t kMaxModelBytes = std::size_t{1} << 30;

}  // namespace plia_formats

#endif  // PLIA_TOOLS_FORMATS_MODEL_FILE_H
