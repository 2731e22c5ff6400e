// The plia command line, called as a function and run as the program on generated boards (exit
// codes, JSON, messages, outputs never half written).
#include "cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../../tools/plia_board.h"
#include "temp_dir.h"
#include "tools/example_board.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the whole file in binary mode, so captured output comes back byte for byte.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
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
    // Cases are traced by their first word, or "(none)" for an empty command line.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    std::ostringstream out, err;
    EXPECT_EQ(plia_cli::runCommandLine(c.args, out, err, false), c.code);
    // Successes are checked on standard output and failures on the error stream, and the text need
    // only contain the expected phrase.
    const std::string text = c.code == 0 ? out.str() : err.str();
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}

// The program itself, as a script runs it: exit codes, JSON and files.
class PliaProgram : public ::testing::Test {
 protected:
  // Without PLIA_CLI_PROGRAM defined by the build, every PliaProgram test is skipped, not failed.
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
    // The program and the redirect targets are single-quoted so that paths with spaces stay one
    // shell word; args go in as they are, so callers quote their own paths, as path() does.
    const std::string cmd =
        "'" + program_ + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(cmd.c_str());
    // The redirects truncate both files on each run, so out_ and err_ always hold only the latest
    // run.
    out_ = slurp(out);
    err_ = slurp(err);
    // std::system returns a wait status; a run that ends by a signal is reported as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string path(const std::string& name) const {
    return "'" + (dir_.path() / name).string() + "'";
  }
  // Every scene uses 1.5 degrees and a (4.3, -2.6) shift, which is why the found angle is expected
  // near 1.5.
  void writeScene(const std::string& name, bool withPattern) {
    plia_board::Distortion d;
    d.degrees = 1.5;
    d.shift = vxVector<2>(4.3, -2.6);
    vfWriteImage((dir_.path() / name).string(), plia_board::renderScene(640, 480, d, withPattern));
  }

  // The scratch folder also holds the captured stdout.txt and stderr.txt, so they appear among the
  // files listed at the end of a test.
  TempDir dir_;
  std::string program_, out_, err_;
};

TEST_F(PliaProgram, TrainsRunsAndReportsAsJson) {
  ASSERT_EQ(
      plia("train '" + (example_board::kFolder / "board.json").string() + "' -o " + path("m.plia")),
      0)
      << err_;
  writeScene("board.png", true);
  writeScene("empty.png", false);
  // With --json - the report goes to standard output, which is what out_ is parsed from.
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
  // The found angle must be within 0.05 of the 1.5 degrees drawn by writeScene.
  EXPECT_NEAR(r.at("pose").at("angle").get<double>(), 1.5, 0.05);
  // There is one entry per instance, seven in all, the same count that show lists below.
  EXPECT_EQ(r.at("subModels").size(), 7u);
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "overlays" / "board.png"));
  // The progress summary goes to the error stream.
  EXPECT_NE(err_.find("1 of 1 found"), std::string::npos) << err_;

  // An image without the board: exit code 1, the image listed as not found.
  EXPECT_EQ(plia("run " + path("m.plia") + " " + path("board.png") + " " + path("empty.png") +
                 " --json " + path("out.json")),
            1);
  // The report file is still written when an image is not found and the exit code is 1.
  const json two = json::parse(slurp(dir_.path() / "out.json"));
  EXPECT_TRUE(two.at("images").at(0).at("found").get<bool>());
  EXPECT_FALSE(two.at("images").at(1).at("found").get<bool>());

  EXPECT_EQ(plia("show " + path("m.plia") + " --json"), 0) << err_;
  EXPECT_EQ(json::parse(out_).at("instances").size(), 7u);
}

TEST_F(PliaProgram, BadInputsExitWithTwoAndLeaveNoFiles) {
  ASSERT_EQ(
      plia("train '" + (example_board::kFolder / "board.json").string() + "' -o " + path("m.plia")),
      0);
  writeScene("board.png", true);
  // The right magic, then a byte other than the record version 0, then junk.
  std::ofstream(dir_.path() / "hostile.plia") << "PLIAMODL\x01garbage";
  // A plain file, so --overlay cannot create a folder at this path.
  std::ofstream(dir_.path() / "a_file") << "x";
  // The unknown field colour must make train refuse before it writes new.plia.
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
      {"train '" + (example_board::kFolder / "board.json").string() + "' -o " +
           path("no/dir/m.plia"),
       "cannot write the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Every bad input exits with 2, whether the fault is in the description, the model or an
    // output path.
    EXPECT_EQ(plia(c.args), 2);
    EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
  }
  // Nothing half written: only the files the test made (and the captured output) are there.
  std::set<std::string> names;
  // The recursive walk would also find a created overlays folder, out.json, new.plia or a partial
  // m.plia under no/dir.
  for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"m.plia", "board.png", "hostile.plia", "a_file",
                                          "bad.json", "stdout.txt", "stderr.txt"}));
}

}  // namespace
