// `plia run`'s parallel run over images.
#include "batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "../../../tools/plia_board.h"
#include "temp_dir.h"
#include "tools/example_board.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Images run on several threads give what they give one at a time, in input order.
TEST(PliaBatch, ConcurrentRunsMatchSerialRuns) {
  TempDir dir;
  plia_cli::RunOptions o;
  // Both scenes share one distortion, but only k == 0 draws the pattern, so the expected outcomes
  // are found and then not found.
  for (int k = 0; k < 2; ++k) {
    plia_board::Distortion d;
    d.degrees = 1.0;
    d.shift = vxVector<2>(3.0, -2.0);
    const fs::path p = dir.path() / ("b" + std::to_string(k) + ".png");
    vfWriteImage(p.string(), plia_board::renderScene(640, 480, d, k == 0));
    o.images.push_back(p.string());
  }
  o.overlayDir = (dir.path() / "overlays").string();
  // Timings differ from run to run, so each image's timeMs is dropped before the two reports are
  // compared.
  auto withoutTimes = [](json doc) {
    for (json& image : doc.at("images")) image.erase("timeMs");
    return doc;
  };
  // Progress text is collected but never checked.
  std::ostringstream progress;
  const json serial = withoutTimes(plia_cli::outcomesJson(
      plia_cli::runImages(example_board::model(), o, progress), example_board::model()));
  // Only the thread count changes; the second run writes its overlays into the same folder again.
  o.threads = 2;
  const json parallel = withoutTimes(plia_cli::outcomesJson(
      plia_cli::runImages(example_board::model(), o, progress), example_board::model()));
  EXPECT_EQ(parallel, serial);
  ASSERT_EQ(serial.at("images").size(), 2u);
  EXPECT_TRUE(serial.at("images").at(0).at("found").get<bool>());
  EXPECT_FALSE(serial.at("images").at(1).at("found").get<bool>());
  // Each overlay takes the file name of its input image.
  for (int k = 0; k < 2; ++k)
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "overlays" / ("b" + std::to_string(k) + ".png")));
}

}  // namespace
