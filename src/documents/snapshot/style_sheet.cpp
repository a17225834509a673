/*
 * Reads the styles part of a workbook into lists and resolves a cell's style index against them.
 * The pass receives the part's XML events in document order, builds one font, fill or border at a
 * time and appends it when its element ends. Cell formats refer to these entries by position, so
 * the order and number of list entries must match the file. Resolving then follows a format's ids
 * into the lists and the number formats.
 */
#include "documents/snapshot/style_sheet.h"

#include "base/hash.h"
#include "documents/snapshot/part_reader.h"

namespace velmar_desktop::tools::doc_subagent::snapshot {
namespace {

constexpr std::size_t FINGERPRINT_DIGITS = 12;
constexpr std::size_t ARGB_DIGITS = 8;

// Formats that a file uses by id without defining them. An id that is not listed here gives an
// empty text, which means "not set".
std::string_view builtin_format(std::uint32_t id) {
  switch (id) {
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    case 14: return "mm-dd-yy";
    default: return "";
  }
}

void read_color(const XmlReader& xml, std::string& color) {
  const auto rgb = xml.attribute("rgb");
  if (!rgb) return;
  // An eight-digit value leads with its alpha, which is dropped: "FFFF0000" becomes "FF0000". The
  // ASCII test keeps the cut from splitting a multi-byte character; other values are kept as
  // written.
  color = rgb->size() == ARGB_DIGITS && base::is_ascii(*rgb) ? rgb->substr(2) : *rgb;
}

template <class T>
T number(const XmlReader& xml, std::string_view name) {
  return ooxml::unsigned_attribute<T>(xml, name).value_or(0);
}

template <class Entry>
void complete(std::optional<Entry>& entry, std::vector<Entry>& list) {
  // Without an open entry nothing is appended, so an end tag outside its list does not shift the
  // positions.
  if (entry) list.push_back(std::move(*entry));
  entry.reset();
}

class StylesPass {
 public:
  void start(std::string_view name, const XmlReader& xml) {
    // Comes first because the tests below depend on it. Fonts, fills and borders also occur
    // outside their lists, as in differential formats, and counting those would shift every later
    // index.
    mark_list(name, true);
    if (name == "font" && in_fonts_) font_.emplace();
    if (name == "fill" && in_fills_) fill_.emplace();
    if (name == "border" && in_borders_) border_.emplace();
    if (name == "patternFill" && fill_) in_pattern_ = true;
    any_tag(name, xml);
  }

  void empty(std::string_view name, const XmlReader& xml) {
    if (font_) font_property(name, xml);
    if (name == "fgColor" && in_pattern_ && fill_) read_color(xml, fill_->fg_color);
    if (name == "numFmt") {
      // An id of 0, which also stands for a missing one, is not recorded.
      if (const auto id = number<std::uint32_t>(xml, "numFmtId"))
        styles.num_fmts[id] = attribute(xml, "formatCode");
    }
    any_tag(name, xml);
  }

  void end(std::string_view name) {
    mark_list(name, false);
    if (name == "font") complete(font_, styles.fonts);
    if (name == "fill") complete(fill_, styles.fills);
    if (name == "border") complete(border_, styles.borders);
    if (name == "patternFill") in_pattern_ = false;
  }

  XlsxStyleSheet styles;

 private:
  void mark_list(std::string_view name, bool inside) {
    if (name == "fonts") in_fonts_ = inside;
    if (name == "fills") in_fills_ = inside;
    if (name == "borders") in_borders_ = inside;
    if (name == "cellXfs") in_cell_formats_ = inside;
  }

  void font_property(std::string_view name, const XmlReader& xml) {
    if (name == "b") font_->bold = switches_on(xml);
    if (name == "sz") font_->size = float_value(xml, DEFAULT_FONT_SIZE);
    if (name == "name" || name == "rFont") font_->name = attribute(xml, "val");
    if (name == "color") read_color(xml, font_->color);
  }

  // Handles the tags that may come with or without children, and is therefore called from both
  // start() and empty().
  void any_tag(std::string_view name, const XmlReader& xml) {
    if (name == "bottom" && border_) border_->bottom_style = attribute(xml, "style");
    if (name == "xf" && in_cell_formats_) {
      styles.cell_xfs.push_back(
          {number<std::size_t>(xml, "fontId"), number<std::size_t>(xml, "fillId"),
           number<std::size_t>(xml, "borderId"), number<std::uint32_t>(xml, "numFmtId")});
    }
  }

  bool in_fonts_ = false;
  bool in_fills_ = false;
  bool in_pattern_ = false;
  bool in_borders_ = false;
  bool in_cell_formats_ = false;
  std::optional<FontEntry> font_;
  std::optional<FillEntry> fill_;
  std::optional<BorderEntry> border_;
};

}  // namespace

CellStyle XlsxStyleSheet::resolve(std::size_t style_index) const {
  CellStyle style;
  // Beyond the list the style stays at its defaults, with a font size of 0 rather than
  // DEFAULT_FONT_SIZE.
  if (style_index >= cell_xfs.size()) return style;
  const auto& xf = cell_xfs[style_index];
  const auto custom = num_fmts.find(xf.num_fmt_id);
  // The file's own definition wins over the built-in one: id 10 gives "0.00%" unless the workbook
  // defines 10 itself.
  style.number_format = custom != num_fmts.end() ? custom->second : builtin_format(xf.num_fmt_id);
  if (xf.font_id < fonts.size()) {
    const auto& font = fonts[xf.font_id];
    style.font_name = font.name;
    style.font_size = font.size;
    style.bold = font.bold;
    style.font_color = font.color;
  }
  if (xf.fill_id < fills.size()) style.fill_color = fills[xf.fill_id].fg_color;
  if (xf.border_id < borders.size()) style.border_bottom = borders[xf.border_id].bottom_style;
  return style;
}

XlsxStyleSheet parse_xlsx_style_sheet(std::string_view part) {
  StylesPass pass;
  read_part(part, pass);
  return std::move(pass.styles);
}

// Hashes the text of the reference, not the look behind it, so two indexes with identical
// formatting get different fingerprints.
std::string hash_style(std::string_view reference) {
  return base::to_hex(base::sha256(reference)).substr(0, FINGERPRINT_DIGITS);
}

}  // namespace velmar_desktop::tools::doc_subagent::snapshot
