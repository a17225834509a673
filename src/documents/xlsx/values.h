#pragma once

/// From the texts of a sheet part to values, dates and positions.

#include <string_view>

#include "documents/xlsx/models.h"

namespace velmar_desktop::tools::xlsx::parser {

/// By style index: Date, Percent or Number.
using NumberKinds = std::vector<models::XlsxValue::Kind>;
NumberKinds parse_number_kinds(std::string_view styles_part);

/// What a workbook knows for the cells of all its sheets.
struct ValueTables {
  /// `type` is the cell's `t` attribute, `stored` the text of its `v`.
  models::XlsxValue value_of(std::string_view type, std::string_view stored,
                             std::string_view inline_text, std::uint32_t style) const;

  std::vector<std::string> shared_strings;
  NumberKinds number_kinds;
  bool date1904 = false;
};

/// A serial number as an ISO date or time; as a number when it is neither.
std::string date_text(double serial, bool date1904);

/// Of a reference such as "AA10".
std::uint16_t column_of(std::string_view reference);
/// Of a reference such as "A1:C2".
std::optional<models::MergedRange> range_of(std::string_view reference);

}  // namespace velmar_desktop::tools::xlsx::parser
