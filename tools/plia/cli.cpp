/*
 * Parses the command line and dispatches to train, run or show, each of which returns an exit
 * code; runCommandLine turns InputError and vxException into one message on err and the
 * input-error code. train reads a description, trains the pattern and writes the model atomically.
 * run parses its options into RunOptions, checks the images, loads the model, runs the batch, then
 * writes the JSON and a summary table. show loads a model and prints what it holds, as text or
 * JSON. The output streams, and whether err is a terminal, are passed in by the caller.
 */
#include "cli.h"

#include <fstream>
#include <map>
#include <sstream>

#include "batch.h"
#include "description.h"
#include "jsonin.h"
#include "model_file.h"
#include "models/modelnames.h"
#include "results_json.h"

#ifndef PLIA_VERSION
// This fallback applies when the build does not define the version.
#define PLIA_VERSION "unknown"
#endif

namespace plia_cli {
namespace {

using plia_formats::Description;
using plia_formats::InputError;
using plia_formats::kMaxModelBytes;
using plia_formats::Model;
using plia_formats::modelBytes;
using plia_formats::modelFromBytes;
using plia_formats::poseJson;
using plia_formats::readDescription;
using plia_formats::readFile;
using plia_formats::writeFileAtomically;

// The three exit codes named here are returned below as kAllFound, kSomeNotFound and kInputError.
const char kUsage[] =
    "usage: plia COMMAND [OPTIONS]\n"
    "\n"
    "Finds a flexible, multi-part pattern in 8-bit grey images.\n"
    "\n"
    "commands:\n"
    "  train ARRANGEMENT.json -o MODEL.plia   train a pattern from its description\n"
    "  run MODEL.plia IMAGE...                find it in images\n"
    "  show MODEL.plia                        what a model holds\n"
    "\n"
    "  plia COMMAND --help   the command's options\n"
    "  plia --version        the library's version\n"
    "\n"
    "exit codes: 0 every image found, 1 some not found, 2 usage or input error\n";

const char kTrainUsage[] =
    "usage: plia train ARRANGEMENT.json -o MODEL.plia\n"
    "\n"
    "Reads the arrangement description (JSON; see arrangement.schema.json), trains the pattern\n"
    "and writes it with the description's run parameters and start pose to MODEL.plia.\n";

const char kRunUsage[] =
    "usage: plia run MODEL.plia IMAGE... [options]\n"
    "\n"
    "  --start-pose X,Y[,ANGLE[,SCALE]]  where the arrangement's origin is expected (pixels,\n"
    "                                    degrees); default: the description's start pose\n"
    "  --fixtures X,Y[;X,Y...]           fixture points in the arrangement's origin frame\n"
    "  --json OUT                        results as JSON to OUT ('-' for standard output)\n"
    "  --overlay DIR                     each image with its results drawn, DIR/NAME.png\n"
    "  --report DIR                      a diagnostics report per image, DIR/NAME/report.html\n"
    "  --threads N                       images searched at once (default 1)\n"
    "\n"
    "Progress goes to standard error (a bar on a terminal), a summary table to standard output\n"
    "(to standard error when the JSON goes to standard output).\n";

const char kShowUsage[] =
    "usage: plia show MODEL.plia [--json]\n"
    "\n"
    "Prints what the model holds: sub-models, instances, origin, run parameters, start pose.\n";

// Numbers separated by `sep`; InputError naming the option otherwise.
std::vector<double> numbers(const std::string& text, char sep, const std::string& option) {
  std::vector<double> v;
  std::stringstream s(text);
  std::string item;
  // getline splits on sep, so "1,,2" yields an empty item, which is refused. A trailing separator,
  // as in "1,2,", adds no item, and an empty text gives an empty vector.
  while (std::getline(s, item, sep)) {
    std::size_t used = 0;
    double d = 0.0;
    try {
      // stod's exceptions are treated as "not a number". The used != size test refuses trailing
      // text such as "3px", and isfinite refuses "inf" and "nan", which stod accepts.
      d = std::stod(item, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != item.size() || !std::isfinite(d))
      throw InputError(option + ": \"" + item + "\" is not a number");
    v.push_back(d);
  }
  return v;
}

// The value after option args[k]; InputError when it is missing.
const std::string& valueOf(const std::vector<std::string>& args, std::size_t& k) {
  // On success k is moved onto the value, so the caller's loop steps past it.
  if (k + 1 >= args.size()) throw InputError(args[k] + ": expected a value");
  return args[++k];
}

// A help flag anywhere wins, including one that stands where an option's value belongs, as in "-o
// -h".
bool wantsHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

int train(const std::vector<std::string>& args, std::ostream& out) {
  std::string input, output;
  // The loop starts at 1 because args[0] is the command name.
  for (std::size_t k = 1; k < args.size(); ++k) {
    if (args[k] == "-o" || args[k] == "--output") {
      output = valueOf(args, k);
    } else if (!args[k].empty() && args[k][0] == '-') {
      throw InputError(args[k] + ": unknown option of plia train");
    } else if (input.empty()) {
      input = args[k];
    } else {
      throw InputError("plia train takes one arrangement description");
    }
  }
  if (input.empty() || output.empty())
    throw InputError(std::string("missing arguments\n") + kTrainUsage);
  const Description d = readDescription(input);
  Model m;
  try {
    // A failure inside the library is reported as an input error that names the description file.
    m.pattern.train(d.arrangement, d.train);
  } catch (const vxException& e) {
    throw InputError(input + ": training failed: " + e.what());
  }
  m.run = d.run;
  m.startPose = d.startPose;
  writeFileAtomically(output, modelBytes(m));
  out << "trained " << d.arrangement.subModelIndices().size() << " instances of "
      << d.arrangement.subModels().size() << " sub-models into " << output << "\n";
  return kAllFound;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal) {
  std::string modelPath, jsonOut;
  RunOptions o;
  // The progress bar is used only when err is a terminal; otherwise one line is printed per image.
  o.progressBar = terminal;
  for (std::size_t k = 1; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "--start-pose") {
      const std::vector<double> v = numbers(valueOf(args, k), ',', a);
      if (v.size() < 2 || v.size() > 4) throw InputError(a + ": expected X,Y[,ANGLE[,SCALE]]");
      const double scale = v.size() > 3 ? v[3] : 1.0;
      if (scale <= 0.0) throw InputError(a + ": the scale must be positive");
      o.hasStartPose = true;
      // "10,20,90" gives a translation of (10, 20), a scale of 1, and 90 degrees converted to
      // radians as the last matrix argument.
      o.startPose = vx2XformLinear(
          vxMatrix<2>(scale, 1.0, vxRadian(0.0), vxRadian(vxDegree(v.size() > 2 ? v[2] : 0.0))),
          vxVector<2>(v[0], v[1]));
    } else if (a == "--fixtures") {
      std::stringstream s(valueOf(args, k));
      std::string pair;
      // Pairs are separated by ';' and each must hold exactly two numbers, so "1,2;3,4" gives two
      // fixtures and an empty value gives none.
      while (std::getline(s, pair, ';')) {
        const std::vector<double> v = numbers(pair, ',', a);
        if (v.size() != 2) throw InputError(a + ": expected X,Y pairs separated by ';'");
        o.fixtures.emplace_back(v[0], v[1]);
      }
    } else if (a == "--json") {
      jsonOut = valueOf(args, k);
    } else if (a == "--overlay") {
      o.overlayDir = valueOf(args, k);
    } else if (a == "--report") {
      o.reportDir = valueOf(args, k);
    } else if (a == "--threads") {
      // The number parser is reused here: "4" is accepted, "2.5" fails the whole-number test and
      // "1,2" fails the count.
      const std::vector<double> v = numbers(valueOf(args, k), ',', a);
      // The range is checked before the cast, so the cast only ever sees values from 1 to 256.
      if (v.size() != 1 || v[0] < 1 || v[0] > 256 || v[0] != static_cast<int>(v[0]))
        throw InputError(a + ": expected a whole number from 1 to 256");
      o.threads = static_cast<int>(v[0]);
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      throw InputError(a + ": unknown option of plia run");
    } else if (modelPath.empty()) {
      modelPath = a;
    } else {
      o.images.push_back(a);
    }
  }
  if (modelPath.empty() || o.images.empty())
    throw InputError(std::string("missing arguments\n") + kRunUsage);
  // Every image is checked before the model is loaded, so a mistyped name fails before any work; a
  // failed check counts as no file.
  for (const std::string& image : o.images) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(image, ec))
      throw InputError(image + ": no such image file");
  }
  const Model model = modelFromBytes(readFile(modelPath, kMaxModelBytes), modelPath);
  const std::vector<ImageOutcome> outcomes = runImages(model, o, err);

