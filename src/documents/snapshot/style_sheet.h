#pragma once

/// How the cells of a workbook look. An empty text means "not set".

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmar_desktop::tools::doc_subagent::snapshot {

inline constexpr float DEFAULT_FONT_SIZE = 11;

struct FontEntry {
  std::string name;
  float size = DEFAULT_FONT_SIZE;
  bool bold = false;
  std::string color;
};

struct FillEntry {
  std::string fg_color;
};

struct BorderEntry {
  std::string bottom_style;
};

struct XfEntry {
  std::size_t font_id = 0;
  std::size_t fill_id = 0;
  std::size_t border_id = 0;
  std::uint32_t num_fmt_id = 0;
};

struct CellStyle {
  bool operator==(const CellStyle&) const = default;

  std::string font_name;
  float font_size = 0;
  bool bold = false;
  std::string font_color;
  std::string fill_color;
  std::string number_format;
  std::string border_bottom;
};

struct XlsxStyleSheet {
  /// What an index leads to; whatever lies beyond its list stays unset.
  CellStyle resolve(std::size_t style_index) const;

  std::vector<FontEntry> fonts;
  std::vector<FillEntry> fills;
  std::vector<BorderEntry> borders;
  std::map<std::uint32_t, std::string> num_fmts;
  std::vector<XfEntry> cell_xfs;
};

XlsxStyleSheet parse_xlsx_style_sheet(std::string_view part);

/// The short fingerprint of a reference to a style.
std::string hash_style(std::string_view reference);

}  // namespace velmar_desktop::tools::doc_subagent::snapshot
