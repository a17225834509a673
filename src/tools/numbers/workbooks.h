#pragma once

/// What the analyses of workbooks share.

#include "documents/cache/doc_cache.h"
#include "documents/xlsx/columns.h"
#include "tools/input.h"

namespace velmar_desktop::tools::workbooks {

/// Every row of every sheet, with formulas. `step` goes before the text of a failure.
Result<doc_cache::Shared<xlsx::models::Workbook>> load(const fs::path& path,
                                                       const ToolContext& context,
                                                       std::string_view step);

/// The sheet that the input's "sheet" names, or else the first; null when there is no such sheet.
const xlsx::models::Sheet* chosen_sheet(const xlsx::models::Workbook& workbook, const Json& input);

/// All but the first stored row, which need not be row 1.
std::span<const xlsx::models::Row> below_header(const xlsx::models::Sheet& sheet);

/// Null when the row has no cell in that column.
const xlsx::models::XlsxValue* value_at(const xlsx::models::Row& row, std::uint16_t column);

}  // namespace velmar_desktop::tools::workbooks
