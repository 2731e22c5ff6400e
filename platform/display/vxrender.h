// Rendering graphic lists over grey images into RGB pictures, and PNG encoding.
#ifndef PLIA_DISPLAY_VXRENDER_H
#define PLIA_DISPLAY_VXRENDER_H

#include <string>
#include <vector>

#include "display/vxgraphics.h"
#include "foundation/vxexport.h"
#include "foundation/vximage.h"

// An 8-bit RGB picture, rows top to bottom, 3 bytes per pixel, no padding.
struct PLIA_EXPORT vxRgbImage {
  long width = 0;
  long height = 0;
  std::vector<unsigned char> rgb;  // width * height * 3

  // The colour at column x, row y. Throws vxExceptionWithString unless x and y lie inside the
  // picture.
  vxColor at(long x, long y) const;
};

// Draws `graphics` over `image`'s window, magnified by the whole factor `zoom` (1 to 16; larger
// values make small sub-models readable). The picture is image.width()·zoom by
// image.height()·zoom; the image's pixels are replicated, and graphics are drawn anti-aliased
// with sub-pixel precision, one picture pixel wide, text in a plain vector font. The texts are
// placed so that none covers another (vfPlaceLabels of vxlabels.h, with the font's own text
// sizes, inside the picture): a text that would cover an earlier one moves to the nearest free
// place and gets a thin leader line in its colour back to its anchor. Graphics in the
// client frame are first mapped into image coordinates by the image's imageFromClientXform.
// Image point p (pixel centres at whole numbers) lands at picture point
// (p − window origin + 0.5)·zoom − 0.5. Throws vxBadPointer for an unbound image and
// vxExceptionWithString for a zoom outside 1..16 or a picture beyond vxImageLimits.
PLIA_EXPORT vxRgbImage vfRenderGraphics(const vxPelBuffer_const<unsigned char>& image,
                                        const vxGraphicList& graphics, int zoom = 1);

// PNG file bytes of a picture or of a grey image's window. Throws vxExceptionWithString for an
// empty picture (or one whose rgb does not hold width × height × 3 bytes) and vxBadPointer for
// an unbound image.
PLIA_EXPORT std::vector<unsigned char> vfEncodePng(const vxRgbImage& picture);
PLIA_EXPORT std::vector<unsigned char> vfEncodePng(const vxPelBuffer_const<unsigned char>& image);

// Writes a picture as a PNG file. Throws vxExceptionWithString naming the path on failure.
//
// Only vxExceptions leave these functions: OpenCV errors and allocation failures are translated
// into vxExceptionWithString.
PLIA_EXPORT void vfWriteImage(const std::string& path, const vxRgbImage& picture);

#endif  // PLIA_DISPLAY_VXRENDER_H
