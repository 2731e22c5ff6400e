// Writes a diagnostics object as one self-contained HTML page for a person to read.
#ifndef PLIA_DIAG_VXDIAGREPORT_H
#define PLIA_DIAG_VXDIAGREPORT_H

#include <string>

#include "diag/vxdiag.h"
#include "foundation/vxexport.h"

// Creates `directory` (and its parents) when missing and writes `report.html` into it,
// replacing an earlier one. The page needs nothing else: no network, no other files; its one
// small inline script only switches what is shown, and without it every record is open and
// every graphic list shown.
//
// Layout, top to bottom:
// - The records marked summary() (vxDiagRecord::summary), in order, under the heading "Summary";
//   they do not appear again in the outline.
// - A table of contents: a link to every record's section (anchor "#r<index>", the index in
//   order of creation), summaries first, then the outline nested as below.
// - "Expand all" and "Collapse all" buttons (shown when the script runs).
// - The outline: one section per other record, in order, nested by level (a record sits inside
//   the nearest earlier non-summary record of a lower level), collapsible, headed by its index
//   and annotation.
// Inside a record's section, its entries in order: texts as preformatted blocks under their
// titles; tables as HTML tables under their titles (rows[0] the header, short rows padded with
// empty cells, cells that read as one number aligned right); each image as an inline SVG holding
// the window as an embedded PNG, magnified by zoom = max(1, min(8, 400 / max(width, height))),
// with every graphic list that follows it in the record (up to the next image) drawn on top in
// image coordinates: image point p lands where vfRenderGraphics would put it, at
// (p − window origin + 0.5)·zoom − 0.5 in picture pixels. Client-frame lists are mapped by the
// image's imageFromClientXform; when that is singular, or no image precedes a list, the list is
// drawn on its own over a dark background sized to its boundingBox() in its own frame. The text
// labels of all lists of one picture are placed together so that none covers another
// (vfPlaceLabels, with the width estimate of vfEstimateLabel held by the SVG's textLength); a
// moved label gets a leader line to its anchor.
//
// Each graphic list is the SVG group with id "r<record>-g<entry>" (both indices from 0) and a
// title of the list's title, and has a legend line with its colours, its title and a checkbox
// that shows or hides the group. The hidden groups are kept in the page's URL fragment as
// "#off=<id>,<id>,..."; loading the page with such a fragment (or changing to one) hides those
// groups, so a link reproduces a view. All text from the records is escaped and ids are built
// from indices only, so no record can inject markup.
//
// Throws vxExceptionWithString naming the path when the directory cannot be created or the file
// cannot be written, and vxExceptionWithString when the page does not fit in memory. Reads diag
// only; the caller must not change it meanwhile.
PLIA_EXPORT void vfWriteDiagReport(const vxDiagObject& diag, const std::string& directory);

#endif  // PLIA_DIAG_VXDIAGREPORT_H
