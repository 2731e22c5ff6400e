// `plia run`: one trained pattern run over many images, in parallel.
#ifndef PLIA_TOOLS_PLIA_BATCH_H
#define PLIA_TOOLS_PLIA_BATCH_H

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "model_file.h"

namespace plia_cli {

struct RunOptions {
  std::vector<std::string> images;
  bool hasStartPose = false;  // else the model's start pose
  vx2XformLinear startPose;
  std::vector<vxVector<2>> fixtures;
  std::string overlayDir;  // one PNG per image with the results drawn, when not empty
  std::string reportDir;   // one diagnostics report per image, when not empty
  int threads = 1;
  bool progressBar = false;  // a bar redrawn in place; else one line per image
};

// What one image gave.
struct ImageOutcome {
  std::string image;
  std::string error;  // the image could not be read or searched; the run went on
  vxPliaAlignResultSet results;
  double seconds = 0.0;  // reading, searching and writing its outputs
  bool allFound() const { return error.empty() && results.numFound() > 0; }
};

// Runs the model on every image, `threads` at a time, in any order; the outcomes are in input
// order. Progress goes to `progress` as the images finish. InputError before anything runs when
// an output folder cannot be created or written.
std::vector<ImageOutcome> runImages(const plia_formats::Model& model, const RunOptions& options,
                                    std::ostream& progress);

// {"images": [{"image", "error" (when any), "timeMs", "found", "results": [...]}]}.
nlohmann::json outcomesJson(const std::vector<ImageOutcome>& outcomes,
                            const plia_formats::Model& model);
// A table: image, found, score, time per image, then totals.
void writeSummaryTable(std::ostream& os, const std::vector<ImageOutcome>& outcomes);

}  // namespace plia_cli

#endif  // PLIA_TOOLS_PLIA_BATCH_H
