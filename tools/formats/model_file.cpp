/*
 * Converts a Model to bytes and back: an 8-byte magic prefix followed by one archive record
 * holding a version, the pattern, the run parameters and the start pose as six doubles. Storing
 * and loading make the same sequence of archive calls, so the field order in modelBytes and
 * modelFromBytes must stay identical. The file also holds two file helpers: an atomic write
 * through a temporary file and a rename, and a whole-file read capped at a byte limit.
 */
#include "model_file.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "jsonin.h"

namespace plia_formats {
namespace {

constexpr char kMagic[] = "PLIAMODL";
// This is the number of characters in kMagic without its terminating null, so the null is never
// written to the file or compared.
constexpr std::size_t kMagicSize = 8;
constexpr long kModelVersionLine = 1;

// A single function serves both directions, because `ar || x` stores or loads depending on the
// archive's mode; when storing, the six values are taken from the pose.
void poseRecord(vxArchive& ar, vx2XformLinear& pose) {
  vxMatrix<2> a = pose.matrix();
  double v[6] = {a.element(0, 0), a.element(0, 1),  a.element(1, 0),
                 a.element(1, 1), pose.trans().x(), pose.trans().y()};
  for (double& x : v) ar || x;
  // Only when loading are the values read back into the pose; when storing, the pose is left
  // untouched.
  if (ar.isLoading())
    pose = vx2XformLinear(vxMatrix<2>(v[0], v[1], v[2], v[3]), vxVector<2>(v[4], v[5]));
}

}  // namespace

std::string modelBytes(const Model& m) {
  std::stringstream s;
  s.write(kMagic, kMagicSize);
  vxArchive ar(s, vxArchive::eStore);
  // poseRecord and the archive operators take non-const references, so a const model cannot be
  // passed to them directly.
  Model copy = m;
  ar.version(0, "plia model", kModelVersionLine);
  ar || copy.pattern;
  ar || copy.run;
  poseRecord(ar, copy.startPose);
  return s.str();
}

Model modelFromBytes(const std::string& bytes, const std::string& name) {
  // This check runs before any archive work, so a short file or a foreign file gets a plain
  // message instead of an archive error.
  if (bytes.size() < kMagicSize || bytes.compare(0, kMagicSize, kMagic) != 0)
    throw InputError(name + ": not a model file (it does not start with \"PLIAMODL\")");
  try {
    std::stringstream s(bytes.substr(kMagicSize));
    vxArchive ar(s, vxArchive::eLoad);
    Model m;
    ar.version(0, "plia model", kModelVersionLine);
    ar || m.pattern;
    ar || m.run;
    poseRecord(ar, m.startPose);
    // Trailing bytes after the record are refused.
    ar.expectEnd();
    // This InputError is not a vxException, so it passes through the catch below unchanged.
    if (!m.pattern.isTrained()) throw InputError(name + ": the pattern in it is not trained");
    return m;
  } catch (const vxException& e) {
    throw InputError(name + ": not a valid model file: " + e.what());
  }
}

void writeFileAtomically(const std::string& path, const std::string& bytes) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  // The temporary file is named, for example, "model.plia.tmp-1234". The process id keeps
  // concurrent processes apart, and using the target's folder keeps the rename on one file system.
  const fs::path temp = target.parent_path() / (target.filename().string() + ".tmp-" +
                                                std::to_string(static_cast<long>(::getpid())));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream is closed before checking it, so that a failed final flush shows up in the stream
    // state.
    out.close();
    if (!out) {
      std::error_code ignored;
      // Any failure to remove the temporary file is ignored, so that the write error is the one
      // reported.
      fs::remove(temp, ignored);
      throw InputError(path + ": cannot write the file");
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw InputError(path + ": cannot write the file: " + ec.message());
  }
}

std::string readFile(const std::string& path, std::size_t limit) {
  std::error_code ec;
  // A folder is reported by name before any open is tried; if the check itself fails, the error
  // code is ignored and the open below decides.
  if (std::filesystem::is_directory(path, ec)) throw InputError(path + ": is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(path + ": cannot read the file");
  in.seekg(0, std::ios::end);
  // The size comes from seeking to the end; tellg returns -1 on failure, which the size < 0 check
  // catches.
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<unsigned long long>(size) > limit)
    throw InputError(path + ": the file is too large");
  in.seekg(0);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), size);
  // A short or failed read is reported as a file that cannot be read.
  if (!in) throw InputError(path + ": cannot read the file");
  return bytes;
}

}  // namespace plia_formats
