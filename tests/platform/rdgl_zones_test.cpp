// DOF zones at the edge of the truth: a part exactly at angle 0, scale 1, no skew, aspect 1 is
// found by zones that end at its value, zones of zero width at it, and angle zones that wrap
// around a turn, for every DOF of the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plialign.h"
#include "rdgl_helpers.h"

namespace {

using namespace rdgltest;

enum class List { kStandard, kAdvanced };

struct ZoneCase {
  const char* what;
  List list;
  std::size_t entry;  // list entry whose range is set
  double low, high;
  double truth;  // the part's value of that DOF
};

std::vector<ZoneCase> zoneCases() {
  std::vector<ZoneCase> cases;
  struct Dof {
    const char* name;
    List list;
    std::size_t entry;
    double truth, width;
  } dofs[] = {
      {"angle", List::kStandard, 3, 0.0, 5.0},   {"scale", List::kStandard, 2, 1.0, 0.1},
      {"x scale", List::kStandard, 1, 1.0, 0.1}, {"y scale", List::kStandard, 0, 1.0, 0.1},
      {"skew", List::kAdvanced, 1, 0.0, 5.0},    {"linear scale", List::kAdvanced, 2, 1.0, 0.1},
      {"aspect", List::kAdvanced, 0, 1.0, 0.1},  {"advanced angle", List::kAdvanced, 3, 0.0, 5.0},
  };
  for (const Dof& d : dofs) {
    cases.push_back({"zero width", d.list, d.entry, d.truth, d.truth, d.truth});
    cases.push_back({"ending at the truth", d.list, d.entry, d.truth - d.width, d.truth, d.truth});
    cases.push_back(
        {"starting at the truth", d.list, d.entry, d.truth, d.truth + d.width, d.truth});
    cases.push_back(
        {"around the truth", d.list, d.entry, d.truth - d.width, d.truth + d.width, d.truth});
    (void)d.name;
  }
  // Angle zones that wrap: the value is reported inside the zone, a whole turn away.
  for (List l : {List::kStandard, List::kAdvanced}) {
    cases.push_back({"wrapping up to 360", l, 3, 355.0, 360.0, 360.0});
    cases.push_back({"wrapping from 360", l, 3, 360.0, 365.0, 360.0});
    cases.push_back({"wrapping below -360", l, 3, -365.0, -355.0, -360.0});
    cases.push_back({"whole turn from 0", l, 3, 0.0, 360.0, 0.0});
    cases.push_back({"whole turn ending at 0", l, 3, -360.0, 0.0, -360.0});
  }
  return cases;
}

// Runs the trained part on the scene with `list`: the best result must lie where the truth puts
// the part (0.05 pixel with the fine algorithm 2, 1 pixel with the coarse one); `value` becomes
// its value of list entry `entry`. False, with a failure, when nothing is found.
bool foundAtTheTruth(const PartScene& scene, int algorithm, const vxBriselDOFList& list,
                     std::size_t entry, double& value) {
  vxRdglAlignResultSet rs;
  trainedPart().run(scene.image, runParams(algorithm, list), rs, nullptr, 0);
  if (rs.numFound() < 1) {
    ADD_FAILURE() << "not found";
    return false;
  }
  EXPECT_LT(placementError(rs[0], scene.truth), algorithm == 2 ? 0.05 : 1.0);
  // Value 0 of the array is not a DOF of the list.
  value = rs[0].dofValues()[entry + 1];
  return true;
}

TEST(RdglZones, ZonesEndingAtTheTruthFindIt) {
  const PartScene scene = partScene(320, 240, truePose(0.0, 1.0, {160.0, 120.0}));
  const char* names[] = {"standard", "advanced"};
  for (int algorithm : {1, 2})
    for (const ZoneCase& c : zoneCases()) {
      SCOPED_TRACE(std::string(names[static_cast<int>(c.list)]) + " entry " +
                   std::to_string(c.entry) + " " + c.what + " (" + std::to_string(c.low) + ", " +
                   std::to_string(c.high) + "), algorithm " + std::to_string(algorithm));
      vxBriselDOFList list =
          c.list == List::kStandard ? vfStandardBriselList() : vfAdvancedBriselList();
      list[c.entry]->range(c.low, c.high);
      double v = 0.0;
      if (!foundAtTheTruth(scene, algorithm, list, c.entry, v)) continue;
      EXPECT_GE(v, c.low - kVxRdglRangeTolerance);
      EXPECT_LE(v, c.high + kVxRdglRangeTolerance);
      const double period = list[c.entry]->circular();
      EXPECT_LT(period > 0 ? vfAngleDistance(v, c.truth, period) : std::abs(v - c.truth),
                algorithm == 2 ? 0.01 : 0.6);
    }
}

// A zone that covers the whole turn finds the part wherever the zone starts. At the coarsest
// level the part looks nearly the same turned by 180 degrees; (-180, 180) once lost the part
// at 0 to the turned pose because the coarse grid held 180 but not 0 and coarse candidates at
// the same place were merged whatever their angle.
TEST(RdglZones, WholeTurnFindsThePartWhateverTheZoneStart) {
  const double starts[] = {-180.0, 0.0, -360.0, -90.0};
  const double angles[] = {0.0, 180.0, -90.0, 90.0, 37.0, -143.0};
  for (double angle : angles) {
    const PartScene scene = partScene(320, 240, truePose(angle, 1.0, {161.3, 118.6}));
    for (double start : starts)
      for (int algorithm : {1, 2}) {
        SCOPED_TRACE("part at " + std::to_string(angle) + " deg, zone (" + std::to_string(start) +
                     ", " + std::to_string(start + 360.0) + "), algorithm " +
                     std::to_string(algorithm));
        double v = 0.0;
        if (!foundAtTheTruth(scene, algorithm, dofs(start, start + 360.0, 1.0, 1.0), 3, v))
          continue;
        EXPECT_GE(v, start);
        EXPECT_LT(v, start + 360.0);
        EXPECT_LT(vfAngleDistance(v, angle, 360.0), algorithm == 2 ? 0.01 : 0.6);
      }
  }
}

}  // namespace
