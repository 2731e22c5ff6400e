// Images: the archive form (window, client transform, pixels) and image files decoded from
// memory (PNG, PNM, BMP, JPEG). The first input byte picks which (kinds.h).
#include "fuzz_common.h"
#include "kinds.h"
#include "plialign.h"

namespace {

using namespace plia_fuzz;
using Image = vxPelBuffer<unsigned char>;

bool samePixels(const Image& a, const Image& b) { return vfPelEqual(a, b); }

void copyAndMap(const Image& img) {
  Image copy;
  vfPelCopy(img, copy);
  if (img.isBound()) img.clientFromImageXform()->mapPoint({0.5, 0.5});
}

void decode(const std::string& bytes) {
  try {
    const Image img = vfDecodeImage(bytes);
    if (!vxImageLimits::allows(img.window().width(), img.window().height()))
      finding("a decoded image is beyond the limits");
  } catch (const vxException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input in(data, size);
  switch (in.kind % kImageKinds) {
    case kImageArchive:
      roundTrip(in.archive, Image(), ValueIo(), samePixels, copyAndMap);
      break;
    case kImageFile:
      decode(in.archive);
      break;
  }
  return 0;
}
