// The plia command-line tool: its arrangement descriptions and their errors, its model file, and
// the program itself on generated boards (exit codes, JSON, messages, outputs never half written).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

#include "../../tools/plia_board.h"
#include "batch.h"
#include "cli.h"
#include "description.h"
#include "model_file.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using plia_cli::InputError;

const fs::path kExamples = fs::path(__FILE__).parent_path() / ".." / ".." / "examples" / "board";

json exampleDescription() {
  std::ifstream in(kExamples / "board.json");
  return json::parse(in);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The message parseDescription gives for the example changed by `edit`, or "" when it parses.
std::string errorOf(const std::function<void(json&)>& edit) {
  json doc = exampleDescription();
  edit(doc);
  try {
    plia_cli::parseDescription(doc, kExamples);
  } catch (const InputError& e) {
    return e.what();
  }
  return "";
}

TEST(PliaDescription, TheExampleGivesTheDemoBoard) {
  const plia_cli::Description d = plia_cli::parseDescription(exampleDescription(), kExamples);
  const vxPliaArrangement board = plia_board::arrangement(plia_board::renderNominal());
  EXPECT_EQ(d.arrangement, board);
  EXPECT_EQ(d.startPose.trans(), plia_board::startPose().trans());
  EXPECT_EQ(d.run.finalFitMode(), vxPliaAlignDefs::ePolynomialOrder2);
  EXPECT_NE(dynamic_cast<const vxPliaSubModelRdglRunParams*>(&d.run.subModelInstanceParams(3)),
            nullptr);
  EXPECT_NE(dynamic_cast<const vxPliaSubModelCorRunParams*>(&d.run.subModelInstanceParams(0)),
            nullptr);
}

TEST(PliaDescription, PosesComposeScaleAspectSkewAndAngle) {
  json pose = {{"x", 3.0}, {"y", -2.0}, {"angle", 30.0}, {"scale", 2.0}};
  const vx2XformLinear x = plia_cli::parsePose(plia_cli::JsonIn(pose, "pose"));
  const vxVector<2> p = x.mapPoint({1.0, 0.0});
  EXPECT_NEAR(p.x(), 3.0 + 2.0 * std::cos(kVxPi / 6), 1e-12);
  EXPECT_NEAR(p.y(), -2.0 + 2.0 * std::sin(kVxPi / 6), 1e-12);
}

TEST(PliaDescription, ErrorsNameTheFieldAndWhatIsWrong) {
  const struct {
    const char* what;
    std::function<void(json&)> edit;
    std::string message;  // the message starts with this
  } cases[] = {
      {"unknown field", [](json& d) { d["colour"] = 1; }, "colour: unknown field (allowed: "},
      {"unknown nested field", [](json& d) { d["run"]["zone"] = 1; },
       "run.zone: unknown field (allowed: "},
      {"wrong type",
       [](json& d) {
         d["instances"][2]["pose"] = {{"angle", "ten"}};
       },
       "instances[2].pose.angle: expected a number"},
      {"missing field", [](json& d) { d.erase("instances"); }, "instances: missing"},
      {"version", [](json& d) { d["version"] = 2; }, "version: only version 1 is known"},
      {"missing image", [](json& d) { d["subModels"][1]["image"]["file"] = "no_such.png"; },
       "subModels[1].image.file: "},
      {"window outside", [](json& d) { d["subModels"][0]["image"]["window"]["x"] = 500; },
       "subModels[0].image.window: the window leaves the image"},
      {"two kinds", [](json& d) { d["subModels"][5]["shapes"] = json::array(); },
       "subModels[5]: expected exactly one of"},
      {"unknown sub-model", [](json& d) { d["instances"][1]["subModel"] = "X9"; },
       "instances[1].subModel: no sub-model named \"X9\""},
      {"bad choice", [](json& d) { d["run"]["strategy"] = "both"; },
       "run.strategy: expected one of \"independent\", \"fixtured\", not \"both\""},
      {"override outside",
       [](json& d) {
         d["run"]["overrides"][0]["instances"] = {3, 9};
       },
       "run.overrides[0].instances[1]: no such instance"},
      {"engine's own field", [](json& d) { d["train"]["subModel"]["algorithms"] = {"fine"}; },
       "train.subModel.algorithms: applies to the geometric engine only"},
      {"bad range",
       [](json& d) {
         d["run"]["zones"]["angle"] = {6, -6};
       },
       "run.zones.angle: low above high"},
      {"library refusal", [](json& d) { d["run"]["subModel"]["acceptThreshold"] = 2.0; },
       "run.subModel: "},
      {"weight outside", [](json& d) { d["subModels"][3]["shapes"][0]["weight"] = 3.0; },
       "subModels[3].shapes: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = errorOf(c.edit);
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}

TEST(PliaDescription, InvalidJsonNamesTheByte) {
  TempDir dir;
  std::ofstream(dir.path() / "bad.json") << "{\"version\": 1,,}";
  try {
    plia_cli::readDescription((dir.path() / "bad.json").string());
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("bad.json: invalid JSON at byte 15"), std::string::npos)
        << e.what();
  }
}

// A trained model of the example board, made once.
const plia_cli::Model& boardModel() {
  static const plia_cli::Model m = [] {
    const plia_cli::Description d = plia_cli::parseDescription(exampleDescription(), kExamples);
    plia_cli::Model model;
    model.pattern.train(d.arrangement, d.train);
    model.run = d.run;
    model.startPose = d.startPose;
    return model;
  }();
  return m;
}

std::string f64(double v) {
  std::string s(8, '\0');
  std::memcpy(&s[0], &v, 8);
  return s;
}

TEST(PliaModelFile, LayoutIsTheMagicThenOneRecordEndingInTheStartPose) {
  plia_cli::Model m = boardModel();
  m.startPose = vx2XformLinear(vxMatrix<2>(1.0, 0.5, -0.25, 2.0), vxVector<2>(320.0, 240.0));
  const std::string bytes = plia_cli::modelBytes(m);
  // "PLIAMODL", then the record's version byte 0.
  EXPECT_EQ(bytes.substr(0, 9), std::string("PLIAMODL\0", 9));
  // The start pose closes the record: a00 a01 a10 a11 tx ty as little-endian doubles.
  const std::string pose = std::string("\x00\x00\x00\x00\x00\x00\xf0\x3f", 8) +  // 1.0
                           std::string("\x00\x00\x00\x00\x00\x00\xe0\x3f", 8) +  // 0.5
                           std::string("\x00\x00\x00\x00\x00\x00\xd0\xbf", 8) +  // -0.25
                           std::string("\x00\x00\x00\x00\x00\x00\x00\x40", 8) +  // 2.0
                           std::string("\x00\x00\x00\x00\x00\x00\x74\x40", 8) +  // 320.0
                           std::string("\x00\x00\x00\x00\x00\x00\x6e\x40", 8);   // 240.0
  ASSERT_GT(bytes.size(), 9 + pose.size());
  EXPECT_EQ(bytes.substr(bytes.size() - pose.size()), pose);
  EXPECT_EQ(f64(320.0), pose.substr(32, 8));

  const plia_cli::Model back = plia_cli::modelFromBytes(bytes, "m");
  EXPECT_EQ(back.pattern, m.pattern);
  EXPECT_EQ(back.run, m.run);
  EXPECT_EQ(back.startPose.matrix(), m.startPose.matrix());
}

TEST(PliaModelFile, HostileFilesEndInAnInputError) {
  const std::string good = plia_cli::modelBytes(boardModel());
  std::vector<std::pair<std::string, std::string>> hostile = {
      {"empty", ""},
      {"wrong magic", "PLIAMODX" + good.substr(8)},
      {"trailing byte", good + "x"},
      {"header only", good.substr(0, 9)},
  };
  for (std::size_t cut : {10ul, 100ul, good.size() / 2, good.size() - 1})
    hostile.push_back({"cut at " + std::to_string(cut), good.substr(0, cut)});
  std::mt19937 rng(5);
  for (int k = 0; k < 8; ++k) {
    std::string bad = good;
    for (int flips = 0; flips < 4; ++flips)
      bad[std::uniform_int_distribution<std::size_t>(8, bad.size() - 1)(rng)] ^= 0x5a;
    hostile.push_back({"flipped bytes " + std::to_string(k), bad});
  }
  for (const auto& [what, bytes] : hostile) {
    SCOPED_TRACE(what);
    try {
      plia_cli::modelFromBytes(bytes, "model.plia");
      // A flip inside a pixel or a score may still read as a valid model.
      EXPECT_EQ(what.rfind("flipped", 0), 0u) << "read without error";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("model.plia: ", 0), 0u) << e.what();
    }
  }
}

// Images run on several threads give what they give one at a time, in input order.
TEST(PliaBatch, ConcurrentRunsMatchSerialRuns) {
  TempDir dir;
  plia_cli::RunOptions o;
  for (int k = 0; k < 2; ++k) {
    plia_board::Distortion d;
    d.degrees = 1.0;
    d.shift = vxVector<2>(3.0, -2.0);
    const fs::path p = dir.path() / ("b" + std::to_string(k) + ".png");
    vfWriteImage(p.string(), plia_board::renderScene(640, 480, d, k == 0));
    o.images.push_back(p.string());
  }
  o.overlayDir = (dir.path() / "overlays").string();
  auto withoutTimes = [](json doc) {
    for (json& image : doc.at("images")) image.erase("timeMs");
    return doc;
  };
  std::ostringstream progress;
  const json serial = withoutTimes(
      plia_cli::outcomesJson(plia_cli::runImages(boardModel(), o, progress), boardModel()));
  o.threads = 2;
  const json parallel = withoutTimes(
      plia_cli::outcomesJson(plia_cli::runImages(boardModel(), o, progress), boardModel()));
  EXPECT_EQ(parallel, serial);
  ASSERT_EQ(serial.at("images").size(), 2u);
  EXPECT_TRUE(serial.at("images").at(0).at("found").get<bool>());
  EXPECT_FALSE(serial.at("images").at(1).at("found").get<bool>());
  for (int k = 0; k < 2; ++k)
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "overlays" / ("b" + std::to_string(k) + ".png")));
}

