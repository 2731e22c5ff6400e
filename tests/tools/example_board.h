// The example arrangement description (examples/board/board.json) and a model trained from it,
// shared by the tests of the formats and of the command-line tool.
#ifndef PLIA_TESTS_TOOLS_EXAMPLE_BOARD_H
#define PLIA_TESTS_TOOLS_EXAMPLE_BOARD_H

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "description.h"
#include "model_file.h"

namespace example_board {

// The folder of the example description and of the images it names.
inline const std::filesystem::path kFolder =
    std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "examples" / "board";

inline nlohmann::json description() {
  std::ifstream in(kFolder / "board.json");
  return nlohmann::json::parse(in);
}

// The example trained, with its run parameters and start pose; made once per program.
inline const plia_formats::Model& model() {
  static const plia_formats::Model m = [] {
    const plia_formats::Description d = plia_formats::parseDescription(description(), kFolder);
    plia_formats::Model made;
    made.pattern.train(d.arrangement, d.train);
    made.run = d.run;
    made.startPose = d.startPose;
    return made;
  }();
  return m;
}

}  // namespace example_board

#endif  // PLIA_TESTS_TOOLS_EXAMPLE_BOARD_H
