#include "display/vxlabels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A label's box grown by its padding, as edges.
struct Box {
  double x0, y0, x1, y1;
};

bool overlaps(const Box& a, const Box& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

double overlapArea(const Box& a, const Box& b) {
  if (!overlaps(a, b)) return 0.0;
  return (std::min(a.x1, b.x1) - std::max(a.x0, b.x0)) *
         (std::min(a.y1, b.y1) - std::max(a.y0, b.y0));
}

bool isFinite(const vxVector<2>& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

bool isPlaceable(const vxLabel& l) {
  for (double size : {l.width, l.ascent, l.descent})
    if (!std::isfinite(size) || size < 0.0) return false;
  return isFinite(l.anchor);
}

double paddingOf(const vxLabel& l) { return kVxLabelPadding * (l.ascent + l.descent); }

Box paddedBox(const vxLabel& l, const vxVector<2>& at) {
  const double pad = paddingOf(l);
  return {at.x() - pad, at.y() - l.ascent - pad, at.x() + l.width + pad, at.y() + l.descent + pad};
}

// Offsets of the slots around a label, nearest first; the anchor itself (offset 0) comes first.
std::vector<vxVector<2>> slotOffsets(const vxLabel& l) {
  const double pad = paddingOf(l);
  const double rowStep = l.ascent + l.descent + 2.0 * pad;
  const double columnStep = 0.5 * (l.width + 2.0 * pad);
  // Generated in tie-breaking order (below before above, right before left) and sorted stably.
  std::vector<vxVector<2>> offsets;
  offsets.reserve((2 * kVxLabelRows + 1) * (2 * kVxLabelColumns + 1));
  for (int c = 0; c <= 2 * kVxLabelColumns; ++c) {
    const int i = (c + 1) / 2 * (c % 2 == 1 ? 1 : -1);
    for (int r = 0; r <= 2 * kVxLabelRows; ++r) {
      const int j = (r + 1) / 2 * (r % 2 == 1 ? 1 : -1);
      offsets.emplace_back(i * columnStep, j * rowStep);
    }
  }
  std::stable_sort(offsets.begin(), offsets.end(),
                   [](const vxVector<2>& a, const vxVector<2>& b) { return a.len2() < b.len2(); });
  return offsets;
}

bool inside(const vxLabel& l, const vxVector<2>& at, const vxRect& bounds) {
  if (bounds.isEmpty()) return true;
  return at.x() >= bounds.ul().x() && at.x() + l.width <= bounds.lr().x() &&
         at.y() - l.ascent >= bounds.ul().y() && at.y() + l.descent <= bounds.lr().y();
}

// The point of l's box at `at` nearest to p.
vxVector<2> nearestOnBox(const vxLabel& l, const vxVector<2>& at, const vxVector<2>& p) {
  return {std::clamp(p.x(), at.x(), at.x() + l.width),
          std::clamp(p.y(), at.y() - l.ascent, at.y() + l.descent)};
}

}  // namespace

vxLabel vfEstimateLabel(const vxVector<2>& anchor, const std::string& text, double height) {
  const double h = height > 0.0 ? height : 0.0;
  // Continuation bytes (10xxxxxx) of a UTF-8 sequence do not start a character.
  const auto characters = std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  });
  vxLabel l;
  l.anchor = anchor;
  l.width = static_cast<double>(characters) * kVxLabelCharWidth * h;
  l.ascent = h;
  l.descent = kVxLabelDescent * h;
  return l;
}

vxRect vfLabelBox(const vxLabel& label, const vxVector<2>& at) {
  return vxRect(vxVector<2>(at.x(), at.y() - label.ascent),
                vxVector<2>(label.width, label.ascent + label.descent));
}

std::vector<vxLabelPlacement> vfPlaceLabels(const std::vector<vxLabel>& labels,
                                            const vxRect& bounds) {
  std::vector<vxLabelPlacement> out(labels.size());
  std::vector<Box> placed;
  placed.reserve(std::min(labels.size(), kVxLabelMaxPlaced));
  std::size_t searched = 0;
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const vxLabel& l = labels[k];
    out[k].anchor = l.anchor;
    if (!isPlaceable(l) || searched == kVxLabelMaxPlaced) continue;
    ++searched;

    // The first free slot inside the bounds wins; failing that, the least overlapped slot, the
    // anchor first among equals (it is tried first even when it lies outside the bounds).
    vxVector<2> best = l.anchor;
    double bestOverlap = std::numeric_limits<double>::infinity();
    for (const vxVector<2>& offset : slotOffsets(l)) {
      const vxVector<2> at = l.anchor + offset;
      const bool within = inside(l, at, bounds);
      if (!within && offset != vxVector<2>()) continue;
      const Box box = paddedBox(l, at);
      double overlap = 0.0;
      for (const Box& other : placed) overlap += overlapArea(box, other);
      if (overlap == 0.0 && within) {
        best = at;
        break;
      }
      if (overlap < bestOverlap) {
        best = at;
        bestOverlap = overlap;
      }
    }
    placed.push_back(paddedBox(l, best));
    out[k].anchor = best;
    out[k].moved = best != l.anchor;
    if (out[k].moved) out[k].leaderEnd = nearestOnBox(l, best, l.anchor);
  }
  return out;
}
