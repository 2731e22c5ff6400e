// The model file: its byte layout and what it does with hostile bytes.
#include "model_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tools/example_board.h"

namespace {

using plia_formats::InputError;

// Returns the eight bytes of v in the host's byte order, so comparing it with the pose bytes ties
// the hand-written little-endian table to how the host stores a double.
std::string f64(double v) {
  std::string s(8, '\0');
  std::memcpy(&s[0], &v, 8);
  return s;
}

TEST(PliaModelFile, LayoutIsTheMagicThenOneRecordEndingInTheStartPose) {
  plia_formats::Model m = example_board::model();
  // Every entry of the pose differs and none is zero, so a swapped or misplaced field in the
  // record would change the compared bytes.
  m.startPose = vx2XformLinear(vxMatrix<2>(1.0, 0.5, -0.25, 2.0), vxVector<2>(320.0, 240.0));
  const std::string bytes = plia_formats::modelBytes(m);
  // "PLIAMODL", then the record's version byte 0.
  EXPECT_EQ(bytes.substr(0, 9), std::string("PLIAMODL\0", 9));
  // The start pose closes the record: a00 a01 a10 a11 tx ty as little-endian doubles.
  const std::string pose = std::string("\x00\x00\x00\x00\x00\x00\xf0\x3f", 8) +  // 1.0
                           std::string("\x00\x00\x00\x00\x00\x00\xe0\x3f", 8) +  // 0.5
                           std::string("\x00\x00\x00\x00\x00\x00\xd0\xbf", 8) +  // -0.25
                           std::string("\x00\x00\x00\x00\x00\x00\x00\x40", 8) +  // 2.0
                           std::string("\x00\x00\x00\x00\x00\x00\x74\x40", 8) +  // 320.0
                           std::string("\x00\x00\x00\x00\x00\x00\x6e\x40", 8);   // 240.0
  // The file must be longer than the nine header bytes plus the 48 pose bytes, so the suffix check
  // cannot pass on a file holding only those.
  ASSERT_GT(bytes.size(), 9 + pose.size());
  EXPECT_EQ(bytes.substr(bytes.size() - pose.size()), pose);
  // 320.0 is the fifth double of the pose, at byte 4 × 8 = 32.
  EXPECT_EQ(f64(320.0), pose.substr(32, 8));

  // The second argument is the name that later prefixes error messages, as the next test checks; a
  // clean read must give back the same pattern, run parameters and pose matrix.
  const plia_formats::Model back = plia_formats::modelFromBytes(bytes, "m");
  EXPECT_EQ(back.pattern, m.pattern);
  EXPECT_EQ(back.run, m.run);
  EXPECT_EQ(back.startPose.matrix(), m.startPose.matrix());
}

TEST(PliaModelFile, HostileFilesEndInAnInputError) {
  const std::string good = plia_formats::modelBytes(example_board::model());
  std::vector<std::pair<std::string, std::string>> hostile = {
      {"empty", ""},
      {"wrong magic", "PLIAMODX" + good.substr(8)},
      {"trailing byte", good + "x"},
      {"header only", good.substr(0, 9)},
  };
  // Cuts at fixed offsets and relative to the size; good.size() - 1 drops only the last byte of
  // the start pose.
  for (std::size_t cut : {10ul, 100ul, good.size() / 2, good.size() - 1})
    hostile.push_back({"cut at " + std::to_string(cut), good.substr(0, cut)});
  // The fixed seed makes the flipped positions the same on every run, so a failure repeats.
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
      // Any case other than a flip must throw, and the throw must be an InputError whose message
      // starts with the given name and a colon; any other exception fails the test.
      plia_formats::modelFromBytes(bytes, "model.plia");
      // A flip inside a pixel or a score may still read as a valid model.
      EXPECT_EQ(what.rfind("flipped", 0), 0u) << "read without error";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("model.plia: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
