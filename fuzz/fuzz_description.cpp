// Arrangement descriptions (tools/formats/description.h) from bytes: the JSON parser and the
// description reader, which builds sub-models, the arrangement and the train and run parameters.
// An InputError is the only refusal allowed; any other exception escapes to the harness, which
// reports it. The seeds are the descriptions under examples/ (initial_corpus.cpp).
//
// Images are served from memory by file name (the directories of a path are ignored): the PNG
// files under examples/, decoded once. Any other name is refused as a missing file is, so that no
// input reaches the file system (a path such as /dev/zero would otherwise be read).
#include <filesystem>
#include <map>
#include <string>

#include "description.h"
#include "fuzz_common.h"

namespace {

namespace fs = std::filesystem;

const std::map<std::string, vxPelBuffer<unsigned char>>& exampleImages() {
  static const std::map<std::string, vxPelBuffer<unsigned char>> images = [] {
    std::map<std::string, vxPelBuffer<unsigned char>> read;
    for (const auto& e : fs::recursive_directory_iterator(PLIA_EXAMPLES_DIR))
      if (e.is_regular_file() && e.path().extension() == ".png")
        read[e.path().filename().string()] = vfReadImage(e.path().string());
    return read;
  }();
  return images;
}

vxPelBuffer<unsigned char> exampleImage(const std::string& path) {
  const auto found = exampleImages().find(fs::path(path).filename().string());
  if (found == exampleImages().end())
    throw vxExceptionWithString("vfReadImage: cannot open '" + path + "'");
  // A copy shares the pixels but has its own window, which the reader sets.
  return found->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    plia_formats::parseDescription(plia_formats::parseJson(text, "fuzz"), fs::path(), exampleImage);
  } catch (const plia_formats::InputError&) {
  }
  return 0;
}
