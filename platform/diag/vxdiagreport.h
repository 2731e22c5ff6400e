// Writes a diagnostics object as one self-contained HTML page for a person to read.
#ifndef PLIA_DIAG_VXDIAGREPORT_H
#define PLIA_DIAG_VXDIAGREPORT_H

#include <string>

#include "diag/vxdiag.h"
#include "foundation/vxexport.h"

// Creates `directory` (and its parents) when missing and writes `report.html` into it,
// replacing an earlier one. The page needs nothing else: no scripts, no network, no other files.
//
// One section per record, in order, nested by level (a record sits inside the nearest earlier
// record of a lower level) and headed by its annotation. Inside, the entries in order: texts as
// preformatted blocks under their titles; each image as an inline SVG holding the window as an
// embedded PNG, magnified by zoom = max(1, min(8, 400 / max(width, height))), with every graphic
// list that follows it in the record (up to the next image) drawn on top in image coordinates:
// image point p lands where vfRenderGraphics would put it, at (p − window origin + 0.5)·zoom − 0.5
// in picture pixels. Client-frame lists are mapped by the image's imageFromClientXform; when that
// is singular, or no image precedes a list, the list is drawn on its own over a dark background
// sized to its boundingBox() in its own frame. Each list is captioned by its title with swatches
// of its colours. All text from the records is escaped, so no record can inject markup.
//
// Throws vxExceptionWithString naming the path when the directory cannot be created or the file
// cannot be written, and vxExceptionWithString when the page does not fit in memory. Reads diag
// only; the caller must not change it meanwhile.
PLIA_EXPORT void vfWriteDiagReport(const vxDiagObject& diag, const std::string& directory);

#endif  // PLIA_DIAG_VXDIAGREPORT_H