TEST(PliaCommandLine, HelpVersionAndUsageErrors) {
  const struct {
    std::vector<std::string> args;
    int code;
    const char* text;  // in the output (code 0) or the errors (otherwise)
  } cases[] = {
      {{"--version"}, 0, "plia 0.1.0"},
      {{"--help"}, 0, "usage: plia COMMAND"},
      {{"run", "--help"}, 0, "--threads N"},
      {{}, 2, "usage: plia COMMAND"},
      {{"fly"}, 2, "unknown command \"fly\""},
      {{"train", "a.json"}, 2, "missing arguments"},
      {{"run", "m.plia", "x.png", "--threads", "0"}, 2, "--threads: expected a whole number"},
      {{"run", "m.plia", "--frobnicate"}, 2, "--frobnicate: unknown option of plia run"},
      {{"run", "m.plia", "no_such.png"}, 2, "no_such.png: no such image file"},
      {{"show", "no_such.plia"}, 2, "no_such.plia: cannot read the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    std::ostringstream out, err;
    EXPECT_EQ(plia_cli::runCommandLine(c.args, out, err, false), c.code);
    const std::string text = c.code == 0 ? out.str() : err.str();
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}

// The program itself, as a script runs it: exit codes, JSON and files.
class PliaProgram : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef PLIA_CLI_PROGRAM
    GTEST_SKIP() << "the plia program is not built";
#else
    program_ = PLIA_CLI_PROGRAM;
#endif
  }
  // Runs plia with `args` (shell words); returns its exit code, with its output in out_/err_.
  int plia(const std::string& args) {
    const fs::path out = dir_.path() / "stdout.txt", err = dir_.path() / "stderr.txt";
    const std::string cmd =
        "'" + program_ + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(cmd.c_str());
    out_ = slurp(out);
    err_ = slurp(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string path(const std::string& name) const {
    return "'" + (dir_.path() / name).string() + "'";
  }
  void writeScene(const std::string& name, bool withPattern) {
    plia_board::Distortion d;
    d.degrees = 1.5;
    d.shift = vxVector<2>(4.3, -2.6);
    vfWriteImage((dir_.path() / name).string(), plia_board::renderScene(640, 480, d, withPattern));
  }

  TempDir dir_;
  std::string program_, out_, err_;
};

TEST_F(PliaProgram, TrainsRunsAndReportsAsJson) {
  ASSERT_EQ(plia("train '" + (kExamples / "board.json").string() + "' -o " + path("m.plia")), 0)
      << err_;
  writeScene("board.png", true);
  writeScene("empty.png", false);
  ASSERT_EQ(plia("run " + path("m.plia") + " " + path("board.png") + " --json - --overlay " +
                 path("overlays") + " --threads 2"),
            0)
      << err_;
  const json doc = json::parse(out_);
  const json& image = doc.at("images").at(0);
  EXPECT_TRUE(image.at("found").get<bool>());
  const json& r = image.at("results").at(0);
  EXPECT_GT(r.at("score").get<double>(), 0.9);
  for (const char* field :
       {"found", "score", "pose", "messages", "fitRms", "residuals", "subModels"})
    EXPECT_TRUE(r.contains(field)) << field;
  for (const char* field : {"matrix", "translation", "angle", "scale", "aspect", "skew", "linear"})
    EXPECT_TRUE(r.at("pose").contains(field)) << field;
  EXPECT_NEAR(r.at("pose").at("angle").get<double>(), 1.5, 0.05);
  EXPECT_EQ(r.at("subModels").size(), 7u);
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "overlays" / "board.png"));
  EXPECT_NE(err_.find("1 of 1 found"), std::string::npos) << err_;

  // An image without the board: exit code 1, the image listed as not found.
  EXPECT_EQ(plia("run " + path("m.plia") + " " + path("board.png") + " " + path("empty.png") +
                 " --json " + path("out.json")),
            1);
  const json two = json::parse(slurp(dir_.path() / "out.json"));
  EXPECT_TRUE(two.at("images").at(0).at("found").get<bool>());
  EXPECT_FALSE(two.at("images").at(1).at("found").get<bool>());

  EXPECT_EQ(plia("show " + path("m.plia") + " --json"), 0) << err_;
  EXPECT_EQ(json::parse(out_).at("instances").size(), 7u);
}

