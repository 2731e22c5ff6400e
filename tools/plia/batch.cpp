/*
 * Runs one model over a list of images on a pool of threads, then formats what came out. runImages
 * first prepares the output folders and works out unique output names. Each thread then takes the
 * next image index from an atomic counter and calls runOne; under a mutex it updates the counters,
 * prints progress and stores the outcome at the image's input index. runOne records per-image
 * failures in the outcome so the rest of the run continues. outcomesJson and writeSummaryTable
 * format the collected outcomes afterwards.
 */
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "jsonin.h"
#include "results_json.h"

namespace plia_cli {
namespace {

using plia_formats::InputError;
using plia_formats::Model;
using plia_formats::resultJson;
using plia_formats::writeFileAtomically;

namespace fs = std::filesystem;

// Creates `dir` when missing and checks that a file can be written in it.
void prepareFolder(const std::string& dir, const char* option) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The is_directory check also refuses a path that already exists but is not a folder.
  if (ec || !fs::is_directory(dir, ec))
    throw InputError(std::string(option) + " " + dir + ": cannot create the folder");
  // A probe file is written the same way real outputs are, so a folder that cannot be written
  // fails before any image runs. The probe is then removed, and any error from that removal is
  // ignored.
  writeFileAtomically((fs::path(dir) / ".plia-write-test").string(), "");
  fs::remove(fs::path(dir) / ".plia-write-test", ec);
}

// Output names: each image's file name without its extension, made unique with "-2", "-3", ...
std::vector<std::string> outputNames(const std::vector<std::string>& images) {
  std::vector<std::string> names;
  std::map<std::string, int> seen;
  for (const std::string& image : images) {
    std::string stem = fs::path(image).stem().string();
    // A path such as "/" gives an empty stem, so it falls back to "image".
    if (stem.empty() || stem == "." || stem == "..") stem = "image";
    // For a/x.png, b/x.jpg and c/x.png, the names become "x", "x-2" and "x-3".
    const int n = ++seen[stem];
    names.push_back(n == 1 ? stem : stem + "-" + std::to_string(n));
  }
  return names;
}

vxGraphicList resultGraphics(const vxPliaAlignResultSet& results, const vxPliaArrangement& a) {
  vxGraphicList g(vxGraphicList::eClientFrame);
  // Each result's pose is composed with the inverse of the arrangement's origin before the
  // arrangement is drawn.
  const vxPtrHandle<vx2XformBase> originInverse = a.origin()->inverseBase();
  for (const vxPliaAlignResult& r : results.results()) {
    a.draw(g, *r.pose().composeBase(*originInverse), vxPliaModelDefs::eDrawBoundingBox,
           r.found() ? greenColor : redColor);
    for (std::size_t j = 0; j < r.subModelResults().size(); ++j) {
      const long instance = r.positionIndices()[j];
      vxPliaArrangementHelper::instanceSubModel(a, instance)
          .draw(g, r.subModelResults()[j]->pose(),
                vxPliaModelDefs::eDrawBoundingBox | vxPliaModelDefs::eDrawLabel, orangeColor);
    }
  }
  return g;
}

ImageOutcome runOne(const Model& model, const RunOptions& o, const std::string& image,
                    const std::string& name) {
  ImageOutcome out;
  out.image = image;
  // The timing covers reading, searching, writing outputs and the error paths as well.
  const auto start = std::chrono::steady_clock::now();
  try {
    const vxPelBuffer<unsigned char> pixels = vfReadImage(image);
    vxDiagObject diag;
    // Diagnostics are collected only when a report folder is given; otherwise a null pointer and
    // flags of 0 are passed.
    const bool report = !o.reportDir.empty();
    // A start pose given on the command line replaces the one stored in the model.
    model.pattern.run(pixels, o.hasStartPose ? o.startPose : model.startPose, o.fixtures, model.run,
                      out.results, report ? &diag : nullptr,
                      report ? vxDiagObject::eOutputs | vxDiagObject::eIntermediate : 0);
    if (!o.overlayDir.empty()) {
      const vxRgbImage picture =
          vfRenderGraphics(pixels, resultGraphics(out.results, model.pattern.arrangement()));
      // The lambda is called at once, turning the encoded PNG into the byte string the writer
      // expects.
      writeFileAtomically((fs::path(o.overlayDir) / (name + ".png")).string(), [&] {
        const std::vector<unsigned char> png = vfEncodePng(picture);
        return std::string(png.begin(), png.end());
      }());
    }
    if (report) vfWriteDiagReport(diag, (fs::path(o.reportDir) / name).string());
  } catch (const vxException& e) {
    out.error = e.what();
  } catch (const InputError& e) {
    out.error = e.what();
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out;
}

}  // namespace

std::vector<ImageOutcome> runImages(const Model& model, const RunOptions& o,
                                    std::ostream& progress) {
  if (!o.overlayDir.empty()) prepareFolder(o.overlayDir, "--overlay");
  if (!o.reportDir.empty()) prepareFolder(o.reportDir, "--report");
  const std::vector<std::string> names = outputNames(o.images);
  std::vector<ImageOutcome> outcomes(o.images.size());
  std::atomic<std::size_t> next{0};
  std::mutex report;
  std::size_t done = 0, found = 0;
  const std::size_t total = o.images.size();
  auto worker = [&] {
    // Each next++ is an atomic fetch-and-add, so every index goes to exactly one thread, and a
    // thread stops once the counter passes total. runOne itself runs outside the lock.
    for (std::size_t k = next++; k < total; k = next++) {
      ImageOutcome out = runOne(model, o, o.images[k], names[k]);
      const std::lock_guard<std::mutex> lock(report);
      ++done;
      found += out.allFound() ? 1 : 0;
      if (o.progressBar) {
        const int width = 30;
        // Integer arithmetic: with a width of 30, 7 done and a total of 10, 21 cells are '#'. The
        // max with 1 keeps the divisor from being zero.
        const int filled = static_cast<int>(width * done / std::max<std::size_t>(total, 1));
        progress << "\r[" << std::string(filled, '#') << std::string(width - filled, '.') << "] "
                 << done << "/" << total << ", " << found << " found" << std::flush;
        // The line break comes only after the last image, so the bar keeps redrawing on a single
        // line.
        if (done == total) progress << "\n";
      } else {
        progress << done << "/" << total << " " << out.image << ": "
                 << (!out.error.empty() ? "error: " + out.error
                     : out.allFound() ? "found, score " + vfDbl(out.results.results()[0].score(), 4)
                                      : std::string("not found"))
                 << "\n";
      }
      // Each slot is written by exactly one thread, so the outcomes keep the input order whatever
      // order the images finish in.
      outcomes[k] = std::move(out);
    }
  };
  std::vector<std::thread> threads;
  // The thread count is clamped to between 1 and the number of images; for example, 8 threads and
  // 3 images give 3.
  const int n =
      std::max(1, std::min<int>(o.threads, static_cast<int>(std::max<std::size_t>(total, 1))));
  for (int t = 1; t < n; ++t) threads.emplace_back(worker);
  // The calling thread works as well, so only n - 1 extra threads are started.
  worker();
  // Joining every thread before returning guarantees that all outcome slots have been filled.
  for (std::thread& t : threads) t.join();
  return outcomes;
}

nlohmann::json outcomesJson(const std::vector<ImageOutcome>& outcomes, const Model& model) {
  nlohmann::json images = nlohmann::json::array();
  for (const ImageOutcome& o : outcomes) {
    nlohmann::json results = nlohmann::json::array();
    for (const vxPliaAlignResult& r : o.results.results())
      results.push_back(resultJson(r, model.pattern.arrangement()));
    nlohmann::json item = {{"image", o.image},
                           {"found", o.allFound()},
                           {"timeMs", o.seconds * 1000.0},
                           {"results", results}};
    if (!o.error.empty()) item["error"] = o.error;
    images.push_back(item);
  }
  return {{"images", images}};
}

void writeSummaryTable(std::ostream& os, const std::vector<ImageOutcome>& outcomes) {
  std::size_t width = 5;
  // The column is at least 5 wide, the length of "image", and image names are right-aligned to it.
  for (const ImageOutcome& o : outcomes) width = std::max(width, o.image.size());
  char line[64];
  os << std::string(width - 5, ' ') << "image  found   score    time ms\n";
  double total = 0.0;
  std::size_t found = 0;
  for (const ImageOutcome& o : outcomes) {
    total += o.seconds;
    found += o.allFound() ? 1 : 0;
    // When there are no results, the 0.0 score is not shown, because "-" is printed in its place.
    const double score = o.results.results().empty() ? 0.0 : o.results.results()[0].score();
    // The found column is 5 wide, the score 6 wide, and the time 9 wide with one decimal.
    std::snprintf(line, sizeof line, "  %5s  %6s  %9.1f\n",
                  !o.error.empty() ? "error"
                  : o.allFound()   ? "yes"
                                   : "no",
                  o.results.results().empty() ? "-" : vfDbl(score, 4).c_str(), o.seconds * 1000.0);
    os << std::string(width - o.image.size(), ' ') << o.image << line;
  }
  // The average time per image falls back to 0 when there are no outcomes, and the found count
  // follows allFound().
  std::snprintf(line, sizeof line, "%zu of %zu found, %.1f ms per image\n", found, outcomes.size(),
                outcomes.empty() ? 0.0 : total * 1000.0 / static_cast<double>(outcomes.size()));
  os << line;
}

}  // namespace plia_cli
