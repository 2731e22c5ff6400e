#include "diag/vxdiagreport.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "display/vxlabels.h"
#include "display/vxrender.h"
#include "foundation/vxcvmat.h"
#include "foundation/vxexcept.h"
#include "foundation/vxtext.h"

namespace {

namespace fs = std::filesystem;

const char* const kStyle =
    "body{font-family:sans-serif;margin:1em 2em;background:#fafafa;color:#202020}\n"
    "section.record{margin:0.4em 0;padding-left:0.8em;border-left:3px solid #b0b8c8}\n"
    "section.record section.record{margin-left:1.2em}\n"
    "div.summaries section.record{border-left-color:#4a8a4a}\n"
    "summary{font-weight:bold;cursor:pointer}\n"
    ".index{color:#707070;font-weight:normal;margin-right:0.5em}\n"
    "nav.toc{margin:1em 0}\n"
    "nav.toc ul{list-style:none;padding-left:1.2em;margin:0.1em 0}\n"
    "nav.toc>details>ul{padding-left:0}\n"
    "nav.toc summary h2{display:inline}\n"
    "nav.toc a{text-decoration:none}\n"
    "nav.toc a:hover{text-decoration:underline}\n"
    "p.controls button{margin-right:0.5em}\n"
    "h4{margin:0.6em 0 0.2em 0}\n"
    "pre{background:#eef0f4;padding:0.4em;overflow-x:auto}\n"
    "table.data{border-collapse:collapse;margin:0.2em 0 0.6em 0;font-size:90%}\n"
    "table.data th,table.data td{border:1px solid #c0c6d0;padding:0.15em 0.5em;"
    "text-align:left;vertical-align:top}\n"
    "table.data th{background:#e2e6ee}\n"
    "table.data tbody tr:nth-child(even){background:#f0f2f6}\n"
    "table.data .num{text-align:right;font-variant-numeric:tabular-nums}\n"
    "figure{margin:0.6em 0}\n"
    "figcaption{font-size:90%;color:#404040}\n"
    "ul.legend{list-style:none;padding-left:0;margin:0.2em 0}\n"
    ".swatch{display:inline-block;width:0.9em;height:0.9em;margin-right:0.2em;"
    "border:1px solid #606060;vertical-align:middle}\n"
    "svg{display:block;border:1px solid #909090}\n";

// Overlay switches, expand / collapse all, and contents links that open collapsed records. The
// switched-off overlays are kept in the fragment as "#off=<id>,<id>", so that a link reproduces
// the view; without the script every overlay shows and every record is open.
const char* const kScript = R"js(
(function () {
  'use strict';
  var toggles = Array.prototype.slice.call(
      document.querySelectorAll('input.overlay-toggle'));
  var offPattern = /(?:^#|&)off=([^&]*)/;
  function groupOf(box) { return box.getAttribute('data-group'); }
  function show(box) {
    var g = document.getElementById(groupOf(box));
    if (g) g.style.display = box.checked ? '' : 'none';
  }
  function applyFragment() {
    var m = offPattern.exec(location.hash);
    var text = m ? m[1] : '';
    try {
      text = decodeURIComponent(text);
    } catch (e) {
      // A malformed escape: the ids are plain, so the raw text serves.
    }
    var off = text.split(',');
    toggles.forEach(function (box) {
      box.checked = off.indexOf(groupOf(box)) < 0;
      show(box);
    });
  }
  function writeFragment() {
    var off = toggles.filter(function (box) { return !box.checked; }).map(groupOf);
    var base = location.href.split('#')[0];
    history.replaceState(null, '', off.length ? base + '#off=' + off.join(',') : base);
  }
  toggles.forEach(function (box) {
    box.disabled = false;
    box.addEventListener('change', function () { show(box); writeFragment(); });
  });
  window.addEventListener('hashchange', function () {
    if (location.hash === '' || offPattern.test(location.hash)) applyFragment();
  });
  applyFragment();
  function openAll(open) {
    document.querySelectorAll('section.record > details').forEach(function (d) {
      d.open = open;
    });
  }
  document.querySelectorAll('button[data-open]').forEach(function (b) {
    b.addEventListener('click', function () {
      openAll(b.getAttribute('data-open') === '1');
    });
  });
  var controls = document.querySelector('p.controls');
  if (controls) controls.hidden = false;
  // Contents links open the record and its enclosing records and keep the fragment (which
  // holds the overlay state).
  document.querySelectorAll('nav.toc a[href^="#r"]').forEach(function (a) {
    a.addEventListener('click', function (ev) {
      var target = document.getElementById(a.getAttribute('href').slice(1));
      if (!target) return;
      ev.preventDefault();
      for (var e = target; e; e = e.parentElement) {
        if (e.tagName === 'SECTION' && e.firstElementChild &&
            e.firstElementChild.tagName === 'DETAILS') e.firstElementChild.open = true;
      }
      target.scrollIntoView();
    });
  });
})();
)js";

// A monospace font's capitals are about 0.73 em tall: an SVG text whose capitals are `height`
// tall, like the renderer's, gets this many em per unit of height.
constexpr double kSvgEmPerHeight = 1.37;

// Text safe inside HTML/XML elements and quoted attributes.
std::string escaped(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// RFC 4648 base64 with padding.
std::string base64(const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned long v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const unsigned long v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += rest == 2 ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A coordinate with at most four decimals and no trailing zeros.
std::string num(double v) {
  std::string s = vfDbl(v, 4);
  if (s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
  }
  return s == "-0" ? "0" : s;
}

// Magnification that makes an extent of `size` units about 400 picture pixels, whole, 1 to 8.
double zoomFor(double size) { return std::clamp(std::floor(400.0 / size), 1.0, 8.0); }

bool hasPixels(const vxPelBuffer_const<unsigned char>& img) {
  return img.isBound() && img.width() > 0 && img.height() > 0;
}

bool isFinite(const vxVector<2>& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

// A graphic list of a figure, mapped into the figure's coordinates (text heights scaled with
// it), with the id of its SVG group.
struct Overlay {
  const vxDiagEntry* entry;
  std::string id;
  std::vector<vxGraphicPrimitive> prims;
};

// The id of the overlay group of entry `entry` of record `record`: indices only, so no recorded
// text reaches an attribute.
std::string overlayId(long record, std::size_t entry) {
  return "r" + vfStr(record) + "-g" + vfStr(static_cast<long>(entry));
}

// The primitives of e's list; toImage, when not null, maps them into the image first.
Overlay mapOverlay(const vxDiagEntry& e, std::string id, const vx2XformBase* toImage,
                   double tolerance) {
  Overlay o{&e, std::move(id), e.graphics.flatten(tolerance)};
  if (!toImage) return o;
  for (vxGraphicPrimitive& prim : o.prims) {
    for (vxVector<2>& p : prim.points) p = toImage->mapPoint(p);
    if (prim.kind == vxGraphicPrimitive::eText) {
      // Text height is given in the list's frame; scale it by the local size change.
      prim.height *= toImage->linearXform(prim.anchor).matrix().scale();
      prim.anchor = toImage->mapPoint(prim.anchor);
    }
  }
  return o;
}

// The overlays as SVG groups, their labels placed together (vxlabels.h) within `bounds`.
void writeOverlayGroups(std::ostream& os, const std::vector<Overlay>& overlays,
                        const vxRect& bounds) {
  std::vector<vxLabel> labels;
  for (const Overlay& o : overlays) {
    for (const vxGraphicPrimitive& prim : o.prims) {
      if (prim.kind == vxGraphicPrimitive::eText)
        labels.push_back(vfEstimateLabel(prim.anchor, prim.text, prim.height));
    }
  }
  const std::vector<vxLabelPlacement> placements = vfPlaceLabels(labels, bounds);
  std::size_t nextLabel = 0;
  for (const Overlay& o : overlays) {
    os << "<g id=\"" << o.id << "\" class=\"overlay\"><title>" << escaped(o.entry->title)
       << "</title>\n";
    for (const vxGraphicPrimitive& prim : o.prims) {
      const std::string color = prim.color.hex();
      if (prim.kind == vxGraphicPrimitive::eText) {
        const vxLabel& label = labels[nextLabel];
        const vxLabelPlacement& at = placements[nextLabel++];
        const double fontSize = kSvgEmPerHeight * label.ascent;
        if (!isFinite(at.anchor) || !std::isfinite(fontSize) || !std::isfinite(label.width))
          continue;
        if (at.moved) {
          os << "<line x1=\"" << num(at.leaderEnd.x()) << "\" y1=\"" << num(at.leaderEnd.y())
             << "\" x2=\"" << num(label.anchor.x()) << "\" y2=\"" << num(label.anchor.y())
             << "\" stroke=\"" << color
             << "\" stroke-width=\"1\" vector-effect=\"non-scaling-stroke\"/>\n";
        }
        // textLength holds the text to the width it was placed with, whatever the font.
        os << "<text x=\"" << num(at.anchor.x()) << "\" y=\"" << num(at.anchor.y())
           << "\" font-size=\"" << num(fontSize) << "\" font-family=\"monospace\"";
        if (label.width > 0.0)
          os << " textLength=\"" << num(label.width) << "\" lengthAdjust=\"spacingAndGlyphs\"";
        os << " fill=\"" << color << "\">" << escaped(prim.text) << "</text>\n";
        continue;
      }
      std::string points;
      bool finite = true;
      for (const vxVector<2>& q : prim.points) {
        finite = finite && isFinite(q);
        if (!points.empty()) points += ' ';
        points += num(q.x()) + "," + num(q.y());
      }
      if (!finite || prim.points.empty()) continue;
      os << '<' << (prim.closed ? "polygon" : "polyline") << " points=\"" << points
         << "\" fill=\"none\" stroke=\"" << color
         << "\" stroke-width=\"1\" vector-effect=\"non-scaling-stroke\"/>\n";
    }
    os << "</g>\n";
  }
}

// A legend line: a switch for the overlay (enabled by the page's script), a swatch of each of
// its colours and its title.
void writeLegendItem(std::ostream& os, const Overlay& o) {
  const vxDiagEntry& e = *o.entry;
  std::vector<vxColor> colors;
  for (std::size_t i = 0; i < e.graphics.size(); ++i) {
    const vxColor& c = e.graphics.item(i).color();
    if (std::find(colors.begin(), colors.end(), c) == colors.end()) colors.push_back(c);
  }
  os << "<li><label><input type=\"checkbox\" class=\"overlay-toggle\" data-group=\"" << o.id
     << "\" checked disabled> ";
  for (const vxColor& c : colors)
    os << "<span class=\"swatch\" style=\"background:" << c.hex() << "\"></span>";
  os << escaped(e.title) << "</label> <small>(" << e.graphics.size() << " items, "
     << (e.graphics.frame() == vxGraphicList::eClientFrame ? "client" : "image")
     << " frame)</small></li>\n";
}

// A graphic list on its own, in its own frame, over a dark background.
void writeStandaloneGraphics(std::ostream& os, const vxDiagEntry& e, const std::string& id) {
  const vxRect box = e.graphics.boundingBox();
  const double margin = std::max(2.0, 0.05 * std::max(box.width(), box.height()));
  const double w = box.width() + 2 * margin, h = box.height() + 2 * margin;
  const double x = box.origin().x() - margin, y = box.origin().y() - margin;
  const double zoom = zoomFor(std::max(w, h));
  const Overlay overlay = mapOverlay(e, id, nullptr, 0.25 / zoom);
  os << "<figure>\n";
  if (!box.isEmpty()) {
    os << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(w * zoom) << "\" height=\""
       << num(h * zoom) << "\" viewBox=\"" << num(x) << ' ' << num(y) << ' ' << num(w) << ' '
       << num(h) << "\">\n"
       << "<rect x=\"" << num(x) << "\" y=\"" << num(y) << "\" width=\"" << num(w) << "\" height=\""
       << num(h) << "\" fill=\"#1e1e24\"/>\n";
    writeOverlayGroups(os, {overlay}, vxRect(x, y, w, h));
    os << "</svg>\n";
  }
  os << "<figcaption><ul class=\"legend\">\n";
  writeLegendItem(os, overlay);
  os << "</ul></figcaption>\n</figure>\n";
}

// The image as an embedded PNG with the graphic lists `overlays` (entry indices of `record`)
// drawn on top in image coordinates.
void writeImageFigure(std::ostream& os, const vxPelBuffer_const<unsigned char>& img,
                      const std::vector<vxDiagEntry>& entries, long record,
                      const std::vector<std::size_t>& overlays) {
  if (!hasPixels(img)) {
    os << "<p><em>(empty image)</em></p>\n";
    for (std::size_t j : overlays) writeStandaloneGraphics(os, entries[j], overlayId(record, j));
    return;
  }
  const vxPelRect& win = img.window();
  const double zoom = zoomFor(static_cast<double>(std::max(win.width(), win.height())));
  vxPtrHandle_const<vx2XformBase> imageFromClient;
  bool singular = false;
  std::vector<Overlay> placed;
  std::vector<std::size_t> unplaced;
  for (std::size_t j : overlays) {
    const vxDiagEntry& e = entries[j];
    const bool client = e.graphics.frame() == vxGraphicList::eClientFrame;
    if (client && imageFromClient.isNull() && !singular) {
      try {
        imageFromClient = img.imageFromClientXform();
      } catch (const vxMathError::Singular&) {
        singular = true;
      }
    }
    if (client && singular) {
      unplaced.push_back(j);
      continue;
    }
    placed.push_back(
        mapOverlay(e, overlayId(record, j), client ? imageFromClient.get() : nullptr, 0.25 / zoom));
  }

  // The viewBox puts pixel (i, j)'s centre at (i, j), as in image coordinates.
  const std::string x = num(win.x() - 0.5), y = num(win.y() - 0.5);
  const std::string w = vfStr(win.width()), h = vfStr(win.height());
  os << "<figure>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\""
     << vfStr(win.width() * static_cast<long>(zoom)) << "\" height=\""
     << vfStr(win.height() * static_cast<long>(zoom)) << "\" viewBox=\"" << x << ' ' << y << ' '
     << w << ' ' << h << "\">\n"
     << "<image x=\"" << x << "\" y=\"" << y << "\" width=\"" << w << "\" height=\"" << h
     << "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" "
        "href=\"data:image/png;base64,"
     << base64(vfEncodePng(img)) << "\"/>\n";
  writeOverlayGroups(os, placed,
                     vxRect(win.x() - 0.5, win.y() - 0.5, static_cast<double>(win.width()),
                            static_cast<double>(win.height())));
  os << "</svg>\n<figcaption>image " << w << " &#215; " << h << " at (" << vfStr(win.x()) << ", "
     << vfStr(win.y()) << "), zoom " << num(zoom) << "\n";
  if (!placed.empty()) {
    os << "<ul class=\"legend\">\n";
    for (const Overlay& o : placed) writeLegendItem(os, o);
    os << "</ul>\n";
  }
  os << "</figcaption>\n</figure>\n";
  if (!unplaced.empty()) {
    os << "<p><em>The image's client transform is singular; client-frame graphics are shown "
          "in client coordinates.</em></p>\n";
    for (std::size_t j : unplaced) writeStandaloneGraphics(os, entries[j], overlayId(record, j));
  }
}

// True for a cell that reads as one number: an optional sign, digits with an optional
// fraction, an optional exponent and an optional per cent sign; or nan / inf.
bool looksNumeric(const std::string& cell) {
  const std::size_t first = cell.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  const std::string s = cell.substr(first, cell.find_last_not_of(" \t") - first + 1);
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (s[i] == '+' || s[i] == '-') ++i;
  const std::string word = s.substr(i);
  if (word == "nan" || word == "inf" || word == "NaN" || word == "Inf") return true;
  const bool whole = digits();
  bool fraction = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    fraction = digits();
  }
  if (!whole && !fraction) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && s[i] == '%') ++i;
  return i == s.size();
}

// A table entry: rows[0] the header, every row padded to the longest; numeric-looking cells
// (and the header of a column whose body cells all are) aligned right.
void writeTable(std::ostream& os, const vxDiagEntry& e) {
  os << "<h4>" << escaped(e.title) << "</h4>\n";
  std::size_t columns = 0;
  for (const std::vector<std::string>& row : e.rows) columns = std::max(columns, row.size());
  if (columns == 0) {
    os << "<p><em>(empty table)</em></p>\n";
    return;
  }
  auto cell = [&e](std::size_t r, std::size_t c) -> const std::string& {
    static const std::string kEmpty;
    return c < e.rows[r].size() ? e.rows[r][c] : kEmpty;
  };
  std::vector<bool> numericColumn(columns, e.rows.size() > 1);
  for (std::size_t c = 0; c < columns; ++c) {
    for (std::size_t r = 1; r < e.rows.size() && numericColumn[c]; ++r)
      numericColumn[c] = looksNumeric(cell(r, c));
  }
  os << "<table class=\"data\">\n<thead><tr>";
  for (std::size_t c = 0; c < columns; ++c)
    os << (numericColumn[c] ? "<th class=\"num\">" : "<th>") << escaped(cell(0, c)) << "</th>";
  os << "</tr></thead>\n<tbody>\n";
  for (std::size_t r = 1; r < e.rows.size(); ++r) {
    os << "<tr>";
    for (std::size_t c = 0; c < columns; ++c) {
      const std::string& text = cell(r, c);
      os << (looksNumeric(text) ? "<td class=\"num\">" : "<td>") << escaped(text) << "</td>";
    }
    os << "</tr>\n";
  }
  os << "</tbody>\n</table>\n";
}

void writeEntries(std::ostream& os, const vxDiagRecord& record, long index) {
  const std::vector<vxDiagEntry>& entries = record.entries();
  bool afterImage = false;  // lists after an image are drawn over it
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const vxDiagEntry& e = entries[i];
    switch (e.kind) {
      case vxDiagEntry::eText:
        os << "<h4>" << escaped(e.title) << "</h4>\n<pre>" << escaped(e.content) << "</pre>\n";
        break;
      case vxDiagEntry::eImage: {
        std::vector<std::size_t> overlays;
        for (std::size_t j = i + 1; j < entries.size() && entries[j].kind != vxDiagEntry::eImage;
             ++j) {
          if (entries[j].kind == vxDiagEntry::eGraphics) overlays.push_back(j);
        }
        writeImageFigure(os, e.image, entries, index, overlays);
        afterImage = true;
        break;
      }
      case vxDiagEntry::eGraphics:
        if (!afterImage) writeStandaloneGraphics(os, e, overlayId(index, i));
        break;
      case vxDiagEntry::eTable:
        writeTable(os, e);
        break;
    }
  }
}

// The record's title as HTML: its annotation, or a note that it has none.
std::string titleOf(const vxDiagRecord& record) {
  return record.annotation().empty() ? "<em>(no annotation)</em>" : escaped(record.annotation());
}

// Opens record i's section (id "r<i>") and writes its entries; the caller closes it.
void openRecord(std::ostream& os, const vxDiagRecord& record, long i) {
  os << "<section class=\"record\" id=\"r" << i << "\" data-level=\"" << record.level()
     << "\">\n<details open>\n<summary><span class=\"index\">#" << i << "</span>" << titleOf(record)
     << "</summary>\n";
  writeEntries(os, record, i);
}

const char* const kCloseRecord = "</details>\n</section>\n";

// The records not marked as summaries, each nested in the nearest earlier one of a lower level:
// calls open(i) for each and close() when a record's nesting ends, in document order.
template <class Open, class Close>
void walkOutline(const vxDiagObject& diag, const Open& open, const Close& close) {
  std::vector<int> levels;  // of the records still open, innermost last
  for (long i = 0; i < diag.numRecords(); ++i) {
    const vxDiagRecord& record = diag.diagRecord(i);
    if (record.summary()) continue;
    while (!levels.empty() && levels.back() >= record.level()) {
      close();
      levels.pop_back();
    }
    open(i);
    levels.push_back(record.level());
  }
  for (std::size_t k = 0; k < levels.size(); ++k) close();
}

void writeContents(std::ostream& os, const vxDiagObject& diag, const std::vector<long>& summaries) {
  auto link = [&os, &diag](long i) {
    os << "<a href=\"#r" << i << "\"><span class=\"index\">#" << i << "</span>"
       << titleOf(diag.diagRecord(i)) << "</a>";
  };
  os << "<nav class=\"toc\">\n<details open>\n<summary><h2>Contents</h2></summary>\n<ul>\n";
  for (long i : summaries) {
    os << "<li class=\"summary\">";
    link(i);
    os << "</li>\n";
  }
  // Each item stays open until its nesting ends, holding the items nested in it.
  std::vector<bool> hasChildren;
  walkOutline(
      diag,
      [&](long i) {
        if (!hasChildren.empty() && !hasChildren.back()) {
          os << "\n<ul>\n";
          hasChildren.back() = true;
        }
        os << "<li>";
        link(i);
        hasChildren.push_back(false);
      },
      [&] {
        os << (hasChildren.back() ? "</ul>\n</li>\n" : "</li>\n");
        hasChildren.pop_back();
      });
  os << "</ul>\n</details>\n</nav>\n";
}

std::string reportHtml(const vxDiagObject& diag) {
  std::ostringstream os;
  os << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
     << "<title>Diagnostics report</title>\n<style>\n"
     << kStyle << "</style>\n</head>\n<body>\n<h1>Diagnostics report</h1>\n<p>" << diag.numRecords()
     << (diag.numRecords() == 1 ? " record" : " records") << "</p>\n";
  std::vector<long> summaries;
  for (long i = 0; i < diag.numRecords(); ++i)
    if (diag.diagRecord(i).summary()) summaries.push_back(i);
  if (!summaries.empty()) {
    os << "<div class=\"summaries\">\n<h2>Summary</h2>\n";
    for (long i : summaries) {
      openRecord(os, diag.diagRecord(i), i);
      os << kCloseRecord;
    }
    os << "</div>\n";
  }
  writeContents(os, diag, summaries);
  os << "<p class=\"controls\" hidden><button type=\"button\" data-open=\"1\">Expand all</button>"
        "<button type=\"button\" data-open=\"0\">Collapse all</button></p>\n"
     << "<div class=\"outline\">\n";
  walkOutline(
      diag, [&](long i) { openRecord(os, diag.diagRecord(i), i); }, [&] { os << kCloseRecord; });
  os << "</div>\n<script>\n" << kScript << "</script>\n</body>\n</html>\n";
  return os.str();
}

}  // namespace

void vfWriteDiagReport(const vxDiagObject& diag, const std::string& directory) {
  std::error_code ec;
  fs::create_directories(fs::path(directory), ec);
  if (ec || !fs::is_directory(fs::path(directory), ec)) {
    throw vxExceptionWithString("vfWriteDiagReport: cannot create directory '" + directory + "'" +
                                (ec ? ": " + ec.message() : std::string()));
  }
  // The page holds every recorded image: its size follows the records.
  const std::string html =
      vfTranslateForeignErrors("vfWriteDiagReport", [&] { return reportHtml(diag); });
  const std::string path = (fs::path(directory) / "report.html").string();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(html.data(), static_cast<std::streamsize>(html.size()));
  file.close();
  if (!file) throw vxExceptionWithString("vfWriteDiagReport: cannot write '" + path + "'");
}
