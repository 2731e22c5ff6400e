#include "diag/vxdiagreport.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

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
    "summary{font-weight:bold;cursor:pointer}\n"
    "summary .index{color:#707070;font-weight:normal;margin-right:0.5em}\n"
    "h4{margin:0.6em 0 0.2em 0}\n"
    "pre{background:#eef0f4;padding:0.4em;overflow-x:auto}\n"
    "figure{margin:0.6em 0}\n"
    "figcaption{font-size:90%;color:#404040}\n"
    "ul.legend{list-style:none;padding-left:0;margin:0.2em 0}\n"
    ".swatch{display:inline-block;width:0.9em;height:0.9em;margin-right:0.2em;"
    "border:1px solid #606060;vertical-align:middle}\n"
    "svg{display:block;border:1px solid #909090}\n";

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

// The primitives of `list` as an SVG group titled by `title`, in the coordinates of the
// enclosing viewBox. toImage, when not null, maps the list's points there first.
void writeGraphicGroup(std::ostream& os, const vxGraphicList& list, const std::string& title,
                       const vx2XformBase* toImage, double tolerance) {
  auto map = [toImage](const vxVector<2>& p) { return toImage ? toImage->mapPoint(p) : p; };
  os << "<g><title>" << escaped(title) << "</title>\n";
  for (const vxGraphicPrimitive& prim : list.flatten(tolerance)) {
    const std::string color = prim.color.hex();
    if (prim.kind == vxGraphicPrimitive::eText) {
      const vxVector<2> a = map(prim.anchor);
      // Text height is given in the list's frame; scale it by the local size change.
      const double height =
          toImage ? prim.height * toImage->linearXform(prim.anchor).matrix().scale() : prim.height;
      if (!isFinite(a) || !std::isfinite(height)) continue;
      os << "<text x=\"" << num(a.x()) << "\" y=\"" << num(a.y()) << "\" font-size=\""
         << num(height) << "\" font-family=\"monospace\" fill=\"" << color << "\">"
         << escaped(prim.text) << "</text>\n";
      continue;
    }
    std::string points;
    bool finite = true;
    for (const vxVector<2>& p : prim.points) {
      const vxVector<2> q = map(p);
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

// A caption line: the list's title after a swatch of each of its colours.
void writeLegendItem(std::ostream& os, const vxDiagEntry& e) {
  std::vector<vxColor> colors;
  for (std::size_t i = 0; i < e.graphics.size(); ++i) {
    const vxColor& c = e.graphics.item(i).color();
    if (std::find(colors.begin(), colors.end(), c) == colors.end()) colors.push_back(c);
  }
  os << "<li>";
  for (const vxColor& c : colors)
    os << "<span class=\"swatch\" style=\"background:" << c.hex() << "\"></span>";
  os << escaped(e.title) << " <small>(" << e.graphics.size() << " items, "
     << (e.graphics.frame() == vxGraphicList::eClientFrame ? "client" : "image")
     << " frame)</small></li>\n";
}

// A graphic list on its own, in its own frame, over a dark background.
void writeStandaloneGraphics(std::ostream& os, const vxDiagEntry& e) {
  const vxRect box = e.graphics.boundingBox();
  os << "<figure>\n";
  if (!box.isEmpty()) {
    const double margin = std::max(2.0, 0.05 * std::max(box.width(), box.height()));
    const double w = box.width() + 2 * margin, h = box.height() + 2 * margin;
    const double x = box.origin().x() - margin, y = box.origin().y() - margin;
    const double zoom = zoomFor(std::max(w, h));
    os << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(w * zoom) << "\" height=\""
       << num(h * zoom) << "\" viewBox=\"" << num(x) << ' ' << num(y) << ' ' << num(w) << ' '
       << num(h) << "\">\n"
       << "<rect x=\"" << num(x) << "\" y=\"" << num(y) << "\" width=\"" << num(w) << "\" height=\""
       << num(h) << "\" fill=\"#1e1e24\"/>\n";
    writeGraphicGroup(os, e.graphics, e.title, nullptr, 0.25 / zoom);
    os << "</svg>\n";
  }
  os << "<figcaption><ul class=\"legend\">\n";
  writeLegendItem(os, e);
  os << "</ul></figcaption>\n</figure>\n";
}

// The image as an embedded PNG with `overlays` drawn on top in image coordinates.
void writeImageFigure(std::ostream& os, const vxPelBuffer_const<unsigned char>& img,
                      const std::vector<const vxDiagEntry*>& overlays) {
  if (!hasPixels(img)) {
    os << "<p><em>(empty image)</em></p>\n";
    for (const vxDiagEntry* e : overlays) writeStandaloneGraphics(os, *e);
    return;
  }
  const vxPelRect& win = img.window();
  const double zoom = zoomFor(static_cast<double>(std::max(win.width(), win.height())));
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

  vxPtrHandle_const<vx2XformBase> imageFromClient;
  bool singular = false;
  std::vector<const vxDiagEntry*> placed, unplaced;
  for (const vxDiagEntry* e : overlays) {
    const bool client = e->graphics.frame() == vxGraphicList::eClientFrame;
    if (client && imageFromClient.isNull() && !singular) {
      try {
        imageFromClient = img.imageFromClientXform();
      } catch (const vxMathError::Singular&) {
        singular = true;
      }
    }
    if (client && singular) {
      unplaced.push_back(e);
      continue;
    }
    writeGraphicGroup(os, e->graphics, e->title, client ? imageFromClient.get() : nullptr,
                      0.25 / zoom);
    placed.push_back(e);
  }
  os << "</svg>\n<figcaption>image " << w << " &#215; " << h << " at (" << vfStr(win.x()) << ", "
     << vfStr(win.y()) << "), zoom " << num(zoom) << "\n";
  if (!placed.empty()) {
    os << "<ul class=\"legend\">\n";
    for (const vxDiagEntry* e : placed) writeLegendItem(os, *e);
    os << "</ul>\n";
  }
  os << "</figcaption>\n</figure>\n";
  if (!unplaced.empty()) {
    os << "<p><em>The image's client transform is singular; client-frame graphics are shown "
          "in client coordinates.</em></p>\n";
    for (const vxDiagEntry* e : unplaced) writeStandaloneGraphics(os, *e);
  }
}

void writeEntries(std::ostream& os, const vxDiagRecord& record) {
  const std::vector<vxDiagEntry>& entries = record.entries();
  bool afterImage = false;  // lists after an image are drawn over it
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const vxDiagEntry& e = entries[i];
    switch (e.kind) {
      case vxDiagEntry::eText:
        os << "<h4>" << escaped(e.title) << "</h4>\n<pre>" << escaped(e.content) << "</pre>\n";
        break;
      case vxDiagEntry::eImage: {
        std::vector<const vxDiagEntry*> overlays;
        for (std::size_t j = i + 1; j < entries.size() && entries[j].kind != vxDiagEntry::eImage;
             ++j) {
          if (entries[j].kind == vxDiagEntry::eGraphics) overlays.push_back(&entries[j]);
        }
        writeImageFigure(os, e.image, overlays);
        afterImage = true;
        break;
      }
      case vxDiagEntry::eGraphics:
        if (!afterImage) writeStandaloneGraphics(os, e);
        break;
      case vxDiagEntry::eTable:
        os << "<h4>" << escaped(e.title) << "</h4>\n<table>\n";
        for (std::size_t r = 0; r < e.rows.size(); ++r) {
          os << "<tr>";
          for (const std::string& cell : e.rows[r])
            os << (r == 0 ? "<th>" : "<td>") << escaped(cell) << (r == 0 ? "</th>" : "</td>");
          os << "</tr>\n";
        }
        os << "</table>\n";
        break;
    }
  }
}

std::string reportHtml(const vxDiagObject& diag) {
  std::ostringstream os;
  os << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
     << "<title>Diagnostics report</title>\n<style>\n"
     << kStyle << "</style>\n</head>\n<body>\n<h1>Diagnostics report</h1>\n<p>" << diag.numRecords()
     << (diag.numRecords() == 1 ? " record" : " records") << "</p>\n";
  // Levels of the records whose sections are still open, innermost last.
  std::vector<int> open;
  for (long i = 0; i < diag.numRecords(); ++i) {
    const vxDiagRecord& record = diag.diagRecord(i);
    while (!open.empty() && open.back() >= record.level()) {
      os << "</details>\n</section>\n";
      open.pop_back();
    }
    os << "<section class=\"record\" data-level=\"" << record.level()
       << "\">\n<details open>\n<summary><span class=\"index\">#" << i << "</span>"
       << (record.annotation().empty() ? "<em>(no annotation)</em>" : escaped(record.annotation()))
       << "</summary>\n";
    writeEntries(os, record);
    open.push_back(record.level());
  }
  for (std::size_t k = 0; k < open.size(); ++k) os << "</details>\n</section>\n";
  os << "</body>\n</html>\n";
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
