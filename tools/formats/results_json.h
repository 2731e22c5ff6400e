// Results as JSON, with field names that scripts may rely on (the README lists them):
//   result: {"found", "score", "pose", "messages": [{"id", "text"}], "fitRms",
//            "residuals": [{"instance", "residual"}], "subModels": [...]}
//   pose:   {"matrix": [[a00, a01, tx], [a10, a11, ty]], "translation": [x, y], "angle",
//            "scale", "aspect", "skew", "linear"}: the pose's linear form at (0, 0) of the
//            arrangement's origin frame (the whole pose when "linear" is true; a polynomial fit
//            bends away from it), decomposed as scale·aspect·skew·rotation (degrees)
//   sub-model: {"instance", "name", "score", "pose"} (its pose in run-image coordinates)
#ifndef PLIA_TOOLS_FORMATS_RESULTS_JSON_H
#define PLIA_TOOLS_FORMATS_RESULTS_JSON_H

#include <nlohmann/json.hpp>

#include "plialign.h"

namespace plia_formats {

nlohmann::json poseJson(const vx2XformBase& pose);
nlohmann::json resultJson(const vxPliaAlignResult& r, const vxPliaArrangement& arrangement);

}  // namespace plia_formats

#endif  // PLIA_TOOLS_FORMATS_RESULTS_JSON_H
