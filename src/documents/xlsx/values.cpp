/*
 * Turns the raw texts of a workbook's parts into typed values. A number in a cell gets its meaning
 * from its style: parse_number_kinds works out beforehand whether each style shows a date, a
 * percentage or a plain number, and value_of looks that up by the cell's style index. Dates are
 * counted in days and become text here, so later code needs no knowledge of the date system. Cell
 * references become rows and columns that start at 0.
 */
#include "documents/xlsx/values.h"

#include <algorithm>

#include "base/date.h"
#include "base/text.h"
#include "documents/ooxml/reading.h"

namespace velmar_desktop::tools::xlsx::parser {
namespace {

using namespace ooxml;
using models::XlsxValue;

constexpr double SECONDS_PER_DAY = 86400;
constexpr double DAYS_FROM_1900_TO_1904 = 1462;
/// The 1900 date system gives the next serial to a 29 February that never was.
constexpr int LAST_SERIAL_BEFORE_LEAP_DAY = 59;
constexpr double FIRST_SERIAL_OF_YEAR_10000 = 2'958'466;
// This part of a day is 8.64 seconds; a time no later than that after midnight is left off a date.
constexpr double SMALLEST_TIME_OF_DAY = 0.0001;

/// A format code without its quoted text, escaped characters and bracketed parts.
std::string without_literals(std::string_view code) {
  std::string rest;
  for (std::size_t at = 0; at < code.size(); ++at) {
    if (code[at] == '\\') {
      ++at;
    } else if (code[at] == '"' || code[at] == '[') {
      at = std::min(code.find(code[at] == '[' ? ']' : '"', at + 1), code.size());
    } else {
      rest += code[at];
    }
  }
  return rest;
}

XlsxValue::Kind kind_of_code(std::string_view code) {
  const auto placeholders = without_literals(code);
  // Tested before the percent sign, so a code with both is a date.
  if (placeholders.find_first_of("ydYD") != std::string::npos) return XlsxValue::Date;
  return placeholders.contains('%') ? XlsxValue::Percent : XlsxValue::Number;
}

XlsxValue::Kind kind_of_format(std::uint32_t id,
                               const std::map<std::uint32_t, XlsxValue::Kind>& custom) {
  const auto within = [&](std::uint32_t first, std::uint32_t last) {
    return id >= first && id <= last;
  };
  if (within(14, 22) || within(27, 36) || within(45, 47) || within(50, 58)) return XlsxValue::Date;
  if (within(9, 10)) return XlsxValue::Percent;
  const auto found = custom.find(id);
  // A missing format id is read as 0, so a custom format without an id may be stored under 0. It
  // must not affect the cells that use 0.
  return id == 0 || found == custom.end() ? XlsxValue::Number : found->second;
}

std::string time_text(double fraction) {
  const auto seconds = std::lround(fraction * SECONDS_PER_DAY);
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

XlsxValue text_value(XlsxValue::Kind kind, std::string_view text) {
  return {.kind = kind, .text = std::string(text)};
}

std::uint32_t row_of(std::string_view reference) {
  std::uint64_t number = 0;
  for (const char c : reference) {
    if (!base::is_ascii_digit(c)) continue;
    // Capping at each step keeps the product far inside 64 bits, however many digits follow.
    // Letters are skipped, so "C12" gives 12 and then row 11.
    number = std::min<std::uint64_t>(number * 10 + (c - '0'), UINT32_MAX);
  }
  return base::saturating_sub(number, 1);
}

}  // namespace

NumberKinds parse_number_kinds(std::string_view styles_part) {
  std::map<std::uint32_t, XlsxValue::Kind> custom;
  std::vector<std::uint32_t> formats;
  bool in_custom = false;
  bool in_cell_formats = false;
  XmlReader xml(styles_part);
  const auto format_id = [&] {
    return unsigned_attribute<std::uint32_t>(xml, "numFmtId").value_or(0);
  };
  visit_content(xml, [&](XmlEvent event) {
    const auto name = xml.local_name();
    if (event == XmlEvent::Start || event == XmlEvent::End) {
      if (name == "numFmts") in_custom = event == XmlEvent::Start;
      if (name == "cellXfs") in_cell_formats = event == XmlEvent::Start;
    }
    if (!is_tag(event)) return;
    // A cell's style is a position in this list, so `xf` elements elsewhere in the part must not
    // be added.
    if (in_cell_formats && name == "xf") formats.push_back(format_id());
    if (in_custom && name == "numFmt") {
      custom[format_id()] = kind_of_code(xml.attribute("formatCode").value_or(""));
    }
  });

  NumberKinds kinds;
  // Resolved only after the whole part is read, so the custom formats may come before or after the
  // list that uses them.
  for (const auto id : formats) kinds.push_back(kind_of_format(id, custom));
  return kinds;
}

XlsxValue ValueTables::value_of(std::string_view type, std::string_view stored,
                                std::string_view inline_text, std::uint32_t style) const {
  if (stored.empty() && inline_text.empty()) return {};
  if (type == "s") {
    const auto index = base::parse_u64(stored);
    if (!index) return {};
    // A string index beyond the table leaves a visible mark in the cell, while one that is not a
    // number leaves it empty.
    if (*index >= shared_strings.size()) return text_value(XlsxValue::Text, "[invalid reference]");
    return text_value(XlsxValue::Text, shared_strings[*index]);
  }
  if (type == "b") return {.kind = XlsxValue::Bool, .flag = stored == "1"};
  if (type == "e") return text_value(XlsxValue::Error, stored);
  if (type == "str") return text_value(XlsxValue::Text, stored);
  if (type == "inlineStr") return text_value(XlsxValue::Text, inline_text);

  const auto number = base::parse_double(stored);
  if (!number) return text_value(XlsxValue::Text, stored);
  // A style outside the table falls back to a plain number.
  const auto kind = style < number_kinds.size() ? number_kinds[style] : XlsxValue::Number;
  if (kind == XlsxValue::Date) return {.kind = kind, .text = date_text(*number, date1904)};
  return {.kind = kind, .number = *number};
}

std::string date_text(double serial, bool date1904) {
  if (serial >= 0 && serial < 1) return time_text(serial);
  // Both systems are brought to the 1900 count: serial 43830 of the 1904 system becomes 45292,
  // which is 2024-01-01.
  const double whole = std::floor(serial) + (date1904 ? DAYS_FROM_1900_TO_1904 : 0);
  const bool in_calendar = serial >= 1 && whole < FIRST_SERIAL_OF_YEAR_10000;
  if (!in_calendar) return base::format_double(serial);

  using namespace std::chrono;
  // Serial 1 is 1 January 1900, hence the 1; from 60 on the day that never was comes off too. So
  // 59 and 60 both give 28 February, and 61 gives 1 March.
  const int elapsed = static_cast<int>(whole) - (whole > LAST_SERIAL_BEFORE_LEAP_DAY ? 2 : 1);
  auto text = base::format_date(sys_days(year(1900) / January / 1) + days(elapsed));
  const double fraction = serial - std::floor(serial);
  if (fraction > SMALLEST_TIME_OF_DAY) text += "T" + time_text(fraction);
  return text;
}

std::uint16_t column_of(std::string_view reference) {
  std::uint16_t number = 0;
  for (const char c : reference) {
    if (base::is_ascii_digit(c)) break;
    // Letters are digits in base 26 that run from 1 to 26, in either case. "AA10" gives 1 * 26 + 1
    // = 27, so column 26.
    if (base::is_ascii_alpha(c)) number = number * 26 + ((c | 0x20) - 'a' + 1);
  }
  return base::saturating_sub(number, 1);
}

std::optional<models::MergedRange> range_of(std::string_view reference) {
  const auto corners = base::split(reference, ":");
  if (corners.size() != 2) return std::nullopt;
  // The braces make minmax return values; with two plain arguments it would return references to
  // temporaries that are gone by the next line. Sorting makes "C2:A1" equal to "A1:C2".
  const auto rows = std::minmax({row_of(corners[0]), row_of(corners[1])});
  const auto columns = std::minmax({column_of(corners[0]), column_of(corners[1])});
  return models::MergedRange{rows.first, rows.second, columns.first, columns.second};
}

}  // namespace velmar_desktop::tools::xlsx::parser