TEST_F(PliaProgram, BadInputsExitWithTwoAndLeaveNoFiles) {
  ASSERT_EQ(plia("train '" + (kExamples / "board.json").string() + "' -o " + path("m.plia")), 0);
  writeScene("board.png", true);
  std::ofstream(dir_.path() / "hostile.plia") << "PLIAMODL\x01garbage";
  std::ofstream(dir_.path() / "a_file") << "x";
  std::ofstream(dir_.path() / "bad.json") << "{\"version\": 1, \"subModels\": [], \"colour\": 2}";
  const struct {
    std::string args;
    const char* message;
  } cases[] = {
      {"train " + path("bad.json") + " -o " + path("new.plia"), "colour: unknown field"},
      {"run " + path("hostile.plia") + " " + path("board.png"), "not a valid model file"},
      {"run " + path("m.plia") + " " + path("board.png") + " --overlay " + path("a_file"),
       "cannot create the folder"},
      {"run " + path("m.plia") + " " + path("board.png") + " --json " + path("no/dir/out.json"),
       "cannot write the file"},
      {"train '" + (kExamples / "board.json").string() + "' -o " + path("no/dir/m.plia"),
       "cannot write the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(plia(c.args), 2);
    EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
  }
  // Nothing half written: only the files the test made (and the captured output) are there.
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"m.plia", "board.png", "hostile.plia", "a_file",
                                          "bad.json", "stdout.txt", "stderr.txt"}));
}

}  // namespace
