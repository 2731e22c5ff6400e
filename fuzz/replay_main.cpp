// Runs a fuzz target without libFuzzer, so that the ordinary test suite replays its corpus:
// every file named (every regular file of a directory named) goes to the target whole, cut short
// at every length, and with a few bytes changed in a fixed pseudo-random way. A finding ends the
// program as it would end a fuzzing run (abort, or an uncaught foreign exception).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz_common.h"

namespace {

namespace fs = std::filesystem;

constexpr int kChangedVariants = 48;

void run(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::vector<fs::path> inputsIn(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path p(argv[i]);
    if (fs::is_directory(p)) {
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.push_back(p);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<fs::path> files = inputsIn(argc, argv);
  if (files.empty()) {
    std::cerr << argv[0] << ": no inputs (usage: " << argv[0] << " FILE_OR_DIRECTORY...)\n";
    return 2;
  }
  long inputs = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::ifstream in(files[i], std::ios::binary);
    if (!in) {
      std::cerr << argv[0] << ": cannot read " << files[i] << '\n';
      return 2;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    run(bytes);
    for (std::size_t n = 0; n < bytes.size(); ++n) run(bytes.substr(0, n));
    std::mt19937 rng(static_cast<unsigned>(i));
    for (int v = 0; v < kChangedVariants && !bytes.empty(); ++v) {
      std::string changed = bytes;
      for (int k = 0; k <= v % 4; ++k) changed[rng() % changed.size()] ^= char(1 + rng() % 255);
      run(changed);
    }
    inputs += 1 + static_cast<long>(bytes.size()) + (bytes.empty() ? 0 : kChangedVariants);
  }
  std::cout << argv[0] << ": " << inputs << " inputs from " << files.size() << " files\n";
  return 0;
}