  if (!jsonOut.empty()) {
    const std::string text = outcomesJson(outcomes, model).dump(2) + "\n";
    // With "-", the JSON goes to standard output and the summary moves to err, so standard output
    // holds only JSON.
    if (jsonOut == "-") {
      out << text;
    } else {
      writeFileAtomically(jsonOut, text);
    }
  }
  writeSummaryTable(jsonOut == "-" ? err : out, outcomes);
  bool anyError = false, allFound = true;
  for (const ImageOutcome& oc : outcomes) {
    anyError = anyError || !oc.error.empty();
    allFound = allFound && oc.allFound();
  }
  // Any image error gives the input-error code even when other images were found; otherwise the
  // code tells whether all images were found.
  return anyError ? kInputError : allFound ? kAllFound : kSomeNotFound;
}

int show(const std::vector<std::string>& args, std::ostream& out) {
  std::string modelPath;
  bool json = false;
  for (std::size_t k = 1; k < args.size(); ++k) {
    if (args[k] == "--json") {
      json = true;
    } else if (!args[k].empty() && args[k][0] == '-') {
      throw InputError(args[k] + ": unknown option of plia show");
    } else if (modelPath.empty()) {
      modelPath = args[k];
    } else {
      throw InputError("plia show takes one model");
    }
  }
  if (modelPath.empty()) throw InputError(std::string("missing arguments\n") + kShowUsage);
  const Model m = modelFromBytes(readFile(modelPath, kMaxModelBytes), modelPath);
  const vxPliaArrangement& a = m.pattern.arrangement();
  nlohmann::json subs = nlohmann::json::array();
  for (const vxPliaSubModel& s : a.subModels()) {
    const vxRect& r = s.encloseRect();
    // The lookup may find no entry, in which case the type is reported as "unknown".
    const auto* type = vf_EnumEntry(kVxModelTypeNames, s.modelType());
    subs.push_back({{"name", s.name()},
                    {"type", type ? type->json : "unknown"},
                    {"rect", {r.origin().x(), r.origin().y(), r.width(), r.height()}}});
  }
  nlohmann::json instances = nlohmann::json::array();
  for (std::size_t k = 0; k < a.positions().size(); ++k)
    instances.push_back(
        {{"subModel", vxPliaArrangementHelper::instanceSubModel(a, static_cast<long>(k)).name()},
         {"pose", poseJson(*a.positions()[k])}});
  // Text mode also reads its names and poses back out of this same document, so both outputs
  // agree.
  const nlohmann::json doc = {{"subModels", subs},
                              {"instances", instances},
                              {"origin", poseJson(*a.origin())},
                              {"startPose", poseJson(m.startPose)},
                              {"runParams", m.run.toDebugString()}};
  if (json) {
    out << doc.dump(2) << "\n";
    return kAllFound;
  }
  out << modelPath << ": a trained pattern of " << a.subModels().size() << " sub-models in "
      << a.positions().size() << " instances\n";
  for (std::size_t k = 0; k < a.subModels().size(); ++k)
    out << "  sub-model " << k << ": " << subs[k]["name"].get<std::string>() << " ("
        << subs[k]["type"].get<std::string>() << ")\n";
  for (std::size_t k = 0; k < a.positions().size(); ++k) {
    const nlohmann::json& p = instances[k]["pose"];
    out << "  instance " << k << ": " << instances[k]["subModel"].get<std::string>() << " at ("
        << vfDbl(p["translation"][0].get<double>(), 3) << ", "
        << vfDbl(p["translation"][1].get<double>(), 3) << "), "
        << vfDbl(p["angle"].get<double>(), 3) << " deg\n";
  }
  // Only the translation of the start pose appears in the text output.
  out << "start pose: (" << vfDbl(m.startPose.trans().x(), 3) << ", "
      << vfDbl(m.startPose.trans().y(), 3) << ")\nrun parameters:\n"
      << m.run.toDebugString() << "\n";
  return kAllFound;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool terminal) {
  try {
    // Without a command, the usage goes to err along with the input-error code.
    if (args.empty()) {
      err << kUsage;
      return kInputError;
    }
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
      out << kUsage;
      return kAllFound;
    }
    if (cmd == "--version") {
      out << "plia " << PLIA_VERSION << "\n";
      return kAllFound;
    }
    // The map both lists the known commands and gives each one's usage text.
    static const std::map<std::string, const char*> kCommandUsage = {
        {"train", kTrainUsage}, {"run", kRunUsage}, {"show", kShowUsage}};
    const auto usage = kCommandUsage.find(cmd);
    if (usage == kCommandUsage.end()) {
      err << "plia: unknown command \"" << cmd << "\"\n\n" << kUsage;
      return kInputError;
    }
    // Help is checked before any option parsing, so "plia run --bogus --help" prints the usage.
    if (wantsHelp(args)) {
      out << usage->second;
      return kAllFound;
    }
    if (cmd == "train") return train(args, out);
    if (cmd == "run") return run(args, out, err, terminal);
    // After the map lookup, show is the only command left.
    return show(args, out);
  } catch (const InputError& e) {
    err << "plia: " << e.what() << "\n";
    return kInputError;
  } catch (const vxException& e) {
    err << "plia: " << e.what() << "\n";
    return kInputError;
  }
}

}  // namespace plia_cli
