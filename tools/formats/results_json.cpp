/*
 * Converts poses and alignment results into JSON objects with fixed field names. poseJson reduces
 * any transform to its linear form at (0, 0) and writes both the raw matrix and its decomposition.
 * resultJson assembles one result and looks up each sub-model's name in the arrangement through
 * its instance index.
 */
#include "results_json.h"

namespace plia_formats {

nlohmann::json poseJson(const vx2XformBase& pose) {
  // The linear form is taken at the zero vector; for a pose that is already linear, this is the
  // pose itself.
  const vx2XformLinear l = pose.linearXform(vxVector<2>());
  const vxMatrix<2>& a = l.matrix();
  // Each row holds [a00, a01, tx], so x' equals the first row dotted with (x, y, 1); the
  // translation is also repeated on its own.
  return {{"matrix",
           {{a.element(0, 0), a.element(0, 1), l.trans().x()},
            {a.element(1, 0), a.element(1, 1), l.trans().y()}}},
          {"translation", {l.trans().x(), l.trans().y()}},
          {"angle", vxDegree(a.rotation()).toDouble()},
          {"scale", a.scale()},
          {"aspect", a.aspect()},
          {"skew", vxDegree(a.shear()).toDouble()},
          {"linear", pose.isLinear()}};
}

nlohmann::json resultJson(const vxPliaAlignResult& r, const vxPliaArrangement& arrangement) {
  nlohmann::json messages = nlohmann::json::array();
  // infoIds and infoStrings are read as parallel lists, with the loop bounded by the strings.
  for (std::size_t k = 0; k < r.infoStrings().size(); ++k)
    messages.push_back({{"id", r.infoIds()[k]}, {"text", r.infoStrings()[k]}});
  nlohmann::json residuals = nlohmann::json::array();
  for (const auto& [instance, d] : r.fitResiduals())
    residuals.push_back({{"instance", instance}, {"residual", d}});
  nlohmann::json subs = nlohmann::json::array();
  for (std::size_t j = 0; j < r.subModelResults().size(); ++j) {
    // positionIndices() runs parallel to subModelResults() and gives the arrangement instance of
    // the j-th sub-model result.
    const long instance = r.positionIndices()[j];
    const vxPliaSubModel& s = vxPliaArrangementHelper::instanceSubModel(arrangement, instance);
    subs.push_back({{"instance", instance},
                    {"name", s.name()},
                    {"score", r.subModelResults()[j]->score()},
                    {"pose", poseJson(r.subModelResults()[j]->pose())}});
  }
  return {{"found", r.found()},   {"score", r.score()},   {"pose", poseJson(r.pose())},
          {"messages", messages}, {"fitRms", r.fitRms()}, {"residuals", residuals},
          {"subModels", subs}};
}

}  // namespace plia_formats
