// Arrangement descriptions: the example, poses, the errors and where they point, the names of the
// enumerations, and where images come from.
#include "description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "../../../tools/plia_board.h"
#include "alignment/alignnames.h"
#include "temp_dir.h"
#include "tools/example_board.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using plia_formats::InputError;

const fs::path kSchema = fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "tools" / "plia" /
                         "arrangement.schema.json";

// The message parseDescription gives for the example changed by `edit`, or "" when it parses.
std::string errorOf(const std::function<void(json&)>& edit) {
  json doc = example_board::description();
  edit(doc);
  try {
    plia_formats::parseDescription(doc, example_board::kFolder);
  } catch (const InputError& e) {
    return e.what();
  }
  return "";
}

TEST(PliaDescription, TheExampleGivesTheDemoBoard) {
  const plia_formats::Description d =
      plia_formats::parseDescription(example_board::description(), example_board::kFolder);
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
  const vx2XformLinear x = plia_formats::parsePose(plia_formats::JsonIn(pose, "pose"));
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
      {"grain limits beyond a float",
       [](json& d) {
         d["train"]["subModel"] = {{"engine", "geometric"}, {"grainLimits", {1e39, 1e300}}};
       },
       "train.subModel: Illegal grainLimits value(s)"},
      {"weight outside", [](json& d) { d["subModels"][3]["shapes"][0]["weight"] = 3.0; },
       "subModels[3].shapes: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = errorOf(c.edit);
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}

// Text that is not JSON is an InputError naming the file: a syntax error with its byte, and a
// number beyond a double, which the JSON parser refuses with an exception of another kind (it once
// escaped the tool and ended it).
TEST(PliaDescription, InvalidJsonIsAnInputErrorNamingTheFile) {
  const struct {
    const char* text;
    const char* message;  // after the file's path
  } cases[] = {
      {"{\"version\": 1,,}", ": invalid JSON at byte 15"},
      {"{\"version\": 1e999}", ": invalid JSON: [json.exception.out_of_range.406] number overflow"},
      {"[-1844674407370955e616]",
       ": invalid JSON: [json.exception.out_of_range.406] number overflow"},
  };
  TempDir dir;
  const std::string path = (dir.path() / "bad.json").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(path) << c.text;
    try {
      plia_formats::readDescription(path);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(path + c.message, 0), 0u) << e.what();
    }
  }
}

// The JSON names of an enumeration's values (its name table, in order) are those the schema lists
// for `field` of "run", and each reads as its own value (`value` gives it from the run
// parameters).
template <class E, std::size_t N>
void expectRunFieldNames(const char* field, const vx_EnumName<E> (&table)[N],
                         const std::function<long(const vxPliaAlignRunParams&)>& value) {
  SCOPED_TRACE(field);
  const json schema = json::parse(std::ifstream(kSchema));
  std::vector<std::string> names;
  for (const vx_EnumName<E>& e : table) {
    if (!e.json) continue;
    names.push_back(e.json);
    json doc = example_board::description();
    doc["run"][field] = e.json;
    EXPECT_EQ(value(plia_formats::parseDescription(doc, example_board::kFolder).run), e.value)
        << e.json;
  }
  EXPECT_EQ(json(names), schema.at("properties").at("run").at("properties").at(field).at("enum"));
}

TEST(PliaDescription, RunEnumerationsReadTheSchemasNames) {
  expectRunFieldNames("strategy", kVxRunStrategyNames,
                      [](const vxPliaAlignRunParams& r) { return r.runStrategy(); });
  expectRunFieldNames("finalFit", kVxFinalFitModeNames,
                      [](const vxPliaAlignRunParams& r) { return r.finalFitMode(); });
}

// A reader given to parseDescription serves every image, at the path joined to the folder (an
// absolute path as it is); its refusal is an InputError at the image's field.
TEST(PliaDescription, ImagesComeFromTheGivenReader) {
  const vxPelBuffer<unsigned char> nominal =
      vfReadImage((example_board::kFolder / "nominal.png").string());
  std::set<std::string> asked;
  const plia_formats::ImageReader fromMemory = [&](const std::string& path) {
    asked.insert(path);
    if (fs::path(path).filename() != "nominal.png") throw vxExceptionWithString(path + ": none");
    return nominal;
  };
  const fs::path folder = "/virtual/board";
  json doc = example_board::description();
  const plia_formats::Description d = plia_formats::parseDescription(doc, folder, fromMemory);
  EXPECT_EQ(d.arrangement, plia_formats::parseDescription(doc, example_board::kFolder).arrangement);
  EXPECT_EQ(asked, std::set<std::string>{(folder / "nominal.png").string()});

  const struct {
    const char* file;
    const char* asks;  // the path the reader is given
  } refused[] = {{"other.png", "/virtual/board/other.png"},
                 {"../x/other.png", "/virtual/board/../x/other.png"},
                 {"/elsewhere/other.png", "/elsewhere/other.png"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.file);
    doc["subModels"][1]["image"]["file"] = r.file;
    try {
      plia_formats::parseDescription(doc, folder, fromMemory);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()),
                "subModels[1].image.file: " + std::string(r.asks) + ": none");
    }
  }
}

}  // namespace
