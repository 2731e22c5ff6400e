// Placing the text labels of one picture so that none covers another. The PNG renderer
// (vxrender.h) and the diagnostics report's vector pictures both place their labels here, so
// that the two show the same arrangement.
//
// Coordinates are picture coordinates with y pointing down. A label is drawn with its baseline
// starting at its anchor; its box spans `width` to the right of the anchor, `ascent` above the
// baseline and `descent` below it.
//
// Internal to the display and diagnostics layers (not an installed header). Every function is
// free of side effects and safe to call from several threads at once.
#ifndef PLIA_DISPLAY_VXLABELS_H
#define PLIA_DISPLAY_VXLABELS_H

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/vxgeom.h"
#include "foundation/vxvector.h"

// Estimated advance of one character, as a fraction of the label's height (the height of its
// capitals). It suits both fonts the labels are drawn in: the Hershey simplex font of the PNG
// renderer averages 0.78 over letters, and a monospace font whose capitals are the label's
// height (0.6 em per glyph, capitals about 0.73 em tall) advances 0.82.
inline constexpr double kVxLabelCharWidth = 0.8;
// Estimated depth of descenders below the baseline, as a fraction of the label's height.
inline constexpr double kVxLabelDescent = 0.3;
// Free space kept on every side of a label, as a fraction of its line height (ascent + descent):
// two labels are apart when their boxes grown by this much do not overlap.
inline constexpr double kVxLabelPadding = 0.1;
// The slots tried for a label that is not free at its anchor: its box moved by
// (i · column step, j · row step) for |i| ≤ kVxLabelColumns and |j| ≤ kVxLabelRows, nearest
// first (ties: below before above, right before left). The row step is the label's padded line
// height, the column step half its padded width; so a label first moves down or up by whole lines,
// then sideways.
inline constexpr int kVxLabelRows = 6;
inline constexpr int kVxLabelColumns = 3;
// At most this many labels of one picture are placed; later ones stay at their anchors. It
// bounds the work (each label is tested against the labels placed before it) on pictures
// crowded beyond reading anyway.
inline constexpr std::size_t kVxLabelMaxPlaced = 256;

// A label to place: where its baseline should start and the size of its box.
struct vxLabel {
  vxVector<2> anchor;
  double width = 0.0;
  double ascent = 0.0;
  double descent = 0.0;
};

// Where a label goes. When moved, the picture shows a thin leader in the label's colour from
// leaderEnd (the point of the placed box nearest the wanted anchor) to the wanted anchor.
struct vxLabelPlacement {
  vxVector<2> anchor;     // where the baseline starts
  bool moved = false;     // anchor differs from the wanted one
  vxVector<2> leaderEnd;  // meaningful when moved
};

// The box estimate for `text` drawn with capitals `height` tall, its baseline starting at
// `anchor`: kVxLabelCharWidth · height per character (UTF-8 sequences count once), ascent
// `height`, descent kVxLabelDescent · height. A negative or NaN height counts as 0.
vxLabel vfEstimateLabel(const vxVector<2>& anchor, const std::string& text, double height);

// The box of `label` with its baseline starting at `at`. Throws vxExceptionWithString when `at`
// or a size is not finite.
vxRect vfLabelBox(const vxLabel& label, const vxVector<2>& at);

// Places `labels`, in order, each where it overlaps none of the labels placed before it
// (greedy, in drawing order). A label is free at a slot when its padded box there overlaps no
// padded box placed before it and, unless `bounds` is empty, its box lies inside bounds. A label
// free at its anchor stays there; otherwise it takes the nearest free slot (see kVxLabelRows);
// when no slot is free, it takes the slot it overlaps least, its anchor among equals. Labels
// whose anchor or sizes are not finite (or negative), and labels after the first
// kVxLabelMaxPlaced, stay at their anchors and are no obstacle to others. Returns one placement
// per label, in order.
std::vector<vxLabelPlacement> vfPlaceLabels(const std::vector<vxLabel>& labels,
                                            const vxRect& bounds = vxRect());

#endif  // PLIA_DISPLAY_VXLABELS_H
