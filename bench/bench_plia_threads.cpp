// The plia command-line tool on many images: the whole `plia run` (process start, model load,
// every image read and searched, JSON written) with --threads 1 and --threads 2.
//
//   bench_plia_threads [images] [repeats]
//
// Scenes: the demo's generated board (examples/board) under random small turns, scales and
// shifts, 640 × 480, written as PNG into a scratch folder (default 100 images). The model is
// trained once with `plia train` from examples/board/board.json. Each setting runs `repeats`
// times (default 3), alternating, and the median wall time is reported. The last line is the
// summary: summary: images N, threads 1 T1 s, threads 2 T2 s, ratio T2/T1 (the machine's cores
// bound what two threads can give).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plia_board.h"

namespace {

namespace fs = std::filesystem;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Wall seconds of the shell command; exits on a failure other than "some not found".
double timed(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int images = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path dir =
      fs::temp_directory_path() / ("bench_plia_threads_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string plia = PLIA_CLI_PROGRAM;
  const std::string model = (dir / "board.plia").string();
  timed("'" + plia + "' train '" + PLIA_EXAMPLES_DIR + "/board/board.json' -o '" + model +
        "' >/dev/null");

  std::mt19937 rng(11);
  std::uniform_real_distribution<double> turn(-3.0, 3.0), scale(0.98, 1.02), shift(-10.0, 10.0);
  std::string list;
  for (int k = 0; k < images; ++k) {
    plia_board::Distortion d;
    d.degrees = turn(rng);
    d.scale = scale(rng);
    d.shift = vxVector<2>(shift(rng), shift(rng));
    const fs::path p = dir / ("board_" + std::to_string(k) + ".png");
    vfWriteImage(p.string(), plia_board::renderScene(640, 480, d));
    list += " '" + p.string() + "'";
  }

  std::vector<double> one, two;
  for (int r = 0; r < repeats; ++r) {
    for (int threads : {1, 2}) {
      const double s = timed("'" + plia + "' run '" + model + "'" + list + " --threads " +
                             std::to_string(threads) + " --json '" + (dir / "out.json").string() +
                             "' >/dev/null 2>&1");
      (threads == 1 ? one : two).push_back(s);
      std::printf("run %d, --threads %d: %.2f s (%.1f ms per image)\n", r + 1, threads, s,
                  1000.0 * s / images);
      std::fflush(stdout);
    }
  }
  fs::remove_all(dir);
  const double t1 = median(one), t2 = median(two);
  std::printf("summary: images %d, threads 1 %.2f s, threads 2 %.2f s, ratio %.2f (%u cores)\n",
              images, t1, t2, t2 / t1, std::max(1u, std::thread::hardware_concurrency()));
  return 0;
}
