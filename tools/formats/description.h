// The arrangement description: a JSON file that says what a pattern is made of (sub-models,
// instances, origin), how to train it and how to run it. tools/plia/arrangement.schema.json
// documents the format; the README shows an example.
//
// Poses in the description ({"x", "y", "angle", "scale", "aspect", "skew"}, every field optional:
// 0, 0, 0°, 1, 1, 0°) map model coordinates to the parent frame: x' = S·Rot(angle)·(p) + (x, y)
// with S from scale, aspect and skew. Angles are degrees. Image files are read as 8-bit grey;
// relative paths are taken from the description's folder. Any library error while building the
// pattern is reported with the path of the field that caused it.
#ifndef PLIA_TOOLS_FORMATS_DESCRIPTION_H
#define PLIA_TOOLS_FORMATS_DESCRIPTION_H

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "jsonin.h"
#include "plialign.h"

namespace plia_formats {

// Everything a description says.
struct Description {
  vxPliaArrangement arrangement{std::vector<vxPliaSubModel>()};
  vxPliaAlignTrainParams train;
  vxPliaAlignRunParams run;
  vx2XformLinear startPose;
};

// Reads the image file at `path` as 8-bit grey; throws a vxException when it cannot, as
// vfReadImage, the reader of files, does.
using ImageReader = std::function<vxPelBuffer<unsigned char>(const std::string& path)>;

// The description in the file at `path`. InputError for an unreadable file, invalid JSON, an
// unknown field, a value of the wrong type or outside its range, a missing image.
Description readDescription(const std::string& path);
// The same from a parsed document; relative image paths are taken from `folder`, and each image
// is read by `readImage` (a caller that serves images from memory passes its own reader). An
// error of `readImage` is an InputError at the image's field.
Description parseDescription(const nlohmann::json& doc, const std::filesystem::path& folder,
                             const ImageReader& readImage = vfReadImage);

// A pose field (see the top of this file) as a transform.
vx2XformLinear parsePose(const JsonIn& pose);

}  // namespace plia_formats

#endif  // PLIA_TOOLS_FORMATS_DESCRIPTION_H
